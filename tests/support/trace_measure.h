// Measurements of a captured trace of calibrated samples: amplitude, mean,
// frequency from rising crossings, the position of a crossing.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace velk::test {

inline double amplitude(const std::vector<int16_t>& v) {
  const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
  return (static_cast<double>(*hi) - *lo) / 2.0;
}

inline double mean(const std::vector<int16_t>& v) {
  double s = 0;
  for (int16_t x : v) s += x;
  return v.empty() ? 0.0 : s / static_cast<double>(v.size());
}

// Cycles per sample from the rising crossings of the mean, with hysteresis
// of a quarter of the amplitude. 0 when fewer than two crossings show.
inline double cycles_per_sample(const std::vector<int16_t>& v) {
  const double m = mean(v);
  const double h = amplitude(v) / 4;
  int crossings = 0;
  std::size_t first = 0;
  std::size_t last = 0;
  bool low = v[0] < m - h;
  for (std::size_t i = 1; i < v.size(); ++i) {
    if (low && v[i] > m + h) {
      if (crossings == 0) first = i;
      last = i;
      ++crossings;
      low = false;
    } else if (v[i] < m - h) {
      low = true;
    }
  }
  if (crossings < 2) return 0;
  return (crossings - 1) / static_cast<double>(last - first);
}

// The frequency a trace shows, for samples `interval_ns` apart.
inline double frequency_hz(const std::vector<int16_t>& v, double interval_ns) {
  return cycles_per_sample(v) / (interval_ns * 1e-9);
}

// The first sample i >= 1 at which the trace crosses `level` in the given
// direction (0 rising: v[i-1] < level <= v[i]; 1 falling: the reverse),
// searching from `from`. -1 when there is none.
inline long crossing_from(const std::vector<int16_t>& v, int level, int direction,
                          std::size_t from) {
  for (std::size_t i = std::max<std::size_t>(from, 1); i < v.size(); ++i) {
    const bool past = v[i] >= level;
    const bool before = v[i - 1] >= level;
    if (direction == 0 ? (past && !before) : (!past && before)) return static_cast<long>(i);
  }
  return -1;
}

}  // namespace velk::test
