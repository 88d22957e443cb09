/*
 * Turns one capture into the single binary message a page receives, and measures how fast frames
 * come. The encoder builds the JSON header first, with readouts for the channels that hold
 * samples, then appends the raw counts in the same channel order, so that the offsets in the
 * header match the data behind it. The rate meter keeps its own ring of frame times and shares no
 * state with the encoder, which takes the rate as an argument.
 */
#include "frame.h"

#include <cstring>
#include <nlohmann/json.hpp>

#include "summary.h"
#include "writers.h"

namespace velkcap::live {

using nlohmann::json;

const char* state_name(FrameState s) {
  switch (s) {
    case FrameState::kTriggered: return "triggered";
    case FrameState::kAuto: return "auto";
    default: return "free";
  }
}

// Stores the time in a ring, then walks back from the newest: frames at 0, 0.5 and 1.0 s give 2
// intervals over 1.0 s, so 2 fps. The rate spans at most the times held, even where the window
// reaches further back.
double RateMeter::add(double t_s) {
  constexpr std::size_t kHeld = sizeof times_ / sizeof times_[0];
  times_[next_] = t_s;
  next_ = (next_ + 1) % kHeld;
  if (count_ < kHeld) ++count_;
  if (count_ < 2) return rate_ = 0.0;
  // The oldest frame time within the window, walking back from the newest.
  std::size_t in_window = 1;
  double oldest = t_s;
  for (std::size_t k = 2; k <= count_; ++k) {
    // `next_` is already one past the newest, so k = 2 is the frame before `t_s`. Adding kHeld
    // first keeps the unsigned index from wrapping below zero.
    const double t = times_[(next_ + kHeld - k) % kHeld];
    if (t_s - t > window_s_) break;
    oldest = t;
    ++in_window;
  }
  // Frames 5 s apart leave only the newest in a 2 s window: 1 / 5 gives 0.2 fps. Equal times give
  // 0, not a division by zero.
  if (in_window < 2) {
    const double previous = times_[(next_ + kHeld - 2) % kHeld];
    return rate_ = t_s > previous ? 1.0 / (t_s - previous) : 0.0;
  }
  return rate_ = t_s > oldest ? static_cast<double>(in_window - 1) / (t_s - oldest) : 0.0;
}

namespace {

json optional_number(const std::optional<double>& v) { return v ? json(*v) : json(nullptr); }

void put_u32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

}  // namespace

json channel_readouts(const Frame& f, int channel) {
  // As the capture summary measures them.
  const TraceStats st = channel_stats(f.capture, 0, channel);
  return json{{"periodicity", periodicity_name(st.periodicity)},
              {"frequency_hz", optional_number(st.frequency_hz)},
              {"frequency_below_hz", st.periodicity == Periodicity::kSlow ? json(st.below_hz) : json(nullptr)},
              {"period_s", optional_number(st.period_s)},
              {"vpp_v", st.max_v - st.min_v},
              {"mean_v", st.mean_v},
              {"rms_v", st.rms_v},
              {"min_v", st.min_v},
              {"max_v", st.max_v},
              {"duty_cycle", optional_number(st.duty_cycle)}};
}

std::string encode_frame(const Frame& f, double fps) {
  const CaptureResult& r = f.capture;
  const CaptureSetup& s = r.setup;
  const Trace empty;
  const Trace& t = r.traces.empty() ? empty : r.traces.front();
  json channels = json::array();
  // Counted in int16 values, not bytes: after 1000 counts of the first channel the second starts
  // at index 1000. An empty channel adds nothing.
  std::size_t offset = 0;
  for (int ch = 0; ch < 2; ++ch) {
    const auto& counts = t.counts[static_cast<std::size_t>(ch)];
    const ChannelSetup& c = s.channel[static_cast<std::size_t>(ch)];
    json j{{"name", channel_name(ch)},
           {"present", !counts.empty()},
           {"offset", offset},
           {"count", counts.size()},
           {"range_v", c.range_mv / 1000.0},
           {"volts_per_div", f.settings.volts_per_div[static_cast<std::size_t>(ch)]},
           {"offset_div", f.settings.offset_div[static_cast<std::size_t>(ch)]},
           {"invert", f.settings.invert[static_cast<std::size_t>(ch)]},
           {"dc", c.dc},
           {"overflow", t.overflow[static_cast<std::size_t>(ch)]}};
    if (!counts.empty()) j["readouts"] = channel_readouts(f, ch);
    channels.push_back(std::move(j));
    offset += counts.size();
  }
  json header{{"type", "frame"},
              {"seq", f.seq},
              {"settings_seq", f.settings_seq},
              {"state", state_name(f.state)},
              {"mode", mode_name(f.settings.mode)},
              {"samples", trace_length(r)},
              {"interval_s", s.interval_ns * 1e-9},
              {"t0_s", trace_length(r) ? sample_time_s(r, 0) : 0.0},
              {"time_per_div_s", f.settings.time_per_div_s},
              {"timebase", s.timebase},
              {"oversample", s.oversample},
              {"full_scale", s.unit.full_scale},
              {"channels", std::move(channels)},
              {"trigger", s.trigger.enabled
                              ? json{{"channel", channel_name(s.trigger.channel)},
                                     {"edge", s.trigger.falling ? "falling" : "rising"},
                                     {"level_v", s.trigger.level_v},
                                     {"position", s.trigger.position}}
                              : json(nullptr)},
              {"frame_ms", f.frame_s * 1000.0},
              {"fps", fps}};
  std::string text = header.dump();
  // An even header keeps the counts on an even byte offset for 16-bit views: 701 characters become
  // 702, and the counts start at byte 706.
  if (text.size() % 2) text.push_back(' ');
  std::string out;
  out.reserve(4 + text.size() + 2 * offset);
  put_u32(out, static_cast<uint32_t>(text.size()));
  out += text;
  for (const auto& counts : t.counts) {
    for (int16_t v : counts) {
      // Unsigned before the shift, so no sign bits come in: -2 is 0xFFFE and goes out as FE FF.
      const auto u = static_cast<uint16_t>(v);
      out.push_back(static_cast<char>(u & 0xFF));
      out.push_back(static_cast<char>(u >> 8));
    }
  }
  return out;
}

}  // namespace velkcap::live
