/*
 * Formats a decoded calibration record as indented text lines, ending with a table that pairs the
 * unit's ranges with their gains and offsets.
 */
#include "calibration_record.h"

#include <cstdio>

#include "quantities.h"
#include "velkapi.h"

namespace velk::client {

std::string describe_calibration(const Calibration& c, const std::vector<int>& ranges_mv, int lowest_range) {
  std::string out;
  // One buffer serves all formatted lines; snprintf() cuts a line at 159 characters instead of
  // overrunning it.
  char line[160];
  std::snprintf(line, sizeof line, "  format %d, maker \"%s\", model %s, %d-bit, %d channels\n",
                c.format, c.maker.c_str(), c.model.empty() ? "none" : c.model.c_str(), c.resolution_bits,
                c.channel_count);
  out += line;
  std::snprintf(line, sizeof line, "  memory %d K words (%d words)\n", c.memory_kwords,
                c.memory_kwords * 1024);
  out += line;
  std::snprintf(line, sizeof line,
                "  interleave %s, relays %s, interleave skew %d, minimum sample period %d ns\n",
                c.interleave ? "yes" : "no", c.relays ? "yes" : "no", c.skew, c.min_period_ns);
  out += line;
  out += "  range       gain A   offset A    gain B   offset B\n";
  for (std::size_t k = 0; k < ranges_mv.size(); ++k) {
    const int mv = ranges_mv[k];
    // Rows follow the unit's ranges, but the record is indexed from its own first range: with
    // lowest_range 2, the first row reads entry 2.
    const std::size_t i = static_cast<std::size_t>(lowest_range) + k;
    // The record holds 11 entries per channel, so ranges beyond them get no row.
    if (i >= c.gains[0].size()) break;
    std::snprintf(line, sizeof line, "  %-8s  %7.4f  %9d  %8.4f  %9d\n", format_range(mv).c_str(),
                  c.gains[0][i] / double{VELK_GAIN_ONE}, c.offsets[0][i], c.gains[1][i] / double{VELK_GAIN_ONE},
                  c.offsets[1][i]);
    out += line;
  }
  return out;
}

}  // namespace velk::client
