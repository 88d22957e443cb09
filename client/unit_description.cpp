/*
 * Asks the velk library about the current unit and copies its C structs into the client's own
 * types. No handle is passed, so the answers follow the library's present state, and the unit must
 * be opened before these calls. The timebase list built here is the input for choosing an
 * interval.
 */
#include "unit_description.h"

#include <algorithm>
#include <cstring>

namespace velk::client {

namespace {

Calibration calibration_of(const velk_calibration& c) {
  Calibration out;
  out.defaults = c.defaults != 0;
  out.format = c.format;
  out.maker = c.maker;
  out.model = c.model;
  out.interleave = c.interleave != 0;
  out.channel_count = c.channel_count;
  out.memory_kwords = c.memory_kwords;
  out.relays = c.relays != 0;
  out.skew = c.interleave_skew;
  out.resolution_bits = c.resolution_bits;
  out.min_period_ns = c.min_period_ns;
  // Both sides are indexed by channel, then by range, so the client's arrays must have room for
  // VELK_RANGE_COUNT entries per channel.
  for (std::size_t ch = 0; ch < 2; ++ch) {
    for (std::size_t i = 0; i < VELK_RANGE_COUNT; ++i) {
      out.gains[ch][i] = c.gains[ch][i];
      out.offsets[ch][i] = c.offsets[ch][i];
    }
  }
  return out;
}

}  // namespace

UnitInfo describe_unit(int port) {
  UnitInfo u;
  u.port = port;
  velk_unit_info info{};
  info.size = sizeof info;
  const bool opened = velk_get_unit_info(&info) == 1;
  u.status = velk_get_status();
  // Also of a failed open: its status in words names the version.
  u.hw_version = velk_get_hw_version();
  u.product = velk_get_product();
  // After a failed open the variant stays empty, so known() is false, and the remaining fields
  // keep their defaults, such as a full scale of 2048.
  if (!opened) return u;
  u.status = info.status;
  u.variant = info.variant;
  u.converter_bits = info.converter_bits;
  u.channels = info.channels;
  u.full_scale = info.full_scale;
  u.lowest_count = info.sample_min;
  u.highest_count = info.sample_max;
  u.reads_samples = info.reads_samples != 0;
  u.ranges_mv.assign(info.ranges_mv, info.ranges_mv + info.range_count);
  u.lowest_range = info.lowest_range;
  u.microcontroller_version = info.microcontroller_version;
  u.memory_words = info.memory_depth;
  u.port_base = info.port_base;
  u.calibration = calibration_of(info.calibration);
  u.record_known = true;
  return u;
}

std::optional<int> range_index(const UnitInfo& unit, int millivolts) {
  const auto at = std::find(unit.ranges_mv.begin(), unit.ranges_mv.end(), millivolts);
  if (at == unit.ranges_mv.end()) return std::nullopt;
  // Assumes the unit's ranges have consecutive library indices: if lowest_range were 3, the third
  // entry would give 5.
  return unit.lowest_range + static_cast<int>(at - unit.ranges_mv.begin());
}

std::vector<Timebase> accepted_timebases(int channels) {
  velk_timebase list[VELK_TIMEBASES_MAX];
  // Capping the count keeps the loop inside the array even if the library reports more entries;
  // zero or a negative count gives an empty list.
  const int32_t n = std::min<int32_t>(velk_list_timebases(channels, list, VELK_TIMEBASES_MAX), VELK_TIMEBASES_MAX);
  std::vector<Timebase> out;
  for (int32_t i = 0; i < n; ++i) {
    out.push_back({list[i].timebase, static_cast<double>(list[i].interval_ns), list[i].max_samples});
  }
  return out;
}

}  // namespace velk::client
