// velkcap single: one averaged reading of both channels, or, with --every,
// a logger that takes one at fixed times and writes a timestamped row for
// each until its count is reached or Ctrl-C.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "capture.h"
#include "commands.h"
#include "console.h"
#include "guard.h"
#include "quantities.h"
#include "writers.h"

namespace velkcap {

namespace {

struct Reading {
  int16_t counts[2] = {0, 0};
  double volts[2] = {0.0, 0.0};
  bool overflow[2] = {false, false};
};

Reading take_reading(const CaptureSetup& s) {
  Reading r;
  const SingleReading x = take_single();
  for (std::size_t ch = 0; ch < 2; ++ch) {
    r.counts[ch] = x.counts[ch];
    r.overflow[ch] = x.overflow[ch];
    r.volts[ch] = sample_volts(s, static_cast<int>(ch), r.counts[ch]);
  }
  return r;
}

// UTC with milliseconds, as loggers and spreadsheets read it:
// "2026-12-18T13:40:01.123Z".
std::string utc_text(std::chrono::system_clock::time_point t) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  const time_t seconds = static_cast<time_t>(ms / 1000);
  tm parts{};
  gmtime_r(&seconds, &parts);
  char buf[80];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900,
                parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                static_cast<int>(ms % 1000));
  return buf;
}

std::string overflow_text(const Reading& x) {
  return std::string(x.overflow[0] ? "A" : "") + (x.overflow[1] ? "B" : "");
}

// One reading as the format wants it. `stamp` and `elapsed_s` only for the
// logger's rows.
std::string reading_text(const Request& r, const CaptureSetup& s, const Reading& x, bool logger,
                         const std::string& stamp, double elapsed_s) {
  std::string out;
  char line[160];
  if (r.format == Format::kJson) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    if (logger) {
      j["time"] = stamp;
      j["elapsed_s"] = elapsed_s;
    }
    for (int ch = 0; ch < 2; ++ch) {
      j[channel_name(ch)] = {{"volts", std::strtod(volts_text(x.volts[ch]).c_str(), nullptr)},
                             {"counts", x.counts[ch]},
                             {"range_mV", s.channel[static_cast<std::size_t>(ch)].range_mv},
                             {"overflow", x.overflow[ch]}};
    }
    return j.dump() + "\n";
  }
  if (r.format == Format::kCsv) {
    // Appended piece by piece: GCC 12 at -O3 takes "," + a std::string for
    // an overlapping copy (-Wrestrict) where there is none.
    const auto cell = [&out](const std::string& text) {
      if (!out.empty()) out += ',';
      out += text;
    };
    if (logger) {
      cell(stamp);
      cell(number_text(elapsed_s));
    }
    cell(r.raw ? std::to_string(x.counts[0]) : volts_text(x.volts[0]));
    cell(r.raw ? std::to_string(x.counts[1]) : volts_text(x.volts[1]));
    if (logger) cell(overflow_text(x));
    return out + "\n";
  }
  if (logger) {
    out = stamp + " ";
    for (int ch = 0; ch < 2; ++ch) {
      if (r.raw) std::snprintf(line, sizeof line, " %s %6d", channel_name(ch), x.counts[ch]);
      else std::snprintf(line, sizeof line, " %s %9.4f V", channel_name(ch), x.volts[ch]);
      out += line;
      if (x.overflow[ch]) out += " OVERFLOW";
    }
    return out + "\n";
  }
  for (int ch = 0; ch < 2; ++ch) {
    if (r.raw) std::snprintf(line, sizeof line, "%s: %d counts", channel_name(ch), x.counts[ch]);
    else std::snprintf(line, sizeof line, "%s: %.4f V", channel_name(ch), x.volts[ch]);
    out += std::string(line) + "  (range " + format_range(s.channel[static_cast<std::size_t>(ch)].range_mv) +
           " " + (s.channel[static_cast<std::size_t>(ch)].dc ? "DC" : "AC") + ")" +
           (x.overflow[ch] ? "  OVERFLOW" : "") + "\n";
  }
  return out;
}

std::string header_text(const Request& r, bool logger) {
  if (r.format != Format::kCsv) return {};
  const std::string a = r.raw ? "A_counts" : "A_V", b = r.raw ? "B_counts" : "B_V";
  return logger ? "time_utc,elapsed_s," + a + "," + b + ",overflow\n" : a + "," + b + "\n";
}

void warn_overflow(const CaptureSetup& s, const Reading& x) {
  for (int ch = 0; ch < 2; ++ch) {
    if (!x.overflow[ch]) continue;
    std::fprintf(stderr, "velkcap: warning: channel %s overflowed: the input exceeds the %s range\n",
                 channel_name(ch), format_range(s.channel[static_cast<std::size_t>(ch)].range_mv).c_str());
  }
}

// Sleeps until `when`, waking every 50 ms to look for Ctrl-C. False when
// interrupted.
bool sleep_until(std::chrono::steady_clock::time_point when) {
  for (;;) {
    if (interrupted()) return false;
    const auto left = when - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return true;
    sleep_for_ms(std::min(50.0, std::chrono::duration<double, std::milli>(left).count()));
  }
}

}  // namespace

int run_single(const Request& r) {
  std::FILE* out = stdout;
  const bool to_file = !r.output.empty() && r.output != "-";
  const std::string where = to_file ? r.output : "standard output";
  if (to_file) {
    out = std::fopen(r.output.c_str(), "w");
    if (!out) {
      error("cannot write " + r.output + ": " + std::strerror(errno));
      return kExitFailure;
    }
  }
  // A write that did not arrive is said with its reason, once.
  bool write_failed = false;
  const auto written = [&] {
    if (write_failed) return false;
    errno = 0;
    if (std::fflush(out) == 0 && !std::ferror(out)) return true;
    error("cannot write the readings to " + where + ": " + std::strerror(errno != 0 ? errno : EIO));
    write_failed = true;
    return false;
  };
  const auto finish = [&](int rc) {
    if (!written() && rc == kExitOk) rc = kExitFailure;
    if (to_file && std::fclose(out) != 0 && !write_failed) {
      error("cannot write the readings to " + where + ": " + std::strerror(errno));
      if (rc == kExitOk) rc = kExitFailure;
    }
    return rc;
  };
  int rc = kExitOk;
  const auto unit = open_for(r, &rc);
  if (!unit) return finish(rc);
  // The reading takes both channels with its own timebase: only the
  // ranges and coupling are the person's.
  CaptureWish wish;
  wish.range_v = r.range_v;
  wish.dc = r.dc;
  const auto applied = apply_wish(*unit, wish);
  if (const auto* refusal = std::get_if<Refusal>(&applied)) {
    close_unit(r.port);
    error(refusal_text(*refusal));
    return finish(kExitRefused);
  }
  const CaptureSetup s = std::get<Applied>(applied).setup;

  if (!r.every_s) {
    const Reading x = take_reading(s);
    close_unit(r.port);
    if (interrupted()) {
      error(std::string(interrupt_name()) + ": no reading written");
      return finish(interrupt_exit_code());
    }
    std::fputs((header_text(r, false) + reading_text(r, s, x, false, {}, 0.0)).c_str(), out);
    warn_overflow(s, x);
    return finish(kExitOk);
  }

  // The logger: reading k is due at start + k x every, so that the rows
  // keep their pace however long each reading takes.
  std::fputs(header_text(r, true).c_str(), out);
  const auto start = std::chrono::steady_clock::now();
  const auto every = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(*r.every_s));
  long taken = 0;
  while (!r.count || taken < *r.count) {
    if (!sleep_until(start + every * taken)) break;
    const auto wall = std::chrono::system_clock::now();
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const Reading x = take_reading(s);
    std::fputs(reading_text(r, s, x, true, utc_text(wall), elapsed).c_str(), out);
    if (!written()) {
      close_unit(r.port);
      return finish(kExitFailure);
    }
    warn_overflow(s, x);
    ++taken;
  }
  close_unit(r.port);
  if (interrupted()) {
    note(r, std::string(interrupt_name()) + " after " + std::to_string(taken) + " reading(s)");
    return finish(interrupt_exit_code());
  }
  return finish(kExitOk);
}

}  // namespace velkcap
