// Choosing a timebase from the intervals the library reports for each.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velkcap {

struct TimebaseInterval {
  int timebase = 0;
  double interval_ns = 0.0;
};

// The library reports the interval as a 32-bit count of nanoseconds, which
// wraps on the slowest timebases of some units with oversampling. Every
// timebase step doubles the interval, so each wrapped value is put back in
// the 2^32 period nearest to twice the one before.
std::vector<TimebaseInterval> unwrap_intervals(const std::vector<std::pair<int, uint32_t>>& reported);

// The timebase whose interval is nearest to `wanted_ns` on a logarithmic
// scale (a tie goes to the shorter interval). nullopt when the wish lies
// more than half a step (a factor of sqrt 2) beyond the shortest or the
// longest interval.
std::optional<TimebaseInterval> nearest_timebase(const std::vector<TimebaseInterval>& list,
                                                 double wanted_ns);

// "timebases 0 to 18 (20 ns to 2.62 ms)".
std::string describe_timebases(const std::vector<TimebaseInterval>& list);

}  // namespace velkcap
