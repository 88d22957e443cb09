#include "measure.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "quantities.h"

namespace velk::client {

namespace {


// Where the trace falls through `mid` between two rising crossings, in
// samples, interpolated; nullopt when it does not.
std::optional<double> falling_crossing(const std::vector<double>& v, double from, double to, double mid) {
  const auto first = static_cast<std::size_t>(std::ceil(from));
  for (std::size_t i = std::max<std::size_t>(first, 1); static_cast<double>(i) <= to && i < v.size(); ++i) {
    if (v[i - 1] >= mid && v[i] < mid) {
      return static_cast<double>(i - 1) + (v[i - 1] - mid) / (v[i - 1] - v[i]);
    }
  }
  return std::nullopt;
}

// The share of the whole periods between the first and the last rising
// crossing that the trace spends above `mid`.
std::optional<double> duty_cycle(const std::vector<double>& v, const std::vector<double>& rising, double mid) {
  double high = 0.0, total = 0.0;
  for (std::size_t k = 1; k < rising.size(); ++k) {
    // The last fall through mid within the period: ringing after the rise
    // crosses back and forth above the hysteresis band only.
    std::optional<double> fall;
    double from = rising[k - 1];
    while (const auto f = falling_crossing(v, from, rising[k], mid)) {
      fall = f;
      from = std::floor(*f) + 2.0;  // on from the sample after this crossing
    }
    if (!fall) return std::nullopt;
    high += *fall - rising[k - 1];
    total += rising[k] - rising[k - 1];
  }
  if (total <= 0) return std::nullopt;
  return high / total;
}

// Mean time in samples from `low` to `high` over the rising edges that pass
// both: from the last sample at or below `low` to the first at or above
// `high`, each crossing interpolated.
std::optional<double> rise_time(const std::vector<double>& v, double low, double high) {
  double sum = 0.0;
  int edges = 0;
  // Where the trace last rose through `low`, when it has and has not fallen
  // below it since. A flag beside a double rather than std::optional: GCC 12
  // at -Os warns that the optional's value may be read uninitialized, which
  // it never is.
  double left = 0.0;
  bool rising = false;
  for (std::size_t i = 1; i < v.size(); ++i) {
    if (v[i - 1] <= low && v[i] > low) {
      left = static_cast<double>(i - 1) + (low - v[i - 1]) / (v[i] - v[i - 1]);
      rising = true;
    }
    if (v[i] < low) rising = false;
    if (rising && v[i - 1] < high && v[i] >= high) {
      sum += static_cast<double>(i - 1) + (high - v[i - 1]) / (v[i] - v[i - 1]) - left;
      ++edges;
      rising = false;
    }
  }
  if (edges == 0) return std::nullopt;
  return sum / edges;
}


// The mid-level crossings of a trace, in samples, interpolated, each
// direction apart. A crossing counts only once the trace has been a tenth
// of its swing beyond the mid level on the other side since the last one,
// so that noise does not count as crossings.
struct Crossings {
  std::vector<double> rising, falling;
};

Crossings crossings(const std::vector<double>& v, double mid, double band) {
  Crossings c;
  bool below = v.front() < mid;
  bool armed_rise = v.front() < mid - band;
  bool armed_fall = v.front() > mid + band;
  for (std::size_t i = 1; i < v.size(); ++i) {
    const double x = v[i];
    if (x < mid - band) armed_rise = true;
    if (x > mid + band) armed_fall = true;
    const bool now_below = x < mid;
    if (below != now_below) {
      const double prev = v[i - 1];
      const double at = static_cast<double>(i - 1) + (prev == x ? 0.0 : (mid - prev) / (x - prev));
      if (!now_below && armed_rise) {
        c.rising.push_back(at);
        armed_rise = false;
      } else if (now_below && armed_fall) {
        c.falling.push_back(at);
        armed_fall = false;
      }
    }
    below = now_below;
  }
  return c;
}

// Whether the trace, shifted by `period` samples (fractional), lies on
// itself where the two overlap: within `tolerance` on average.
bool repeats_after(const std::vector<double>& v, double period, double tolerance) {
  const auto whole = static_cast<std::size_t>(period);
  const double frac = period - static_cast<double>(whole);
  if (whole + 1 >= v.size()) return true;  // no overlap to look at
  const std::size_t overlap = v.size() - whole - 1;
  double sum = 0.0;
  for (std::size_t i = 0; i < overlap; ++i) {
    const double shifted = v[i + whole] + frac * (v[i + whole + 1] - v[i + whole]);
    sum += std::fabs(v[i] - shifted);
  }
  return sum / static_cast<double>(overlap) <= tolerance;
}

}  // namespace

TraceStats measure(const std::vector<double>& volts, double interval_s, double flat_below_v) {
  TraceStats st;
  if (volts.empty()) return st;
  const auto [lo, hi] = std::minmax_element(volts.begin(), volts.end());
  st.min_v = *lo;
  st.max_v = *hi;
  double sum = 0.0, sum2 = 0.0;
  for (double v : volts) {
    sum += v;
    sum2 += v * v;
  }
  const double n = static_cast<double>(volts.size());
  st.mean_v = sum / n;
  st.rms_v = std::sqrt(sum2 / n);
  const double swing = st.max_v - st.min_v;
  st.amplitude_v = swing / 2.0;
  if (swing < flat_below_v) return st;

  const double mid = (st.max_v + st.min_v) / 2.0;
  const Crossings c = crossings(volts, mid, swing / 10.0);
  // Whole periods run from a crossing to the next in the same direction:
  // the rising and the falling ones each give theirs.
  double spans = 0.0;
  std::vector<double> periods;
  for (const auto* list : {&c.rising, &c.falling}) {
    if (list->size() < 2) continue;
    spans += list->back() - list->front();
    for (std::size_t i = 1; i < list->size(); ++i) periods.push_back((*list)[i] - (*list)[i - 1]);
  }
  double period = 0.0;  // in samples
  if (!periods.empty()) {
    period = spans / static_cast<double>(periods.size());
    // Periods that scatter by more than a fifth are noise, not a frequency.
    double scatter = 0.0;
    for (double p : periods) scatter += (p - period) * (p - period);
    scatter = std::sqrt(scatter / static_cast<double>(periods.size()));
    if (!(period > 0) || scatter > 0.2 * period) {
      st.periodicity = Periodicity::kIrregular;
      period = 0.0;
    }
  } else if (c.rising.size() == 1 && c.falling.size() == 1) {
    // A whole period with one crossing each way and none repeated (1.28
    // periods caught at the wrong phase): the half period between the two,
    // as it is on waves symmetric about their mid level (sines, triangles,
    // squares of 50 %). Longer than the trace, it is no whole period held.
    period = 2.0 * std::fabs(c.rising.front() - c.falling.front());
    if (period > n) {
      period = 0.0;
    } else if (!repeats_after(volts, period, 0.1 * swing)) {
      // An uneven wave (a pulse of 25 %): one crossing each way tells no
      // period.
      st.periodicity = Periodicity::kIrregular;
      period = 0.0;
    }
  }
  if (period > 0) {
    st.periodicity = Periodicity::kPeriodic;
    st.frequency_hz = 1.0 / (period * interval_s);
    st.period_s = period * interval_s;
    if (c.rising.size() >= 2) {
      st.duty_cycle = duty_cycle(volts, c.rising, mid);
    } else if (c.falling.size() >= 2) {
      // Upside down the falls are rises, and the time above is the time
      // below.
      std::vector<double> flipped(volts.size());
      std::transform(volts.begin(), volts.end(), flipped.begin(), [](double v) { return -v; });
      if (const auto low = duty_cycle(flipped, c.falling, -mid)) st.duty_cycle = 1.0 - *low;
    }
  } else if (st.periodicity != Periodicity::kIrregular) {
    // Too few crossings for a period. Every period holds a rise and a fall,
    // and only the first crossing can go uncounted (the trace may begin
    // inside the hysteresis band): a trace of two periods would show three.
    st.periodicity = Periodicity::kSlow;
    st.below_hz = 2.0 / (n * interval_s);
  }
  st.rise_time_s = rise_time(volts, st.min_v + 0.1 * swing, st.max_v - 0.1 * swing);
  if (st.rise_time_s) *st.rise_time_s *= interval_s;
  return st;
}

std::string frequency_text(const TraceStats& st) {
  switch (st.periodicity) {
    case Periodicity::kPeriodic: return format_si(*st.frequency_hz, "Hz");
    case Periodicity::kSlow: return "below " + format_si(st.below_hz, "Hz") + " (under two periods)";
    case Periodicity::kIrregular: return "irregular";
    case Periodicity::kFlat: break;
  }
  return "none";
}

}  // namespace velk::client
