/*
 * Pins down the 32-bit integer helpers of velkmath.h with tables of worked results. Each test
 * fills an array of Case rows, with the helper already called in the row, and hands it to check,
 * which compares the bits. Signed results go through bits first, so one table type serves signed
 * and unsigned helpers alike. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "velkmath.h"

namespace {

constexpr int32_t kMin = INT32_MIN;

struct Case {
  const char* legend;
  uint32_t got;   // the call's 32 result bits
  uint32_t want;
};

// EXPECT_EQ lets the loop go on after a mismatch, so one run reports every wrong row; the trace
// adds the row's legend to the failure.
void check(const Case* cases, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    SCOPED_TRACE(cases[i].legend);
    EXPECT_EQ(cases[i].got, cases[i].want);
  }
}

// The conversion is modulo 2^32, so -3 becomes 0xFFFFFFFD and no bit is lost.
uint32_t bits(int32_t v) { return static_cast<uint32_t>(v); }

TEST(VelkMath, ShiftsTakeTheLowFiveBitsOfTheCount) {
  const Case cases[] = {
      {"shlu32 by 32 shifts by 0", shlu32(1, 32), 1},
      {"shru32 by 33 shifts by 1", shru32(0x80000000u, 33), 0x40000000u},
      {"shru32 is logical", shru32(0xFFFFFFFFu, 31), 1},
      {"shlu32 loses bits past bit 31", shlu32(0xC0000001u, 1), 0x80000002u},
      {"count is 16 bits: 65536 + 3 shifts by 3", shlu32(1, 65539), 8},
      {"timebase index 19", shru32(0xFFFFFFFFu, 19), 0x1FFFu},
  };
  check(cases, std::size(cases));
}

// Worked rows: 70000 keeps 4464 in 16 bits, and 100000 * 4464 / 3 is 148800000. 200000 * 30000 is
// 6000000000, which wraps to 1705032704 and gives 56834 when divided by 30000.
TEST(VelkMath, MultiplyDivideRemainder) {
  const Case cases[] = {
      {"mulu32u32 keeps the low 32 bits", mulu32u32(0x10000u, 0x10001u), 0x10000u},
      {"divu32u32 is signed: 0xFFFFFFFF is -1", bits(divu32u32(-1, 2)), 0},
      {"divu32u32 truncates toward zero", bits(divu32u32(-7, 2)), bits(-3)},
      {"divu32u32 positive", bits(divu32u32(99000, 4)), 24750},
      {"modu32u32 is unsigned", modu32u32(0xFFFFFFFFu, 10), 5},
      {"umd3216 keeps 16 bits of b (70000 -> 4464)", umd3216(100000, 70000, 3), 148800000},
      {"umd3216 product wraps at 32 bits", umd3216(0xFFFFFFFFu, 2, 1), 0xFFFFFFFEu},
      {"umd3216 no widening: 200000 * 30000 / 30000", umd3216(200000, 30000, 30000), 56834},
      {"umd3216 keeps 16 bits of c (65539 -> 3)", umd3216(9, 1, 65539), 3},
  };
  check(cases, std::size(cases));
}

// The magnitude wraps like any 32-bit value: 100000 * 30000 is 3000000000, which read as signed is
// 3000000000 - 2^32 = -1294967296.
TEST(VelkMath, MulDivSignAndMagnitude) {
  const Case cases[] = {
      {"-7 * 1 / 2 truncates toward zero", bits(muldivs32s16(-7, 1, 2)), bits(-3)},
      {"7 * -1 / 2", bits(muldivs32s16(7, -1, 2)), bits(-3)},
      {"three negatives", bits(muldivs32s16(-7, -1, -2)), bits(-3)},
      {"two negatives", bits(muldivs32s16(7, -1, -2)), 3},
      {"-32768 has magnitude 32768", bits(muldivs32s16(1000, -32768, -32768)), 1000},
      {"40000 as 16 bits is -25536", bits(muldivs32s16(1000, 40000, 1)), bits(-25536000)},
      {"magnitude 2^31 of INT32_MIN", bits(muldivs32s16(kMin, 1, 1)), bits(kMin)},
      {"magnitude >= 2^31 comes back negative", bits(muldivs32s16(100000, 30000, 1)),
       bits(-1294967296)},
      {"zero counts as positive", bits(muldivs32s16(0, -5, 3)), 0},
      {"delay scaling: 2384 us is 1000 units", bits(muldivs32s16(2384, 1000, 2384)), 1000},
  };
  check(cases, std::size(cases));
}

// Outside the callers' contract, but defined so that no value from the
// shared block can trap the daemon or the library.
TEST(VelkMath, DivisorsOutsideTheContractGiveFixedValues) {
  // In plain C++ a division by zero and INT32_MIN / -1 are both undefined, so these rows hold only
  // while the helpers test for them before dividing.
  const Case cases[] = {
      {"divu32u32 by 0", bits(divu32u32(12345, 0)), 0},
      {"divu32u32 INT32_MIN / -1 wraps", bits(divu32u32(kMin, -1)), bits(kMin)},
      {"divu32u32 by -1 otherwise negates", bits(divu32u32(5, -1)), bits(-5)},
      {"modu32u32 by 0 is the dividend", modu32u32(77, 0), 77},
      {"umd3216 by 0", umd3216(5, 5, 0), 0},
      {"umd3216 by 65536 (low 16 bits 0)", umd3216(5, 5, 65536), 0},
      {"muldivs32s16 by 0", bits(muldivs32s16(-5, 5, 0)), 0},
  };
  check(cases, std::size(cases));
}

}  // namespace
