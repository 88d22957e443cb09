#include "commands.h"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "capture_data.h"
#include "guard.h"
#include "measure.h"
#include "progress.h"
#include "segment_probe.h"
#include "unit_access.h"
#include "sigrok_writer.h"
#include "svg_plot.h"
#include "timebase.h"
#include "unit_facts.h"
#include "units.h"
#include "velkapi.h"
#include "writers.h"

namespace velkcap {

namespace {

using Clock = std::chrono::steady_clock;

constexpr long kDefaultSamples = 1000;
constexpr double kDefaultIntervalNs = 1000.0;

double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// Poll until the capture is complete, Ctrl-C or the timeout; draws the
// progress of capture `index` of `count`.
Ending wait_for_capture(Progress& progress, const std::string& label, double expected_s,
                        double timeout_s, double done_before_s, Clock::time_point started) {
  const double poll_ms = std::clamp(expected_s * 1000.0 / 50.0, 1.0, 50.0);
  for (;;) {
    if (interrupted()) return Ending::kInterrupted;
    if (watched([] { return velk_ready(); })) return Ending::kComplete;
    const double elapsed = seconds_since(started);
    if (elapsed > timeout_s) return Ending::kNoTrigger;
    progress.update(done_before_s + elapsed, label);
    sleep_for_ms(poll_ms);
  }
}

int write_outputs(const Request& r, const CaptureResult& result) {
  const bool data_stdout = r.data_to_stdout();
  if (r.format == Format::kSigrok) {
    std::string why;
    if (!write_sigrok(r.output, result, &why)) {
      error("cannot write " + r.output + ": " + why);
      return kExitFailure;
    }
  }
  auto write_data = [&](std::ostream& out) {
    if (r.format == Format::kJson) write_json(out, result, r.raw);
    else write_csv(out, result, r.raw);
  };
  if (data_stdout) {
    write_data(std::cout);
    std::cout.flush();
    if (!std::cout) {
      error("cannot write the samples to standard output");
      return kExitFailure;
    }
  } else if (!r.output.empty() && r.format != Format::kSigrok) {
    std::ofstream file(r.output, std::ios::binary | std::ios::trunc);
    if (file) write_data(file);
    file.close();
    if (!file) {
      error("cannot write " + r.output + ": " + std::strerror(errno));
      return kExitFailure;
    }
  }
  if (r.svg == "-") {
    write_svg(std::cout, result);
    std::cout.flush();
    if (!std::cout) {
      error("cannot write the plot to standard output");
      return kExitFailure;
    }
  } else if (!r.svg.empty()) {
    std::ofstream file(r.svg, std::ios::binary | std::ios::trunc);
    if (file) write_svg(file, result);
    file.close();
    if (!file) {
      error("cannot write " + r.svg + ": " + std::strerror(errno));
      return kExitFailure;
    }
  }
  if (r.summary) {
    std::FILE* to = data_stdout ? stderr : stdout;
    std::fputs(summary_text(result).c_str(), to);
    std::fflush(to);
  }
  return kExitOk;
}

// Everything of a capture up to the run: the settings in the order the
// library wants them (the timebase last), checked against the unit.
int prepare_capture(const Request& r, CaptureSetup& s) {
  const UnitSummary& unit = s.unit;
  if (int rc = apply_front_end(r, unit, s)) return rc;
  if (!velk_set_channels(r.channels)) {
    error("--channels: refused by the unit");
    return kExitRefused;
  }
  s.channel[0].enabled = r.channels != 1;
  s.channel[1].enabled = r.channels != 0;
  if (!velk_set_oversample(r.oversample)) {
    error("--oversample " + std::to_string(r.oversample) + ": refused; oversampling is 1 to 16");
    return kExitRefused;
  }
  s.oversample = r.oversample;

  s.trigger.enabled = r.trigger;
  if (r.trigger) {
    s.trigger.channel = r.trigger_channel;
    s.trigger.falling = r.falling;
    s.trigger.level_v = r.level_v;
    s.trigger.position = r.position;
  }
  if (!apply_trigger(s)) {
    const int range = s.channel[static_cast<std::size_t>(r.trigger_channel)].range_mv;
    error("--level " + format_si(r.level_v, "V") + ": outside channel " + channel_name(r.trigger_channel) +
          "'s range of \u00b1" + format_range(range));
    return kExitRefused;
  }

  const std::vector<TimebaseInterval> list = accepted_timebases();
  if (list.empty()) {
    error("the unit accepts no timebase with these settings");
    return kExitRefused;
  }
  TimebaseInterval chosen{};
  if (r.timebase) {
    auto it = std::find_if(list.begin(), list.end(),
                           [&](const TimebaseInterval& t) { return t.timebase == *r.timebase; });
    if (it == list.end()) {
      error("--timebase " + std::to_string(*r.timebase) +
            ": refused with these settings; this unit takes " + describe_timebases(list));
      return kExitRefused;
    }
    chosen = *it;
  } else if (r.interval_ns) {
    const double wanted = *r.interval_ns;
    const auto near = nearest_timebase(list, wanted);
    if (!near) {
      error("--interval " + format_si(wanted * 1e-9, "s") +
            ": outside what this unit takes with these settings: " + describe_timebases(list));
      return kExitRefused;
    }
    chosen = *near;
    if (std::fabs(chosen.interval_ns - wanted) > wanted * 0.005) {
      note(r, "sample interval " + format_si(wanted * 1e-9, "s") + " is not available; using " +
                  format_si(chosen.interval_ns * 1e-9, "s") + " (timebase " +
                  std::to_string(chosen.timebase) + ")");
    }
  } else {
    // Nothing typed: 1 us, or the unit's interval nearest to it where its
    // timebases do not reach so short (the 16-bit unit starts at 6 us).
    std::size_t at = 0;
    if (const auto near = nearest_timebase(list, kDefaultIntervalNs)) {
      while (list[at].timebase != near->timebase) ++at;
    } else if (list.back().interval_ns < kDefaultIntervalNs) {
      at = list.size() - 1;
    }
    // A duration without an interval: the shortest interval from there on
    // whose sample count fits the memory.
    if (r.duration_ns) {
      while (at + 1 < list.size() &&
             std::lround(*r.duration_ns / list[at].interval_ns) > largest_capture(list[at].timebase, r.channels == 2)) {
        ++at;
      }
      if (at > 0 && list[at].interval_ns > kDefaultIntervalNs) {
        note(r, "--duration " + format_si(*r.duration_ns * 1e-9, "s") + ": sampling every " +
                    format_si(list[at].interval_ns * 1e-9, "s") + " (timebase " +
                    std::to_string(list[at].timebase) + ") so that it fits the memory");
      }
    }
    chosen = list[at];
  }
  uint32_t interval = 0;
  uint8_t unused = 0;
  velk_set_timebase(&interval, &unused, chosen.timebase);
  s.timebase = chosen.timebase;
  s.interval_ns = chosen.interval_ns;

  long samples = r.samples.value_or(kDefaultSamples);
  if (r.duration_ns) samples = std::max(1L, std::lround(*r.duration_ns / s.interval_ns));
  const long memory = velk_max_samples();
  const long buffer = r.channels == 2 ? kBufferTwoChannels : kBufferOneChannel;
  const long limit = std::min(memory, buffer);
  if (samples > limit) {
    std::string what = r.duration_ns ? "--duration " + format_si(*r.duration_ns * 1e-9, "s") +
                                           " needs " + std::to_string(samples) + " samples at " +
                                           format_si(s.interval_ns * 1e-9, "s")
                                     : "--samples " + std::to_string(samples);
    if (limit <= 0) {
      error(what + ": the unit's memory holds no capture with these settings");
    } else {
      error(what + ": at most " + std::to_string(limit) + " samples per channel with these settings (" +
            (memory <= buffer ? "trace memory" : "sample buffer") +
            (r.trigger ? ", trigger margins" : "") +
            (r.oversample > 1 ? ", oversample " + std::to_string(r.oversample) : std::string()) +
            ", timebase " + std::to_string(s.timebase) + ")" +
            (r.duration_ns && (r.interval_ns || r.timebase)
                 ? "; a longer --interval fits more time, or leave it out to let velkcap choose"
                 : ""));
    }
    return kExitRefused;
  }
  s.samples = static_cast<uint32_t>(samples);

  if (r.generator_hz) {
    const int asked = static_cast<int>(std::lround(*r.generator_hz));
    const int achieved = velk_set_frequency(asked);
    s.generator_hz = achieved;
    if (asked != 0 && achieved != asked) {
      note(r, "signal generator " + std::to_string(asked) + " Hz is not available; using " +
                  std::to_string(achieved) + " Hz");
    }
  }
  return kExitOk;
}

// Whether `path` can be written, asked before a capture so that a long one
// is not taken for nothing.
bool writable(const std::string& path, std::string* why) {
  if (access(path.c_str(), F_OK) == 0) {
    if (access(path.c_str(), W_OK) == 0) return true;
  } else {
    const std::size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    if (access(dir.c_str(), W_OK) == 0) return true;
  }
  *why = std::strerror(errno);
  return false;
}

}  // namespace

int run_capture(const Request& r) {
  CaptureResult result;
  CaptureSetup& s = result.setup;
  for (const std::string& path : {r.output, r.svg}) {
    std::string why;
    if (!path.empty() && path != "-" && !writable(path, &why)) {
      error("cannot write " + path + ": " + why);
      return kExitFailure;
    }
  }
  if (int rc = open_unit(r, s.unit)) return rc;
  if (int rc = prepare_capture(r, s)) {
    close_unit(r.port);
    return rc;
  }
  if (interrupted()) {
    close_unit(r.port);
    error(std::string(interrupt_name()) + " before the capture started: nothing written");
    return interrupt_exit_code();
  }
  s.rapid = r.rapid;
  const int captures = r.rapid > 0 ? r.rapid : 1;
  const double expected_s = s.samples * s.interval_ns * 1e-9;
  const double timeout_s = r.timeout_s.value_or(expected_s + 5.0);
  const bool show = !r.quiet && isatty(STDERR_FILENO) && expected_s * captures > 1.0;
  Progress progress(stderr, show, expected_s * captures);

  if (r.rapid > 0) velk_set_rapid(1);
  Ending ending = Ending::kComplete;
  for (int k = 0; k < captures && ending == Ending::kComplete; ++k) {
    if (!watched([&] { return velk_run(s.samples); })) {
      progress.finish();
      error("the capture did not start: the unit's logic array could not be loaded");
      if (r.rapid > 0) watched([] { return velk_set_rapid(0); });
      close_unit(r.port);
      return kExitFailure;
    }
    const Clock::time_point started = Clock::now();
    const std::string label =
        captures > 1 ? "capture " + std::to_string(k + 1) + "/" + std::to_string(captures) + " " : "";
    ending = wait_for_capture(progress, label, expected_s, timeout_s, expected_s * k, started);
    const double elapsed_s = seconds_since(started);

    Trace t = read_trace(s);

    if (ending != Ending::kComplete && k > 0) break;  // keep the complete rapid captures
    if (ending == Ending::kInterrupted && !s.trigger.enabled) {
      // Without trigger the newest samples end the read; only the span
      // that ran since the start holds this capture's signal.
      result.first_sample = s.samples - samples_taken(elapsed_s, s.interval_ns, s.samples);
      for (auto& v : t.counts) {
        if (!v.empty()) v.erase(v.begin(), v.begin() + result.first_sample);
      }
      // The unit's flag covers the whole read, stale words too: keep it
      // only where a kept sample sits at the clamp.
      const int top = full_scale_counts(s.unit.hw_version);
      const int bottom = top == 2048 ? -2047 : -top;
      for (std::size_t ch = 0; ch < 2; ++ch) {
        const auto& v = t.counts[ch];
        t.overflow[ch] = t.overflow[ch] && std::any_of(v.begin(), v.end(), [&](int16_t x) {
                           return x >= top || x <= bottom;
                         });
      }
    }
    result.traces.push_back(std::move(t));
  }
  progress.finish();
  if (r.rapid > 0) watched([] { return velk_set_rapid(0); });
  close_unit(r.port);
  result.ending = result.traces.size() > 1 ? Ending::kComplete : ending;
  if (ending == Ending::kInterrupted) {
    error(std::string(interrupt_name()) +
          (result.traces.size() > 1 || r.rapid > 0
               ? ": writing the " + std::to_string(result.traces.size()) + " capture(s) taken"
               : ": writing what was taken"));
  } else if (ending == Ending::kNoTrigger && !s.trigger.enabled) {
    error("the capture did not complete within " + format_si(timeout_s, "s") +
          "; writing what the memory held");
  } else if (ending == Ending::kNoTrigger) {
    error("no trigger within " + format_si(timeout_s, "s") + " (channel " +
          channel_name(s.trigger.channel) + ", " + (s.trigger.falling ? "falling" : "rising") +
          " edge at " + format_si(s.trigger.level_v, "V") + "); writing what the memory held");
  }
  for (std::size_t k = 0; k < result.traces.size(); ++k) {
    for (int ch = 0; ch < 2; ++ch) {
      if (!result.traces[k].overflow[static_cast<std::size_t>(ch)]) continue;
      std::fprintf(stderr, "velkcap: warning: channel %s overflowed%s: the input exceeds the %s range\n",
                   channel_name(ch),
                   result.traces.size() > 1 ? (" in capture " + std::to_string(k)).c_str() : "",
                   format_range(s.channel[static_cast<std::size_t>(ch)].range_mv).c_str());
    }
  }
  for (const std::string& line : aliasing_notes(result)) note(r, line);
  if (int rc = write_outputs(r, result)) return rc;
  if (ending == Ending::kInterrupted) return interrupt_exit_code();
  if (ending == Ending::kNoTrigger && result.traces.size() <= 1) {
    return s.trigger.enabled ? kExitNoTrigger : kExitFailure;
  }
  return kExitOk;
}

int run_generator(const Request& r) {
  UnitSummary unit;
  if (int rc = open_unit(r, unit)) return rc;
  const int asked = static_cast<int>(std::lround(r.generator_hz.value_or(0.0)));
  const int achieved = velk_set_frequency(asked);
  if (asked == 0) {
    // The microcontroller has no byte that stops the generator: "off" only
    // stops sending it settings.
    close_unit(r.port);
    std::printf("%s\n", kGeneratorOffText);
    return kExitOk;
  }
  // The generator byte reaches the unit only with a run: a short free-running
  // capture on settings every unit takes.
  velk_set_channels(2);
  velk_set_oversample(1);
  velk_set_trigger(0, 0, 0, 0, 0);
  uint32_t interval = 0;
  uint8_t unused = 0;
  velk_set_timebase(&interval, &unused, 0);
  const bool ran = watched([] { return velk_run(16); }) != 0;
  if (ran) {
    watched([] {
      velk_stop();
      return 0;
    });
  }
  close_unit(r.port);
  if (!ran) {
    error("the setting did not reach the unit: its logic array could not be loaded");
    return kExitFailure;
  }
  std::printf("signal generator: %d Hz%s\n", achieved,
              achieved != asked ? (" (nearest to " + std::to_string(asked) + " Hz)").c_str() : "");
  return kExitOk;
}

}  // namespace velkcap
