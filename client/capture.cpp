/*
 * Runs a capture on settings already in force, waits for its end by polling and reads the samples
 * back. take_capture() starts the run and hands over to wait_for_end(), whose result decides
 * whether the trace is read, dropped or replaced by a free-running one. After such a replacement
 * the triggered settings are sent again, so the next capture finds them in place. The single
 * reading and the generator update use the same library state.
 */
#include "capture.h"

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "session.h"
#include "velkapi.h"

namespace velk::client {

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

void pause_ms(double ms) {
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(ms / 1000.0);
  // nanosleep() wants less than a full second here: 1250 ms becomes 1 s and 250,000,000 ns. A
  // signal can end the sleep early, which just brings the next check forward.
  ts.tv_nsec = static_cast<long>(std::fmod(ms, 1000.0) * 1e6);
  nanosleep(&ts, nullptr);
}

// Calling an empty std::function throws, so a hook that is not set counts as no.
bool asked(const std::function<bool()>& f) { return f && f(); }

void stop_capture() { library_call([] { velk_stop(); }); }

// Puts the trigger and timebase of `s` in force (the timebase last), or
// its timebase without a trigger.
void send_trigger_and_timebase(const CaptureSetup& s, bool trigger) {
  const TriggerSetup& t = s.trigger;
  if (t.enabled && trigger) velk_set_trigger(1, t.channel, t.falling ? 1 : 0, t.position, t.threshold);
  else velk_set_trigger(0, 0, 0, 0, 0);
  uint32_t interval = 0;
  uint8_t unused = 0;
  velk_set_timebase(&interval, &unused, s.timebase);
}

enum class Waited { kComplete, kInterrupted, kAbandoned, kTimedOut, kAuto };

Waited wait_for_end(const CaptureSetup& s, const WaitRules& rules, Clock::time_point started, bool auto_trigger) {
  const double expected_s = s.samples * s.interval_ns * 1e-9;
  // A 100 ms capture is polled every 10 ms when the first look waits until it is due, and every 2
  // ms otherwise. The clamps keep very short captures from flooding the unit with commands and
  // long ones responsive.
  const double poll_ms = rules.first_look_when_due ? std::clamp(expected_s * 1000.0 / 10.0, 0.1, 20.0)
                                                   : std::clamp(expected_s * 1000.0 / 50.0, 1.0, 50.0);
  double wait_ms = rules.first_look_when_due ? expected_s * 1000.0 : 0.0;
  for (;;) {
    while (wait_ms > 0) {
      // Long waits are cut into steps of at most 20 ms so that the hooks are asked in between.
      // Abandon is asked first and wins when both are set.
      const double step = std::min(wait_ms, 20.0);
      pause_ms(step);
      wait_ms -= step;
      if (asked(rules.abandon)) return Waited::kAbandoned;
      if (asked(rules.interrupted)) return Waited::kInterrupted;
    }
    if (asked(rules.abandon)) return Waited::kAbandoned;
    if (asked(rules.interrupted)) return Waited::kInterrupted;
    // Asked before the time limits, so a capture that has finished is not reported as timed out.
    if (library_call([] { return velk_ready(); })) return Waited::kComplete;
    const double elapsed = seconds_since(started);
    if (auto_trigger && elapsed > expected_s + kAutoWaitS) return Waited::kAuto;
    if (elapsed > rules.timeout_s) return Waited::kTimedOut;
    if (rules.progress) rules.progress(elapsed);
    wait_ms = poll_ms;
  }
}

}  // namespace

Trace read_trace(const CaptureSetup& s, uint32_t* first_sample) {
  Trace t;
  for (std::size_t ch = 0; ch < 2; ++ch) {
    if (s.channel[ch].enabled) t.counts[ch].resize(s.samples);
  }
  const int32_t taken = library_call([&] {
    velk_get_values(t.counts[0].empty() ? nullptr : t.counts[0].data(),
                    t.counts[1].empty() ? nullptr : t.counts[1].data(), s.samples);
    return velk_samples_taken();
  });
  // The samples taken sit at the end of the buffer: with 400 of 1000 taken, the first 600 are
  // dropped and 600 is reported as the first sample.
  const uint32_t first = s.samples - static_cast<uint32_t>(std::clamp<int32_t>(taken, 0, static_cast<int32_t>(s.samples)));
  for (std::size_t ch = 0; ch < 2; ++ch) {
    auto& v = t.counts[ch];
    t.overflow[ch] = s.channel[ch].enabled && velk_get_overflow(static_cast<int32_t>(ch)) != 0;
    if (first == 0 || v.empty()) continue;
    v.erase(v.begin(), v.begin() + first);
    // The unit's flag covers the whole buffer, so after a cut it is judged again from the samples
    // kept.
    t.overflow[ch] = kept_overflow(s.unit, t.overflow[ch], v, s.samples);
  }
  if (first_sample) *first_sample = first;
  return t;
}

Taken take_capture(const Applied& applied, const WaitRules& rules) {
  Taken out;
  out.setup = applied.setup;
  const Clock::time_point started = Clock::now();
  if (!library_call([&] { return velk_run(applied.setup.samples); })) {
    out.started = false;
    return out;
  }
  // Without a twin, auto mode waits for the trigger like a normal capture, up to the timeout.
  const bool can_auto = rules.auto_trigger && applied.setup.trigger.enabled && applied.free_running;
  switch (wait_for_end(applied.setup, rules, started, can_auto)) {
    case Waited::kComplete:
      break;
    case Waited::kAbandoned:
      stop_capture();
      out.abandoned = true;
      return out;
    case Waited::kInterrupted:
      // Interrupted and timed-out captures go on to the common readout, which stops the run and
      // keeps what was taken.
      out.ending = Ending::kInterrupted;
      break;
    case Waited::kTimedOut:
      out.ending = Ending::kNoTrigger;
      break;
    case Waited::kAuto: {
      // No trigger: the same screen free running, then the trigger back in
      // force for the next capture.
      stop_capture();
      const CaptureSetup& free = *applied.free_running;
      send_trigger_and_timebase(free, false);
      out.setup = free;
      out.free_running_in_place = true;
      out.ending = Ending::kNoTrigger;
      const Clock::time_point again = Clock::now();
      const bool ran = library_call([&] { return velk_run(free.samples); }) != 0;
      // When the run did not start, kComplete is a mere filler; `ran` guards the readout.
      Waited w = ran ? wait_for_end(free, rules, again, false) : Waited::kComplete;
      if (ran && w == Waited::kAbandoned) stop_capture();
      if (ran && w != Waited::kAbandoned) out.trace = read_trace(free, &out.first_sample);
      // Sent after the readout, and also when the free run failed or was abandoned.
      send_trigger_and_timebase(applied.setup, true);
      out.started = ran;
      out.abandoned = w == Waited::kAbandoned;
      if (w == Waited::kInterrupted) out.ending = Ending::kInterrupted;
      out.seconds = seconds_since(started);
      return out;
    }
  }
  out.trace = read_trace(out.setup, &out.first_sample);
  out.seconds = seconds_since(started);
  return out;
}

void hold_front_end(bool hold) {
  library_call([&] { return velk_set_rapid(hold ? 1 : 0); });
}

SingleReading take_single() {
  SingleReading r;
  library_call([&] { velk_get_single(r.counts.data()); });
  // The flags belong to the latest reading, so they are fetched after it.
  for (int ch = 0; ch < 2; ++ch) r.overflow[static_cast<std::size_t>(ch)] = velk_get_overflow(ch) != 0;
  return r;
}

std::optional<int> send_generator(int hz) {
  const int achieved = velk_set_frequency(hz);
  // Switching off returns before the run, leaving the capture settings untouched. Any other
  // frequency overwrites channels, oversampling, trigger and timebase, so a wish must be applied
  // again before the next capture.
  if (hz == 0) return achieved;
  velk_set_channels(2);
  velk_set_oversample(1);
  velk_set_trigger(0, 0, 0, 0, 0);
  uint32_t interval = 0;
  uint8_t unused = 0;
  velk_set_timebase(&interval, &unused, 0);
  if (!library_call([] { return velk_run(16); })) return std::nullopt;
  stop_capture();
  return achieved;
}

}  // namespace velk::client
