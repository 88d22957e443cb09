#include <cstdint>

#include "commands.h"
#include "correction.h"
#include "link/hw_version.h"
#include "link/logic_array.h"
#include "velkmath.h"

namespace velk {

namespace {

constexpr uint32_t kMaxIterations = 32768;
constexpr uint8_t kHighestRange = 10;
// The factor the client library accepts is 1 to 16; a block holding more
// would have the readout stream billions of words (hours of port traffic).
constexpr uint16_t kMaxOversample = 16;
constexpr uint16_t kFlagA = 1;
constexpr uint16_t kFlagB = 2;

// A destination that takes no value beyond its capacity: `count` values, or
// for a destination inside the segment's sample buffer, up to the buffer's
// end (an odd count in an interleaved mode writes its last pair whole).
class Sink {
 public:
  Sink(Segment& seg, int16_t* p, uint32_t count) : p_(p) {
    if (p == nullptr) return;
    const auto begin = reinterpret_cast<std::uintptr_t>(seg.buffer);
    const auto end = reinterpret_cast<std::uintptr_t>(seg.buffer + kBufferValues);
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    // The buffer's end itself (channel B of a count that fills the buffer)
    // has room for nothing.
    cap_ = (at >= begin && at <= end) ? static_cast<uint32_t>((end - at) / sizeof(int16_t)) : count;
  }
  void put(uint32_t index, int16_t v) {
    if (index < cap_) p_[index] = v;
  }

 private:
  int16_t* p_;
  uint32_t cap_ = 0;
};

struct Calibration {
  uint16_t gain_a, gain_b;
  // In the interleaved modes off_a is the earlier converter's offset and
  // off_b the later one's, `skew` above it; first and second are the blends
  // of the two that sums of both kinds of sample carry.
  uint16_t off_a, off_b;
  uint16_t first, second;
};

uint8_t low(uint16_t w) { return static_cast<uint8_t>(w); }
uint8_t high(uint16_t w) { return static_cast<uint8_t>(w >> 8); }

// 8-bit units: each word holds converter A in its low byte and converter B
// in its high byte.
void read_eight_bit(Driver& d, unsigned mode, uint32_t iterations, uint16_t os,
                    const Calibration& c, CorrectFn cv, CorrectFn cvo, Sink& a, Sink& b) {
  const bool interleaved = mode >= 3;
  Sink& one = mode == 4 ? b : a;
  const uint16_t gain = mode == 4 ? c.gain_b : c.gain_a;
  const uint16_t flag = mode == 4 ? kFlagB : kFlagA;

  if (os == 1) {
    for (uint32_t i = 0; i < iterations; ++i) {
      const uint16_t w = get_data_value(d);
      if (interleaved) {
        // Without averaging the high byte is the earlier sample of a pair.
        one.put(2 * i, cv(d, high(w), gain, c.off_a, flag));
        one.put(2 * i + 1, cv(d, low(w), gain, c.off_b, flag));
      } else {
        if (mode != 1) a.put(i, cv(d, low(w), c.gain_a, c.off_a, kFlagA));
        if (mode != 0) b.put(i, cv(d, high(w), c.gain_b, c.off_b, kFlagB));
      }
    }
    return;
  }

  for (uint32_t i = 0; i < iterations; ++i) {
    if (interleaved) {
      // The iteration's 2 * os samples: low(wj) is sample 2j, high(wj) 2j+1;
      // the first os of them make S1, the rest S2.
      uint32_t s1 = 0, s2 = 0;
      for (uint32_t j = 0; j < os; ++j) {
        const uint16_t w = get_data_value(d);
        (2 * j < os ? s1 : s2) += low(w);
        (2 * j + 1 < os ? s1 : s2) += high(w);
      }
      one.put(2 * i, cvo(d, s1, gain, c.first, flag));
      one.put(2 * i + 1, cvo(d, s2, gain, c.second, flag));
    } else if (mode == 2) {
      uint32_t sum_a = 0, sum_b = 0;
      for (uint32_t j = 0; j < os; ++j) {
        const uint16_t w = get_data_value(d);
        sum_a += low(w);
        sum_b += high(w);
      }
      a.put(i, cvo(d, sum_a, c.gain_a, c.off_a, kFlagA));
      b.put(i, cvo(d, sum_b, c.gain_b, c.off_b, kFlagB));
    } else {
      // One channel sums in 16 bits.
      uint16_t sum = 0;
      for (uint32_t j = 0; j < os; ++j) {
        const uint16_t w = get_data_value(d);
        sum = static_cast<uint16_t>(sum + (mode == 0 ? low(w) : high(w)));
      }
      if (mode == 0)
        a.put(i, cvo(d, sum, c.gain_a, c.off_a, kFlagA));
      else
        b.put(i, cvo(d, sum, c.gain_b, c.off_b, kFlagB));
    }
  }
}

int32_t sample(Driver& d) { return static_cast<int16_t>(get_data_value(d)); }

// 12- and 16-bit units: one signed sample per word; with two words per
// sample instant channel A's comes first. They always average (dividing by 1
// when not oversampling).
void read_wide(Driver& d, unsigned mode, uint32_t iterations, uint16_t os, bool two_words,
               const Calibration& c, WideCorrectFn fn, Sink& a, Sink& b) {
  if (mode > 2) return;  // no interleaving on these units
  for (uint32_t i = 0; i < iterations; ++i) {
    uint32_t sum_a = 0, sum_b = 0;  // signed sums, wrapping as 32-bit values
    for (uint32_t j = 0; j < os; ++j) {
      if (mode == 0) {
        sum_a += static_cast<uint32_t>(sample(d));
        if (two_words) get_data_value(d);
      } else if (mode == 1) {
        if (two_words) get_data_value(d);
        sum_b += static_cast<uint32_t>(sample(d));
      } else {
        sum_a += static_cast<uint32_t>(sample(d));
        sum_b += static_cast<uint32_t>(sample(d));
      }
    }
    if (mode != 1) a.put(i, fn(d, static_cast<int32_t>(sum_a), c.gain_a, c.off_a, kFlagA));
    if (mode != 0) b.put(i, fn(d, static_cast<int32_t>(sum_b), c.gain_b, c.off_b, kFlagB));
  }
}

}  // namespace

void velk_driver_get_values(Driver& d, int16_t* values_a, int16_t* values_b, uint32_t count) {
  ControlBlock& cb = d.cb;
  if (cb.running != 0) velk_driver_stop(d);

  const uint32_t depth = cb.memory_depth;
  const uint32_t start =
      modu32u32(cb.stop_address + depth + static_cast<uint32_t>(cb.read_offset), depth);
  cb.read_address = start;
  write_trace_address(d, start);

  // Every setting is taken once; a block changed under the readout changes
  // nothing about what it reads or where it writes.
  const uint8_t hw_version = cb.hw_version;
  const uint8_t channels = cb.channels;
  const bool mux = cb.mux != 0;
  const bool two_words = cb.words_per_sample > 1;
  uint16_t os = cb.oversample;
  if (os == 0) os = 1;  // a fresh block where no factor was ever chosen
  if (os > kMaxOversample) os = kMaxOversample;
  uint8_t range_a = cb.range[0];
  uint8_t range_b = cb.range[1];
  if (range_a > kHighestRange) range_a = kHighestRange;
  if (range_b > kHighestRange) range_b = kHighestRange;
  const uint8_t* rec = cb.nvr;
  const int8_t skew = static_cast<int8_t>(rec[nvr::kSkew]);

  Calibration c{};
  c.gain_a = get_u16(&rec[nvr::gain_at(0, range_a)]);
  c.gain_b = get_u16(&rec[nvr::gain_at(1, range_b)]);
  c.off_a = get_u16(&rec[nvr::offset_at(0, range_a)]);
  c.off_b = get_u16(&rec[nvr::offset_at(1, range_b)]);
  d.oversample_divide = os;

  // Modes 0 to 2 are the channel selections; 3 and 4 one channel sampled by
  // both converters in turn (a pair of samples per word); 5 reads nothing.
  // Channel masks above 2 (the four-channel unit) read nothing either.
  unsigned mode = channels > 2 ? 5 : channels;
  uint64_t n = count;
  if (mux) {
    mode = channels > 2 ? 5 : channels + 3u;
    n = (n + 1) >> 1;
    const InterleaveShares share = interleave_shares(skew, os);
    if (mode == 3) {
      c.off_b = static_cast<uint16_t>(c.off_a + skew);
      c.first = static_cast<uint16_t>(c.off_a + share.lo);
      c.second = static_cast<uint16_t>(c.off_a + share.hi);
    } else {
      c.off_a = static_cast<uint16_t>(c.off_b - skew);
      c.first = static_cast<uint16_t>(c.off_b - share.hi);
      c.second = static_cast<uint16_t>(c.off_b - share.lo);
    }
  }
  const uint32_t iterations = static_cast<uint32_t>(n < kMaxIterations ? n : kMaxIterations);

  prepare_readout(d);
  d.overflow_flags = 0;

  Sink a(d.seg, values_a, count);
  Sink b(d.seg, values_b, count);
  const HwVersion& row = hw_info(hw_version);
  switch (row.family) {
    case Family::kEightBit: {
      if (mode > 4) break;
      // The block's own version chooses the correction, not the slots that
      // the last open filled: with units of both 8-bit scales in use, the
      // slots would read one unit through the other's inverted scale.
      read_eight_bit(d, mode, iterations, os, c, row.correct_value, row.correct_value_oversample, a,
                     b);
      break;
    }
    case Family::kTwelveBit:
    case Family::kSixteenBit:
      read_wide(d, mode, iterations, os, two_words, c, row.correct_wide, a, b);
      break;
    case Family::kFourChannel:
      break;  // its samples are not converted by this daemon
  }
  cb.overflow = d.overflow_flags;
}

}  // namespace velk
