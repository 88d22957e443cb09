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
#include "svg_plot.h"
#include "timebase.h"
#include "unit_facts.h"
#include "units.h"
#include "velkapi.h"
#include "writers.h"

namespace velkcap {

namespace {

using Clock = std::chrono::steady_clock;

// The library's largest request per channel: the sample buffer holds 65536
// values, shared by two channels.
constexpr long kBufferTwoChannels = 32768;
constexpr long kBufferOneChannel = 65536;
constexpr long kDefaultSamples = 1000;
constexpr double kDefaultIntervalNs = 1000.0;

void error(const std::string& s) { std::fprintf(stderr, "velkcap: %s\n", s.c_str()); }

void note(const Request& r, const std::string& s) {
  if (!r.quiet) std::fprintf(stderr, "velkcap: %s\n", s.c_str());
}

void sleep_for_ms(double ms) {
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(ms / 1000.0);
  ts.tv_nsec = static_cast<long>(std::fmod(ms, 1000.0) * 1e6);
  nanosleep(&ts, nullptr);
}

double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// Another process holds the daemon: who.
std::string busy_text() {
  const auto key = library_key(nullptr);
  return "the daemon on key " + (key ? std::to_string(*key) : std::string("?")) +
         " is in use by PID " + std::to_string(velk_busy_pid());
}

// Opens the unit of the request; the exit code on failure (the library has
// already sent its close command then).
int open_unit(const Request& r, UnitSummary& unit) {
  unit.port = r.port;
  const int32_t opened = watched([&] { return velk_open_unit(r.port); });
  unit.status = velk_get_status();
  unit.hw_version = velk_get_hw_version();
  unit.product = velk_get_product();
  if (!opened) {
    if (unit.status == VELK_STATUS_BUSY) {
      error(busy_text());
    } else {
      error("the unit on port " + std::to_string(r.port) + " did not open: status " +
            std::to_string(unit.status) + ", " + status_text(unit.status));
    }
    return kExitFailure;
  }
  if (unit.status == 6) {
    std::fprintf(stderr, "velkcap: warning: %s\n", status_text(6).c_str());
  }
  if (unit.hw_version == 10 && r.command != CommandKind::kGenerator) {
    std::fprintf(stderr,
                 "velkcap: warning: the four-channel unit (hardware version 10) delivers no "
                 "converted samples through this library; its values read 0\n");
  }
  return kExitOk;
}

void close_unit(int port) {
  watched([&] {
    velk_close_unit(port);
    return 0;
  });
}

// Ranges and coupling of both channels.
int apply_front_end(const Request& r, const UnitSummary& unit, CaptureSetup& s) {
  for (int ch = 0; ch < 2; ++ch) {
    const int mv = r.range_mv[static_cast<std::size_t>(ch)];
    int index = 0;
    while (kRangeMillivolts[static_cast<std::size_t>(index)] != mv) ++index;
    // The index, not the millivolts: the library reads 10 and below as an
    // index, so 10 mV would select 20 V.
    if (velk_set_range(ch, index) != mv) {
      error(std::string("--range-") + (ch == 0 ? "a " : "b ") + format_range(mv) +
            ": not a range of this unit (hardware version " + std::to_string(unit.hw_version) +
            "); ranges are " + accepted_ranges(unit.hw_version));
      return kExitRefused;
    }
    velk_set_dc(ch, r.dc[static_cast<std::size_t>(ch)] ? 1 : 0);
    s.channel[static_cast<std::size_t>(ch)].range_mv = mv;
    s.channel[static_cast<std::size_t>(ch)].dc = r.dc[static_cast<std::size_t>(ch)];
  }
  return kExitOk;
}

// Every timebase the library accepts with the settings now in the block.
// Tries leave the block's timebase fields changed: the caller sets the one
// it wants afterwards.
std::vector<TimebaseInterval> accepted_timebases() {
  std::vector<std::pair<int, uint32_t>> reported;
  for (int tb = 0; tb <= 20; ++tb) {
    uint32_t interval = 0;
    uint8_t unused = 0;
    if (velk_set_timebase(&interval, &unused, tb)) reported.emplace_back(tb, interval);
  }
  return unwrap_intervals(reported);
}

// Right-aligns `s` in `width` columns, counting characters, not bytes ("µ"
// is two).
std::string pad_left(const std::string& s, std::size_t width) {
  std::size_t columns = 0;
  for (unsigned char c : s) columns += (c & 0xC0) != 0x80;
  return columns >= width ? s : std::string(width - columns, ' ') + s;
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
  } else if (!r.output.empty()) {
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
    const int ch = r.trigger_channel;
    const int range = s.channel[static_cast<std::size_t>(ch)].range_mv;
    const auto threshold = level_to_threshold(r.level_v, range, unit.hw_version);
    if (!threshold) {
      error("--level " + format_si(r.level_v, "V") + ": outside channel " + channel_name(ch) +
            "'s range of \u00b1" + format_range(range));
      return kExitRefused;
    }
    s.trigger.channel = ch;
    s.trigger.falling = r.falling;
    s.trigger.level_v = r.level_v;
    s.trigger.position = r.position;
    s.trigger.threshold = *threshold;
    velk_set_trigger(1, ch, r.falling ? 1 : 0, r.position, *threshold);
  } else {
    velk_set_trigger(0, 0, 0, 0, 0);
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
  } else {
    const double wanted = r.interval_ns.value_or(kDefaultIntervalNs);
    const auto near = nearest_timebase(list, wanted);
    if (!near) {
      error("--interval " + format_si(wanted * 1e-9, "s") +
            ": outside what this unit takes with these settings: " + describe_timebases(list));
      return kExitRefused;
    }
    chosen = *near;
    if (r.interval_ns && std::fabs(chosen.interval_ns - wanted) > wanted * 0.005) {
      note(r, "sample interval " + format_si(wanted * 1e-9, "s") + " is not available; using " +
                  format_si(chosen.interval_ns * 1e-9, "s") + " (timebase " +
                  std::to_string(chosen.timebase) + ")");
    }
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
            (r.oversample > 1 ? ", oversample " + std::to_string(r.oversample) : std::string()) + ")");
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

    // get-values stops a capture still running and reads what the memory
    // holds up to where it stopped.
    Trace t;
    for (int ch = 0; ch < 2; ++ch) {
      if (s.channel[static_cast<std::size_t>(ch)].enabled) t.counts[static_cast<std::size_t>(ch)].resize(s.samples);
    }
    watched([&] {
      velk_get_values(t.counts[0].empty() ? nullptr : t.counts[0].data(),
                      t.counts[1].empty() ? nullptr : t.counts[1].data(), s.samples);
      return 0;
    });
    t.overflow[0] = s.channel[0].enabled && velk_get_overflow(0);
    t.overflow[1] = s.channel[1].enabled && velk_get_overflow(1);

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
    error(result.traces.size() > 1 || r.rapid > 0
              ? "interrupted: writing the " + std::to_string(result.traces.size()) + " capture(s) taken"
              : "interrupted: writing what was taken");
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
  if (int rc = write_outputs(r, result)) return rc;
  if (ending == Ending::kInterrupted) return kExitInterrupted;
  if (ending == Ending::kNoTrigger && result.traces.size() <= 1) {
    return s.trigger.enabled ? kExitNoTrigger : kExitFailure;
  }
  return kExitOk;
}

int run_single(const Request& r) {
  CaptureSetup s;
  if (int rc = open_unit(r, s.unit)) return rc;
  if (int rc = apply_front_end(r, s.unit, s)) {
    close_unit(r.port);
    return rc;
  }
  int16_t values[2] = {0, 0};
  watched([&] {
    velk_get_single(values);
    return 0;
  });
  const bool overflow[2] = {velk_get_overflow(0) != 0, velk_get_overflow(1) != 0};
  close_unit(r.port);

  const double volts[2] = {sample_volts(s, 0, values[0]), sample_volts(s, 1, values[1])};
  char line[128];
  if (r.format == Format::kJson) {
    std::printf("{");
    for (int ch = 0; ch < 2; ++ch) {
      std::printf("%s\"%s\": {\"volts\": %s, \"counts\": %d, \"range_mV\": %d, \"overflow\": %s}",
                  ch ? ", " : "", channel_name(ch), number_text(volts[ch]).c_str(), values[ch],
                  s.channel[static_cast<std::size_t>(ch)].range_mv, overflow[ch] ? "true" : "false");
    }
    std::printf("}\n");
  } else if (r.format == Format::kCsv) {
    if (r.raw) {
      std::printf("A_counts,B_counts\n%d,%d\n", values[0], values[1]);
    } else {
      std::printf("A_V,B_V\n%s,%s\n", number_text(volts[0]).c_str(), number_text(volts[1]).c_str());
    }
  } else {
    for (int ch = 0; ch < 2; ++ch) {
      if (r.raw) {
        std::snprintf(line, sizeof line, "%s: %d counts", channel_name(ch), values[ch]);
      } else {
        std::snprintf(line, sizeof line, "%s: %.4f V", channel_name(ch), volts[ch]);
      }
      std::printf("%s  (range %s %s)%s\n", line,
                  format_range(s.channel[static_cast<std::size_t>(ch)].range_mv).c_str(),
                  s.channel[static_cast<std::size_t>(ch)].dc ? "DC" : "AC",
                  overflow[ch] ? "  OVERFLOW" : "");
    }
  }
  for (int ch = 0; ch < 2; ++ch) {
    if (overflow[ch]) {
      std::fprintf(stderr, "velkcap: warning: channel %s overflowed: the input exceeds the %s range\n",
                   channel_name(ch),
                   format_range(s.channel[static_cast<std::size_t>(ch)].range_mv).c_str());
    }
  }
  return std::fflush(stdout) == 0 ? kExitOk : kExitFailure;
}

int run_generator(const Request& r) {
  UnitSummary unit;
  if (int rc = open_unit(r, unit)) return rc;
  const int asked = static_cast<int>(std::lround(r.generator_hz.value_or(0.0)));
  const int achieved = velk_set_frequency(asked);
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
  if (asked == 0) {
    std::printf("signal generator: off\n");
  } else {
    std::printf("signal generator: %d Hz%s\n", achieved,
                achieved != asked ? (" (nearest to " + std::to_string(asked) + " Hz)").c_str() : "");
  }
  return kExitOk;
}

int run_info(const Request& r, int32_t key) {
  UnitSummary unit;
  const int32_t opened = watched([&] { return velk_open_unit(r.port); });
  unit.status = velk_get_status();
  unit.hw_version = velk_get_hw_version();
  unit.product = velk_get_product();
  std::printf("unit on port %d (daemon key %d)\n", r.port, static_cast<int>(key));
  std::printf("  status %d: %s\n", unit.status, status_text(unit.status).c_str());
  if (!opened && unit.status == VELK_STATUS_BUSY) error(busy_text());
  if (!opened) {
    std::fflush(stdout);
    return kExitFailure;
  }
  const auto facts = version_facts(unit.hw_version);
  if (facts) {
    std::printf("  hardware version %d: %s, %d-bit converter, %d channels\n", unit.hw_version,
                facts->variant, facts->converter_bits, facts->channels);
  } else {
    std::printf("  hardware version %d\n", unit.hw_version);
  }
  std::printf("  product code %d\n", unit.product);
  std::printf("  relays %s\n", (velk_has_relays() & 0xffff) != 0 ? "yes" : "no");

  if (const auto snap = read_block(key)) {
    std::printf("  microcontroller version 0x%02X, trace memory %u words\n", snap->pic_version,
                static_cast<unsigned>(snap->memory_depth));
    std::printf("calibration record%s:\n", unit.status == 6 ? " (defaults: the stored one failed its check)" : "");
    std::fputs(describe_calibration(decode_record(snap->record), unit.hw_version).c_str(), stdout);
  } else {
    std::printf("calibration record: not readable (segment not attachable read-only)\n");
  }
  std::printf("ranges: %s\n", accepted_ranges(unit.hw_version).c_str());

  // Intervals for both channels and for channel A alone, free running: the
  // second shows interleaving where the unit has it.
  velk_set_oversample(1);
  velk_set_trigger(0, 0, 0, 0, 0);
  velk_set_channels(2);
  const auto both = accepted_timebases();
  uint32_t interval = 0;
  uint8_t unused = 0;
  long max_both = 0;
  if (!both.empty()) {
    velk_set_timebase(&interval, &unused, both.front().timebase);
    max_both = std::min<long>(velk_max_samples(), kBufferTwoChannels);
  }
  velk_set_channels(0);
  const auto one = accepted_timebases();
  long max_one = 0;
  if (!one.empty()) {
    velk_set_timebase(&interval, &unused, one.front().timebase);
    max_one = std::min<long>(velk_max_samples(), kBufferOneChannel);
  }
  std::printf("timebases (sample interval, oversample 1, no trigger):\n");
  std::printf("  index  both channels  one channel\n");
  for (int tb = 0; tb <= 20; ++tb) {
    auto find = [tb](const std::vector<TimebaseInterval>& v) -> std::string {
      for (const auto& t : v) {
        if (t.timebase == tb) return format_si(t.interval_ns * 1e-9, "s");
      }
      return "-";
    };
    const std::string a = find(both), b = find(one);
    if (a == "-" && b == "-") continue;
    std::printf("  %5d  %s  %s\n", tb, pad_left(a, 13).c_str(), pad_left(b, 11).c_str());
  }
  std::printf("largest capture (no trigger): %ld samples per channel with both channels, %ld with one\n",
              max_both, max_one);
  close_unit(r.port);
  return std::fflush(stdout) == 0 ? kExitOk : kExitFailure;
}

}  // namespace velkcap
