// What the open unit is and what it takes: the one place where the client
// layer learns facts about a unit (its version's converter, inputs, ranges
// and scale, its memory, its calibration record) and the library's limits
// (oversampling, trigger position, generator, sample buffer). Everything
// above asks here.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "timebase.h"

namespace velk::client {

using RecordBytes = std::array<uint8_t, 128>;

struct UnitInfo {
  int port = 1;
  int status = 0;              // the open's status (6: opened on the default record)
  int hw_version = 0;
  int product = 0;
  std::string variant;         // old, relay, brisk, unified, pelk, tarn, quad, pelk_hs; empty if unknown
  int converter_bits = 0;
  int channels = 0;            // analogue inputs
  int full_scale = 2048;       // calibrated counts at full scale
  int lowest_count = -2047;    // the clamp below zero
  std::vector<int> ranges_mv;  // the ranges its front end takes, most sensitive first
  int microcontroller_version = 0;
  uint32_t memory_words = 0;
  int port_base = 0;           // 0 when not known
  bool relays = false;
  RecordBytes record{};
  bool record_defaults = false;  // the stored record failed its check
  bool record_known = false;     // record, microcontroller version and memory are filled in

  bool known() const { return !variant.empty(); }
};

// The unit the last velk_open_unit opened (or found no unit on) at `port`.
UnitInfo describe_unit(int port);

// The library's range index of a range the unit takes, or nullopt.
std::optional<int> range_index(const UnitInfo& unit, int millivolts);

// What the library takes on every unit.
inline constexpr int kOversampleMin = 1;
inline constexpr int kOversampleMax = 16;
inline constexpr int kPositionMin = -100;   // all of the capture before the trigger
inline constexpr int kPositionMax = 1000;   // it begins ten captures after it
inline constexpr int kGeneratorMinHz = 3;
inline constexpr int kGeneratorMaxHz = 250000;
// Samples per channel the sample buffer holds: 65536 values, shared by two
// channels.
inline constexpr long kBufferOneChannel = 65536;
inline constexpr long kBufferTwoChannels = 32768;
inline long buffer_limit(int channels) { return channels == 2 ? kBufferTwoChannels : kBufferOneChannel; }

// Every timebase the open unit takes with the settings now in force
// (channel mode, trigger, oversampling), its interval and largest capture.
// Leaves the timebase setting changed: set the one wanted afterwards.
std::vector<Timebase> accepted_timebases(int channels);

}  // namespace velk::client
