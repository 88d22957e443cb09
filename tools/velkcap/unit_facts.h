// What a unit is, told from the hardware version and the open's status, and
// the calibration record it carries, decoded for people.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace velkcap {

struct VersionFacts {
  const char* variant;  // the family tag: old, relay, brisk, unified, pelk, tarn, quad, pelk_hs
  int converter_bits;
  int channels;
};

// Facts for hardware versions 3 to 12, nullopt otherwise.
std::optional<VersionFacts> version_facts(int hw_version);

// The open command's status code in words. For status 13 (the logic
// array's configuration data not installed) with the unit's hardware version
// and the directory the daemon searched.
std::string status_text(int status, int hw_version = 0);

// Whether the unit is usable after an open with this status (6: the record
// failed its check, the unit opened on its defaults).
inline bool status_opens(int status) { return status == 0 || status == 6; }

using RecordBytes = std::array<uint8_t, 128>;

struct Calibration {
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

Calibration decode_record(const RecordBytes& record);

// A few lines for `info`: memory, interleave, relays, minimum period and a
// table of gains and offsets per range, for the ranges the version accepts.
std::string describe_calibration(const Calibration& c, int hw_version);

}  // namespace velkcap
