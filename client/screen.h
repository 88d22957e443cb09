// The scales of a scope screen, shared by the live page and the SVG plot:
// ten divisions across, eight down, with 1-2-5 steps per division.
#pragma once

#include <vector>

namespace velk::client {

inline constexpr int kDivisionsX = 10;
inline constexpr int kDivisionsY = 8;

// The screen shows four divisions either side of zero; each range gets the
// largest 1-2-5 step whose four divisions it covers (5 V full scale: 1 V/div).
double volts_per_div(int range_mv);

// The 1-2-5 step nearest to `seconds` on a logarithmic scale.
double nearest_125(double seconds);

// The smallest 1-2-5 step of which ten divisions hold `span_s`.
double time_per_division(double span_s);

// The range a channel takes for a screen of `volts_per_div` whose zero sits
// `offset_div` divisions above the centre: the most sensitive of
// `ranges_mv` (most sensitive first) that holds every level the screen
// shows, (4 + |offset|) divisions either side of zero; the widest when none
// does. The finer the range, the more counts a division gets.
int range_for_screen(const std::vector<int>& ranges_mv, double volts_per_div, double offset_div);

// The 1-2-5 volts per division a front end with these ranges offers: from
// the finest range's step to the widest range's.
std::vector<double> volts_per_div_steps(const std::vector<int>& ranges_mv);

}  // namespace velk::client
