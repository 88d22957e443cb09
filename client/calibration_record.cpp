#include "calibration_record.h"

#include <cstdio>

#include "quantities.h"

namespace velk::client {

namespace {

// Where the record keeps each field (byte offsets; 16-bit fields are
// little-endian). Offsets and gains run over the eleven range indexes of
// channel A, then of channel B.
constexpr std::size_t kMakerMark = 2;
constexpr std::size_t kFormat = 4;
constexpr std::size_t kInterleave = 5;
constexpr std::size_t kChannelCount = 6;
constexpr std::size_t kModel = 7;
constexpr std::size_t kOffsets = 12;
constexpr std::size_t kGains = 56;
constexpr std::size_t kMemorySize = 100;
constexpr std::size_t kRelay = 110;
constexpr std::size_t kSkew = 111;
constexpr std::size_t kResolution = 113;
constexpr std::size_t kMinPeriod = 114;
constexpr std::size_t kPerChannel = 22;

uint16_t u16(const RecordBytes& r, std::size_t at) { return static_cast<uint16_t>(r[at] | (r[at + 1] << 8)); }

}  // namespace

Calibration decode_record(const RecordBytes& r) {
  Calibration c;
  c.format = static_cast<int8_t>(r[kFormat]);
  c.maker = std::string(reinterpret_cast<const char*>(&r[kMakerMark]), 2);
  for (std::size_t i = 0; i < 5; ++i) {
    const char ch = static_cast<char>(r[kModel + i]);
    if (ch == '?') break;
    c.model += (ch >= 0x20 && ch < 0x7f) ? ch : '.';
  }
  for (char& ch : c.maker) {
    if (ch < 0x20 || ch >= 0x7f) ch = '.';
  }
  c.interleave = r[kInterleave] != 0;
  c.channel_count = r[kChannelCount];
  c.memory_kwords = u16(r, kMemorySize);
  c.relays = r[kRelay] != 0;
  c.skew = static_cast<int8_t>(r[kSkew]);
  c.resolution_bits = r[kResolution];
  c.min_period_ns = static_cast<int16_t>(u16(r, kMinPeriod));
  for (unsigned ch = 0; ch < 2; ++ch) {
    for (unsigned i = 0; i < 11; ++i) {
      c.offsets[ch][i] = static_cast<int16_t>(u16(r, kOffsets + kPerChannel * ch + 2 * i));
      c.gains[ch][i] = u16(r, kGains + kPerChannel * ch + 2 * i);
    }
  }
  return c;
}

std::string describe_calibration(const Calibration& c, const UnitInfo& unit) {
  std::string out;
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
  for (const int mv : unit.ranges_mv) {
    const auto i = static_cast<std::size_t>(range_index(unit, mv).value_or(0));
    std::snprintf(line, sizeof line, "  %-8s  %7.4f  %9d  %8.4f  %9d\n", format_range(mv).c_str(),
                  c.gains[0][i] / 16384.0, c.offsets[0][i], c.gains[1][i] / 16384.0, c.offsets[1][i]);
    out += line;
  }
  return out;
}

}  // namespace velk::client
