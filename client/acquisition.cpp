/*
 * Turns a capture wish into settings that the unit has accepted, sending them to the library along
 * the way, or into a refusal. The steps of apply_wish() build on one another: the ranges scale the
 * trigger threshold, the channels, oversampling and trigger decide which timebases are on offer,
 * and the chosen timebase fixes the interval and the largest sample count. The library holds the
 * settings between calls, so the order of sending matters. With a trigger, a free-running twin is
 * worked out last, by switching the trigger off for a moment and putting it back.
 */
#include "acquisition.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "quantities.h"
#include "timebase.h"
#include "velkapi.h"

namespace velk::client {

namespace {

// A sample count that a duration asks for: whole up to what a long holds,
// "1.2e+15" beyond.
std::string count_text(double n) {
  // A count that rounds to 0 is shown as 1, matching the minimum that apply_wish() takes for a
  // duration. The bound keeps lround() within a 64-bit long; a NaN fails the comparison and goes
  // to snprintf().
  if (n < 1e15) return std::to_string(std::max(1L, std::lround(n)));
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3g", n);
  return buf;
}

std::string ranges_text(const UnitInfo& unit) {
  std::string out;
  for (int mv : unit.ranges_mv) out += (out.empty() ? "" : ", ") + format_range(mv);
  return out;
}

std::string volts_range_text(double volts) {
  // Without a positive millivolt count there is no range to format, so the value is quoted in
  // plain volts and the refusal can still show what was asked.
  const auto mv = whole_millivolts(volts);
  return mv && *mv > 0 ? format_range(*mv) : format_si(volts, "V");
}

Refusal refuse(Setting setting, std::string message, int channel = 0) {
  return Refusal{setting, channel, std::move(message)};
}

// Sends the trigger of `s` (switched off when not enabled).
void send_trigger(const TriggerSetup& t) {
  if (t.enabled) velk_set_trigger(1, t.channel, t.falling ? 1 : 0, t.position, t.threshold);
  else velk_set_trigger(0, 0, 0, 0, 0);
}

void send_timebase(int timebase) {
  // The library needs somewhere to write the interval, but the result is dropped: callers already
  // have it from the timebase list.
  uint32_t interval = 0;
  uint8_t unused = 0;
  velk_set_timebase(&interval, &unused, timebase);
}

std::string limit_text(const CaptureWish& w, const CaptureSetup& s, const Timebase& tb) {
  // When the timebase holds fewer samples than the buffer limit for these channels, the trace
  // memory is the tighter bound; otherwise the buffer is named.
  std::string why = std::string(tb.largest < buffer_limit(w.channels) ? "trace memory" : "sample buffer");
  if (w.trigger) why += ", trigger margins";
  if (w.oversample > 1) why += ", oversample " + std::to_string(w.oversample);
  return why + ", timebase " + std::to_string(s.timebase);
}

// The same screen without a trigger: the timebase of the same interval (the
// trigger may change which ones the unit takes), or the nearest, and the
// samples that span as long.
std::optional<CaptureSetup> free_running_twin(const CaptureSetup& triggered, int channels) {
  CaptureSetup s = triggered;
  // The list below is asked for with the trigger off. Nothing returns early after this line, so
  // the trigger and timebase are put back even when no twin is found.
  velk_set_trigger(0, 0, 0, 0, 0);
  const std::vector<Timebase> list = accepted_timebases(channels);
  std::optional<CaptureSetup> out;
  if (const auto near = nearest_timebase(list, triggered.interval_ns)) {
    s.timebase = near->index;
    s.interval_ns = near->interval_ns;
    const double span_ns = triggered.samples * triggered.interval_ns;
    // The count shrinks as the interval grows: 1000 samples at 1000 ns span 1,000,000 ns, which at
    // 1280 ns is 781.25, so 781 samples.
    s.samples = static_cast<uint32_t>(
        std::clamp<double>(std::round(span_ns / near->interval_ns), 1.0, static_cast<double>(near->largest)));
    if (near->largest >= 1) out = s;
  }
  // Trigger first, timebase second, since the timebase is worked out from the other settings.
  // Without these two calls the next run would go out with the twin's settings instead of the
  // triggered ones.
  send_trigger(triggered.trigger);
  send_timebase(triggered.timebase);
  return out;
}

}  // namespace

std::optional<int16_t> level_to_threshold(double volts, int range_mv, int full_scale) {
  // Rounds before comparing, so both ends of the range are accepted. With a full scale of 32767,
  // 2.5 V on the 5000 mV range gives 16383.5, rounded to 16384, and 5 V gives 32767. NaN and
  // infinity are turned away before the cast, which relies on full_scale fitting an int16_t.
  const double counts = std::round(volts * 1000.0 / range_mv * full_scale);
  if (!std::isfinite(counts) || counts > full_scale || counts < -full_scale) return std::nullopt;
  return static_cast<int16_t>(counts);
}

std::variant<Applied, Refusal> apply_wish(const UnitInfo& unit, const CaptureWish& w) {
  Applied a;
  CaptureSetup& s = a.setup;
  s.unit = summary_of(unit);

  // Both channels are set up, including one that w.channels leaves out, so a range the unit lacks
  // refuses the wish even on a channel that is not captured.
  for (int ch = 0; ch < 2; ++ch) {
    const std::size_t c = static_cast<std::size_t>(ch);
    const auto mv = whole_millivolts(w.range_v[c]);
    const auto index = mv ? range_index(unit, *mv) : std::nullopt;
    // The index, not the millivolts: the library reads 10 and below as an
    // index, so 10 mV would select 20 V.
    if (!index || velk_set_range(ch, *index) != *mv) {
      return refuse(Setting::kRange,
                    volts_range_text(w.range_v[c]) + ": not a range of this unit (hardware version " +
                        std::to_string(unit.hw_version) + "); ranges are " + ranges_text(unit),
                    ch);
    }
    velk_set_dc(ch, w.dc[c] ? 1 : 0);
    s.channel[c].range_mv = *mv;
    s.channel[c].dc = w.dc[c];
  }
  // The bounds are tested first, so the library is not called with a mode outside 0 to 2.
  if (w.channels < 0 || w.channels > 2 || !velk_set_channels(w.channels)) {
    return refuse(Setting::kChannels, "refused by the unit");
  }
  // Mode 0 enables A alone, mode 1 B alone, and mode 2 passes both tests.
  s.channel[0].enabled = w.channels != 1;
  s.channel[1].enabled = w.channels != 0;
  if (w.oversample < kOversampleMin || w.oversample > kOversampleMax || !velk_set_oversample(w.oversample)) {
    return refuse(Setting::kOversample, std::to_string(w.oversample) + ": oversampling is " +
                                            std::to_string(kOversampleMin) + " to " + std::to_string(kOversampleMax));
  }
  s.oversample = w.oversample;

  if (w.trigger) {
    const TriggerWish& t = *w.trigger;
    if (t.position < kPositionMin || t.position > kPositionMax) {
      return refuse(Setting::kTriggerPosition,
                    std::to_string(t.position) + " %: the trigger position is " + std::to_string(kPositionMin) +
                        " % (all before the trigger) to " + std::to_string(kPositionMax) +
                        " % (the capture begins ten captures after it)");
    }
    // The level is scaled by the range of the channel it triggers on, which is why the ranges are
    // settled earlier. A channel number other than 1 counts as A here and in the setup below.
    const int range = s.channel[static_cast<std::size_t>(t.channel == 1 ? 1 : 0)].range_mv;
    const auto threshold = level_to_threshold(t.level_v, range, unit.full_scale);
    if (!threshold) {
      return refuse(Setting::kTriggerLevel, format_si(t.level_v, "V") + ": outside channel " +
                                                channel_name(t.channel) + "'s range of \u00b1" + format_range(range));
    }
    s.trigger = TriggerSetup{true, t.channel == 1 ? 1 : 0, t.falling, t.level_v, t.position, *threshold};
  }
  // Must come before the timebases are listed, because the trigger can change which ones the unit
  // takes.
  send_trigger(s.trigger);

  const std::vector<Timebase> list = accepted_timebases(w.channels);
  if (list.empty()) return refuse(Setting::kNone, "the unit accepts no timebase with these settings");
  Timebase chosen{};
  std::optional<uint32_t> screen_samples;
  if (w.timebase) {
    // A timebase given by index is matched exactly and never swapped for a near one, unlike an
    // interval.
    const auto it = std::find_if(list.begin(), list.end(), [&](const Timebase& t) { return t.index == *w.timebase; });
    if (it == list.end()) {
      return refuse(Setting::kTimebase, std::to_string(*w.timebase) +
                                            ": refused with these settings; this unit takes " + describe_timebases(list));
    }
    chosen = *it;
  } else if (w.interval_ns) {
    const auto near = nearest_timebase(list, *w.interval_ns);
    if (!near) {
      return refuse(Setting::kInterval, format_si(*w.interval_ns * 1e-9, "s") +
                                            ": outside what this unit takes with these settings: " +
                                            describe_timebases(list));
    }
    chosen = *near;
    // Half a percent passes without a note: for 1000 ns asked, 1004 ns is silent while 1280 ns is
    // reported.
    if (std::fabs(chosen.interval_ns - *w.interval_ns) > *w.interval_ns * 0.005) {
      a.notes.push_back("sample interval " + format_si(*w.interval_ns * 1e-9, "s") + " is not available; using " +
                        format_si(chosen.interval_ns * 1e-9, "s") + " (timebase " + std::to_string(chosen.index) + ")");
    }
  } else if (w.time_per_div_s) {
    const auto placed = place_screen(list, *w.time_per_div_s, kSamplesPerScreen, kFewestScreenSamples);
    if (!placed) {
      return refuse(Setting::kTimePerDiv, format_si(*w.time_per_div_s, "s") +
                                              ": the unit's memory holds no capture of it with these settings");
    }
    chosen = placed->timebase;
    // Kept for later, where it overrides both the sample count and the duration of the wish,
    // because the screen fixes both interval and count.
    screen_samples = placed->samples;
  } else {
    // Nothing asked: 1 us, or the unit's nearest where its timebases do not
    // reach so short (the 16-bit unit starts at 6 us); a duration without an
    // interval takes the shortest from there on that fits the memory.
    const Timebase start = timebase_for_duration(list, kDefaultIntervalNs, 0.0);
    // A duration of 0 stands for none, so the two calls agree unless the duration forced a slower
    // timebase. Comparing their indexes tells whether a note is due.
    chosen = timebase_for_duration(list, kDefaultIntervalNs, w.duration_ns.value_or(0.0));
    if (w.duration_ns && chosen.index != start.index) {
      a.notes.push_back("duration " + format_si(*w.duration_ns * 1e-9, "s") + ": sampling every " +
                        format_si(chosen.interval_ns * 1e-9, "s") + " (timebase " + std::to_string(chosen.index) +
                        ") so that it fits the memory");
    }
  }
  send_timebase(chosen.index);
  s.timebase = chosen.index;
  s.interval_ns = chosen.interval_ns;

  // Later assignments win: the default or the asked count, then the duration, then the screen.
  long samples = w.samples.value_or(kDefaultSamples);
  if (w.duration_ns) {
    // Counted in a double first: a duration of years would overflow the
    // conversion (and a NaN or a negative one come out as one sample).
    const double wanted = *w.duration_ns / s.interval_ns;
    // Written as a negated comparison so that a NaN duration, which fails any ordering test, is
    // refused along with zero and negative ones.
    if (!(*w.duration_ns > 0) || !std::isfinite(wanted)) {
      return refuse(Setting::kDuration, "a duration is a finite time above 0");
    }
    // One above the largest is enough to trip the check below without converting a huge value.
    // Otherwise 5,000,000 ns at 1000 ns gives 5000 samples, and a duration shorter than half an
    // interval still gives one.
    samples = wanted > static_cast<double>(chosen.largest) ? chosen.largest + 1L : std::max(1L, std::lround(wanted));
  }
  if (screen_samples) samples = *screen_samples;
  if (samples > chosen.largest) {
    // The duration takes the blame when it is set, as it has replaced the asked sample count.
    const Setting which = w.duration_ns ? Setting::kDuration : Setting::kSamples;
    const std::string what = w.duration_ns ? format_si(*w.duration_ns * 1e-9, "s") + " needs " +
                                                 count_text(*w.duration_ns / s.interval_ns) + " samples at " +
                                                 format_si(s.interval_ns * 1e-9, "s")
                                           : std::to_string(samples);
    if (chosen.largest <= 0) return refuse(which, what + ": the unit's memory holds no capture with these settings");
    // The hint about a longer interval is added only when the wish fixed the interval or timebase;
    // otherwise the timebase was already picked with the duration in mind.
    return refuse(which, what + ": at most " + std::to_string(chosen.largest) +
                             " samples per channel with these settings (" + limit_text(w, s, chosen) + ")" +
                             (w.duration_ns && (w.interval_ns || w.timebase)
                                  ? "; a longer interval fits more time, or leave the interval out to have one chosen"
                                  : ""));
  }
  s.samples = static_cast<uint32_t>(samples);

  if (w.generator_hz) {
    // Rounded to whole hertz before the limits apply, so 0.4 Hz becomes 0 and counts as off rather
    // than as too low.
    const long asked = std::lround(*w.generator_hz);
    if (asked != 0 && (asked < kGeneratorMinHz || asked > kGeneratorMaxHz)) {
      return refuse(Setting::kGenerator, format_si(*w.generator_hz, "Hz") + ": the signal generator runs from " +
                                             format_si(kGeneratorMinHz, "Hz") + " to " +
                                             format_si(kGeneratorMaxHz, "Hz") + " (or off)");
    }
    // The setup records what the library reports back, not what was asked; a difference is noted
    // unless the generator is being switched off.
    const int achieved = velk_set_frequency(static_cast<int32_t>(asked));
    s.generator_hz = achieved;
    if (asked != 0 && achieved != asked) {
      a.notes.push_back("signal generator " + std::to_string(asked) + " Hz is not available; using " +
                        std::to_string(achieved) + " Hz");
    }
  }
  // Comes last because the twin copies the finished interval and sample count. It may be empty, in
  // which case take_capture() does not switch to free running.
  if (s.trigger.enabled) a.free_running = free_running_twin(s, w.channels);
  return a;
}

}  // namespace velk::client
