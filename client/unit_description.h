// What the open unit is and what it takes, as the library describes it
// (velk_get_unit_info, velk_list_timebases and the limits of velkapi.h),
// in the client layer's terms. Everything above asks here; nothing here
// states a fact of its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "calibration_record.h"
#include "timebase.h"
#include "velkapi.h"

namespace velk::client {

struct UnitInfo {
  int port = 1;
  int status = 0;              // the open's status (6: opened on the default record)
  int hw_version = 0;
  int product = 0;
  std::string variant;         // old, relay, brisk, unified, pelk, tarn, quad, pelk_hs; empty if not open
  int converter_bits = 0;
  int channels = 0;            // analogue inputs
  int full_scale = 2048;       // calibrated counts at full scale
  int lowest_count = -2047;    // the readout clamps to lowest_count..highest_count
  int highest_count = 2048;
  bool reads_samples = true;   // false: get-values delivers no converted samples
  std::vector<int> ranges_mv;  // the ranges its front end takes, most sensitive first
  int lowest_range = 0;        // the range index of ranges_mv[0]
  int microcontroller_version = 0;
  uint32_t memory_words = 0;
  int port_base = 0;           // 0 when not known (a unit that did not open)
  Calibration calibration;
  bool record_known = false;   // calibration, microcontroller version and memory are filled in

  bool known() const { return !variant.empty(); }
};

// The unit the last velk_open_unit opened (or found no unit on) at `port`.
UnitInfo describe_unit(int port);

// The library's range index of a range the unit takes, or nullopt.
std::optional<int> range_index(const UnitInfo& unit, int millivolts);

// What the library takes on every unit.
inline constexpr int kOversampleMin = VELK_OVERSAMPLE_MIN;
inline constexpr int kOversampleMax = VELK_OVERSAMPLE_MAX;
inline constexpr int kPositionMin = VELK_TRIGGER_DELAY_MIN;  // all of the capture before the trigger
inline constexpr int kPositionMax = VELK_TRIGGER_DELAY_MAX;  // it begins ten captures after it
inline constexpr int kGeneratorMinHz = VELK_GENERATOR_MIN_HZ;
inline constexpr int kGeneratorMaxHz = VELK_GENERATOR_MAX_HZ;
// Samples per channel the sample buffer holds, by channel mode.
inline long buffer_limit(int channels) {
  return channels == VELK_CHANNELS_BOTH ? VELK_MAX_SAMPLES_TWO_CHANNELS : VELK_MAX_SAMPLES_ONE_CHANNEL;
}

// Every timebase the open unit takes in channel mode `channels` with the
// oversampling and trigger now set, its interval and largest capture.
std::vector<Timebase> accepted_timebases(int channels);

}  // namespace velk::client
