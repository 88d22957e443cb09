#include "capture_loop.h"

#include <sys/prctl.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "guard.h"
#include "timebase.h"
#include "unit_access.h"
#include "unit_facts.h"
#include "units.h"
#include "velkapi.h"

namespace velkcap::live {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

// The sample buffer holds 65536 values, shared by two channels.
constexpr long kBufferTwoChannels = 32768;
constexpr long kBufferOneChannel = 65536;
constexpr uint32_t kFewestSamples = 10;

double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

void pause_ms(double ms) {
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(ms / 1000.0);
  ts.tv_nsec = static_cast<long>(std::fmod(ms, 1000.0) * 1e6);
  nanosleep(&ts, nullptr);
}

// Every timebase the library accepts with the settings now in the block,
// as (timebase, ns) for place_screen.
std::vector<std::pair<int, double>> accepted_intervals() {
  std::vector<std::pair<int, double>> out;
  for (const TimebaseInterval& t : accepted_timebases()) out.emplace_back(t.timebase, t.interval_ns);
  return out;
}

bool front_end_changed(const LiveSettings& a, const LiveSettings& b) {
  return a.range_mv != b.range_mv || a.dc != b.dc || a.channels != b.channels || a.generator_hz != b.generator_hz;
}

}  // namespace

std::optional<Placement> place_screen(const std::vector<std::pair<int, double>>& intervals,
                                      double time_per_div_s, long limit) {
  if (intervals.empty() || limit < 1) return std::nullopt;
  const double screen_ns = time_per_div_s * kDivisionsX * 1e9;
  const double wanted = std::log2(screen_ns / kSamplesPerScreen);
  const std::pair<int, double>* best = nullptr;
  for (const auto& t : intervals) {
    if (!(t.second > 0)) continue;
    // Ties go to the shorter interval: more samples on the screen.
    if (!best || std::fabs(std::log2(t.second) - wanted) < std::fabs(std::log2(best->second) - wanted) - 1e-9) {
      best = &t;
    }
  }
  if (!best) return std::nullopt;
  Placement p{best->first, best->second, 0};
  const double fill = std::ceil(screen_ns / p.interval_ns - 1e-9);
  p.samples = static_cast<uint32_t>(std::clamp<double>(fill, kFewestSamples, static_cast<double>(limit)));
  return p;
}

CaptureLoop::CaptureLoop(Hub& hub, const UnitSummary& unit) : hub_(hub), unit_(unit) {
  setup_.unit = unit;
}

json CaptureLoop::describe_unit(const UnitSummary& unit) {
  json ranges = json::array();
  for (std::size_t i = static_cast<std::size_t>(lowest_range_index(unit.hw_version)); i < kRangeMillivolts.size(); ++i) {
    ranges.push_back(kRangeMillivolts[i]);
  }
  json j{{"port", unit.port},
         {"hw_version", unit.hw_version},
         {"product", unit.product},
         {"status", unit.status},
         {"status_text", status_text(unit.status)},
         {"ranges_mv", ranges},
         {"full_scale", full_scale_counts(unit.hw_version)}};
  if (auto f = version_facts(unit.hw_version)) {
    j["variant"] = f->variant;
    j["converter_bits"] = f->converter_bits;
  }
  return j;
}

std::optional<std::string> CaptureLoop::apply(const LiveSettings& s, CaptureSetup& setup, json& on_unit) {
  setup = CaptureSetup{};
  setup.unit = unit_;
  for (int ch = 0; ch < 2; ++ch) {
    const int mv = s.range_mv[static_cast<std::size_t>(ch)];
    int index = 0;
    while (kRangeMillivolts[static_cast<std::size_t>(index)] != mv) ++index;
    // The index, not the millivolts: the library reads 10 and below as an
    // index, so 10 mV would select 20 V.
    if (velk_set_range(ch, index) != mv) {
      return std::string("range ") + format_range(mv) + " on channel " + channel_name(ch) +
             ": this unit's ranges are " + accepted_ranges(unit_.hw_version);
    }
    velk_set_dc(ch, s.dc[static_cast<std::size_t>(ch)] ? 1 : 0);
    setup.channel[static_cast<std::size_t>(ch)].range_mv = mv;
    setup.channel[static_cast<std::size_t>(ch)].dc = s.dc[static_cast<std::size_t>(ch)];
  }
  if (!velk_set_channels(s.channels)) return std::string("channels: refused by the unit");
  setup.channel[0].enabled = s.channels != 1;
  setup.channel[1].enabled = s.channels != 0;
  if (!velk_set_oversample(s.oversample)) return std::string("oversampling is 1 to 16");
  setup.oversample = s.oversample;

  setup.trigger.enabled = s.trigger_channel >= 0;
  if (setup.trigger.enabled) {
    setup.trigger.channel = s.trigger_channel;
    setup.trigger.falling = s.falling;
    setup.trigger.level_v = s.level_v;
    setup.trigger.position = s.position;
  }
  if (!apply_trigger(setup)) {
    const int ch = s.trigger_channel;
    return "trigger level " + format_si(s.level_v, "V") + ": outside channel " + channel_name(ch) +
           "'s range of \u00b1" + format_range(setup.channel[static_cast<std::size_t>(ch)].range_mv);
  }

  const auto intervals = accepted_intervals();
  if (intervals.empty()) return std::string("the unit accepts no timebase with these settings");
  // The memory's limit depends on the timebase (interleaving), so the
  // placement is found with the fastest one set and checked again.
  uint32_t interval = 0;
  uint8_t unused = 0;
  const long buffer = s.channels == 2 ? kBufferTwoChannels : kBufferOneChannel;
  auto placed = place_screen(intervals, s.time_per_div_s, buffer);
  if (!placed) return std::string("no timebase fits this time per division");
  velk_set_timebase(&interval, &unused, placed->timebase);
  const long limit = std::min<long>(velk_max_samples(), buffer);
  if (limit < static_cast<long>(kFewestSamples)) {
    return std::string("the unit's memory holds no capture with these settings");
  }
  placed->samples = std::min<uint32_t>(placed->samples, static_cast<uint32_t>(limit));
  setup.timebase = placed->timebase;
  setup.interval_ns = placed->interval_ns;
  setup.samples = placed->samples;

  int generator = -1;
  if (s.generator_hz >= 0) generator = velk_set_frequency(s.generator_hz);
  setup.generator_hz = generator;

  const double screen_s = s.time_per_div_s * kDivisionsX;
  on_unit = json{{"timebase", setup.timebase},
                 {"interval_s", setup.interval_ns * 1e-9},
                 {"samples", setup.samples},
                 {"covers_screen", setup.samples * setup.interval_ns * 1e-9 >= screen_s * 0.999},
                 {"generator_hz", generator}};
  return std::nullopt;
}

CaptureLoop::Outcome CaptureLoop::take_frame(Frame& f, const std::function<bool()>& should_stop) {
  const CaptureSetup& s = setup_;
  const Clock::time_point started = Clock::now();
  if (!watched([&] { return velk_run(s.samples); })) {
    hub_.report("the capture did not start: the unit's logic array could not be loaded");
    return Outcome::kFailed;
  }
  const double expected_s = s.samples * s.interval_ns * 1e-9;
  // Ready costs the daemon a command each time: look first when the
  // capture should be done, then a few times per frame length (a command
  // handed over by futex costs microseconds, one the daemon polls for up
  // to its 10 ms period; either way waits for the trigger are short).
  const double poll_ms = std::clamp(expected_s * 1000.0 / 10.0, 0.1, 20.0);
  double wait_ms = expected_s * 1000.0;
  bool complete = false;
  for (;;) {
    while (wait_ms > 0) {
      const double step = std::min(wait_ms, 20.0);
      pause_ms(step);
      wait_ms -= step;
      if (hub_.changed() || should_stop()) {
        watched([] {
          velk_stop();
          return 0;
        });
        return Outcome::kAbandoned;
      }
    }
    // Without a trigger the memory holds the frame once its length has
    // passed since the run: get-values reads it without a ready command
    // first, one command (a poll period of the daemon's loop) less.
    if (!s.trigger.enabled) break;
    if (watched([] { return velk_ready(); })) {
      complete = true;
      break;
    }
    if (s.trigger.enabled && settings_.mode == TriggerMode::kAuto &&
        seconds_since(started) > expected_s + kAutoWaitS) {
      break;
    }
    wait_ms = poll_ms;
  }

  // get-values stops a capture still running and reads what the memory
  // holds: in auto mode, the signal as it runs, not lined up on a trigger.
  Trace t = read_trace(s);

  f.settings = settings_;
  f.settings_seq = seq_;
  f.capture = CaptureResult{};
  f.capture.setup = s;
  f.capture.traces.push_back(std::move(t));
  f.state = !s.trigger.enabled ? FrameState::kFree : complete ? FrameState::kTriggered : FrameState::kAuto;
  f.capture.ending = f.state == FrameState::kAuto ? Ending::kNoTrigger : Ending::kComplete;
  f.frame_s = seconds_since(started);
  return Outcome::kFrame;
}

bool CaptureLoop::take_settings(std::optional<std::string>* refused) {
  LiveSettings next;
  uint64_t seq = 0;
  if (!hub_.take(next, seq)) return true;
  CaptureSetup setup;
  json on_unit;
  if (auto why = apply(next, setup, on_unit)) {
    if (!ready_) {  // the command line's settings
      *refused = why;
      return false;
    }
    hub_.rejected(seq, settings_, *why);
    // Put the settings in force back into the block.
    apply(settings_, setup_, on_unit);
    return true;
  }
  // Rapid mode holds the front end and the generator; only a change of
  // them needs the run that programs them again, which costs the unit a
  // few hundred milliseconds of microcontroller traffic.
  if (!ready_ || front_end_changed(settings_, next)) velk_set_rapid(1);
  settings_ = next;
  seq_ = seq;
  setup_ = setup;
  ready_ = true;
  hub_.applied(settings_, seq_, on_unit);
  return true;
}

std::optional<std::string> CaptureLoop::prepare() {
  hub_.set_unit(describe_unit(unit_));
  std::optional<std::string> refused;
  take_settings(&refused);
  return refused;
}

std::optional<std::string> CaptureLoop::run(const std::function<bool()>& should_stop) {
  if (!ready_) {
    if (auto refused = prepare()) return refused;
  }
  // A frame lasts a millisecond or two: the default 50 us of timer slack
  // on each of its sleeps would cost a tenth of the frame rate.
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  uint64_t frames = 0;
  double fps = 0.0;
  Clock::time_point last_frame{};
  while (!should_stop() && !hub_.stopping()) {
    std::optional<std::string> ignored;
    take_settings(&ignored);
    if (!ready_ || !settings_.running) {
      hub_.wait(std::chrono::milliseconds(200));
      continue;
    }
    auto frame = std::make_shared<Frame>();
    const Outcome outcome = take_frame(*frame, should_stop);
    if (outcome == Outcome::kFailed) {
      hub_.wait(std::chrono::milliseconds(1000));
      continue;
    }
    if (outcome == Outcome::kAbandoned) continue;
    frame->seq = ++frames;
    const Clock::time_point now = Clock::now();
    if (frames > 1) {
      const double dt = std::chrono::duration<double>(now - last_frame).count();
      // A rate that settles within a few frames and follows changes.
      if (dt > 0) fps = fps == 0.0 ? 1.0 / dt : 0.8 * fps + 0.2 / dt;
    }
    last_frame = now;
    hub_.publish(std::move(frame), fps);
    if (settings_.mode == TriggerMode::kSingle) {
      settings_.running = false;
      hub_.single_done(seq_);
    }
  }
  watched([] { return velk_set_rapid(0); });
  return std::nullopt;
}

}  // namespace velkcap::live
