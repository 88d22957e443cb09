/*
 * Works out what a finished capture means: where its time zero lies, what its counts are in volts,
 * whether an overflow flag still applies, and the lines of text that describe it all.
 * timed_from_trigger decides whether time runs from the trigger; trigger_index, sample_time_s and
 * describe_setup all rely on it, so the printed position of t = 0 agrees with the sample times.
 * The functions keep no state and read only what they are passed.
 */
#include "capture_result.h"

#include <algorithm>
#include <cmath>

#include "quantities.h"
#include "session.h"
#include "unit_description.h"

namespace velk::client {

// Filled by position: a field added to UnitSummary or moved within it must be matched here.
UnitSummary summary_of(const UnitInfo& u) {
  return UnitSummary{u.port,           u.hw_version,  u.product,      u.status,       u.variant,
                     u.converter_bits, u.full_scale, u.lowest_count, u.highest_count};
}

// A complete ending alone is not enough, as a capture without a trigger also completes, and a
// free-running one taken in a trigger's place has no trigger moment to count from.
bool timed_from_trigger(const CaptureResult& r) {
  return r.setup.trigger.enabled && r.ending == Ending::kComplete && !r.free_running_in_place;
}

int64_t trigger_index(const CaptureResult& r) {
  if (!timed_from_trigger(r)) return 0;
  // The product is taken in double because samples is unsigned and would wrap when multiplied by a
  // negative int. With 10000 samples, position -50 gives index 5000, and position 20 gives -2000,
  // before the first sample.
  return std::llround(static_cast<double>(r.setup.samples) * -r.setup.trigger.position / 100.0);
}

double sample_time_s(const CaptureResult& r, std::size_t i) {
  // A capture stopped before its end keeps the samples taken since its
  // start, and only those: the first one kept is the one at t = 0.
  const int64_t index = static_cast<int64_t>(i) - trigger_index(r);
  // With an interval of 100 ns and the trigger at index 5000, sample 0 lies at -0.5 ms.
  return static_cast<double>(index) * r.setup.interval_ns * 1e-9;
}

// Looks at the first trace only, at channel A or, when A holds nothing, at B. No traces count as
// length 0.
std::size_t trace_length(const CaptureResult& r) {
  if (r.traces.empty()) return 0;
  const Trace& t = r.traces.front();
  return t.counts[0].empty() ? t.counts[1].size() : t.counts[0].size();
}

// full_scale counts stand for the channel's whole range: on 5000 mV with a full scale of 2048,
// 1024 counts are 2.5 V. Dividing by 1000.0 keeps ranges below one volt from becoming 0.
double sample_volts(const CaptureSetup& s, int channel, int16_t counts) {
  return counts * (s.channel[static_cast<std::size_t>(channel)].range_mv / 1000.0) / s.unit.full_scale;
}

// Both limits count as clamped: with the default unit 2048 and -2047 do, 2047 does not.
bool at_clamp(const UnitSummary& unit, int16_t counts) {
  return counts >= unit.highest_count || counts <= unit.lowest_count;
}

bool kept_overflow(const UnitSummary& unit, bool flagged, const std::vector<int16_t>& kept,
                   std::size_t asked) {
  // The flag can be dropped here but never raised. A full read keeps it unexamined; with 300
  // samples kept of 1000 it survives only if one of the 300 is at the clamp, and with none kept it
  // falls.
  if (!flagged || kept.size() >= asked) return flagged;
  return std::any_of(kept.begin(), kept.end(), [&](int16_t x) { return at_clamp(unit, x); });
}

// Builds the lines in a fixed order: unit, channels, timing, trigger, generator, rapid mode,
// overflow and how the capture ended. Lines that do not apply are left out, so their number
// varies.
std::vector<std::string> describe_setup(const CaptureResult& r) {
  const CaptureSetup& s = r.setup;
  std::vector<std::string> out;
  std::string unit = "unit: port " + std::to_string(s.unit.port) + ", hardware version " +
                     std::to_string(s.unit.hw_version);
  // Without a known version the converter's bits are left out together with the name.
  if (!s.unit.variant.empty()) {
    unit += " (" + s.unit.variant + ", " + std::to_string(s.unit.converter_bits) + "-bit)";
  }
  unit += ", product " + std::to_string(s.unit.product);
  if (s.unit.status != 0) unit += ", status " + std::to_string(s.unit.status) + ": " + status_text(s.unit.status, s.unit.hw_version);
  out.push_back(unit);

  std::string channels = "channels:";
  for (int ch = 0; ch < 2; ++ch) {
    const ChannelSetup& c = s.channel[static_cast<std::size_t>(ch)];
    if (!c.enabled) continue;
    channels += std::string(" ") + channel_name(ch) + " " + format_range(c.range_mv) + " " +
                (c.dc ? "DC" : "AC") + ";";
  }
  channels.pop_back();
  out.push_back(channels);

  // The interval is given twice because format_si keeps three digits: 1562.5 ns reads "1.56 µs",
  // followed by 1563 ns, rounded to a whole nanosecond.
  out.push_back("sample interval: " + format_si(s.interval_ns * 1e-9, "s") + " (" +
                std::to_string(static_cast<long long>(std::llround(s.interval_ns))) +
                " ns, timebase " + std::to_string(s.timebase) + ", oversample " +
                std::to_string(s.oversample) + ")");
  // first_sample serves as the sign of a capture cut short; only then is the number asked for
  // added.
  out.push_back("samples: " + std::to_string(trace_length(r)) + " per channel" +
                (r.first_sample ? " (" + std::to_string(trace_length(r)) + " of " +
                                      std::to_string(s.samples) +
                                      " asked for, taken before the capture was stopped)"
                                : std::string()));
  if (timed_from_trigger(r)) {
    const int64_t at = trigger_index(r);
    out.push_back(std::string("trigger: channel ") + channel_name(s.trigger.channel) + ", " +
                  (s.trigger.falling ? "falling" : "rising") + " edge at " +
                  format_si(s.trigger.level_v, "V") + " (threshold " +
                  std::to_string(s.trigger.threshold) + "), position " +
                  std::to_string(s.trigger.position) + " %, at sample " + std::to_string(at) +
                  " (t = 0)");
  } else if (s.trigger.enabled) {
    out.push_back(std::string("trigger: channel ") + channel_name(s.trigger.channel) + ", " +
                  (s.trigger.falling ? "falling" : "rising") + " edge at " + format_si(s.trigger.level_v, "V") +
                  (r.free_running_in_place ? ", did not come: a free-running capture in its place"
                                           : ", did not come") +
                  " (t = 0 at the first sample)");
  } else {
    out.push_back("trigger: none (t = 0 at the first sample)");
  }
  // A generator_hz of -1 matches neither test and gives no line.
  if (s.generator_hz == 0) out.push_back(kGeneratorOffText);
  if (s.generator_hz > 0) out.push_back("signal generator: " + std::to_string(s.generator_hz) + " Hz");
  if (s.rapid > 0) out.push_back("rapid mode: " + std::to_string(r.traces.size()) + " captures");
  std::string overflow;
  for (std::size_t k = 0; k < r.traces.size(); ++k) {
    for (int ch = 0; ch < 2; ++ch) {
      if (!r.traces[k].overflow[static_cast<std::size_t>(ch)]) continue;
      overflow += std::string(overflow.empty() ? "" : ", ") + channel_name(ch);
      // Captures are numbered from 0, and only when there are several: "A (capture 0), B (capture
      // 2)".
      if (r.traces.size() > 1) overflow += " (capture " + std::to_string(k) + ")";
    }
  }
  out.push_back("overflow: " + (overflow.empty() ? std::string("none") : overflow));
  if (r.ending == Ending::kInterrupted) out.push_back("interrupted: the capture was stopped before it completed");
  // A free-running capture in a trigger's place is passed over, since the trigger line has already
  // told of it.
  if (r.ending == Ending::kNoTrigger && !r.free_running_in_place) {
    out.push_back(s.trigger.enabled ? "not triggered: the capture was stopped without a trigger"
                                    : "incomplete: the capture was stopped before it completed");
  }
  return out;
}

}  // namespace velk::client
