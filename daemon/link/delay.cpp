#include "delay.h"

#include <limits>
#include <utility>

#include "velkmath.h"

namespace velk {

namespace {

constexpr uint64_t kBackwards = std::numeric_limits<uint64_t>::max();

// The long timing lasts at least this long; with the wall clock's 1 us
// resolution its reading is then good to 0.05 %.
constexpr uint64_t kLongTimingNs = 2'000'000;
// The probe doubles the pass count from here until a run lasts the long
// timing. Its ceiling (a 2 ms run at 60 ps per pass) bounds the whole
// calibration when the clock does not advance.
constexpr uint32_t kProbeStartPasses = 4096;
constexpr uint32_t kProbeMaxPasses = 1u << 25;
// The short timing is an eighth of the long one; the line through the two
// drops the fixed cost of a call.
constexpr uint32_t kShortDivisor = 8;
constexpr int kFitTrials = 7;
constexpr int kFitAttempts = 3;

// 2 * (c + 1) from the classic fit without the 16-bit stores: what a clock
// that showed no progress still tells about the loop.
uint32_t unwrapped_fit(int32_t a, int32_t b) {
  int64_t diff = static_cast<int64_t>(b) - a;
  if (diff <= 0) diff = 1;
  const int64_t c = 99 * (1000 - static_cast<int64_t>(a)) / diff;
  const int64_t f = 2 * (c + 1);
  if (f < 1) return 1;
  if (f > kMaxUsFactor) return kMaxUsFactor;
  return static_cast<uint32_t>(f);
}

}  // namespace

uint16_t fit_us_factor(int32_t a, int32_t b) {
  int64_t diff = static_cast<int64_t>(b) - a;
  if (diff <= 0) diff = 1;
  if (diff > std::numeric_limits<int32_t>::max()) diff = std::numeric_limits<int32_t>::max();
  const uint32_t product = mulu32u32(99, 1000u - static_cast<uint32_t>(a));
  const int32_t c = divu32u32(static_cast<int32_t>(product), static_cast<int32_t>(diff));
  const uint16_t factor = static_cast<uint16_t>(static_cast<uint32_t>(c) + 1u);
  return static_cast<uint16_t>(shlu32(factor, 1));
}

bool fit_is_well_conditioned(int32_t a, int32_t b) {
  return a >= 0 && a < 1000 && static_cast<int64_t>(b) - a >= kMinFitSpan;
}

uint32_t wide_us_factor(uint64_t passes, uint64_t ns) {
  if (ns == 0) return 0;
  // passes < 2^32 and 16 * 4768 < 2^17: the product fits in 64 bits.
  const uint64_t scale = 16ull * kDelayUnitNs;
  if (passes > std::numeric_limits<uint32_t>::max()) passes = std::numeric_limits<uint32_t>::max();
  const uint64_t f = (scale * passes + ns / 2) / ns;
  if (f < 1) return 1;
  if (f > kMaxUsFactor) return kMaxUsFactor;
  return static_cast<uint32_t>(f);
}

void DelayLoop::small_delay(uint16_t n) {
  const uint64_t start = clock_.monotonic_ns();
  if (clock_ok_) {
    const uint64_t length = static_cast<uint64_t>(n) * kDelayUnitNs;
    const uint64_t deadline = start + length;
    if (length >= kSleepFromNs) clock_.sleep_until(deadline - kSpinTailNs);
    clock_.spin_until(deadline);
  } else {
    loop_delay(n);
  }
  if (observer_ != nullptr) {
    const uint64_t end = clock_.monotonic_ns();
    observer_->waited(start, n, end >= start ? end - start : 0);
  }
}

void DelayLoop::loop_delay(uint16_t n) {
  // With a 16-bit factor this is shru32(mulu32u32(us_factor, n), 4); a
  // wider factor needs the 64-bit product.
  uint64_t count = (static_cast<uint64_t>(us_factor_) * n) >> 4;
  constexpr uint64_t kChunk = std::numeric_limits<uint32_t>::max();
  while (count > kChunk) {
    clock_.spin(static_cast<uint32_t>(kChunk));
    count -= kChunk;
  }
  clock_.spin(static_cast<uint32_t>(count));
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
    loop_delay(1000);
    const uint16_t d = static_cast<uint16_t>(get_timer() - t0);
    if (d < best) best = d;
  }
  return muldivs32s16(static_cast<int32_t>(best), 1000, 2384);
}

uint64_t DelayLoop::time_passes(uint32_t passes) {
  const uint64_t t0 = clock_.now_ns();
  clock_.spin(passes);
  const uint64_t t1 = clock_.now_ns();
  return t1 >= t0 ? t1 - t0 : kBackwards;
}

uint32_t DelayLoop::measure_wide_factor() {
  for (int attempt = 0; attempt < kFitAttempts; ++attempt) {
    uint32_t passes = kProbeStartPasses;
    while (true) {
      const uint64_t t = time_passes(passes);
      if (t != kBackwards && t >= kLongTimingNs) break;
      if (passes >= kProbeMaxPasses) return 0;
      passes *= 2;
    }
    const uint32_t long_passes = passes;
    const uint32_t short_passes = passes / kShortDivisor;
    // Each trial times a short and a long run back to back; their
    // difference is the cost of the same number of passes without the
    // fixed cost of a call, and taking both together keeps a drift of the
    // processor's clock rate out of it. The median over the trials is the
    // loop's typical cost: a preempted run only moves its own trial to one
    // end, while the loop's cost itself scatters by a few per cent from run
    // to run on a shared or virtual host, so the shortest trial would make
    // every delay that much longer than intended.
    uint64_t spans[kFitTrials];
    int valid = 0;
    for (int i = 0; i < kFitTrials; ++i) {
      const uint64_t s = time_passes(short_passes);
      const uint64_t l = time_passes(long_passes);
      if (s == kBackwards || l == kBackwards || l <= s) continue;
      spans[valid++] = l - s;
    }
    if (valid <= kFitTrials / 2) continue;
    for (int i = 1; i < valid; ++i)
      for (int j = i; j > 0 && spans[j - 1] > spans[j]; --j) std::swap(spans[j - 1], spans[j]);
    const uint64_t span = spans[valid / 2];
    // A clock stepped forward during the probe makes it stop at a run far
    // too short to time; the trials then show it and the probe starts over.
    if (span < kLongTimingNs / 2) continue;
    last_.fit_passes = long_passes - short_passes;
    last_.fit_ns = span;
    return wide_us_factor(last_.fit_passes, last_.fit_ns);
  }
  return 0;
}

void DelayLoop::calibrate_small_delay() {
  last_ = Calibration{};
  const uint64_t m0 = clock_.monotonic_ns();
  const int32_t a = time_small_delay(1);
  const int32_t b = time_small_delay(100);
  last_.a = a;
  last_.b = b;
  if (fit_is_well_conditioned(a, b)) {
    last_.classic = true;
    us_factor_ = fit_us_factor(a, b);
  } else {
    const uint32_t wide = measure_wide_factor();
    us_factor_ = wide != 0 ? wide : unwrapped_fit(a, b);
  }
  const uint64_t m1 = clock_.monotonic_ns();
  last_.monotonic_ns = m1 > m0 ? m1 - m0 : 0;
  clock_ok_ = m1 > m0;
}

}  // namespace velk
