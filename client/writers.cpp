/*
 * Turns a finished capture into text: CSV written to the stream row by row, or one JSON tree built
 * whole in memory and dumped at the end. Both writers take the settings from the capture's setup,
 * skip channels that are not enabled, and pass counts through the same volt conversion and
 * rounding, so a sample has the same value in either format. The measurements appear only in the
 * JSON, computed per trace and channel as the tree is built.
 */
#include "writers.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "quantities.h"
#include "summary.h"

namespace velk::client {

// Tries 6 significant digits, then one more at a time until strtod gives back the same double.
// 1234567 fails at 6 (1.23457e+06) and passes at 7. Seventeen digits are enough for any double, so
// the last try holds even without the break.
std::string number_text(double v) {
  // NaN and the infinities have no JSON number; NaN would also never equal itself in the loop
  // below.
  if (!std::isfinite(v)) return "null";
  char buf[40];
  for (int precision = 6; precision <= 17; ++precision) {
    std::snprintf(buf, sizeof buf, "%.*g", precision, v);
    if (std::strtod(buf, nullptr) == v) break;
  }
  return buf;
}

std::string volts_text(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.8g", v);
  return buf;
}

namespace {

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
      << (timed_from_trigger(r) ? "the trigger" : "the start of the capture");
  out << (raw ? ", calibrated counts (" : ", volts (") << "full scale = "
      << r.setup.unit.full_scale << " counts)\n";

  // Header and rows test the same flag, so the capture column is in both or in neither.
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
      row += time_text(sample_time_s(r, i));
      for (int ch = 0; ch < 2; ++ch) {
        const auto& v = t.counts[static_cast<std::size_t>(ch)];
        if (!r.setup.channel[static_cast<std::size_t>(ch)].enabled) continue;
        row += ",";
        // A trace shorter than the common length leaves its cell empty. The comma is already
        // written, so the other channel's value stays in its own column.
        if (i < v.size()) row += value_text(r.setup, ch, v[i], raw);
      }
      row += "\n";
      out << row;
    }
  }
}

namespace {

using Json = nlohmann::ordered_json;

Json optional_number(const std::optional<double>& v) { return v ? Json(*v) : Json(nullptr); }

// An ending without a trigger has two names, depending on whether the capture ran free in place of
// the triggered one. Any value without a case of its own reads as "complete".
const char* ending_name(const CaptureResult& r) {
  switch (r.ending) {
    case Ending::kInterrupted: return "interrupted";
    case Ending::kNoTrigger: return r.free_running_in_place ? "free running" : "no trigger";
    case Ending::kComplete: break;
  }
  return "complete";
}

}  // namespace

const char* periodicity_name(Periodicity p) {
  switch (p) {
    case Periodicity::kPeriodic: return "periodic";
    case Periodicity::kSlow: return "slow";
    case Periodicity::kIrregular: return "irregular";
    case Periodicity::kFlat: break;
  }
  return "flat";
}

// Every key is present whatever the trace was; a quantity that was not measured is null, and the
// upper frequency bound has a number only for a slow trace.
nlohmann::ordered_json summary_json(const TraceStats& st) {
  return Json{{"periodicity", periodicity_name(st.periodicity)},
              {"frequency_Hz", optional_number(st.frequency_hz)},
              {"frequency_below_Hz", st.periodicity == Periodicity::kSlow ? Json(st.below_hz) : Json(nullptr)},
              {"period_s", optional_number(st.period_s)},
              {"duty_cycle", optional_number(st.duty_cycle)},
              {"rise_time_s", optional_number(st.rise_time_s)},
              {"amplitude_V", st.amplitude_v},
              {"mean_V", st.mean_v},
              {"min_V", st.min_v},
              {"max_V", st.max_v},
              {"rms_V", st.rms_v}};
}

void write_json(std::ostream& out, const CaptureResult& r, bool raw) {
  const CaptureSetup& s = r.setup;
  // Starts as an object so that it dumps as {} and not null when no channel is enabled.
  Json channels = Json::object();
  for (int ch = 0; ch < 2; ++ch) {
    const ChannelSetup& c = s.channel[static_cast<std::size_t>(ch)];
    if (!c.enabled) continue;
    channels[channel_name(ch)] = Json{{"range_mV", c.range_mv}, {"coupling", c.dc ? "dc" : "ac"}};
  }
  // Stays null when no trigger was asked for, which differs from a trigger that was asked for and
  // has "came" false.
  Json trigger = nullptr;
  if (s.trigger.enabled) {
    trigger = Json{{"channel", channel_name(s.trigger.channel)},
                   {"edge", s.trigger.falling ? "falling" : "rising"},
                   {"level_V", s.trigger.level_v},
                   {"threshold", s.trigger.threshold},
                   {"position_percent", s.trigger.position},
                   {"came", timed_from_trigger(r)},
                   {"sample", timed_from_trigger(r) ? Json(trigger_index(r)) : Json(nullptr)}};
  }
  Json captures = Json::array();
  for (std::size_t k = 0; k < r.traces.size(); ++k) {
    const Trace& t = r.traces[k];
    Json one = Json::object();
    for (int ch = 0; ch < 2; ++ch) {
      if (!s.channel[static_cast<std::size_t>(ch)].enabled) continue;
      Json values = Json::array();
      for (int16_t v : t.counts[static_cast<std::size_t>(ch)]) {
        // Going through the eight-digit text and back drops the digits beyond them: 0.1234567891
        // is stored as 0.12345679, which keeps the dump short.
        if (raw) values.push_back(v);
        else values.push_back(std::strtod(volts_text(sample_volts(s, ch, v)).c_str(), nullptr));
      }
      // The summary takes no notice of raw: its amplitudes stay in volts even when the values are
      // counts.
      one[channel_name(ch)] = Json{{"overflow", t.overflow[static_cast<std::size_t>(ch)]},
                                   {"summary", summary_json(channel_stats(r, k, ch))},
                                   {"values", std::move(values)}};
    }
    captures.push_back(std::move(one));
  }
  // The moves empty channels, trigger and captures, so nothing may read them after this. With raw
  // values a reader gets volts from range_mV and full_scale_counts: count 1024 of 2048 on a 5000
  // mV range is 2.5 V.
  const Json j{{"unit", Json{{"port", s.unit.port}, {"hw_version", s.unit.hw_version},
                             {"product", s.unit.product}, {"status", s.unit.status}}},
               {"channels", std::move(channels)},
               {"timebase", s.timebase},
               {"interval_s", s.interval_ns * 1e-9},
               {"oversample", s.oversample},
               {"samples", trace_length(r)},
               {"samples_asked", s.samples},
               {"t0_s", sample_time_s(r, 0)},
               {"trigger", std::move(trigger)},
               {"ending", ending_name(r)},
               {"value_unit", raw ? "counts" : "V"},
               {"full_scale_counts", s.unit.full_scale},
               {"captures", std::move(captures)}};
  out << j.dump() << "\n";
}

}  // namespace velk::client
