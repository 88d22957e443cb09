/*
 * Turns the live screen's settings into the forms its neighbours use: a capture wish on the way in
 * from the command line and out towards the unit, and JSON to and from the page. A LiveSettings
 * value is the hub of it all, and the functions keep no state between calls. Changes from the page
 * are checked field by field on a copy, which replaces the caller's settings once every field has
 * passed. Ranges are derived in a separate step from volts per division and offset, so that step
 * has to run after such a change and before the settings become a wish again.
 */
#include "settings.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "quantities.h"
#include "unit_description.h"

namespace velkcap::live {

using nlohmann::json;

LiveSettings settings_from_wish(const CaptureWish& w) {
  LiveSettings s;
  s.channels = w.channels;
  for (std::size_t ch = 0; ch < 2; ++ch) {
    // A range that is no whole number of millivolts is refused by the unit
    // as 0 mV is.
    s.range_mv[ch] = whole_millivolts(w.range_v[ch]).value_or(0);
    // With a range of 0 the volts per division keep their default, so the screen still has a
    // usable scale.
    if (s.range_mv[ch] > 0) s.volts_per_div[ch] = volts_per_div(s.range_mv[ch]);
  }
  s.dc = w.dc;
  double span_s = kDefaultIntervalNs * 1e-9 * kDefaultSamples;  // a capture's default
  // A duration wins over interval and samples; if just one of those two is given, the default
  // fills in the other. An interval of 1000 ns with 2000 samples spans 2 ms, which is 200 µs for
  // each of ten divisions.
  if (w.duration_ns) {
    span_s = *w.duration_ns * 1e-9;
  } else if (w.interval_ns || w.samples) {
    span_s = w.interval_ns.value_or(kDefaultIntervalNs) * 1e-9 * static_cast<double>(w.samples.value_or(kDefaultSamples));
  }
  s.time_per_div_s = nearest_125(span_s / kDivisionsX);
  if (w.trigger) {
    s.trigger_channel = w.trigger->channel;
    s.falling = w.trigger->falling;
    s.level_v = w.trigger->level_v;
    s.position = w.trigger->position;
  }
  s.oversample = w.oversample;
  // Without a generator wish the field stays -1, which wish_of leaves out again.
  if (w.generator_hz) s.generator_hz = static_cast<int>(std::lround(*w.generator_hz));
  return s;
}

// Volts per division, offset, invert, mode and running have no place in the wish; the first two
// count only through range_mv.
CaptureWish wish_of(const LiveSettings& s) {
  CaptureWish w;
  w.channels = s.channels;
  // Dividing by 1000.0 keeps the fraction: 500 mV gives 0.5 V, where an integer division would
  // give 0.
  for (std::size_t ch = 0; ch < 2; ++ch) w.range_v[ch] = s.range_mv[ch] / 1000.0;
  w.dc = s.dc;
  w.time_per_div_s = s.time_per_div_s;
  w.oversample = s.oversample;
  if (s.trigger_channel >= 0) w.trigger = TriggerWish{s.trigger_channel, s.falling, s.level_v, s.position};
  // 0 is passed on, since it means off; only a negative value means no wish.
  if (s.generator_hz >= 0) w.generator_hz = s.generator_hz;
  return w;
}

// Overwrites range_mv but leaves volts_per_div alone. With no ranges to choose from, the present
// ones stay.
void choose_ranges(LiveSettings& s, const std::vector<int>& unit_ranges_mv) {
  if (unit_ranges_mv.empty()) return;
  for (std::size_t ch = 0; ch < 2; ++ch) {
    s.range_mv[ch] = range_for_screen(unit_ranges_mv, s.volts_per_div[ch], s.offset_div[ch]);
  }
}

const char* mode_name(TriggerMode m) {
  switch (m) {
    case TriggerMode::kNormal: return "normal";
    case TriggerMode::kSingle: return "single";
    default: return "auto";
  }
}

namespace {

const char* channels_name(int c) { return c == 0 ? "a" : c == 1 ? "b" : "ab"; }


// NaN has to be stopped here: it compares false against both bounds, so the callers' range checks
// would let it through.
std::optional<double> number(const json& v) {
  if (!v.is_number()) return std::nullopt;
  const double d = v.get<double>();
  if (!std::isfinite(d)) return std::nullopt;
  return d;
}

// Takes 50 and 50.0 alike and refuses 50.5. The limit of 1e9 keeps the cast within a 32-bit int.
std::optional<int> whole(const json& v) {
  const auto d = number(v);
  if (!d || std::floor(*d) != *d || std::fabs(*d) > 1e9) return std::nullopt;
  return static_cast<int>(*d);
}

// Writes straight into `s`, so a pair whose second value is refused has already changed the first
// channel. Call it on a copy, as apply_patch does.
std::optional<std::string> apply_field(LiveSettings& s, const std::string& key, const json& v) {
  const auto bad = [&](const std::string& what) { return key + ": " + what; };
  if (key == "channels") {
    if (!v.is_string()) return bad("a, b or ab");
    const auto c = v.get<std::string>();
    if (c == "a") s.channels = 0;
    else if (c == "b") s.channels = 1;
    else if (c == "ab") s.channels = 2;
    else return bad("a, b or ab");
  } else if (key == "range_mv" || key == "dc" || key == "invert" || key == "volts_per_div" ||
             key == "offset_div") {
    // Both channels must be given even when just one changes.
    if (!v.is_array() || v.size() != 2) return bad("a pair, one value per channel");
    for (std::size_t ch = 0; ch < 2; ++ch) {
      if (key == "dc" || key == "invert") {
        if (!v[ch].is_boolean()) return bad(key == "dc" ? "true (DC) or false (AC) per channel" : "true or false per channel");
        (key == "dc" ? s.dc : s.invert)[ch] = v[ch].get<bool>();
      } else if (key == "volts_per_div") {
        const auto d = number(v[ch]);
        if (!d || *d < 1e-4 || *d > 100.0) return bad("0.1 mV to 100 V per division, per channel");
        s.volts_per_div[ch] = *d;
      } else if (key == "offset_div") {
        const auto d = number(v[ch]);
        if (!d || std::fabs(*d) > kOffsetMaxDiv) {
          return bad("-" + std::to_string(static_cast<int>(kOffsetMaxDiv)) + " to " +
                     std::to_string(static_cast<int>(kOffsetMaxDiv)) + " divisions per channel");
        }
        s.offset_div[ch] = *d;
      } else {
        // Which ranges the unit takes, the capture thread asks it.
        const auto mv = whole(v[ch]);
        if (!mv || *mv <= 0) return bad("a full scale in millivolts per channel, e.g. 5000");
        s.range_mv[ch] = *mv;
        // Keeps the scale in step with the range, as choose_ranges works from the scale. The JSON
        // object iterates its keys in sorted order, so when a patch holds both, volts_per_div
        // comes after range_mv and wins.
        s.volts_per_div[ch] = volts_per_div(*mv);
      }
    }
  } else if (key == "time_per_div_s") {
    const auto t = number(v);
    if (!t || *t < 1e-9 || *t > 100.0) return bad("1 ns to 100 s per division");
    s.time_per_div_s = *t;
  } else if (key == "trigger") {
    // A JSON value that is no string compares unequal to each name and ends in the error, so no
    // type check is needed first.
    if (v == "a") s.trigger_channel = 0;
    else if (v == "b") s.trigger_channel = 1;
    else if (v == "none") s.trigger_channel = -1;
    else return bad("a, b or none");
  } else if (key == "edge") {
    if (v == "rising") s.falling = false;
    else if (v == "falling") s.falling = true;
    else return bad("rising or falling");
  } else if (key == "level_v") {
    const auto l = number(v);
    // Whether it lies within the trigger channel's range, the capture
    // thread asks the unit.
    if (!l) return bad("a level in volts within the range");
    s.level_v = *l;
  } else if (key == "position") {
    const auto p = whole(v);
    if (!p || *p < kPositionMin || *p > kPositionMax) {
      return bad("a whole percentage from " + std::to_string(kPositionMin) + " to " + std::to_string(kPositionMax));
    }
    s.position = *p;
  } else if (key == "mode") {
    if (v == "auto") s.mode = TriggerMode::kAuto;
    else if (v == "normal") s.mode = TriggerMode::kNormal;
    else if (v == "single") s.mode = TriggerMode::kSingle;
    else return bad("auto, normal or single");
  } else if (key == "running") {
    if (!v.is_boolean()) return bad("true or false");
    s.running = v.get<bool>();
  } else if (key == "generator_hz") {
    const auto f = whole(v);
    // 0 is let through beside the frequency range because it switches the generator off.
    if (!f || (*f != 0 && (*f < kGeneratorMinHz || *f > kGeneratorMaxHz))) {
      return bad(format_si(kGeneratorMinHz, "Hz") + " to " + format_si(kGeneratorMaxHz, "Hz") + ", or 0 for off");
    }
    s.generator_hz = *f;
  } else if (key == "oversample") {
    const auto o = whole(v);
    if (!o || *o < kOversampleMin || *o > kOversampleMax) {
      return bad(std::to_string(kOversampleMin) + " to " + std::to_string(kOversampleMax));
    }
    s.oversample = *o;
  } else {
    return "unknown setting \"" + key + "\"";
  }
  return std::nullopt;
}

}  // namespace

// All or nothing: one refused field discards the whole patch, including fields already applied to
// `next`. An empty object succeeds and changes nothing.
std::optional<std::string> apply_patch(LiveSettings& s, const json& patch) {
  if (!patch.is_object()) return std::string("settings must be an object");
  LiveSettings next = s;
  for (const auto& [key, value] : patch.items()) {
    if (auto why = apply_field(next, key, value)) return why;
  }
  s = next;
  return std::nullopt;
}

json to_json(const LiveSettings& s) {
  // The outer list becomes an object because each entry is a pair starting with a string; the
  // inner pairs start with a number or a bool and so become arrays.
  return json{
      {"channels", channels_name(s.channels)},
      {"range_mv", {s.range_mv[0], s.range_mv[1]}},
      {"volts_per_div", {s.volts_per_div[0], s.volts_per_div[1]}},
      {"offset_div", {s.offset_div[0], s.offset_div[1]}},
      {"invert", {s.invert[0], s.invert[1]}},
      {"dc", {s.dc[0], s.dc[1]}},
      {"time_per_div_s", s.time_per_div_s},
      {"trigger", s.trigger_channel == 0 ? "a" : s.trigger_channel == 1 ? "b" : "none"},
      {"edge", s.falling ? "falling" : "rising"},
      {"level_v", s.level_v},
      {"position", s.position},
      {"mode", mode_name(s.mode)},
      {"running", s.running},
      {"generator_hz", s.generator_hz},
      {"oversample", s.oversample},
  };
}

}  // namespace velkcap::live
