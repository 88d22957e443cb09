#include "screen.h"

#include <cmath>
#include <initializer_list>

namespace velk::client {

double nearest_125(double seconds) {
  if (!(seconds > 0) || !std::isfinite(seconds)) return 1e-3;
  const double decade = std::pow(10.0, std::floor(std::log10(seconds)));
  double best = decade;
  for (double m : {1.0, 2.0, 5.0, 10.0}) {
    if (std::fabs(std::log(m * decade / seconds)) < std::fabs(std::log(best / seconds))) best = m * decade;
  }
  return best;
}

double volts_per_div(int range_mv) {
  const double quarter = range_mv / 1000.0 / (kDivisionsY / 2);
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
    decade *= 10.0;
  }
}

}  // namespace velk::client
