// Acquisition settings: each call checks its arguments against the opened
// unit and writes settings fields of the control block. None of them issues a
// command; the daemon picks the settings up at the next run or single reading.
//
// Before any open no segment is attached: every call then stores nothing,
// leaves its out-values alone and returns 0.

#include <cstdint>
#include <cstdlib>

#include "core.h"
#include "settings_rules.h"
#include "unit_table.h"
#include "velkapi.h"
#include "velkmath.h"

namespace {

using velk::ControlBlock;
using velk::api::kRangeMillivolts;
using velk::api::unit_row;

struct SignalMode {
  uint16_t code;
  uint16_t divider;
};
// Entry 0 is the generator's fixed 250 kHz output; the others divide 1 MHz by
// divider x signal_divider.
constexpr SignalMode signal_modes[5] = {{3, 0}, {5, 8}, {9, 10}, {17, 100}, {33, 1000}};

}  // namespace

extern "C" {

VELK_API int32_t velk_set_range(int32_t channel, int32_t range) {
  ControlBlock* cb = velk::api::held_block();
  if (!cb) return 0;
  const auto ch = static_cast<int16_t>(channel);
  const auto r = static_cast<uint16_t>(range);
  const unsigned lowest = unit_row(cb->hw_version).lowest_range;

  // A small value is an index, a larger one a full scale in millivolts: 10
  // selects the 20 V range, never 10 mV.
  unsigned index = 11;
  if (r >= lowest && r <= 10) {
    index = r;
    if (ch != 0 && ch != 1) return 0;
  } else {
    for (unsigned i = lowest; i <= 10; ++i) {
      if (kRangeMillivolts[i] == r) {
        index = i;
        break;
      }
    }
    if (index > 10) return 0;
  }
  if (ch == 0 || ch == 1) cb->range[ch] = static_cast<uint8_t>(index);
  return kRangeMillivolts[index];
}

VELK_API int32_t velk_set_dc(int32_t channel, int32_t dc) {
  ControlBlock* cb = velk::api::held_block();
  if (!cb) return 0;
  const auto ch = static_cast<int16_t>(channel);
  if (ch != 0 && ch != 1) return 0;
  cb->dc[ch] = static_cast<uint8_t>(dc);
  return 1;
}

VELK_API int32_t velk_set_channels(int32_t mode) {
  ControlBlock* cb = velk::api::held_block();
  if (!cb) return 0;
  const auto m = static_cast<uint16_t>(mode);
  if (m >= unit_row(cb->hw_version).channel_modes) return 0;
  cb->channels = static_cast<uint8_t>(m);
  return velk::api::kChannelsInMode[m];
}

VELK_API int32_t velk_set_timebase(uint32_t* interval, uint8_t* second, int32_t timebase) {
  ControlBlock* cb = velk::api::held_block();
  if (!cb) return 0;
  const velk::api::TimebaseChoice choice =
      velk::api::choose_timebase(*cb, static_cast<uint16_t>(timebase));
  velk::api::store_timebase(*cb, choice);
  if (!choice.accepted) return 0;
  if (interval) *interval = choice.interval_ns;
  if (second) *second = 0;
  return 1;
}

VELK_API int32_t velk_set_oversample(int32_t factor) {
  ControlBlock* cb = velk::api::held_block();
  if (!cb) return 0;
  const auto f = static_cast<uint16_t>(factor);
  if (f < 1 || f > 16) return 0;
  cb->oversample = f;
  return 1;
}

VELK_API int32_t velk_set_trigger(int32_t enabled, int32_t channel, int32_t direction,
                                  int32_t delay, int32_t threshold) {
  ControlBlock* cb = velk::api::held_block();
  if (!cb) return 0;
  // Only trigger sources and edges that the logic-array images carry a
  // setting for: A, B and the separate source 2 (up to 5 on the quad unit),
  // rising or falling.
  const auto ch = static_cast<uint16_t>(channel);
  const auto dir = static_cast<uint16_t>(direction);
  if (ch > unit_row(cb->hw_version).highest_trigger_source || dir > 1) return 0;
  cb->trigger_enabled = static_cast<uint8_t>(enabled);
  cb->trigger_channel = static_cast<uint8_t>(ch);
  cb->trigger_direction = static_cast<uint8_t>(dir);
  cb->trigger_delay = static_cast<int16_t>(delay);
  cb->trigger_threshold = static_cast<int16_t>(threshold);
  return 1;
}

VELK_API int32_t velk_set_frequency(int32_t frequency) {
  ControlBlock* cb = velk::api::held_block();
  if (!cb) return 0;
  if (frequency == 0) {
    // Off. The divider goes too, so that no stale divider byte reaches the
    // generator.
    cb->signal_mode = 0;
    cb->signal_divider = 0;
    return 0;
  }
  int32_t f = frequency;
  if (f > 250000) f = 250000;
  // A negative frequency gets the slowest output, 3 Hz. Taken through the
  // period below as it stands it would wrap to arbitrary settings (1 kHz for
  // -3000000).
  if (f < 0) f = 1;
  // The period in microseconds, halves rounded up.
  const int32_t period = divu32u32(
      static_cast<int32_t>(shru32(static_cast<uint32_t>(f), 1) + 1000000u), f);

  int32_t best = 250000;
  int32_t best_error = 250000 - f;
  uint8_t mode = signal_modes[0].code;
  uint8_t divider = 0;
  for (unsigned e = 1; e < 5; ++e) {
    const uint16_t div = signal_modes[e].divider;
    int32_t count = divu32u32(period, div);
    if (count < 1) count = 1;
    if (count > 255) count = 255;
    const int32_t achieved =
        divu32u32(1000000, static_cast<int32_t>(mulu32u32(static_cast<uint32_t>(count), div)));
    const int32_t error = std::abs(achieved - f);
    if (error < best_error) {  // ties keep the smaller divider
      best_error = error;
      best = achieved;
      mode = static_cast<uint8_t>(signal_modes[e].code);
      divider = static_cast<uint8_t>(count);
    }
  }
  cb->signal_mode = mode;
  cb->signal_divider = divider;
  return best;
}

}  // extern "C"
