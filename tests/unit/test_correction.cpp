/*
 * Table-driven tests of the arithmetic that turns raw readings into corrected samples. Each row
 * names a correction function, its inputs and the expected result. The loops load the divisor into
 * a shared driver, call the function through its pointer, then compare both the returned sample
 * and the driver's overflow flags. The last test needs no driver and checks how a skew is split
 * into two shares.
 */
#include <gtest/gtest.h>

#include "port/clock.h"
#include "port/port.h"
#include "recording.h"
#include "commands/correction.h"

namespace velk {
namespace {

class DriverCorrection : public ::testing::Test {
 protected:
  // Members are initialised in declaration order, so d must stay last: it is built from seg, port
  // and clock, and port from backend.
  VirtualClock clock;
  RecordingBackend backend;
  Port port{backend};
  Segment seg{};
  Driver d{seg, port, clock};
};

struct SlotCase {
  const char* legend;
  CorrectFn fn;
  // A single reading, or the sum of several when divide is above 1.
  uint32_t value;
  uint16_t divide;
  uint16_t gain, offset, flag;
  int16_t expected;
  uint16_t flags_after;
};

// A gain of 16384 is unity, and the offset comes off before the gain: 255 * 16 - 2048 = 2032.
TEST_F(DriverCorrection, EightBitForms) {
  const SlotCase cases[] = {
      {"other: top of scale", correct_value_other, 255, 1, 16384, 2048, 1, 2032, 0},
      {"other: bottom clamps to -2047 and flags A", correct_value_other, 0, 1, 16384, 2048, 1,
       -2047, 1},
      {"other: gain 0 (old record, ranges 9 and 10)", correct_value_other, 200, 1, 0, 2048, 2, 0,
       0},
      {"other: a gain above 1 clamps high at 2048 and flags B", correct_value_other, 255, 1, 32768,
       0, 2, 2048, 2},
      {"brisk: counts downward, 0 is the top", correct_value_brisk, 0, 1, 16384, 2048, 1, 2047, 0},
      {"brisk: 255 is the bottom", correct_value_brisk, 255, 1, 16384, 2048, 1, -2033, 0},
      {"oversample brisk: subtracts from 4096, 2048 is inside", correct_value_oversample_brisk, 0,
       2, 16384, 2048, 1, 2048, 0},
      {"oversample other: mean in sixteenths", correct_value_oversample_other, 510, 2, 16384, 2048,
       1, 2032, 0},
      {"oversample other: divisor 0 taken as 1", correct_value_oversample_other, 255, 0, 16384,
       2048, 1, 2032, 0},
      {"other: shift rounds toward minus infinity", correct_value_other, 128, 1, 8191, 2049, 1, -1,
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.legend);
    // All rows share d, so a flag raised by one row must not reach the next row's check.
    d.overflow_flags = 0;
    d.oversample_divide = c.divide;
    EXPECT_EQ(c.fn(d, c.value, c.gain, c.offset, c.flag), c.expected);
    // Comparing the whole word also catches a flag raised by mistake.
    EXPECT_EQ(d.overflow_flags, c.flags_after);
  }
}

struct WideCase {
  const char* legend;
  WideCorrectFn fn;
  int32_t sum;
  uint16_t divide;
  uint16_t gain;
  // Signed here, unlike in SlotCase, so that a row can hold -100.
  int16_t offset;
  uint16_t flag;
  int16_t expected;
  uint16_t flags_after;
};

TEST_F(DriverCorrection, TwelveAndSixteenBitForms) {
  const WideCase cases[] = {
      {"pelk: clamps low and flags", correct_value_oversample_pelk, -4096, 2, 16384, 0, 1, -2047,
       1},
      {"pelk: the mean truncates toward zero", correct_value_oversample_pelk, -3, 2, 16384, 0, 1,
       -1, 0},
      {"pelk: the gain shift rounds down", correct_value_oversample_pelk, -1, 1, 8192, 0, 1, -1, 0},
      {"pelk: offset is signed", correct_value_oversample_pelk, 0, 1, 16384, -100, 1, 100, 0},
      {"tarn: rounds toward zero", correct_value_oversample_tarn, -1, 1, 8192, 0, 1, 0, 0},
      {"tarn: clamps high and flags B", correct_value_oversample_tarn, 40000, 1, 16384, 0, 2, 32767,
       2},
      {"tarn: clamps low symmetrically", correct_value_oversample_tarn, -40000, 1, 16384, 0, 2,
       -32767, 2},
      {"tarn: gain is signed", correct_value_oversample_tarn, 1000, 1, 0xC000, 0, 1, -1000, 0},
      {"tarn: divisor 0 taken as 1", correct_value_oversample_tarn, 1000, 0, 16384, 0, 1, 1000, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.legend);
    d.overflow_flags = 0;
    d.oversample_divide = c.divide;
    // The offset travels as raw 16 bits: -100 is passed as 65436, and the result 0 - (-100) = 100
    // shows it is read back as signed.
    EXPECT_EQ(c.fn(d, c.sum, c.gain, static_cast<uint16_t>(c.offset), c.flag), c.expected);
    EXPECT_EQ(d.overflow_flags, c.flags_after);
  }
}

// Each share truncates toward zero by itself, so the two may not add up to the skew: 5 over 3
// gives 5 / 3 = 1 and 10 / 3 = 3.
TEST(DriverInterleave, SharesOfTheSkew) {
  struct Case {
    int8_t skew;
    uint16_t os;
    int32_t lo, hi;
  } const cases[] = {
      {5, 3, 1, 3}, {5, 2, 2, 2}, {-128, 3, -42, -85}, {5, 1, 0, 5}, {7, 0, 0, 7} /* 0 as 1 */,
  };
  for (const auto& c : cases) {
    // Without the widening to int, an int8_t would be printed as a character.
    SCOPED_TRACE(testing::Message() << "skew " << int{c.skew} << " os " << c.os);
    const InterleaveShares s = interleave_shares(c.skew, c.os);
    EXPECT_EQ(s.lo, c.lo);
    EXPECT_EQ(s.hi, c.hi);
  }
}

}  // namespace
}  // namespace velk
