// velkcap info: what is on the port, as text for people or JSON for
// programs. Both come from one gathering of the facts, so they agree, and
// the largest capture is the one `capture` accepts at each timebase.
#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "commands.h"
#include "guard.h"
#include "segment_probe.h"
#include "unit_access.h"
#include "unit_facts.h"
#include "units.h"
#include "velkapi.h"
#include "writers.h"

namespace velkcap {

namespace {

struct TimebaseRow {
  int timebase = 0;
  std::optional<double> both_ns, one_ns;  // sample interval; none where refused
  long both_max = 0, one_max = 0;         // largest capture per channel
};

struct InfoFacts {
  UnitSummary unit;
  bool opened = false;
  bool relays = false;
  std::optional<BlockSnapshot> snapshot;
  std::vector<TimebaseRow> timebases;
};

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
  velk_set_oversample(1);
  velk_set_trigger(0, 0, 0, 0, 0);
  for (const int channels : {2, 0}) {
    velk_set_channels(channels);
    for (const TimebaseInterval& t : accepted_timebases()) {
      TimebaseRow& row = row_for(rows, t.timebase);
      (channels == 2 ? row.both_ns : row.one_ns) = t.interval_ns;
      (channels == 2 ? row.both_max : row.one_max) = largest_capture(t.timebase, channels == 2);
    }
  }
  std::sort(rows.begin(), rows.end(),
            [](const TimebaseRow& a, const TimebaseRow& b) { return a.timebase < b.timebase; });
  return rows;
}

// "32733" or, where it differs between timebases, "65466 at timebases 0 to 1, 32733 at the others".
std::string largest_text(const std::vector<TimebaseRow>& rows, bool both) {
  long most = 0, least = -1;
  int first = -1, last = -1;
  for (const TimebaseRow& row : rows) {
    if (!(both ? row.both_ns : row.one_ns)) continue;
    const long m = both ? row.both_max : row.one_max;
    if (m > most) most = m, first = last = row.timebase;
    else if (m == most) last = row.timebase;
    if (least < 0 || m < least) least = m;
  }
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

void print_text(const InfoFacts& f, int port, int32_t key) {
  const UnitSummary& unit = f.unit;
  std::printf("unit on port %d (daemon key %d)\n", port, static_cast<int>(key));
  std::printf("  status %d: %s\n", unit.status, status_text(unit.status, unit.hw_version).c_str());
  if (!f.opened) return;
  if (const auto facts = version_facts(unit.hw_version)) {
    std::printf("  hardware version %d: %s, %d-bit converter, %d channels\n", unit.hw_version,
                facts->variant, facts->converter_bits, facts->channels);
  } else {
    std::printf("  hardware version %d\n", unit.hw_version);
  }
  std::printf("  product code %d\n", unit.product);
  std::printf("  relays %s\n", f.relays ? "yes" : "no");
  if (f.snapshot) {
    std::printf("  microcontroller version 0x%02X, trace memory %u words\n", f.snapshot->pic_version,
                static_cast<unsigned>(f.snapshot->memory_depth));
    std::printf("calibration record%s:\n",
                unit.status == 6 ? " (defaults: the stored one failed its check)" : "");
    std::fputs(describe_calibration(decode_record(f.snapshot->record), unit.hw_version).c_str(), stdout);
  } else {
    std::printf("calibration record: not readable (segment not attachable read-only)\n");
  }
  std::printf("ranges: %s\n", accepted_ranges(unit.hw_version).c_str());
  std::printf("timebases (sample interval and largest capture per channel, oversample 1, no trigger):\n");
  std::printf("  index  both channels  samples  one channel  samples\n");
  for (const TimebaseRow& row : f.timebases) {
    const auto cell = [](const std::optional<double>& ns) {
      return ns ? format_si(*ns * 1e-9, "s") : std::string("-");
    };
    const auto count = [](const std::optional<double>& ns, long n) {
      return ns ? std::to_string(n) : std::string("-");
    };
    std::printf("  %5d  %s  %s  %s  %s\n", row.timebase, pad_left(cell(row.both_ns), 13).c_str(),
                pad_left(count(row.both_ns, row.both_max), 7).c_str(), pad_left(cell(row.one_ns), 11).c_str(),
                pad_left(count(row.one_ns, row.one_max), 7).c_str());
  }
  std::printf("largest capture (no trigger, samples per channel): with both channels %s; with one %s\n",
              largest_text(f.timebases, true).c_str(), largest_text(f.timebases, false).c_str());
}

void print_json(const InfoFacts& f, int port, int32_t key) {
  const UnitSummary& unit = f.unit;
  std::string out = "{\n  \"port\": " + std::to_string(port) + ",\n  \"key\": " + std::to_string(key) +
                    ",\n  \"opened\": " + (f.opened ? "true" : "false") + ",\n  \"status\": " +
                    std::to_string(unit.status) + ",\n  \"status_text\": " +
                    json_string(status_text(unit.status, unit.hw_version));
  if (f.opened) {
    out += ",\n  \"hw_version\": " + std::to_string(unit.hw_version);
    if (const auto facts = version_facts(unit.hw_version)) {
      out += ",\n  \"variant\": " + json_string(facts->variant) + ",\n  \"converter_bits\": " +
             std::to_string(facts->converter_bits) + ",\n  \"channels\": " + std::to_string(facts->channels);
    }
    out += ",\n  \"product\": " + std::to_string(unit.product) + ",\n  \"relays\": " +
           (f.relays ? "true" : "false");
    if (f.snapshot) {
      const Calibration c = decode_record(f.snapshot->record);
      out += ",\n  \"microcontroller_version\": " + std::to_string(f.snapshot->pic_version) +
             ",\n  \"memory_words\": " + std::to_string(f.snapshot->memory_depth);
      out += ",\n  \"calibration\": {\"defaults\": " + std::string(unit.status == 6 ? "true" : "false") +
             ", \"format\": " + std::to_string(c.format) + ", \"maker\": " + json_string(c.maker) +
             ", \"model\": " + json_string(c.model) + ", \"resolution_bits\": " +
             std::to_string(c.resolution_bits) + ", \"memory_kwords\": " + std::to_string(c.memory_kwords) +
             ", \"interleave\": " + (c.interleave ? "true" : "false") + ", \"interleave_skew\": " +
             std::to_string(c.skew) + ", \"min_period_ns\": " + std::to_string(c.min_period_ns) +
             ",\n    \"ranges\": [";
      for (int i = lowest_range_index(unit.hw_version); i < 11; ++i) {
        const auto k = static_cast<std::size_t>(i);
        out += std::string(i == lowest_range_index(unit.hw_version) ? "" : ",") + "\n      {\"range_mV\": " +
               std::to_string(kRangeMillivolts[k]) + ", \"gain\": [" + number_text(c.gains[0][k] / 16384.0) +
               ", " + number_text(c.gains[1][k] / 16384.0) + "], \"offset\": [" +
               std::to_string(c.offsets[0][k]) + ", " + std::to_string(c.offsets[1][k]) + "]}";
      }
      out += "]}";
    }
    out += ",\n  \"ranges_mV\": [";
    for (int i = lowest_range_index(unit.hw_version); i < 11; ++i) {
      out += std::string(i == lowest_range_index(unit.hw_version) ? "" : ", ") +
             std::to_string(kRangeMillivolts[static_cast<std::size_t>(i)]);
    }
    out += "],\n  \"timebases\": [";
    bool first = true;
    for (const TimebaseRow& row : f.timebases) {
      const auto interval = [](const std::optional<double>& ns) {
        return ns ? number_text(*ns * 1e-9) : std::string("null");
      };
      out += std::string(first ? "" : ",") + "\n    {\"index\": " + std::to_string(row.timebase) +
             ", \"both_interval_s\": " + interval(row.both_ns) + ", \"both_max_samples\": " +
             (row.both_ns ? std::to_string(row.both_max) : "null") + ", \"one_interval_s\": " +
             interval(row.one_ns) + ", \"one_max_samples\": " +
             (row.one_ns ? std::to_string(row.one_max) : "null") + "}";
      first = false;
    }
    out += "]";
  }
  out += "\n}\n";
  std::fputs(out.c_str(), stdout);
}

}  // namespace

int run_info(const Request& r, int32_t key) {
  InfoFacts f;
  f.unit.port = r.port;
  f.opened = watched([&] { return velk_open_unit(r.port); }) != 0;
  f.unit.status = velk_get_status();
  f.unit.hw_version = velk_get_hw_version();
  f.unit.product = velk_get_product();
  if (f.opened) {
    f.relays = (velk_has_relays() & 0xffff) != 0;
    f.snapshot = read_block(key);
    f.timebases = timebase_rows();
    close_unit(r.port);
  }
  if (interrupted()) {
    error(std::string(interrupt_name()) + ": nothing written");
    return interrupt_exit_code();
  }
  if (r.format == Format::kJson) print_json(f, r.port, key);
  else print_text(f, r.port, key);
  if (!f.opened && f.unit.status == VELK_STATUS_BUSY) error(busy_text());
  if (std::fflush(stdout) != 0) return kExitFailure;
  return f.opened ? kExitOk : kExitFailure;
}

}  // namespace velkcap
