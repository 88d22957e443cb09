// Choosing a timebase from the intervals the unit takes: the one nearest an
// interval, the one that fits a duration into the memory, or the one that
// fills a scope screen of a given time per division.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velk::client {

struct Timebase {
  int index = 0;
  double interval_ns = 0.0;
  long largest = 0;  // samples per channel one capture holds, within the buffer
};

// The timebase whose interval is nearest to `wanted_ns` on a logarithmic
// scale (a tie goes to the shorter interval). nullopt when the wish lies
// more than half a step (a factor of sqrt 2) beyond the shortest or the
// longest interval.
std::optional<Timebase> nearest_timebase(const std::vector<Timebase>& list, double wanted_ns);

// The shortest interval, from the one nearest `start_ns` on (the fastest
// where the unit has none so short, the slowest where all are shorter),
// whose largest capture holds `duration_ns`; the slowest when none does.
Timebase timebase_for_duration(const std::vector<Timebase>& list, double start_ns, double duration_ns);

// "timebases 0 to 18 (20 ns to 2.62 ms)".
std::string describe_timebases(const std::vector<Timebase>& list);

// A scope screen: the timebase and sample count for ten divisions of
// `time_per_div_s` with about `samples_per_screen` samples: the interval
// nearest to the screen's length over that count (on a logarithmic scale,
// a tie to the shorter), the fastest or slowest where the wish lies beyond
// them, and as many samples as fill the screen, at least `fewest` and at
// most the timebase's largest capture. nullopt when `list` is empty or the
// memory holds fewer than `fewest`.
struct Placement {
  Timebase timebase;
  uint32_t samples = 0;
};
inline constexpr int kScreenDivisions = 10;
std::optional<Placement> place_screen(const std::vector<Timebase>& list, double time_per_div_s,
                                      double samples_per_screen, uint32_t fewest);

}  // namespace velk::client
