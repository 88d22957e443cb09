/*
 * Picks one entry from a list of sampling intervals, comparing by ratio (log2) rather than by
 * difference. The private search skips intervals of zero or less and returns a pointer into the
 * caller's list. One caller refuses wishes too far beyond the ends, while the screen placement
 * uses the search directly and so settles for the end entry.
 */
#include "timebase.h"

#include <algorithm>
#include <cmath>

#include "quantities.h"

namespace velk::client {

namespace {

// The entry nearest to `wanted_ns` on a log scale, ties to the shorter.
const Timebase* nearest(const std::vector<Timebase>& list, double wanted_ns) {
  const double w = std::log2(wanted_ns);
  const Timebase* best = nullptr;
  double best_distance = 0;
  for (const Timebase& t : list) {
    if (t.interval_ns <= 0) continue;
    const double d = std::fabs(std::log2(t.interval_ns) - w);
    // The 1e-9 margin treats rounding noise as a tie: for 20 ns between 10 and 40 both distances
    // are 1, and 10 wins in either list order.
    if (!best || d < best_distance - 1e-9 ||
        (std::fabs(d - best_distance) <= 1e-9 && t.interval_ns < best->interval_ns)) {
      best = &t;
      best_distance = d;
    }
  }
  return best;
}

}  // namespace

std::optional<Timebase> nearest_timebase(const std::vector<Timebase>& list, double wanted_ns) {
  if (list.empty() || !(wanted_ns > 0)) return std::nullopt;
  const Timebase* best = nearest(list, wanted_ns);
  if (!best) return std::nullopt;
  // Beyond the ends only by half a step; in between, always the nearest.
  double lo = best->interval_ns, hi = best->interval_ns;
  for (const Timebase& t : list) {
    if (t.interval_ns <= 0) continue;
    lo = std::min(lo, t.interval_ns);
    hi = std::max(hi, t.interval_ns);
  }
  const double w = std::log2(wanted_ns);
  // With 20 ns as the shortest, the floor is 20 / sqrt 2, about 14.14 ns: 14.2 passes, 14.0 does
  // not.
  if (w < std::log2(lo) - 0.5 - 1e-9 || w > std::log2(hi) + 0.5 + 1e-9) return std::nullopt;
  return *best;
}

// Needs a non-empty list in ascending order of interval. For 50 ms from 1.28 us, 39063 samples
// exceed 32768, so it steps on to 2.56 us, where 19531 fit.
Timebase timebase_for_duration(const std::vector<Timebase>& list, double start_ns, double duration_ns) {
  std::size_t at = 0;
  if (const auto near = nearest_timebase(list, start_ns)) {
    while (list[at].index != near->index) ++at;
  } else if (list.back().interval_ns < start_ns) {
    at = list.size() - 1;
  }
  while (at + 1 < list.size() && std::lround(duration_ns / list[at].interval_ns) > list[at].largest) ++at;
  return list[at];
}

std::string describe_timebases(const std::vector<Timebase>& list) {
  if (list.empty()) return "no timebase";
  const Timebase& a = list.front();
  const Timebase& b = list.back();
  return "timebases " + std::to_string(a.index) + " to " + std::to_string(b.index) + " (" +
         format_si(a.interval_ns * 1e-9, "s") + " to " + format_si(b.interval_ns * 1e-9, "s") + ")";
}

std::optional<Placement> place_screen(const std::vector<Timebase>& list, double time_per_div_s,
                                      double samples_per_screen, uint32_t fewest) {
  if (list.empty() || !(time_per_div_s > 0)) return std::nullopt;
  const double screen_ns = time_per_div_s * kScreenDivisions * 1e9;
  const Timebase* best = nearest(list, screen_ns / samples_per_screen);
  if (!best || best->largest < static_cast<long>(fewest)) return std::nullopt;
  // Rounds up so the samples cover the screen: 1 ms at 1.28 us is 781.25, hence 782. The 1e-9
  // stops a rounding error from adding one more.
  const double fill = std::ceil(screen_ns / best->interval_ns - 1e-9);
  return Placement{*best, static_cast<uint32_t>(std::clamp<double>(fill, fewest, static_cast<double>(best->largest)))};
}

}  // namespace velk::client
