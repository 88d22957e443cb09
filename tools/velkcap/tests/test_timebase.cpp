// Timebase choice from the intervals the library reports.
#include <gtest/gtest.h>

#include "timebase.h"

namespace velkcap {
namespace {

std::vector<TimebaseInterval> doubling(double first_ns, int count) {
  std::vector<TimebaseInterval> out;
  for (int tb = 0; tb < count; ++tb) out.push_back({tb, first_ns * (1 << tb)});
  return out;
}

TEST(VelkcapTimebase, WrappedIntervalsAreRestoredFromTheDoubling) {
  // The 4-channel unit with period 333 ns, oversample 16 and 4 words per
  // sample: 333 << t * 64 passes 2^32 from t = 18 on.
  std::vector<std::pair<int, uint32_t>> reported;
  for (int t = 0; t <= 18; ++t) {
    const uint64_t real = (uint64_t{333} << t) * 64;
    reported.emplace_back(t, static_cast<uint32_t>(real));
  }
  ASSERT_EQ(reported.back().second, 1291845632u);
  const auto list = unwrap_intervals(reported);
  ASSERT_EQ(list.size(), 19u);
  for (int t = 0; t <= 18; ++t) {
    EXPECT_DOUBLE_EQ(list[static_cast<std::size_t>(t)].interval_ns,
                     static_cast<double>((uint64_t{333} << t) * 64))
        << t;
  }
}

TEST(VelkcapTimebase, NearestOnALogScaleWithinHalfAStepOfTheEnds) {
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
      EXPECT_EQ(t->timebase, *c.timebase) << c.wanted_ns;
    }
  }
  // An exact tie between two neighbours a gap apart: the shorter interval,
  // never a refusal for a wish between the ends.
  const std::vector<TimebaseInterval> two = {{0, 10.0}, {1, 40.0}};
  const auto tie = nearest_timebase(two, 20.0);
  ASSERT_TRUE(tie);
  EXPECT_EQ(tie->timebase, 0);
}

TEST(VelkcapTimebase, DescribesTheAcceptedSpan) {
  EXPECT_EQ(describe_timebases(doubling(20.0, 19)), "timebases 0 to 18 (20 ns to 5.24 ms)");
  EXPECT_EQ(describe_timebases({}), "no timebase");
}

}  // namespace
}  // namespace velkcap
