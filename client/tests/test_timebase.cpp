// Timebase choice from the intervals the unit takes, and the scales of a
// scope screen.
#include <gtest/gtest.h>

#include "screen.h"
#include "timebase.h"

namespace velk::client {
namespace {

std::vector<Timebase> doubling(double first_ns, int count, long largest = 32768) {
  std::vector<Timebase> out;
  for (int tb = 0; tb < count; ++tb) out.push_back({tb, first_ns * (1 << tb), largest});
  return out;
}

TEST(Timebase, NearestOnALogScaleWithinHalfAStepOfTheEnds) {
  const auto list = doubling(20.0, 19);  // 20 ns to 5.24 ms
  struct Case {
    double wanted_ns;
    std::optional<int> timebase;
  } cases[] = {
      {20.0, 0},             // exact
      {1000.0, 6},           // 1.28 us is nearer than 640 ns on a log scale
      {900.0, 5},            // 640 ns is nearer than 1.28 us
      {30.0, 1},             // 40 ns is nearer than 20 ns by ratio
      {14.2, 0},             // just within half a step below the fastest
      {14.0, std::nullopt},  // beyond it
      {20.0 * (1 << 18) * 1.4, 18},
      {20.0 * (1 << 18) * 1.5, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto t = nearest_timebase(list, c.wanted_ns);
    ASSERT_EQ(t.has_value(), c.timebase.has_value()) << c.wanted_ns;
    if (t) {
      EXPECT_EQ(t->index, *c.timebase) << c.wanted_ns;
    }
  }
  // An exact tie between two neighbours a gap apart: the shorter interval,
  // never a refusal for a wish between the ends.
  const std::vector<Timebase> two = {{0, 10.0, 1000}, {1, 40.0, 1000}};
  const auto tie = nearest_timebase(two, 20.0);
  ASSERT_TRUE(tie);
  EXPECT_EQ(tie->index, 0);
}

TEST(Timebase, DescribesTheAcceptedSpan) {
  EXPECT_EQ(describe_timebases(doubling(20.0, 19)), "timebases 0 to 18 (20 ns to 5.24 ms)");
  EXPECT_EQ(describe_timebases({}), "no timebase");
}

TEST(Timebase, ADurationTakesTheShortestIntervalFromOneMicrosecondThatHoldsIt) {
  // 20 ns doubling, 32768 samples at most; 1 us is nearest 1.28 us (6).
  const auto list = doubling(20.0, 19);
  struct Case {
    const char* legend;
    double duration_ns;
    int timebase;
  } cases[] = {
      {"nothing to fit: the one nearest 1 us", 0.0, 6},
      {"10 ms fits at 1.28 us", 10e6, 6},
      {"50 ms needs 2.56 us", 50e6, 7},
      {"beyond the slowest: the slowest", 1e12, 18},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.legend);
    EXPECT_EQ(timebase_for_duration(list, 1000.0, c.duration_ns).index, c.timebase);
  }
  // A unit whose fastest interval is 6 us: the fastest.
  EXPECT_EQ(timebase_for_duration(doubling(6000.0, 15), 1000.0, 0.0).index, 0);
}

TEST(Timebase, TimePerDivisionTakesTheNearestTimebaseAndFillsTheScreen) {
  // A unit whose timebases double from 10 ns (version 7 with one channel).
  struct Case {
    const char* legend;
    double tdiv_s;
    long largest;
    int timebase;
    uint32_t samples;
  } cases[] = {
      {"100 us/div: 1 ms at 1.28 us", 100e-6, 32768, 7, 782},
      {"1 us/div: 10 us at 10 ns", 1e-6, 32768, 0, 1000},
      {"faster than the fastest: 10 ns and the fewest samples", 10e-9, 32768, 0, 10},
      {"slower than the slowest: 2.62 ms and more samples", 100.0, 32768, 18, 32768},
      {"the memory's limit", 100.0, 4000, 18, 4000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.legend);
    const auto p = place_screen(doubling(10.0, 19, c.largest), c.tdiv_s, 1000.0, 10);
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->timebase.index, c.timebase);
    EXPECT_EQ(p->samples, c.samples);
  }
  EXPECT_FALSE(place_screen({}, 1e-3, 1000.0, 10).has_value());
  EXPECT_FALSE(place_screen(doubling(10.0, 19, 9), 1e-3, 1000.0, 10).has_value()) << "memory for fewer than 10";
}

TEST(ScopeScreen, EveryRangeGetsTheOneStepItsFourDivisionsHold) {
  const std::pair<int, double> cases[] = {{10, 0.002}, {20, 0.005}, {50, 0.01},  {100, 0.02},
                                          {200, 0.05}, {500, 0.1},  {1000, 0.2}, {2000, 0.5},
                                          {5000, 1.0}, {10000, 2.0}, {20000, 5.0}};
  for (const auto& [mv, vdiv] : cases) EXPECT_DOUBLE_EQ(volts_per_div(mv), vdiv) << mv << " mV";
}

TEST(ScopeScreen, AVoltsPerDivisionTakesTheFinestRangeThatHoldsTheScreen) {
  const std::vector<int> ranges{100, 200, 500, 1000, 2000, 5000, 10000, 20000};
  struct Case {
    double vdiv, offset_div;
    int range_mv;
  };
  const Case cases[] = {
      {1.0, 0, 5000},     // four divisions of 1 V: 4 V, within 5 V
      {0.5, 0, 2000},     // 2 V exactly
      {0.5, 2, 5000},     // the trace moved up two divisions: 3 V shows below zero
      {0.5, -2, 5000},    // and down
      {0.01, 0, 100},     // finer than the finest range: drawn from its counts
      {10.0, 0, 20000},   // wider than the widest: the widest
  };
  for (const auto& c : cases) {
    EXPECT_EQ(range_for_screen(ranges, c.vdiv, c.offset_div), c.range_mv) << c.vdiv << " V/div at " << c.offset_div;
  }
  EXPECT_EQ(range_for_screen({}, 1.0, 0), 0);
  const std::vector<double> steps = volts_per_div_steps(ranges);
  const std::vector<double> expected{0.02, 0.05, 0.1, 0.2, 0.5, 1, 2, 5};
  EXPECT_EQ(steps, expected);
}

}  // namespace
}  // namespace velk::client
