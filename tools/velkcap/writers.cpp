/*
 * Turns a capture into text on the caller's stream, either CSV with one row per sample or a single
 * JSON object. Both writers walk the traces of a CaptureResult, take just the channels enabled in
 * its setup, and pass each sample through value_text, which chooses between counts and volts. CSV
 * repeats the time on each row, while JSON gives the first sample's time and the interval once and
 * adds measured figures per channel. Text goes out as it is formed, so callers learn of a failed
 * write from the stream's own state.
 */
#include "writers.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "measure.h"
#include "units.h"

namespace velkcap {

std::string number_text(double v) {
  // JSON has no literal for NaN or infinity, so both become null.
  if (!std::isfinite(v)) return "null";
  char buf[40];
  // %g drops trailing zeros, so 0.1 stops at the first try as "0.1", while 1.0/3 needs 16 digits
  // to read back equal. Seventeen digits are enough for any finite double, so the loop ends with
  // an exact text.
  for (int precision = 6; precision <= 17; ++precision) {
    std::snprintf(buf, sizeof buf, "%.*g", precision, v);
    if (std::strtod(buf, nullptr) == v) break;
  }
  return buf;
}

std::string json_string(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

namespace {

// Eight significant digits keep the step of every range, also the 16-bit
// unit's 0.3 uV on 10 mV.
std::string volts_text(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.8g", v);
  return buf;
}

// Nine significant digits keep neighbouring samples apart while a time stays below about a hundred
// million intervals.
std::string time_text(double t) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.9g", t);
  return buf;
}

std::string value_text(const CaptureSetup& s, int ch, int16_t c, bool raw) {
  return raw ? std::to_string(c) : volts_text(sample_volts(s, ch, c));
}

}  // namespace

void write_csv(std::ostream& out, const CaptureResult& r, bool raw) {
  out << "# velkcap capture\n";
  for (const std::string& line : describe_setup(r)) out << "# " << line << "\n";
  out << "# columns: time in seconds from "
      << (r.setup.trigger.enabled ? "the trigger" : "the start of the capture");
  out << (raw ? ", calibrated counts (" : ", volts (") << "full scale = "
      << full_scale_counts(r.setup.unit.hw_version) << " counts)\n";

  // Decided by the number of traces, so a lone trace gets no capture column. Header and rows both
  // test this flag and must agree.
  const bool rapid = r.traces.size() > 1;
  if (rapid) out << "capture,";
  out << "time_s";
  for (int ch = 0; ch < 2; ++ch) {
    if (r.setup.channel[static_cast<std::size_t>(ch)].enabled)
      out << "," << channel_name(ch) << (raw ? "_counts" : "_V");
  }
  out << "\n";
  const std::size_t n = trace_length(r);
  std::string row;
  for (std::size_t k = 0; k < r.traces.size(); ++k) {
    const Trace& t = r.traces[k];
    for (std::size_t i = 0; i < n; ++i) {
      row.clear();
      if (rapid) row += std::to_string(k) + ",";
      // The time depends on the sample index alone, so it starts over with each capture.
      row += time_text(sample_time_s(r, i));
      for (int ch = 0; ch < 2; ++ch) {
        const auto& v = t.counts[static_cast<std::size_t>(ch)];
        if (!r.setup.channel[static_cast<std::size_t>(ch)].enabled) continue;
        row += ",";
        // A channel with fewer samples than the row count leaves its field empty; the comma is
        // already written, so later columns keep their place.
        if (i < v.size()) row += value_text(r.setup, ch, v[i], raw);
      }
      row += "\n";
      out << row;
    }
  }
}

void write_json(std::ostream& out, const CaptureResult& r, bool raw) {
  const CaptureSetup& s = r.setup;
  out << "{\n  \"unit\": {\"port\": " << s.unit.port << ", \"hw_version\": " << s.unit.hw_version
      << ", \"product\": " << s.unit.product << ", \"status\": " << s.unit.status << "},\n";
  out << "  \"channels\": {";
  bool first = true;
  for (int ch = 0; ch < 2; ++ch) {
    const ChannelSetup& c = s.channel[static_cast<std::size_t>(ch)];
    if (!c.enabled) continue;
    out << (first ? "" : ", ") << "\"" << channel_name(ch) << "\": {\"range_mV\": " << c.range_mv
        << ", \"coupling\": \"" << (c.dc ? "dc" : "ac") << "\"}";
    first = false;
  }
  out << "},\n";
  out << "  \"timebase\": " << s.timebase << ",\n  \"interval_s\": " << number_text(s.interval_ns * 1e-9)
      << ",\n  \"oversample\": " << s.oversample << ",\n  \"samples\": " << trace_length(r) << ",\n";
  out << "  \"t0_s\": " << number_text(sample_time_s(r, 0)) << ",\n";
  if (s.trigger.enabled) {
    // "sample" counts from the first stored sample: trigger index 500 with first_sample 200 gives
    // 300. Casting first_sample to signed lets the result go negative when the trigger lies before
    // the stored data.
    out << "  \"trigger\": {\"channel\": \"" << channel_name(s.trigger.channel) << "\", \"edge\": \""
        << (s.trigger.falling ? "falling" : "rising") << "\", \"level_V\": "
        << number_text(s.trigger.level_v) << ", \"threshold\": " << s.trigger.threshold
        << ", \"position_percent\": " << s.trigger.position << ", \"sample\": "
        << trigger_index(s) - static_cast<int64_t>(r.first_sample) << "},\n";
  } else {
    out << "  \"trigger\": null,\n";
  }
  // The last branch catches every other value, so a new Ending would read "no trigger" until it
  // gets its own case here.
  out << "  \"ending\": \""
      << (r.ending == Ending::kComplete      ? "complete"
          : r.ending == Ending::kInterrupted ? "interrupted"
                                             : "no trigger")
      << "\",\n";
  out << "  \"value_unit\": \"" << (raw ? "counts" : "V") << "\",\n";
  out << "  \"full_scale_counts\": " << full_scale_counts(s.unit.hw_version) << ",\n";
  out << "  \"captures\": [\n";
  for (std::size_t k = 0; k < r.traces.size(); ++k) {
    const Trace& t = r.traces[k];
    out << "    {";
    bool first_ch = true;
    for (int ch = 0; ch < 2; ++ch) {
      if (!s.channel[static_cast<std::size_t>(ch)].enabled) continue;
      const double range_v = s.channel[static_cast<std::size_t>(ch)].range_mv / 1000.0;
      // Measured from volts even with raw set, which keeps the summary's _V keys true. The last
      // argument follows the range: 1000 mV gives 1.0 / 50 = 0.02 V.
      const TraceStats st = measure(trace_volts(r, k, ch), s.interval_ns * 1e-9, range_v / 50.0);
      // Measurements that hold no value are written as null, so each summary has the same keys.
      out << (first_ch ? "" : ",\n     ") << "\"" << channel_name(ch) << "\": {\"overflow\": "
          << (t.overflow[static_cast<std::size_t>(ch)] ? "true" : "false")
          << ", \"summary\": {\"frequency_Hz\": "
          << (st.frequency_hz ? number_text(*st.frequency_hz) : "null")
          << ", \"period_s\": " << (st.period_s ? number_text(*st.period_s) : "null")
          << ", \"duty_cycle\": " << (st.duty_cycle ? number_text(*st.duty_cycle) : "null")
          << ", \"rise_time_s\": " << (st.rise_time_s ? number_text(*st.rise_time_s) : "null")
          << ", \"amplitude_V\": " << number_text(st.amplitude_v) << ", \"mean_V\": "
          << number_text(st.mean_v) << ", \"min_V\": " << number_text(st.min_v)
          << ", \"max_V\": " << number_text(st.max_v) << ", \"rms_V\": " << number_text(st.rms_v)
          << "}, \"values\": [";
      const auto& v = t.counts[static_cast<std::size_t>(ch)];
      for (std::size_t i = 0; i < v.size(); ++i) {
        if (i) out << ",";
        out << value_text(s, ch, v[i], raw);
      }
      out << "]}";
      first_ch = false;
    }
    // JSON forbids a trailing comma, so the last capture goes without one.
    out << "}" << (k + 1 < r.traces.size() ? "," : "") << "\n";
  }
  out << "  ]\n}\n";
}

}  // namespace velkcap
