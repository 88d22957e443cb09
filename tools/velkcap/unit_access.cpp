/*
 * Wraps the library calls that commands share, from opening a unit to reading its samples. The
 * settings live in the library as well as in CaptureSetup, so order matters: apply_front_end
 * records the ranges that apply_trigger needs to convert its level. The timebase queries work by
 * setting timebases, so they change the state they ask about. Failures are told on standard error
 * and returned as exit codes, false or 0.
 */
#include "unit_access.h"

#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "guard.h"
#include "segment_probe.h"
#include "unit_facts.h"
#include "units.h"
#include "velkapi.h"

namespace velkcap {

void error(const std::string& s) { std::fprintf(stderr, "velkcap: %s\n", s.c_str()); }

void note(const Request& r, const std::string& s) {
  if (!r.quiet) std::fprintf(stderr, "velkcap: %s\n", s.c_str());
}

void sleep_for_ms(double ms) {
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(ms / 1000.0);
  // The nanosecond field must stay below one second, hence the remainder: 1500 ms gives 1 s and
  // 500000000 ns. A signal can end the sleep early, as the rest is not slept.
  ts.tv_nsec = static_cast<long>(std::fmod(ms, 1000.0) * 1e6);
  nanosleep(&ts, nullptr);
}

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
  // Read before the result is checked, because the failure messages below need the status and the
  // hardware version.
  unit.status = velk_get_status();
  unit.hw_version = velk_get_hw_version();
  unit.product = velk_get_product();
  if (!opened) {
    if (unit.status == VELK_STATUS_BUSY) {
      error(busy_text());
    } else {
      error("the unit on port " + std::to_string(r.port) + " did not open: status " +
            std::to_string(unit.status) + ", " + status_text(unit.status, unit.hw_version));
    }
    return kExitFailure;
  }
  if (interrupted()) {
    // The open cannot be abandoned half way; stop as soon as it is done.
    close_unit(r.port);
    error(std::string(interrupt_name()) + " while the unit opened: nothing taken, nothing written");
    return interrupt_exit_code();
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


bool apply_trigger(CaptureSetup& s) {
  TriggerSetup& t = s.trigger;
  if (!t.enabled) {
    velk_set_trigger(0, 0, 0, 0, 0);
    return true;
  }
  // The threshold depends on the range, so a later change of range needs this function to run
  // again.
  const int range = s.channel[static_cast<std::size_t>(t.channel)].range_mv;
  const auto threshold = level_to_threshold(t.level_v, range, s.unit.hw_version);
  if (!threshold) return false;
  t.threshold = *threshold;
  velk_set_trigger(1, t.channel, t.falling ? 1 : 0, t.position, *threshold);
  return true;
}

Trace read_trace(const CaptureSetup& s) {
  Trace t;
  for (int ch = 0; ch < 2; ++ch) {
    // Only a channel that is taken gets room; a vector left empty makes the call below pass a null
    // pointer for it. The sample count must be settled before this point.
    if (s.channel[static_cast<std::size_t>(ch)].enabled) t.counts[static_cast<std::size_t>(ch)].resize(s.samples);
  }
  watched([&] {
    velk_get_values(t.counts[0].empty() ? nullptr : t.counts[0].data(),
                    t.counts[1].empty() ? nullptr : t.counts[1].data(), s.samples);
    return 0;
  });
  // A channel not taken reports no overflow, and the library is not asked about it.
  t.overflow[0] = s.channel[0].enabled && velk_get_overflow(0);
  t.overflow[1] = s.channel[1].enabled && velk_get_overflow(1);
  return t;
}

int apply_front_end(const Request& r, const UnitSummary& unit, CaptureSetup& s) {
  for (int ch = 0; ch < 2; ++ch) {
    const int mv = r.range_mv[static_cast<std::size_t>(ch)];
    // The wanted range must be an entry of kRangeMillivolts, since the search ends only on a
    // match.
    int index = 0;
    while (kRangeMillivolts[static_cast<std::size_t>(index)] != mv) ++index;
    // The index, not the millivolts: the library reads 10 and below as an
    // index, so 10 mV would select 20 V.
    if (velk_set_range(ch, index) != mv) {
      // A refusal on channel b comes after channel a has been set, both in the library and in the
      // setup.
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

std::vector<TimebaseInterval> accepted_timebases() {
  std::vector<std::pair<int, uint32_t>> reported;
  // A refused number is skipped, so the list can have gaps. Each interval keeps its number, which
  // lets unwrap_intervals double only from a direct neighbour.
  for (int tb = 0; tb <= 20; ++tb) {
    uint32_t interval = 0;
    uint8_t unused = 0;
    if (velk_set_timebase(&interval, &unused, tb)) reported.emplace_back(tb, interval);
  }
  return unwrap_intervals(reported);
}

long largest_capture(int timebase, bool both_channels) {
  uint32_t interval = 0;
  uint8_t unused = 0;
  // The timebase is set before the library is asked for its maximum, so the answer belongs to it.
  // A refused timebase gives 0.
  if (!velk_set_timebase(&interval, &unused, timebase)) return 0;
  return std::min<long>(velk_max_samples(), both_channels ? kBufferTwoChannels : kBufferOneChannel);
}

std::string pad_left(const std::string& s, std::size_t width) {
  std::size_t columns = 0;
  // UTF-8 continuation bytes have 10 as their top bits and are not counted: "5 µs" is five bytes
  // but four columns, so a width of 6 adds two spaces. Text already wide enough comes back uncut.
  for (unsigned char c : s) columns += (c & 0xC0) != 0x80;
  return columns >= width ? s : std::string(width - columns, ' ') + s;
}

}  // namespace velkcap
