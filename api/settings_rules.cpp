#include "settings_rules.h"

#include "unit_table.h"
#include "velkmath.h"

namespace velk::api {

TimebaseChoice choose_timebase(const ControlBlock& cb, uint16_t timebase) {
  const UnitRow& row = unit_row(cb.hw_version);
  const uint8_t channels = cb.channels;
  const uint8_t trigger_enabled = cb.trigger_enabled;
  const uint8_t trigger_channel = cb.trigger_channel;
  // A block in which no client ever chose a factor holds 0: one sample.
  const uint16_t oversample = cb.oversample == 0 ? 1 : cb.oversample;
  const uint8_t interleave_flag = cb.nvr[nvr::kInterleave];
  const auto period = static_cast<int16_t>(get_u16(&cb.nvr[nvr::kMinPeriod]));

  TimebaseChoice c;
  uint16_t offset = 0;
  switch (row.timebase_offset) {
    case TimebaseOffset::kNone: break;
    case TimebaseOffset::kOneOnFastBoards: offset = (period == 10 || period == 20) ? 1 : 0; break;
    case TimebaseOffset::kOneStep: offset = 1; break;
  }
  switch (row.words) {
    case WordsRule::kKept: c.words_per_sample = cb.words_per_sample; break;
    case WordsRule::kOneWord: c.words_per_sample = 1; break;
    case WordsRule::kWordPerChannel: {
      // A trigger on the channel that is not recorded still needs its words.
      const bool other_trigger =
          trigger_enabled != 0 && trigger_channel != 2 && trigger_channel != channels;
      c.words_per_sample = (channels == 2 || other_trigger) ? 2 : 1;
      break;
    }
    case WordsRule::kFourWords: c.words_per_sample = 4; break;
  }

  // Both converters can take turns on one channel only when that channel
  // is also the one the trigger watches.
  const bool interleave =
      interleave_flag != 0 && channels != 2 &&
      (trigger_enabled == 0 || trigger_channel == channels || trigger_channel == 2);

  const auto t = static_cast<uint16_t>(timebase + offset);
  const uint16_t limit = interleave ? row.interleaved_timebase_limit : row.timebase_limit;
  if (t > limit) return c;
  c.accepted = true;

  const uint32_t base = shlu32(static_cast<uint32_t>(static_cast<int32_t>(period)), t);
  // The same products in 64 bits: P << t stays below 2^35, and the factors
  // below 2^7.
  const uint64_t exact_base = period > 0 ? static_cast<uint64_t>(period) << t : 0;
  c.mux = cb.mux;
  c.timebase = static_cast<uint8_t>(t);
  if (row.pairing == Pairing::kNever) {
    const uint32_t per_sample = mulu32u32(oversample, c.words_per_sample);
    c.interval_ns = mulu32u32(base, per_sample);
    c.exact_interval_ns = exact_base * per_sample;
  } else if (!interleave) {
    c.mux = 0;
    c.interval_ns = mulu32u32(base, oversample);
    c.exact_interval_ns = exact_base * oversample;
  } else {
    // Interleaved, timebase t gives the interval of t - 1 without it.
    const bool paired_in_array =
        row.pairing == Pairing::kBelowTimebase2 ? t <= 1 : t != limit;
    if (paired_in_array) {
      c.mux = 1;
    } else {
      c.mux = 0;
      c.timebase = static_cast<uint8_t>(t - 1);
    }
    c.interval_ns = shru32(mulu32u32(base, oversample), 1);
    c.exact_interval_ns = (exact_base * oversample) >> 1;
  }
  return c;
}

void store_timebase(ControlBlock& cb, const TimebaseChoice& choice) {
  cb.words_per_sample = choice.words_per_sample;
  if (!choice.accepted) return;
  cb.mux = choice.mux;
  cb.timebase = choice.timebase;
}

// The capped count is returned as it is (up to 65536, or 131072 with two
// samples per memory word), not cut to 16 bits where a full count would read
// as 0. An averaging factor or words-per-sample never set (0 in a fresh
// block) counts as 1.
int32_t max_samples(const ControlBlock& cb) {
  const uint16_t memory_size = get_u16(&cb.nvr[nvr::kMemorySize]);
  const uint8_t trigger_enabled = cb.trigger_enabled;
  const int16_t trigger_delay = cb.trigger_delay;
  const uint16_t delay_step = cb.delay_step;
  const uint8_t mux = cb.mux;
  const uint16_t oversample = cb.oversample;
  const uint8_t words = cb.words_per_sample;

  // Words the memory holds, less the margins that run keeps around the
  // trigger, all in 32-bit wrapping arithmetic.
  uint32_t m = mulu32u32(memory_size, 1024);
  if (trigger_enabled != 0) {
    if (trigger_delay > 0) {
      const auto whole = static_cast<int16_t>(trigger_delay + 100);
      m = static_cast<uint32_t>(muldivs32s16(static_cast<int32_t>(m), 100, whole));
    }
    m = m - 35u - 2u * delay_step;
  } else {
    m = m - 35u;
  }
  int32_t cap = 65536;
  if (mux != 0) {
    m = shlu32(m, 1);  // two samples in each memory word
    cap = 131072;
  }
  const uint32_t per_sample = mulu32u32(oversample ? oversample : 1u, words ? words : 1u);
  int32_t samples = divu32u32(static_cast<int32_t>(m), static_cast<int32_t>(per_sample));
  if (samples < 0) samples = 0;
  if (samples > cap) samples = cap;
  return samples;
}

uint32_t buffer_limit(uint8_t channels) {
  return channels == 2 ? kBufferValues / 2 : kBufferValues;
}

}  // namespace velk::api
