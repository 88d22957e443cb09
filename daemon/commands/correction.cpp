#include "correction.h"

#include "velkmath.h"

namespace velk {

namespace {

// (t * gain) >> 14 with the product wrapping at 32 bits and an arithmetic
// shift: division by 16384 rounded toward minus infinity.
int32_t scale_floor(int32_t t, uint16_t gain) {
  const uint32_t product = static_cast<uint32_t>(t) * gain;
  return static_cast<int32_t>(product) >> 14;
}

int16_t clamp(Driver& d, int32_t v, int32_t low, int32_t high, uint16_t flag) {
  if (v < low) {
    d.overflow_flags |= flag;
    v = low;
  } else if (v > high) {
    d.overflow_flags |= flag;
    v = high;
  }
  return static_cast<int16_t>(v);
}

// The averaging divisor; a readout always sets it from a factor of at least
// 1, and a slot called without one divides by 1.
uint32_t divisor(const Driver& d) { return d.oversample_divide == 0 ? 1u : d.oversample_divide; }

// The 8-bit averaging forms take the mean in sixteenths of a raw step, the
// same units as 16 * r in the plain forms.
uint32_t mean_sixteenths(const Driver& d, uint32_t sum) { return (16u * sum) / divisor(d); }

}  // namespace

int16_t correct_value_other(Driver& d, uint32_t value, uint16_t gain, uint16_t offset,
                            uint16_t flag) {
  const int32_t t = static_cast<int32_t>(16u * value) - offset;
  return clamp(d, scale_floor(t, gain), kClampLow, kClampHigh, flag);
}

int16_t correct_value_oversample_other(Driver& d, uint32_t value, uint16_t gain,
                                       uint16_t offset, uint16_t flag) {
  const int32_t t = static_cast<int32_t>(mean_sixteenths(d, value) - offset);
  return clamp(d, scale_floor(t, gain), kClampLow, kClampHigh, flag);
}

int16_t correct_value_brisk(Driver& d, uint32_t value, uint16_t gain, uint16_t offset,
                            uint16_t flag) {
  const int32_t t = static_cast<int32_t>(4095u - offset - 16u * value);
  return clamp(d, scale_floor(t, gain), kClampLow, kClampHigh, flag);
}

// The averaging form subtracts from 4096, not 4095 as the plain form does.
int16_t correct_value_oversample_brisk(Driver& d, uint32_t value, uint16_t gain,
                                       uint16_t offset, uint16_t flag) {
  const int32_t t = static_cast<int32_t>(4096u - mean_sixteenths(d, value) - offset);
  return clamp(d, scale_floor(t, gain), kClampLow, kClampHigh, flag);
}

int16_t correct_value_oversample_pelk(Driver& d, int32_t sum, uint16_t gain, uint16_t offset,
                                      uint16_t flag) {
  const int32_t mean = sum / static_cast<int32_t>(divisor(d));
  const int32_t t = static_cast<int32_t>(static_cast<uint32_t>(mean) -
                                         static_cast<uint32_t>(static_cast<int16_t>(offset)));
  return clamp(d, scale_floor(t, gain), kClampLow, kClampHigh, flag);
}

// The 16-bit form rounds toward zero throughout (sign and magnitude).
int16_t correct_value_oversample_tarn(Driver& d, int32_t sum, uint16_t gain, uint16_t offset,
                                      uint16_t flag) {
  const int32_t mean = muldivs32s16(sum, 1, static_cast<int32_t>(divisor(d)));
  const int32_t t = static_cast<int32_t>(static_cast<uint32_t>(mean) -
                                         static_cast<uint32_t>(static_cast<int16_t>(offset)));
  const int32_t scaled = muldivs32s16(t, static_cast<int16_t>(gain), 16384);
  return clamp(d, scaled, -kClampWide, kClampWide, flag);
}

InterleaveShares interleave_shares(int8_t skew, uint16_t oversample) {
  const int32_t os = oversample == 0 ? 1 : oversample;
  return {(os / 2) * skew / os, ((os + 1) / 2) * skew / os};
}

}  // namespace velk
