/*
 * Recovers the true sample intervals from 32-bit readings and picks the timebase closest to a
 * wished interval. The list built by unwrap_intervals feeds both the choice and the description.
 * The choice works on log2 of the intervals, where one doubling is a distance of 1.
 */
#include "timebase.h"

#include <algorithm>
#include <cmath>

#include "units.h"

namespace velkcap {

std::vector<TimebaseInterval> unwrap_intervals(const std::vector<std::pair<int, uint32_t>>& reported) {
  std::vector<TimebaseInterval> out;
  constexpr double kWrap = 4294967296.0;
  for (const auto& [tb, ns] : reported) {
    double value = ns;
    if (!out.empty() && out.back().timebase == tb - 1) {
      const double expected = out.back().interval_ns * 2.0;
      // Adds whole periods of 2^32 only. With 2793406464 ns before it, a reading of 1291845632 is
      // expected near 5586812928, so one period is added. The first entry, and one after a gap in
      // the numbers, is taken as reported.
      value += std::round((expected - value) / kWrap) * kWrap;
    }
    out.push_back({tb, value});
  }
  return out;
}

std::optional<TimebaseInterval> nearest_timebase(const std::vector<TimebaseInterval>& list,
                                                 double wanted_ns) {
  if (list.empty() || wanted_ns <= 0) return std::nullopt;
  const double w = std::log2(wanted_ns);
  const TimebaseInterval* best = nullptr;
  double best_distance = 0;
  for (const TimebaseInterval& t : list) {
    if (t.interval_ns <= 0) continue;
    const double d = std::fabs(std::log2(t.interval_ns) - w);
    // The 1e-9 margin absorbs rounding in log2, so equal distances count as a tie whatever the
    // list order.
    if (!best || d < best_distance - 1e-9 ||
        (std::fabs(d - best_distance) <= 1e-9 && t.interval_ns < best->interval_ns)) {
      best = &t;
      best_distance = d;
    }
  }
  if (!best) return std::nullopt;
  // Beyond the ends only by half a step; in between, always the nearest.
  double lo = best->interval_ns, hi = best->interval_ns;
  for (const TimebaseInterval& t : list) {
    if (t.interval_ns <= 0) continue;
    lo = std::min(lo, t.interval_ns);
    hi = std::max(hi, t.interval_ns);
  }
  // For a shortest interval of 20 ns, 14.2 ns lies 0.494 below and passes; 14.0 ns lies 0.515
  // below and is refused.
  if (w < std::log2(lo) - 0.5 - 1e-9 || w > std::log2(hi) + 0.5 + 1e-9) return std::nullopt;
  return *best;
}

std::string describe_timebases(const std::vector<TimebaseInterval>& list) {
  if (list.empty()) return "no timebase";
  const TimebaseInterval& a = list.front();
  const TimebaseInterval& b = list.back();
  return "timebases " + std::to_string(a.timebase) + " to " + std::to_string(b.timebase) + " (" +
         format_si(a.interval_ns * 1e-9, "s") + " to " + format_si(b.interval_ns * 1e-9, "s") + ")";
}

}  // namespace velkcap
