// Acquisition settings: each call checks its arguments against the opened
// unit and writes settings fields of the control block. None of them issues a
// command; the daemon picks the settings up at the next run or single reading.
//
// Before any open no segment is attached: every call then stores nothing,
// leaves its out-values alone and returns 0.

#include <cstdint>
#include <cstdlib>

#include "core.h"
#include "velkapi.h"
#include "velkmath.h"

namespace {

using velk::ControlBlock;

constexpr uint16_t ranges[11] = {10, 20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000};
constexpr uint16_t no_of_channels[3] = {1, 1, 2};
constexpr uint16_t no_of_quad_channels[15] = {1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4};

struct SignalMode {
  uint16_t code;
  uint16_t divider;
};
// Entry 0 is the generator's fixed 250 kHz output; the others divide 1 MHz by
// divider x signal_divider.
constexpr SignalMode signal_modes[5] = {{3, 0}, {5, 8}, {9, 10}, {17, 100}, {33, 1000}};

constexpr uint8_t kQuadVersion = 10;

bool is_wide_unit(uint8_t hw) { return hw >= 8 && hw <= 11; }  // 12-bit, 16-bit, quad

}  // namespace

extern "C" {

VELK_API int32_t velk_set_range(int32_t channel, int32_t range) {
  ControlBlock* cb = velk::api::held_block();
  if (!cb) return 0;
  const auto ch = static_cast<int16_t>(channel);
  const auto r = static_cast<uint16_t>(range);
  // The 10 mV and 20 mV ranges exist only on the 12-bit, 16-bit and quad units.
  const unsigned lowest = is_wide_unit(cb->hw_version) ? 0 : 2;

  // A small value is an index, a larger one a full scale in millivolts: 10
  // selects the 20 V range, never 10 mV.
  unsigned index = 11;
  if (r >= lowest && r <= 10) {
    index = r;
    if (ch != 0 && ch != 1) return 0;
  } else {
    for (unsigned i = lowest; i <= 10; ++i) {
      if (ranges[i] == r) {
        index = i;
        break;
      }
    }
    if (index > 10) return 0;
  }
  if (ch == 0 || ch == 1) cb->range[ch] = static_cast<uint8_t>(index);
  return ranges[index];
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
  if (cb->hw_version == kQuadVersion) {
    if (m > 14) return 0;
    cb->channels = static_cast<uint8_t>(m);
    return no_of_quad_channels[m];
  }
  if (m > 2) return 0;
  cb->channels = static_cast<uint8_t>(m);
  return no_of_channels[m];
}

VELK_API int32_t velk_set_timebase(uint32_t* interval, uint8_t* second, int32_t timebase) {
  ControlBlock* cb = velk::api::held_block();
  if (!cb) return 0;
  const uint8_t hw = cb->hw_version;
  const uint8_t channels = cb->channels;
  const uint8_t trigger_enabled = cb->trigger_enabled;
  const uint8_t trigger_channel = cb->trigger_channel;
  // A block in which no client ever chose a factor holds 0: one sample.
  const uint16_t oversample = cb->oversample == 0 ? 1 : cb->oversample;
  const uint8_t interleave_flag = cb->nvr[velk::nvr::kInterleave];
  const auto period = static_cast<int16_t>(velk::get_u16(&cb->nvr[velk::nvr::kMinPeriod]));

  // Step 1: the offset to the logic array's timebase index, and how many
  // memory words one sample instant takes.
  uint16_t offset = 0;
  uint8_t words = cb->words_per_sample;
  switch (hw) {
    case 3:
    case 4:
      words = 1;
      break;
    case 5:
    case 6:
      offset = (period == 10 || period == 20) ? 1 : 0;
      words = 1;
      break;
    case 7:
    case 12:
      offset = 1;
      words = 1;
      break;
    case 8:
    case 9:
    case 11: {
      // A trigger on the channel that is not recorded still needs its words.
      const bool other_trigger =
          trigger_enabled != 0 && trigger_channel != 2 && trigger_channel != channels;
      words = (channels == 2 || other_trigger) ? 2 : 1;
      break;
    }
    case kQuadVersion:
      words = 4;
      break;
    default:
      break;
  }
  cb->words_per_sample = words;

  // Step 2: both converters can take turns on one channel only when that
  // channel is also the one the trigger watches.
  const bool interleave =
      interleave_flag != 0 && channels != 2 &&
      (trigger_enabled == 0 || trigger_channel == channels || trigger_channel == 2);

  const auto t = static_cast<uint16_t>(static_cast<uint16_t>(timebase) + offset);

  // The logic-array image of version 8 has no setting beyond timebase 17.
  uint16_t limit = interleave ? 19 : 18;
  if (hw == 9) limit = 14;
  if (hw == 8) limit = 17;
  if (t > limit) return 0;

  const uint32_t base = shlu32(static_cast<uint32_t>(static_cast<int32_t>(period)), t);
  uint32_t ns = 0;
  uint8_t mux = cb->mux;
  uint16_t tb = t;
  if (is_wide_unit(hw)) {
    ns = mulu32u32(base, mulu32u32(oversample, words));
  } else if (!interleave) {
    mux = 0;
    ns = mulu32u32(base, oversample);
  } else {
    // Interleaved, timebase t gives the interval of t - 1 without it. The
    // brisk and unified units leave the converters' own pairing at t <= 1;
    // the older units use it everywhere but at the limit.
    const bool pair_in_array = (hw == 6 || hw == 7 || hw == 12) ? t <= 1 : t != limit;
    if (pair_in_array) {
      mux = 1;
    } else {
      mux = 0;
      tb = static_cast<uint16_t>(t - 1);
    }
    ns = shru32(mulu32u32(base, oversample), 1);
  }
  cb->mux = mux;
  cb->timebase = static_cast<uint8_t>(tb);
  if (interval) *interval = ns;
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
  const uint16_t max_channel = cb->hw_version == kQuadVersion ? 5 : 2;
  if (ch > max_channel || dir > 1) return 0;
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
