#include "capture_loop.h"

#include <sys/prctl.h>

#include <chrono>

#include "capture.h"
#include "quantities.h"
#include "session.h"

namespace velkcap::live {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

bool front_end_changed(const LiveSettings& a, const LiveSettings& b) {
  return a.range_mv != b.range_mv || a.dc != b.dc || a.channels != b.channels || a.generator_hz != b.generator_hz;
}

}  // namespace

std::string refusal_text(const Refusal& refusal) {
  std::string name;
  switch (refusal.setting) {
    case Setting::kRange: name = std::string("range ") + channel_name(refusal.channel); break;
    case Setting::kChannels: name = "channels"; break;
    case Setting::kOversample: name = "oversample"; break;
    case Setting::kTriggerLevel: name = "trigger level"; break;
    case Setting::kTriggerPosition: name = "trigger position"; break;
    case Setting::kTimePerDiv: name = "time per division"; break;
    case Setting::kGenerator: name = "generator"; break;
    default: break;
  }
  return name.empty() ? refusal.message : name + " " + refusal.message;
}

CaptureLoop::CaptureLoop(Hub& hub, const UnitInfo& unit) : hub_(hub), unit_(unit) {}

json CaptureLoop::describe_unit(const UnitInfo& unit) {
  json j{{"port", unit.port},
         {"hw_version", unit.hw_version},
         {"product", unit.product},
         {"status", unit.status},
         {"status_text", status_text(unit.status)},
         {"ranges_mv", unit.ranges_mv},
         {"full_scale", unit.full_scale},
         // What the page offers per channel; the range behind each the
         // capture thread chooses.
         {"volts_per_div", volts_per_div_steps(unit.ranges_mv)}};
  if (unit.known()) {
    j["variant"] = unit.variant;
    j["converter_bits"] = unit.converter_bits;
  }
  return j;
}

std::optional<std::string> CaptureLoop::apply(const LiveSettings& s, std::optional<Applied>& applied, json& on_unit) {
  auto result = apply_wish(unit_, wish_of(s));
  if (const auto* refusal = std::get_if<Refusal>(&result)) return refusal_text(*refusal);
  applied = std::get<Applied>(std::move(result));
  const CaptureSetup& setup = applied->setup;
  const double screen_s = s.time_per_div_s * kDivisionsX;
  on_unit = json{{"timebase", setup.timebase},
                 {"interval_s", setup.interval_ns * 1e-9},
                 {"samples", setup.samples},
                 {"covers_screen", setup.samples * setup.interval_ns * 1e-9 >= screen_s * 0.999},
                 {"generator_hz", setup.generator_hz}};
  // The unit has no off: asked for 0 it keeps the frequency it last had.
  if (setup.generator_hz > 0) generator_running_hz_ = setup.generator_hz;
  on_unit["generator_running_hz"] = generator_running_hz_ > 0 ? json(generator_running_hz_) : json(nullptr);
  return std::nullopt;
}

CaptureLoop::Outcome CaptureLoop::take_frame(Frame& f, const std::function<bool()>& should_stop) {
  WaitRules rules;
  rules.auto_trigger = settings_.mode == TriggerMode::kAuto;
  // Ready costs the daemon a command each time: look first when the
  // capture should be done, then a few times per frame length.
  rules.first_look_when_due = true;
  rules.abandon = [&] { return hub_.changed() || should_stop(); };
  Taken t = take_capture(*applied_, rules);
  if (!t.started) {
    hub_.report("the capture did not start: the unit's logic array could not be loaded");
    return Outcome::kFailed;
  }
  if (t.abandoned) return Outcome::kAbandoned;

  f.settings = settings_;
  f.settings_seq = seq_;
  f.capture = CaptureResult{};
  f.capture.setup = t.setup;
  f.capture.traces.push_back(std::move(t.trace));
  f.capture.ending = t.ending;
  f.capture.first_sample = t.first_sample;
  f.capture.free_running_in_place = t.free_running_in_place;
  f.state = !t.setup.trigger.enabled ? FrameState::kFree
            : t.free_running_in_place ? FrameState::kAuto
                                      : FrameState::kTriggered;
  f.frame_s = t.seconds;
  return Outcome::kFrame;
}

bool CaptureLoop::take_settings(std::optional<std::string>* refused) {
  LiveSettings next;
  uint64_t seq = 0;
  if (!hub_.take(next, seq)) return true;
  choose_ranges(next, unit_.ranges_mv);
  std::optional<Applied> applied;
  json on_unit;
  if (auto why = apply(next, applied, on_unit)) {
    if (!applied_) {  // the command line's settings
      *refused = why;
      return false;
    }
    hub_.rejected(seq, settings_, *why);
    // Put the settings in force back into the block.
    apply(settings_, applied_, on_unit);
    return true;
  }
  // Rapid mode holds the front end and the generator; only a change of
  // them needs the run that programs them again, which costs the unit a
  // few hundred milliseconds of microcontroller traffic.
  if (!applied_ || front_end_changed(settings_, next)) hold_front_end(true);
  settings_ = next;
  seq_ = seq;
  applied_ = std::move(applied);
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
  if (!applied_) {
    if (auto refused = prepare()) return refused;
  }
  // A frame lasts a millisecond or two: the default 50 us of timer slack
  // on each of its sleeps would cost a tenth of the frame rate.
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  uint64_t frames = 0;
  RateMeter meter;
  const Clock::time_point start = Clock::now();
  try {
    while (!should_stop() && !hub_.stopping()) {
      std::optional<std::string> ignored;
      take_settings(&ignored);
      if (!applied_ || !settings_.running) {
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
      const double fps = meter.add(std::chrono::duration<double>(Clock::now() - start).count());
      hub_.publish(std::move(frame), fps);
      if (settings_.mode == TriggerMode::kSingle) {
        settings_.running = false;
        hub_.single_done(seq_);
      }
    }
    hold_front_end(false);
  } catch (const DaemonLost& lost) {
    hub_.report(std::string("the daemon: ") + lost.what());
    throw;
  }
  return std::nullopt;
}

}  // namespace velkcap::live
