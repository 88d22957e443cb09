/*
 * Does the 1-2-5 arithmetic behind the screen's scales, with no state between calls. The step
 * functions take the power of ten at or below their target and try small multiples of it;
 * range_for_screen instead searches a list of ranges. Slack factors near 1 keep rounding errors
 * from rejecting an exact fit.
 */
#include "screen.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>

namespace velk::client {

double nearest_125(double seconds) {
  if (!(seconds > 0) || !std::isfinite(seconds)) return 1e-3;
  const double decade = std::pow(10.0, std::floor(std::log10(seconds)));
  double best = decade;
  // 10 is tried too, since the nearest step may open the next decade: 8 ms gives 10 ms, while 3 ms
  // gives 2 ms.
  for (double m : {1.0, 2.0, 5.0, 10.0}) {
    if (std::fabs(std::log(m * decade / seconds)) < std::fabs(std::log(best / seconds))) best = m * decade;
  }
  return best;
}

double volts_per_div(int range_mv) {
  const double quarter = range_mv / 1000.0 / (kDivisionsY / 2);
  // The 1e-9 keeps a quarter range that is an exact power of ten from falling a decade lower.
  const double decade = std::pow(10.0, std::floor(std::log10(quarter) + 1e-9));
  double best = decade;
  for (double m : {2.0, 5.0}) {
    if (m * decade <= quarter * (1 + 1e-9)) best = m * decade;
  }
  return best;
}

double time_per_division(double span_s) {
  if (!(span_s > 0)) return 1e-9;
  const double wanted = span_s / kDivisionsX;
  double decade = std::pow(10.0, std::floor(std::log10(wanted)));
  for (;;) {
    for (const double step : {1.0, 2.0, 5.0}) {
      // A thousandth of slack: a span of exactly 10 divisions of a step
      // takes that step, not the next.
      if (step * decade >= wanted * (1.0 - 1e-9)) return step * decade;
    }
    // Above five times the decade none of the steps fits: a 70 ms span wants 7 ms, so the next
    // pass returns 10 ms.
    decade *= 10.0;
  }
}

int range_for_screen(const std::vector<int>& ranges_mv, double vdiv, double offset_div) {
  if (ranges_mv.empty()) return 0;
  // An offset either way widens the reach: 1 V/div shifted by one division needs 5 V.
  const double reach_v = vdiv * (kDivisionsY / 2 + std::fabs(offset_div));
  for (const int mv : ranges_mv) {
    if (mv / 1000.0 >= reach_v * (1 - 1e-9)) return mv;
  }
  return *std::max_element(ranges_mv.begin(), ranges_mv.end());
}

std::vector<double> volts_per_div_steps(const std::vector<int>& ranges_mv) {
  std::vector<double> out;
  if (ranges_mv.empty()) return out;
  const auto [lo, hi] = std::minmax_element(ranges_mv.begin(), ranges_mv.end());
  const double first = volts_per_div(*lo), last = volts_per_div(*hi);
  // Ranges of 50 mV to 20 V give 0.01 to 5 V/div, nine steps over three decades.
  for (double decade = std::pow(10.0, std::floor(std::log10(first) + 1e-9)); decade <= last * 1.001; decade *= 10) {
    for (const double m : {1.0, 2.0, 5.0}) {
      // Rounded, so that 0.2 reads as 0.2 and not 0.20000000000000004.
      char text[32];
      std::snprintf(text, sizeof text, "%.3g", m * decade);
      const double v = std::strtod(text, nullptr);
      if (v >= first * 0.999 && v <= last * 1.001) out.push_back(v);
    }
  }
  return out;
}

}  // namespace velk::client
