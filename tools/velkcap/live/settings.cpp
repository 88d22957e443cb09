#include "settings.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "units.h"

namespace velkcap::live {

using nlohmann::json;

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
  // The largest 1-2-5 step that four divisions of the range still hold.
  const double quarter = range_mv / 1000.0 / (kDivisionsY / 2);
  const double decade = std::pow(10.0, std::floor(std::log10(quarter) + 1e-9));
  double best = decade;
  for (double m : {2.0, 5.0}) {
    if (m * decade <= quarter * (1 + 1e-9)) best = m * decade;
  }
  return best;
}

LiveSettings settings_from_request(const Request& r) {
  LiveSettings s;
  s.channels = r.channels;
  s.range_mv = r.range_mv;
  s.dc = r.dc;
  double span_s = 1e-3;  // capture's default: 1000 samples at 1 us
  if (r.duration_ns) {
    span_s = *r.duration_ns * 1e-9;
  } else if (r.interval_ns || r.samples) {
    span_s = r.interval_ns.value_or(1000.0) * 1e-9 * static_cast<double>(r.samples.value_or(1000));
  }
  s.time_per_div_s = nearest_125(span_s / kDivisionsX);
  if (r.trigger) s.trigger_channel = r.trigger_channel;
  s.falling = r.falling;
  s.level_v = r.level_v;
  s.position = r.position;
  s.oversample = r.oversample;
  if (r.generator_hz) s.generator_hz = static_cast<int>(std::lround(*r.generator_hz));
  return s;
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

bool is_range(int mv) {
  for (int r : kRangeMillivolts) {
    if (r == mv) return true;
  }
  return false;
}


std::optional<double> number(const json& v) {
  if (!v.is_number()) return std::nullopt;
  const double d = v.get<double>();
  if (!std::isfinite(d)) return std::nullopt;
  return d;
}

std::optional<int> whole(const json& v) {
  const auto d = number(v);
  if (!d || std::floor(*d) != *d || std::fabs(*d) > 1e9) return std::nullopt;
  return static_cast<int>(*d);
}

std::optional<std::string> apply_field(LiveSettings& s, const std::string& key, const json& v) {
  const auto bad = [&](const std::string& what) { return key + ": " + what; };
  if (key == "channels") {
    if (!v.is_string()) return bad("a, b or ab");
    const auto c = v.get<std::string>();
    if (c == "a") s.channels = 0;
    else if (c == "b") s.channels = 1;
    else if (c == "ab") s.channels = 2;
    else return bad("a, b or ab");
  } else if (key == "range_mv" || key == "dc") {
    if (!v.is_array() || v.size() != 2) return bad("a pair, one value per channel");
    for (std::size_t ch = 0; ch < 2; ++ch) {
      if (key == "dc") {
        if (!v[ch].is_boolean()) return bad("true (DC) or false (AC) per channel");
        s.dc[ch] = v[ch].get<bool>();
      } else {
        const auto mv = whole(v[ch]);
        if (!mv || !is_range(*mv)) return bad("ranges are 10 to 20000 mV in the unit's steps");
        s.range_mv[ch] = *mv;
      }
    }
  } else if (key == "time_per_div_s") {
    const auto t = number(v);
    if (!t || *t < 1e-9 || *t > 100.0) return bad("1 ns to 100 s per division");
    s.time_per_div_s = *t;
  } else if (key == "trigger") {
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
    if (!l || std::fabs(*l) > 20.0) return bad("a level in volts within the range");
    s.level_v = *l;
  } else if (key == "position") {
    const auto p = whole(v);
    if (!p || *p < -100 || *p > 1000) return bad("a whole percentage from -100 to 1000");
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
    if (!f || (*f != 0 && (*f < 3 || *f > 250000))) return bad("3 Hz to 250 kHz, or 0 for off");
    s.generator_hz = *f;
  } else if (key == "oversample") {
    const auto o = whole(v);
    if (!o || *o < 1 || *o > 16) return bad("1 to 16");
    s.oversample = *o;
  } else {
    return "unknown setting \"" + key + "\"";
  }
  return std::nullopt;
}

}  // namespace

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
  return json{
      {"channels", channels_name(s.channels)},
      {"range_mv", {s.range_mv[0], s.range_mv[1]}},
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
