// The scales of a scope screen, shared by the live page and the SVG plot:
// ten divisions across, eight down, with 1-2-5 steps per division.
#pragma once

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

}  // namespace velk::client
