/*
 * Busy-waits by a factor that calibration finds from two timed trials. Each trial overwrites
 * us_factor_, so the final factor is stored last; until one is set, small_delay asks for zero
 * spins.
 */
#include "delay.h"

#include "velkmath.h"

namespace velk {

void DelayLoop::small_delay(uint16_t n) {
  clock_.spin(shru32(mulu32u32(us_factor_, n), 4));
}

uint16_t DelayLoop::get_timer() {
  const uint64_t ns = clock_.now_ns();
  const uint64_t s = ns / 1'000'000'000ull;
  const uint64_t us = (ns / 1000ull) % 1'000'000ull;
  return static_cast<uint16_t>((s % 3600) * 1'000'000ull + us);
}

int32_t DelayLoop::time_small_delay(uint32_t factor) {
  us_factor_ = factor;
  uint32_t best = 10'000'000;
  for (int i = 0; i < 10; ++i) {
    const uint16_t t0 = get_timer();
    small_delay(1000);
    // The cast to 16 bits keeps the difference right when the timer passes 65535: from 65530 to 20
    // gives 26.
    const uint16_t d = static_cast<uint16_t>(get_timer() - t0);
    if (d < best) best = d;
  }
  return muldivs32s16(static_cast<int32_t>(best), 1000, 2384);
}

void DelayLoop::calibrate_small_delay() {
  const int32_t a = time_small_delay(1);
  const int32_t b = time_small_delay(100);
  int32_t diff = b - a;
  if (diff <= 0) diff = 1;
  // Interpolates the factor that makes the trial last 1000 units: a = 10 and b = 1000 give 99 *
  // 990 / 990 = 99, stored as 100, then doubled to 200.
  const int32_t c = divu32u32(static_cast<int32_t>(mulu32u32(99, static_cast<uint32_t>(1000 - a))), diff);
  us_factor_ = static_cast<uint16_t>(c + 1);
  us_factor_ = static_cast<uint16_t>(shlu32(us_factor_, 1));
}

}  // namespace velk
