#include "measure.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "units.h"

namespace velkcap {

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

}  // namespace

TraceStats measure(const std::vector<double>& volts, double interval_s, double min_swing_v) {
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
  if (swing < min_swing_v) return st;

  const double mid = (st.max_v + st.min_v) / 2.0;
  const double band = swing / 10.0;
  bool below = volts.front() < mid;
  bool armed = volts.front() < mid - band;
  std::vector<double> rising;  // crossing times in samples, interpolated
  for (std::size_t i = 1; i < volts.size(); ++i) {
    const double v = volts[i];
    if (v < mid - band) armed = true;
    const bool now_below = v < mid;
    if (below && !now_below && armed) {
      const double prev = volts[i - 1];
      const double frac = prev == v ? 0.0 : (mid - prev) / (v - prev);
      rising.push_back(static_cast<double>(i - 1) + frac);
      armed = false;
    }
    below = now_below;
  }
  if (rising.size() >= 2) {
    const double span = (rising.back() - rising.front()) * interval_s;
    // Periods that scatter by more than a fifth are noise, not a frequency.
    const double mean_period = (rising.back() - rising.front()) / static_cast<double>(rising.size() - 1);
    double scatter = 0.0;
    for (std::size_t i = 1; i < rising.size(); ++i) {
      const double d = rising[i] - rising[i - 1] - mean_period;
      scatter += d * d;
    }
    scatter = std::sqrt(scatter / static_cast<double>(rising.size() - 1));
    if (span > 0 && scatter <= 0.2 * mean_period) {
      st.frequency_hz = static_cast<double>(rising.size() - 1) / span;
      st.period_s = 1.0 / *st.frequency_hz;
      st.duty_cycle = duty_cycle(volts, rising, mid);
    }
  }
  st.rise_time_s = rise_time(volts, st.min_v + 0.1 * swing, st.max_v - 0.1 * swing);
  if (st.rise_time_s) *st.rise_time_s *= interval_s;
  return st;
}

std::vector<double> trace_volts(const CaptureResult& r, std::size_t trace, int channel) {
  std::vector<double> out;
  if (trace >= r.traces.size()) return out;
  const auto& counts = r.traces[trace].counts[static_cast<std::size_t>(channel)];
  out.reserve(counts.size());
  for (int16_t c : counts) out.push_back(sample_volts(r.setup, channel, c));
  return out;
}

TraceStats channel_stats(const CaptureResult& r, std::size_t trace, int ch) {
  const double range_v = r.setup.channel[static_cast<std::size_t>(ch)].range_mv / 1000.0;
  return measure(trace_volts(r, trace, ch), r.setup.interval_ns * 1e-9, range_v / 50.0);
}

std::vector<std::string> aliasing_notes(const CaptureResult& r) {
  std::vector<std::string> out;
  const double interval_s = r.setup.interval_ns * 1e-9;
  for (int ch = 0; ch < 2; ++ch) {
    if (r.traces.empty() || r.traces[0].counts[static_cast<std::size_t>(ch)].empty()) continue;
    const TraceStats st = channel_stats(r, 0, ch);
    if (!st.frequency_hz || *st.frequency_hz * interval_s < kAliasingShare) continue;
    out.push_back(std::string("channel ") + channel_name(ch) + ": " + format_si(*st.frequency_hz, "Hz") +
                  " is close to the limit of " + format_si(0.5 / interval_s, "Hz") +
                  " that sampling every " + format_si(interval_s, "s") +
                  " resolves; it may be an alias of a faster signal: try a shorter --interval");
  }
  return out;
}

std::string summary_text(const CaptureResult& r) {
  std::string out;
  const double interval_s = r.setup.interval_ns * 1e-9;
  for (int ch = 0; ch < 2; ++ch) {
    if (r.traces.empty() || r.traces[0].counts[static_cast<std::size_t>(ch)].empty()) continue;
    const TraceStats st = channel_stats(r, 0, ch);
    out += std::string(channel_name(ch)) + ": frequency " +
           (st.frequency_hz ? format_si(*st.frequency_hz, "Hz") : std::string("none"));
    if (st.frequency_hz && *st.frequency_hz * interval_s >= kAliasingShare) out += " (may be aliased)";
    out += ", amplitude " + format_si(st.amplitude_v, "V") + " (" +
           format_si(st.max_v - st.min_v, "Vpp") + "), mean " + format_si(st.mean_v, "V") +
           ", min " + format_si(st.min_v, "V") + ", max " + format_si(st.max_v, "V") + ", rms " +
           format_si(st.rms_v, "V");
    if (st.period_s) out += ", period " + format_si(*st.period_s, "s");
    if (st.duty_cycle) {
      char duty[16];
      std::snprintf(duty, sizeof duty, "%.1f %%", *st.duty_cycle * 100.0);
      out += std::string(", duty ") + duty;
    }
    if (st.rise_time_s) {
      // An edge within one sample is faster than the capture can tell.
      out += ", rise " + (*st.rise_time_s <= interval_s ? "< " + format_si(interval_s, "s")
                                                        : format_si(*st.rise_time_s, "s"));
    }
    if (r.traces[0].overflow[static_cast<std::size_t>(ch)]) out += ", OVERFLOW";
    out += "\n";
  }
  return out;
}

}  // namespace velkcap
