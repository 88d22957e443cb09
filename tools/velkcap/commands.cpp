/*
 * Carries out the capture and signal generator commands and turns their outcome into an exit code.
 * A capture checks its output paths first, then opens the unit, applies the wished settings, takes
 * one capture or a rapid series, closes the unit and only then writes. The CaptureResult gathers
 * the applied setup and the traces on the way and is what the writers read. Once the unit is open,
 * every way out has to pass through close_unit.
 */
#include "commands.h"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <iostream>
#include <string>
#include <variant>
#include <vector>

#include "capture.h"
#include "console.h"
#include "guard.h"
#include "progress.h"
#include "quantities.h"
#include "sigrok_writer.h"
#include "summary.h"
#include "svg_plot.h"
#include "writers.h"

namespace velkcap {

namespace {

// Stops at the first output that fails, so files written before it stay in place and later ones
// are not tried. The samples go first, then the plot, then the summary.
int write_outputs(const Request& r, const CaptureResult& result) {
  const bool data_stdout = r.data_to_stdout();
  if (r.format == Format::kSigrok) {
    std::string why;
    if (!write_sigrok(r.output, result, &why)) {
      error("cannot write " + r.output + ": " + why);
      return kExitFailure;
    }
  }
  // Each output is made whole in memory and then written, so that a write
  // that fails is told with its reason.
  const auto put = [](const std::string& path, const std::string& text, const char* what) {
    std::string why;
    if (write_file(path, text, &why)) return true;
    error("cannot write " + (path == "-" ? std::string(what) + " to standard output" : path) + ": " + why);
    return false;
  };
  if (data_stdout || (!r.output.empty() && r.format != Format::kSigrok)) {
    std::ostringstream data;
    if (r.format == Format::kJson) write_json(data, result, r.raw);
    else write_csv(data, result, r.raw);
    if (!put(data_stdout ? "-" : r.output, data.str(), "the samples")) return kExitFailure;
  }
  if (!r.svg.empty()) {
    std::ostringstream plot;
    write_svg(plot, result);
    if (!put(r.svg, plot.str(), "the plot")) return kExitFailure;
  }
  // When the samples occupy standard output, the summary goes to standard error so that it does
  // not end up inside the CSV or JSON.
  if (r.summary) {
    if (data_stdout) {
      std::fputs(summary_text(result).c_str(), stderr);
    } else if (!put("-", summary_text(result), "the summary")) {
      return kExitFailure;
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
    // A file that does not exist yet needs a writable directory instead: "out/a.csv" asks about
    // "out", "a.csv" about "." and "/a.csv" about "/".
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
  int rc = kExitOk;
  const auto unit = open_for(r, &rc);
  if (!unit) return rc;
  const auto applied = apply_wish(*unit, r.capture_wish());
  if (const auto* refusal = std::get_if<Refusal>(&applied)) {
    close_unit(r.port);
    error(refusal_text(*refusal));
    return kExitRefused;
  }
  const Applied& a = std::get<Applied>(applied);
  for (const std::string& n : a.notes) note(r, n);
  if (interrupted()) {
    close_unit(r.port);
    error(std::string(interrupt_name()) + " before the capture started: nothing written");
    return interrupt_exit_code();
  }
  // From here on the setup is the one apply_wish returned, not the one asked for; the assignment
  // replaces the whole struct, so rapid has to be set after it.
  s = a.setup;
  s.rapid = r.rapid;
  const int captures = r.rapid > 0 ? r.rapid : 1;
  // 10,000 samples at 100 ns give 0.001 s, hence a default limit of 5.001 s. A given timeout
  // replaces that sum, and each capture of a rapid series gets the same limit.
  const double expected_s = s.samples * s.interval_ns * 1e-9;
  const double timeout_s = r.timeout_s.value_or(expected_s + 5.0);
  const bool show = !r.quiet && isatty(STDERR_FILENO) && expected_s * captures > 1.0;
  Progress progress(stderr, show, expected_s * captures);

  // Held across the whole series; both ways out of the loop release it before the unit is closed.
  if (r.rapid > 0) hold_front_end(true);
  Ending ending = Ending::kComplete;
  for (int k = 0; k < captures && ending == Ending::kComplete; ++k) {
    const std::string label =
        captures > 1 ? "capture " + std::to_string(k + 1) + "/" + std::to_string(captures) + " " : "";
    WaitRules rules;
    rules.timeout_s = timeout_s;
    rules.interrupted = [] { return interrupted(); };
    // Progress runs over the whole series: 0.2 s into the third capture (k = 2) of 0.5 s each, it
    // reports 1.2 s.
    rules.progress = [&](double elapsed) { progress.update(expected_s * k + elapsed, label); };
    Taken t = take_capture(a, rules);
    if (!t.started) {
      progress.finish();
      error("the capture did not start: the unit's logic array could not be loaded");
      if (r.rapid > 0) hold_front_end(false);
      close_unit(r.port);
      return kExitFailure;
    }
    ending = t.ending;
    // A first capture that ends early is still stored, as partial data is better than none. A
    // later one is dropped: an interrupt in the third of five leaves two traces.
    if (ending != Ending::kComplete && k > 0) break;  // keep the complete rapid captures
    result.first_sample = t.first_sample;
    result.traces.push_back(std::move(t.trace));
  }
  progress.finish();
  if (r.rapid > 0) hold_front_end(false);
  close_unit(r.port);
  // Several traces mean that all of them are complete, so the result says so, while the local
  // ending still tells how the loop stopped and picks the message and exit code below.
  result.ending = result.traces.size() > 1 ? Ending::kComplete : ending;
  // The field holds only the last stored capture's value, which cannot stand for several traces.
  if (result.traces.size() > 1) result.first_sample = 0;
  if (ending == Ending::kInterrupted) {
    error(std::string(interrupt_name()) +
          (result.traces.size() > 1 || r.rapid > 0
               ? ": writing the " + std::to_string(result.traces.size()) + " capture(s) taken"
               : ": writing what was taken"));
  } else if (ending == Ending::kNoTrigger && !s.trigger.enabled) {
    error("the capture did not complete within " + format_si(timeout_s, "s") + "; writing what it took");
  } else if (ending == Ending::kNoTrigger) {
    error("no trigger within " + format_si(timeout_s, "s") + " (channel " + channel_name(s.trigger.channel) +
          ", " + (s.trigger.falling ? "falling" : "rising") + " edge at " + format_si(s.trigger.level_v, "V") +
          "); writing the " + std::to_string(trace_length(result)) +
          (trace_length(result) == 1 ? " sample" : " samples") + " it took before it was stopped");
  }
  // Printed straight to standard error, without consulting r.quiet, because clipped samples affect
  // the data itself.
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
  // A failed write outranks the capture's own ending. After that, a timeout in the third of five
  // rapid captures still exits with kExitOk, since two complete ones were written; with one trace
  // or none it does not.
  if (int wrote = write_outputs(r, result)) return wrote;
  if (ending == Ending::kInterrupted) return interrupt_exit_code();
  if (ending == Ending::kNoTrigger && result.traces.size() <= 1) {
    return s.trigger.enabled ? kExitNoTrigger : kExitFailure;
  }
  return kExitOk;
}

int run_generator(const Request& r) {
  int rc = kExitOk;
  if (!open_for(r, &rc)) return rc;
  // Rounds to whole hertz, so 999.6 asks for 1000; an unset frequency counts as 0, which is off.
  const int asked = static_cast<int>(std::lround(r.generator_hz.value_or(0.0)));
  const auto achieved = send_generator(asked);
  close_unit(r.port);
  if (asked == 0) {
    // The microcontroller has no byte that stops the generator: "off" only
    // stops sending it settings.
    std::printf("%s\n", kGeneratorOffText);
    return stdout_written("the setting");
  }
  if (!achieved) {
    error("the setting did not reach the unit: its logic array could not be loaded");
    return kExitFailure;
  }
  std::printf("signal generator: %d Hz%s\n", *achieved,
              *achieved != asked ? (" (nearest to " + std::to_string(asked) + " Hz)").c_str() : "");
  return stdout_written("the setting");
}

}  // namespace velkcap
