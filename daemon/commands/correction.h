// Turning raw converter values (or sums of them) into calibrated samples:
// gain in fixed point with 16384 = 1.0, then a clamp that records overflow
// per channel in Driver::overflow_flags.
#pragma once

#include <cstdint>

#include "link/driver.h"

namespace velk {

// Clamp limits of the 8- and 12-bit units (asymmetric) and the 16-bit unit.
inline constexpr int32_t kClampLow = -2047;
inline constexpr int32_t kClampHigh = 2048;
inline constexpr int32_t kClampWide = 32767;

// 8-bit families, filled into the Driver's two slots at open. `value` is one
// raw byte (plain forms) or the unsigned sum of `oversample` bytes (averaging
// forms); gain and offset are unsigned 16-bit.
int16_t correct_value_other(Driver& d, uint32_t value, uint16_t gain, uint16_t offset,
                            uint16_t flag);
int16_t correct_value_oversample_other(Driver& d, uint32_t value, uint16_t gain,
                                       uint16_t offset, uint16_t flag);
// The brisk converters count downward: a larger raw value is a lower voltage.
int16_t correct_value_brisk(Driver& d, uint32_t value, uint16_t gain, uint16_t offset,
                            uint16_t flag);
int16_t correct_value_oversample_brisk(Driver& d, uint32_t value, uint16_t gain,
                                       uint16_t offset, uint16_t flag);

// 12- and 16-bit units, called directly by the readout. `sum` is the signed
// sum of `oversample` samples; gain and offset are the record's raw 16 bits,
// each function taking their signedness as its converter needs (12-bit:
// unsigned gain, signed offset; 16-bit: both signed).
int16_t correct_value_oversample_pelk(Driver& d, int32_t sum, uint16_t gain, uint16_t offset,
                                      uint16_t flag);
int16_t correct_value_oversample_tarn(Driver& d, int32_t sum, uint16_t gain, uint16_t offset,
                                      uint16_t flag);

// Offsets for one channel sampled by both converters in turn: the later
// converter's samples sit `skew` above the earlier one's. With averaging, a
// sum mixes both kinds in the proportions floor(os/2):ceil(os/2), which these
// two shares of the skew express (signed divisions truncated toward zero).
struct InterleaveShares {
  int32_t lo;  // (floor(os/2) * skew) / os
  int32_t hi;  // (ceil(os/2) * skew) / os
};
InterleaveShares interleave_shares(int8_t skew, uint16_t oversample);

}  // namespace velk
