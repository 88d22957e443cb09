/*
 * Converts raw counts to volts, measures them, and words the results as text. Both reports go
 * through channel_stats for the first trace and skip channels without samples. They share one
 * aliasing test, so a channel marked in the summary also gets a note.
 */
#include "summary.h"

#include <cstdio>

#include "quantities.h"

namespace velk::client {

std::vector<double> trace_volts(const CaptureResult& r, std::size_t trace, int channel) {
  std::vector<double> out;
  // A trace index past the end gives an empty result, as does a channel that was not taken; the
  // channel index itself is not checked.
  if (trace >= r.traces.size()) return out;
  const auto& counts = r.traces[trace].counts[static_cast<std::size_t>(channel)];
  out.reserve(counts.size());
  for (int16_t c : counts) out.push_back(sample_volts(r.setup, channel, c));
  return out;
}

TraceStats channel_stats(const CaptureResult& r, std::size_t trace, int ch) {
  const double range_v = r.setup.channel[static_cast<std::size_t>(ch)].range_mv / 1000.0;
  // Nanoseconds become seconds here, and the flatness limit follows the range: 0.1 V on a 5 V
  // range.
  return measure(trace_volts(r, trace, ch), r.setup.interval_ns * 1e-9, range_v / 50.0);
}

std::vector<std::string> aliasing_notes(const CaptureResult& r) {
  std::vector<std::string> out;
  const double interval_s = r.setup.interval_ns * 1e-9;
  for (int ch = 0; ch < 2; ++ch) {
    if (r.traces.empty() || r.traces[0].counts[static_cast<std::size_t>(ch)].empty()) continue;
    const TraceStats st = channel_stats(r, 0, ch);
    // Frequency times interval is cycles per sample, with 0.5 as the sampling limit: 40 kHz
    // sampled every 5.12 µs gives about 0.2.
    if (!st.frequency_hz || *st.frequency_hz * interval_s < kAliasingShare) continue;
    out.push_back(std::string("channel ") + channel_name(ch) + ": " + format_si(*st.frequency_hz, "Hz") +
                  " is close to the limit of " + format_si(0.5 / interval_s, "Hz") +
                  " that sampling every " + format_si(interval_s, "s") +
                  " resolves; it may be an alias of a faster signal: try a shorter sample interval");
  }
  return out;
}

std::string summary_text(const CaptureResult& r) {
  std::string out;
  const double interval_s = r.setup.interval_ns * 1e-9;
  for (int ch = 0; ch < 2; ++ch) {
    if (r.traces.empty() || r.traces[0].counts[static_cast<std::size_t>(ch)].empty()) continue;
    // With several traces these figures can differ from the SVG footer, which measures the last
    // trace.
    const TraceStats st = channel_stats(r, 0, ch);
    out += std::string(channel_name(ch)) + ": frequency " + frequency_text(st);
    // Keep this condition the same as the one in aliasing_notes.
    if (st.frequency_hz && *st.frequency_hz * interval_s >= kAliasingShare) out += " (may be aliased)";
    out += ", amplitude " + format_si(st.amplitude_v, "V") + " (" +
           format_si(st.max_v - st.min_v, "Vpp") + "), mean " + format_si(st.mean_v, "V") +
           ", min " + format_si(st.min_v, "V") + ", max " + format_si(st.max_v, "V") + ", rms " +
           format_si(st.rms_v, "V");
    // Period, duty cycle and rise time are optional and left out of the line when the measurement
    // has none.
    if (st.period_s) out += ", period " + format_si(*st.period_s, "s");
    if (st.duty_cycle) {
      char duty[16];
      // The duty cycle is a fraction: 0.5 prints as "50.0 %".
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

}  // namespace velk::client
