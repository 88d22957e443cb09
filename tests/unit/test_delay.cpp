#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "port/clock.h"
#include "link/delay.h"

namespace {

using velk::DelayLoop;

constexpr uint64_t kSecondNs = 1'000'000'000ull;
// An hour boundary of the wall clock, in ns since the epoch.
constexpr uint64_t kHourNs = 472223ull * 3600 * kSecondNs;

// A host in miniature: each run of the busy loop costs a fixed call cost
// plus a cost per pass (in picoseconds), and the test may step the clock at
// chosen runs, as preemption or an adjustment of the system time would.
class HostClock : public velk::Clock {
 public:
  HostClock(uint64_t start_ns, uint64_t ps_per_pass, uint64_t call_ps = 0)
      : t_ns_(start_ns), ps_per_pass_(ps_per_pass), call_ps_(call_ps) {}

  uint64_t now_ns() override { return t_ns_; }
  void spin(uint32_t passes) override {
    runs_.push_back(passes);
    const uint64_t ps = frac_ps_ + call_ps_ + static_cast<uint64_t>(passes) * ps_per_pass_;
    t_ns_ += ps / 1000;
    frac_ps_ = ps % 1000;
    for (const auto& step : steps_)
      if (step.run == runs_.size() - 1) t_ns_ += static_cast<uint64_t>(step.ns);  // wraps for a step back
  }

  // Moves the clock by `ns` (may be negative) at the end of spin run `run`.
  void step_at_run(std::size_t run, int64_t ns) { steps_.push_back({run, ns}); }
  // Each run lasts exactly `ns`, whatever its pass count.
  void set_fixed_run(uint64_t ns) {
    ps_per_pass_ = 0;
    call_ps_ = ns * 1000;
  }
  void set_ps_per_pass(uint64_t ps) { ps_per_pass_ = ps; }
  const std::vector<uint32_t>& runs() const { return runs_; }

 private:
  struct Step {
    std::size_t run;
    int64_t ns;
  };
  uint64_t t_ns_;
  uint64_t frac_ps_ = 0;
  uint64_t ps_per_pass_;
  uint64_t call_ps_;
  std::vector<Step> steps_;
  std::vector<uint32_t> runs_;
};

// Virtual time that the calibrated loop_delay(n) takes, in ns.
uint64_t delay_ns(DelayLoop& loop, uint16_t n) {
  const uint64_t t0 = loop.clock().now_ns();
  loop.loop_delay(n);
  return loop.clock().now_ns() - t0;
}

TEST(DelayLoopArithmetic, LoopDelayRunsFactorTimesNOverSixteenPasses) {
  struct Case {
    const char* legend;
    uint32_t factor;
    uint16_t n;
    uint64_t passes;
  } cases[] = {
      {"factor 0 before calibration", 0, 65535, 0},
      {"factor 1, n 1000", 1, 1000, 62},
      {"factor 1, n 15 rounds down to nothing", 1, 15, 0},
      {"factor 100, n 1000", 100, 1000, 6250},
      {"largest 16-bit factor and n", 65535, 65535, 268427264},
      {"widest factor: still one 32-bit run", velk::kMaxUsFactor, 65535, 4294901760u},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.legend);
    HostClock clock(kHourNs, 1000);
    DelayLoop loop(clock);
    loop.set_us_factor(c.factor);
    loop.loop_delay(c.n);
    uint64_t total = 0;
    for (uint32_t r : clock.runs()) total += r;
    EXPECT_EQ(total, c.passes);
  }
  // A factor set from outside beyond the calibrated range is still counted
  // exactly, in several runs.
  HostClock clock(kHourNs, 0);
  DelayLoop loop(clock);
  loop.set_us_factor(0xFFFFFFFFu);
  loop.loop_delay(65535);
  uint64_t total = 0;
  for (uint32_t r : clock.runs()) total += r;
  EXPECT_EQ(total, (0xFFFFFFFFull * 65535) >> 4);
}

TEST(DelayLoopArithmetic, FactorIsZeroUntilFirstCalibration) {
  velk::VirtualClock clock;
  DelayLoop loop(clock);
  EXPECT_EQ(loop.us_factor(), 0u);
  EXPECT_EQ(delay_ns(loop, 65535), 0u);
  // The waits themselves need no calibration.
  const uint64_t t0 = clock.now_ns();
  loop.small_delay(20);
  EXPECT_EQ(clock.now_ns() - t0, 20u * velk::kDelayUnitNs);
}

TEST(DelayLoopArithmetic, GetTimerIsMicrosecondsOfTheHourModulo65536) {
  struct Case {
    const char* legend;
    uint64_t after_hour_ns;
    uint16_t timer;
  } cases[] = {
      {"1 us past the hour", 1000, 1},
      {"1 s past: 1e6 mod 65536", kSecondNs, 16960},
      {"last microsecond of the hour", 3599 * kSecondNs + 999'999'000, 41983},
      {"sub-microsecond part is dropped", 2999, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.legend);
    velk::VirtualClock clock(kHourNs + c.after_hour_ns);
    DelayLoop loop(clock);
    EXPECT_EQ(loop.get_timer(), c.timer);
  }
}

TEST(DelayLoopArithmetic, TimeSmallDelayScalesTheShortestTrial) {
  struct Case {
    const char* legend;
    uint64_t start_ns;
    uint64_t run_ns;
    int disturbed_run;  // -1: none
    int64_t disturbance_ns;
    int32_t result;
  } cases[] = {
      {"2384 us is 1000 units", kHourNs, 2'384'000, -1, 0, 1000},
      {"1000 us is 419 units, truncated", kHourNs, 1'000'000, -1, 0, 419},
      {"a preempted trial does not count", kHourNs, 2'384'000, 3, 7'000'000, 1000},
      {"a trial across the turn of the hour does not count", kHourNs - 3'000'000, 2'384'000, -1, 0,
       1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.legend);
    HostClock clock(c.start_ns, 0);
    clock.set_fixed_run(c.run_ns);
    if (c.disturbed_run >= 0) clock.step_at_run(static_cast<std::size_t>(c.disturbed_run), c.disturbance_ns);
    DelayLoop loop(clock);
    EXPECT_EQ(loop.time_small_delay(7), c.result);
    EXPECT_EQ(loop.us_factor(), 7u);
    EXPECT_EQ(clock.runs().size(), 10u);
  }
}

TEST(DelayLoopArithmetic, ClassicFit) {
  struct Case {
    const char* legend;
    int32_t a, b;
    uint16_t factor;
    bool well_conditioned;
  } cases[] = {
      {"slow host: c = 99 * 990 / 99", 10, 109, 1982, true},
      {"fast host: c = 24750", 0, 4, 49502, false},
      {"faster: 2 * 33001 wraps in 16 bits", 0, 3, 466, false},
      {"equal timings count as a difference of 1", 0, 0, 1394, false},
      {"b below a counts as a difference of 1", 5, 2, static_cast<uint16_t>(2 * (99 * 995 + 1)), false},
      {"smallest span that is trusted", 0, 64, 2 * (99 * 1000 / 64 + 1), true},
      {"one unit less is not", 0, 63, 2 * (99 * 1000 / 63 + 1), false},
      {"factor 1 already too long", 1000, 2000, 2, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.legend);
    EXPECT_EQ(velk::fit_us_factor(c.a, c.b), c.factor);
    EXPECT_EQ(velk::fit_is_well_conditioned(c.a, c.b), c.well_conditioned);
  }
}

TEST(DelayLoopArithmetic, WideFactorFromPassCost) {
  struct Case {
    const char* legend;
    uint64_t passes, ns;
    uint32_t factor;
  } cases[] = {
      {"1 ns per pass: 16 * 4768", 1000, 1000, 76288},
      {"rounded to nearest", 3, 1, 228864},
      {"0.3 ns per pass", 10'000'000, 3'000'000, 254293},
      {"nothing measured", 1000, 0, 0},
      {"absurdly fast: ceiling", 1'000'000, 1, velk::kMaxUsFactor},
      {"absurdly slow: at least 1", 1, 1'000'000'000, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.legend);
    EXPECT_EQ(velk::wide_us_factor(c.passes, c.ns), c.factor);
  }
}

// A slow host (38.3 ns per pass, 21.6 us per call) gives the classic
// timings a = 10 and b = 109, and the classic fit is kept.
TEST(DelayLoopCalibration, SlowHostKeepsTheClassicFit) {
  HostClock clock(kHourNs, 38'300, 21'625'400);
  DelayLoop loop(clock);
  loop.calibrate_small_delay();

  EXPECT_TRUE(loop.last_calibration().classic);
  EXPECT_EQ(loop.last_calibration().a, 10);
  EXPECT_EQ(loop.last_calibration().b, 109);
  EXPECT_EQ(loop.us_factor(), 1982u);
  // Ten runs at factor 1, ten at factor 100, nothing else.
  std::vector<uint32_t> expected(10, 62);
  expected.insert(expected.end(), 10, 6250);
  EXPECT_EQ(clock.runs(), expected);
  EXPECT_NEAR(static_cast<double>(delay_ns(loop, 1000)), 4'768'000.0, 0.01 * 4'768'000);
}

// Fast hosts, where the classic timings last a few units or none.
class DelayLoopFastHost : public testing::TestWithParam<uint64_t> {};

TEST_P(DelayLoopFastHost, OneUnitLasts4768Nanoseconds) {
  velk::VirtualClock clock(kHourNs + 123'456'789, GetParam());
  DelayLoop loop(clock);
  loop.calibrate_small_delay();

  EXPECT_FALSE(loop.last_calibration().classic);
  EXPECT_NEAR(static_cast<double>(delay_ns(loop, 1000)), 4'768'000.0, 0.001 * 4'768'000);
  EXPECT_NEAR(static_cast<double>(delay_ns(loop, 20)), 95'360.0, 0.005 * 95'360);
  EXPECT_NEAR(static_cast<double>(delay_ns(loop, 40000)), 190'720'000.0, 0.001 * 190'720'000);
}

// 300 ps: b = 0; 1000 ps: b = 2; 1200 ps: b = 3, where the classic factor
// wraps to 466; 5000 ps: b = 13.
INSTANTIATE_TEST_SUITE_P(PicosecondsPerPass, DelayLoopFastHost, testing::Values(300, 1000, 1200, 5000));

TEST(DelayLoopCalibration, SteppedClockDoesNotMisleadTheFit) {
  struct Case {
    const char* legend;
    std::size_t run;  // counted from the first run after the 20 classic ones
    int64_t step_ns;
  } cases[] = {
      {"forward 1 s during the probe", 22, 1'000'000'000},
      {"back 1 s during the probe", 22, -1'000'000'000},
      {"forward 1 s during a trial", 28, 1'000'000'000},
      {"back 1 s during a trial", 28, -1'000'000'000},
      {"back 50 us during a trial", 31, -50'000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.legend);
    HostClock clock(kHourNs, 1000, 20'000);
    clock.step_at_run(c.run, c.step_ns);
    DelayLoop loop(clock);
    loop.calibrate_small_delay();
    EXPECT_NEAR(static_cast<double>(delay_ns(loop, 1000)), 4'768'000.0, 0.001 * 4'768'000);
  }
}

TEST(DelayLoopCalibration, ClockWithoutProgressEndsWithTheUnwrappedClassicFactor) {
  // The loop costs nothing in virtual time: every timing reads 0.
  velk::VirtualClock clock(kHourNs, 0);
  DelayLoop loop(clock);
  loop.calibrate_small_delay();
  EXPECT_EQ(loop.us_factor(), 2u * (99 * 1000 + 1));
  EXPECT_EQ(loop.last_calibration().fit_ns, 0u);
  // A monotonic clock that stood still through the calibration cannot
  // time a wait: the waits fall back to the calibrated loop, and one
  // that would never see its deadline comes does not hang.
  EXPECT_FALSE(loop.clock_checked());
  loop.small_delay(40000);
  EXPECT_EQ(clock.now_ns(), kHourNs);
}

// A clock that runs backwards on every reading.
class BackwardsClock : public velk::Clock {
 public:
  uint64_t now_ns() override { return t_ -= 1000; }
  void spin(uint32_t passes) override { total_ += passes; }
  uint64_t total_ = 0;

 private:
  uint64_t t_ = kHourNs;
};

TEST(DelayLoopCalibration, BackwardsClockEndsInBoundedWork) {
  BackwardsClock clock;
  DelayLoop loop(clock);
  loop.calibrate_small_delay();
  EXPECT_GE(loop.us_factor(), 1u);
  EXPECT_LE(loop.us_factor(), velk::kMaxUsFactor);
  // The probe's ceiling, once: about 2^26 passes.
  EXPECT_LT(clock.total_, 1ull << 27);
}

// A virtual clock that records how a wait used it and whose sleeps end
// off their deadline by a chosen amount: late as on a busy host, or early
// as no sleep should but a signal or a wrong clock could make it.
class SleepyClock : public velk::VirtualClock {
 public:
  explicit SleepyClock(int64_t sleep_error_ns) : VirtualClock(kHourNs), error_ns_(sleep_error_ns) {}
  void sleep_until(uint64_t deadline) override {
    ++sleeps;
    asked_to_wake = deadline;
    advance_ns(deadline - now_ns() + static_cast<uint64_t>(error_ns_));  // wraps for early
  }
  void spin_until(uint64_t deadline) override {
    ++spins;
    VirtualClock::spin_until(deadline);
  }
  int sleeps = 0;
  int spins = 0;
  uint64_t asked_to_wake = 0;

 private:
  int64_t error_ns_;
};

struct Heard : velk::WaitObserver {
  void waited(uint64_t start_ns, uint16_t n, uint64_t measured_ns) override {
    start = start_ns;
    arg = n;
    measured = measured_ns;
    ++calls;
  }
  uint64_t start = 0, measured = 0;
  uint16_t arg = 0;
  int calls = 0;
};

TEST(SmallDelay, LastsItsUnitsOnTheClockWhateverTheSleepDoes) {
  struct Case {
    const char* legend;
    uint16_t n;
    int64_t sleep_error_ns;
    bool sleeps;
    uint64_t lasts_ns;
  } cases[] = {
      {"nothing to wait for", 0, 0, false, 0},
      {"microcontroller bit cell spins", 20, 0, false, 20 * 4768},
      {"longest spin", 83, 0, false, 83 * 4768},
      {"first wait that sleeps, then spins its tail", 84, 0, true, 84 * 4768},
      {"EEPROM half-period", 100, 0, true, 476'800},
      {"a sleep that ends early is made up by spinning", 1000, -2'000'000, true, 4'768'000},
      {"a sleep that ends late makes the wait longer", 1000, 300'000, true,
       4'768'000 - velk::kSpinTailNs + 300'000},
      {"configuration load", 40000, 0, true, 190'720'000},
      {"largest argument", 65535, 0, true, 65535ull * 4768},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.legend);
    SleepyClock clock(c.sleep_error_ns);
    DelayLoop loop(clock);
    Heard heard;
    loop.set_observer(&heard);
    loop.small_delay(c.n);
    EXPECT_EQ(clock.now_ns() - kHourNs, c.lasts_ns);
    EXPECT_EQ(clock.sleeps, c.sleeps ? 1 : 0);
    if (c.sleeps) {
      EXPECT_EQ(clock.asked_to_wake, kHourNs + c.n * 4768ull - velk::kSpinTailNs);
    }
    EXPECT_EQ(clock.spins, 1);
    EXPECT_EQ(heard.calls, 1);
    EXPECT_EQ(heard.start, kHourNs);
    EXPECT_EQ(heard.arg, c.n);
    EXPECT_EQ(heard.measured, c.lasts_ns);
  }
}

// The fault the calibrated loop had: a calibration on a busy host measures
// the loop slower than it is, and every later wait came out short. The
// waits no longer depend on it.
TEST(SmallDelay, ACalibrationDisturbedByLoadDoesNotShortenTheWaits) {
  // Every pass costs half as much again while the host is busy, which is
  // the whole calibration; afterwards the loop runs at full speed.
  HostClock clock(kHourNs, 1500, 20'000);
  DelayLoop loop(clock);
  loop.calibrate_small_delay();
  ASSERT_TRUE(loop.clock_checked());
  clock.set_ps_per_pass(1000);
  ASSERT_LT(delay_ns(loop, 1000), 4'768'000u * 9 / 10) << "the calibrated loop is short";
  for (const uint16_t n : {20, 100, 1000, 5000}) {
    const uint64_t t0 = clock.monotonic_ns();
    loop.small_delay(n);
    EXPECT_GE(clock.monotonic_ns() - t0, n * 4768ull) << "small_delay(" << n << ")";
  }
}

// The real clock: waits of each kind, timed on a clock of their own.
TEST(SmallDelay, RealClockWaitsAreNeverShort) {
  velk::RealClock clock;
  DelayLoop loop(clock);
  loop.calibrate_small_delay();
  for (const uint16_t n : {1, 20, 40, 100, 500, 1000}) {
    for (int i = 0; i < 3; ++i) {
      const auto t0 = std::chrono::steady_clock::now();
      loop.small_delay(n);
      const auto took = std::chrono::steady_clock::now() - t0;
      EXPECT_GE(std::chrono::duration_cast<std::chrono::nanoseconds>(took).count(),
                static_cast<int64_t>(n) * 4768)
          << "small_delay(" << n << ")";
    }
  }
}

}  // namespace
