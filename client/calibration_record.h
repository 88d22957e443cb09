// The calibration record a unit carries, as the library decodes it, put
// into words for people.
#pragma once

#include <array>
#include <string>
#include <vector>

namespace velk::client {

struct Calibration {
  bool defaults = false;            // the unit's own record failed its check: these are defaults
  int format = 0;                   // 3 current, 1 or 2 converted from the older layout
  std::string maker;                // two characters
  std::string model;                // up to five, '?' padding removed
  bool interleave = false;
  int channel_count = 0;
  int memory_kwords = 0;            // units of 1024 words
  bool relays = false;
  int skew = 0;
  int resolution_bits = 0;
  int min_period_ns = 0;
  std::array<std::array<int, 11>, 2> offsets{};  // [channel][range index], signed
  std::array<std::array<int, 11>, 2> gains{};    // 16384 = gain 1
};

// A few lines for `info`: memory, interleave, relays, minimum period and a
// table of gains and offsets per range, for the ranges the unit takes
// (`ranges_mv`, the first of them at range index `lowest_range`).
std::string describe_calibration(const Calibration& c, const std::vector<int>& ranges_mv, int lowest_range);

}  // namespace velk::client
