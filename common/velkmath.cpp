#include "velkmath.h"

// Only the low 16 bits of 16-bit parameters take effect; shift counts are
// taken mod 32.

uint32_t shru32(uint32_t value, uint32_t count) {
  return value >> (static_cast<uint16_t>(count) & 31u);
}

uint32_t shlu32(uint32_t value, uint32_t count) {
  return value << (static_cast<uint16_t>(count) & 31u);
}

uint32_t mulu32u32(uint32_t a, uint32_t b) { return a * b; }

// Zero divisor: 0. INT32_MIN / -1: INT32_MIN (the two's-complement wrap).
int32_t divu32u32(int32_t a, int32_t b) {
  if (b == 0) return 0;
  if (b == -1) return static_cast<int32_t>(0u - static_cast<uint32_t>(a));
  return a / b;
}

// Zero divisor: the dividend (as if the divisor were 2^32).
uint32_t modu32u32(uint32_t a, uint32_t b) {
  if (b == 0) return a;
  return a % b;
}

// The product wraps at 32 bits before the division. Zero divisor: 0.
uint32_t umd3216(uint32_t a, uint32_t b, uint32_t c) {
  const uint32_t divisor = static_cast<uint16_t>(c);
  if (divisor == 0) return 0;
  return (a * static_cast<uint16_t>(b)) / divisor;
}

// Sign and magnitude through umd3216: the result's sign is the parity of the
// three signs, its magnitude truncated toward zero. A divisor whose low 16
// bits are 0 gives 0, as in umd3216.
int32_t muldivs32s16(int32_t a, int32_t b, int32_t c) {
  bool negative = false;
  uint32_t ma = static_cast<uint32_t>(a);
  if (a < 0) {
    negative = true;
    ma = 0u - ma;
  }
  const int16_t sb = static_cast<int16_t>(b);
  uint32_t mb = static_cast<uint16_t>(sb);
  if (sb < 0) {
    negative = !negative;
    mb = static_cast<uint16_t>(0u - mb);
  }
  const int16_t sc = static_cast<int16_t>(c);
  uint32_t mc = static_cast<uint16_t>(sc);
  if (sc < 0) {
    negative = !negative;
    mc = static_cast<uint16_t>(0u - mc);
  }
  // A magnitude of 32768 does not fit the 16-bit parameter of umd3216; it
  // keeps its 16 low bits (0x8000) which umd3216 reads as 32768 again.
  uint32_t r = umd3216(ma, mb, mc);
  if (negative) r = 0u - r;
  return static_cast<int32_t>(r);
}
