#include "measure.h"

#include <algorithm>
#include <cmath>

#include "units.h"

namespace velkcap {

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
    }
  }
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

std::string summary_text(const CaptureResult& r) {
  std::string out;
  for (int ch = 0; ch < 2; ++ch) {
    if (r.traces.empty() || r.traces[0].counts[static_cast<std::size_t>(ch)].empty()) continue;
    const double range_v = r.setup.channel[static_cast<std::size_t>(ch)].range_mv / 1000.0;
    const TraceStats st = measure(trace_volts(r, 0, ch), r.setup.interval_ns * 1e-9, range_v / 50.0);
    out += std::string(channel_name(ch)) + ": frequency " +
           (st.frequency_hz ? format_si(*st.frequency_hz, "Hz") : std::string("none")) +
           ", amplitude " + format_si(st.amplitude_v, "V") + " (" +
           format_si(st.max_v - st.min_v, "Vpp") + "), mean " + format_si(st.mean_v, "V") +
           ", min " + format_si(st.min_v, "V") + ", max " + format_si(st.max_v, "V") + ", rms " +
           format_si(st.rms_v, "V");
    if (r.traces[0].overflow[static_cast<std::size_t>(ch)]) out += ", OVERFLOW";
    out += "\n";
  }
  return out;
}

}  // namespace velkcap
