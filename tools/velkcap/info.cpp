// velkcap info: what is on the port, as text for people or JSON for
// programs. Both come from one gathering of the facts, so they agree, and
// the largest capture is the one `capture` accepts at each timebase.
#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "calibration_record.h"
#include "commands.h"
#include "console.h"
#include "guard.h"
#include "quantities.h"
#include "velkapi.h"

namespace velkcap {

namespace {

using Json = nlohmann::ordered_json;

// One timebase as seen in two passes, with both channels on and with one. An empty interval means
// that the pass did not list this timebase; its maximum is then still the initial 0 and not a
// result, so readers test the interval first.
struct TimebaseRow {
  int timebase = 0;
  std::optional<double> both_ns, one_ns;  // sample interval; none where refused
  long both_max = 0, one_max = 0;         // largest capture per channel
};

// What both output forms are made from. unit is filled even when the open failed, so that its
// status can be shown; timebases stays empty then.
struct InfoFacts {
  UnitInfo unit;
  bool opened = false;
  std::vector<TimebaseRow> timebases;
};

// Finds the row of a timebase or appends an empty one, so that the second pass fills in the rows
// of the first. The reference holds only until the next call, as push_back may move the rows.
TimebaseRow& row_for(std::vector<TimebaseRow>& rows, int timebase) {
  for (TimebaseRow& row : rows) {
    if (row.timebase == timebase) return row;
  }
  rows.push_back({});
  rows.back().timebase = timebase;
  return rows.back();
}

// Intervals and largest captures for both channels and for channel A
// alone, free running: the second shows interleaving where the unit has it.
std::vector<TimebaseRow> timebase_rows() {
  std::vector<TimebaseRow> rows;
  // Oversample and trigger are set before any timebase is asked for, because the printed headings
  // promise figures for oversample 1 and no trigger.
  velk_set_oversample(1);
  velk_set_trigger(0, 0, 0, 0, 0);
  // 2 selects both channels and 0 channel A alone. A timebase accepted only for one channel gets
  // its row in the second pass, with both_ns left empty.
  for (const int channels : {2, 0}) {
    velk_set_channels(channels);
    for (const Timebase& t : accepted_timebases(channels)) {
      TimebaseRow& row = row_for(rows, t.index);
      (channels == 2 ? row.both_ns : row.one_ns) = t.interval_ns;
      (channels == 2 ? row.both_max : row.one_max) = t.largest;
    }
  }
  // Rows first met in the second pass stand at the end, whatever their index. largest_text takes
  // its first and last timebase from the row order, so the rows must be sorted.
  std::sort(rows.begin(), rows.end(),
            [](const TimebaseRow& a, const TimebaseRow& b) { return a.timebase < b.timebase; });
  return rows;
}

// "32733" or, where it differs between timebases, "65466 at timebases 0 to 1, 32733 at the others".
std::string largest_text(const std::vector<TimebaseRow>& rows, bool both) {
  // least starts at -1 to mean that no row has counted yet; 0 could be a real value.
  long most = 0, least = -1;
  int first = -1, last = -1;
  for (const TimebaseRow& row : rows) {
    if (!(both ? row.both_ns : row.one_ns)) continue;
    const long m = both ? row.both_max : row.one_max;
    // A new maximum restarts the span at this timebase, and an equal one extends it. With 65466 at
    // timebases 0 and 1 and 32733 at 2, first is 0, last is 1 and least ends as 32733.
    if (m > most) most = m, first = last = row.timebase;
    else if (m == most) last = row.timebase;
    if (least < 0 || m < least) least = m;
  }
  // One number is enough when the counted rows agree. With no counted row least is still -1 and
  // the text is "0".
  if (least == most || least < 0) return std::to_string(most);
  // Appended in order: GCC 12 at -O3 takes "s " + std::to_string(...) for an
  // overlapping copy (-Wrestrict) where there is none.
  std::string text = std::to_string(most);
  if (first == last) {
    text += " at timebase ";
    text += std::to_string(first);
  } else {
    text += " at timebases ";
    text += std::to_string(first);
    text += " to ";
    text += std::to_string(last);
  }
  text += ", ";
  text += std::to_string(least);
  text += " at the others";
  return text;
}

std::string ranges_text(const UnitInfo& u) {
  std::string out;
  for (int mv : u.ranges_mv) out += (out.empty() ? "" : ", ") + format_range(mv);
  return out;
}

void print_text(const InfoFacts& f, int port) {
  const UnitInfo& unit = f.unit;
  std::printf("unit on port %d (daemon key %d)\n", port, static_cast<int>(daemon_key()));
  std::printf("  status %d: %s\n", unit.status, status_text(unit.status, unit.hw_version).c_str());
  // Without an open unit only the port, key and status lines are printed.
  if (!f.opened) return;
  if (unit.known()) {
    std::printf("  hardware version %d: %s, %d-bit converter, %d channels\n", unit.hw_version, unit.variant.c_str(),
                unit.converter_bits, unit.channels);
  } else {
    std::printf("  hardware version %d\n", unit.hw_version);
  }
  std::printf("  product code %d\n", unit.product);
  std::printf("  relays %s\n", unit.calibration.relays ? "yes" : "no");
  if (unit.record_known) {
    std::printf("  microcontroller version 0x%02X, trace memory %u words\n", unit.microcontroller_version,
                static_cast<unsigned>(unit.memory_words));
    std::printf("calibration record%s:\n",
                unit.calibration.defaults ? " (defaults: the stored one failed its check)" : "");
    std::fputs(describe_calibration(unit.calibration, unit.ranges_mv, unit.lowest_range).c_str(), stdout);
  } else {
    std::printf("calibration record: not known\n");
  }
  std::printf("ranges: %s\n", ranges_text(unit).c_str());
  std::printf("timebases (sample interval and largest capture per channel, oversample 1, no trigger):\n");
  std::printf("  index  both channels  samples  one channel  samples\n");
  for (const TimebaseRow& row : f.timebases) {
    // format_si is given seconds, so 20 ns goes in as 2e-8. A refused timebase shows "-" in both
    // its interval and its samples column.
    const auto cell = [](const std::optional<double>& ns) {
      return ns ? format_si(*ns * 1e-9, "s") : std::string("-");
    };
    const auto count = [](const std::optional<double>& ns, long n) {
      return ns ? std::to_string(n) : std::string("-");
    };
    // The widths 5, 13, 7, 11 and 7 are the lengths of the column titles printed above; changing a
    // title means changing its width here.
    std::printf("  %5d  %s  %s  %s  %s\n", row.timebase, pad_left(cell(row.both_ns), 13).c_str(),
                pad_left(count(row.both_ns, row.both_max), 7).c_str(), pad_left(cell(row.one_ns), 11).c_str(),
                pad_left(count(row.one_ns, row.one_max), 7).c_str());
  }
  std::printf("largest capture (no trigger, samples per channel): with both channels %s; with one %s\n",
              largest_text(f.timebases, true).c_str(), largest_text(f.timebases, false).c_str());
}

Json calibration_json(const UnitInfo& unit) {
  const Calibration& c = unit.calibration;
  Json ranges = Json::array();
  for (int mv : unit.ranges_mv) {
    // The place in the gain and offset arrays is looked up by the range's value, not counted along
    // this loop.
    const auto i = static_cast<std::size_t>(range_index(unit, mv).value_or(0));
    // Gains are given as factors: a stored value equal to VELK_GAIN_ONE comes out as 1.0. The
    // double makes the division a floating one. Each pair holds the entry from array 0, then from
    // array 1.
    ranges.push_back(Json{{"range_mV", mv},
                          {"gain", {c.gains[0][i] / double{VELK_GAIN_ONE}, c.gains[1][i] / double{VELK_GAIN_ONE}}},
                          {"offset", {c.offsets[0][i], c.offsets[1][i]}}});
  }
  return Json{{"defaults", c.defaults},
              {"format", c.format},
              {"maker", c.maker},
              {"model", c.model},
              {"resolution_bits", c.resolution_bits},
              {"memory_kwords", c.memory_kwords},
              {"interleave", c.interleave},
              {"interleave_skew", c.skew},
              {"min_period_ns", c.min_period_ns},
              {"ranges", std::move(ranges)}};
}

// Json is the ordered kind, so keys appear in the order they are added here. Keys that depend on
// an open unit, a known variant or a known record are left out when that is missing, so a program
// reading this should check for them.
void print_json(const InfoFacts& f, int port) {
  const UnitInfo& unit = f.unit;
  Json j{{"port", port},
         {"key", daemon_key()},
         {"opened", f.opened},
         {"status", unit.status},
         {"status_text", status_text(unit.status, unit.hw_version)}};
  if (f.opened) {
    j["hw_version"] = unit.hw_version;
    if (unit.known()) {
      j["variant"] = unit.variant;
      j["converter_bits"] = unit.converter_bits;
      j["channels"] = unit.channels;
    }
    j["product"] = unit.product;
    j["relays"] = unit.calibration.relays;
    if (unit.record_known) {
      j["microcontroller_version"] = unit.microcontroller_version;
      j["memory_words"] = unit.memory_words;
      j["calibration"] = calibration_json(unit);
    }
    j["ranges_mV"] = unit.ranges_mv;
    Json rows = Json::array();
    for (const TimebaseRow& row : f.timebases) {
      // Intervals go out in seconds, unlike the nanoseconds in the row. A refused timebase gives
      // null for interval and samples, which a program cannot mistake for a measured 0.
      const auto interval = [](const std::optional<double>& ns) { return ns ? Json(*ns * 1e-9) : Json(nullptr); };
      rows.push_back(Json{{"index", row.timebase},
                          {"both_interval_s", interval(row.both_ns)},
                          {"both_max_samples", row.both_ns ? Json(row.both_max) : Json(nullptr)},
                          {"one_interval_s", interval(row.one_ns)},
                          {"one_max_samples", row.one_ns ? Json(row.one_max) : Json(nullptr)}});
    }
    j["timebases"] = std::move(rows);
  }
  std::fputs((j.dump(2) + "\n").c_str(), stdout);
}

}  // namespace

// Gathers all facts while the unit is open, closes it, and only then prints, so both formats work
// from the same finished InfoFacts.
int run_info(const Request& r) {
  InfoFacts f;
  const OpenResult o = open_unit(r.port);
  f.opened = o.opened;
  f.unit = o.unit;
  if (f.opened) {
    // Must run between open and close, since it sets channels, trigger and oversample on the unit
    // and asks what it accepts.
    f.timebases = timebase_rows();
    close_unit(r.port);
  }
  // Checked after the close, so an interrupted run still gives the unit back. Standard output
  // stays empty, and the exit code is 130 or 143 by signal.
  if (interrupted()) {
    error(std::string(interrupt_name()) + ": nothing written");
    return interrupt_exit_code();
  }
  // No daemon to describe a unit: the same words as every command.
  if (!f.opened && f.unit.status >= VELK_STATUS_NO_DAEMON) return report_failed_open(r, o);
  // An open that failed with a status below VELK_STATUS_NO_DAEMON is still described, with its
  // status, and ends in kExitFailure below.
  if (r.format == Format::kJson) print_json(f, r.port);
  else print_text(f, r.port);
  if (stdout_written("the description") != kExitOk) return kExitFailure;
  return f.opened ? kExitOk : kExitFailure;
}

}  // namespace velkcap
