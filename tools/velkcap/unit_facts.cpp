#include "unit_facts.h"

#include <cstdio>

#include "units.h"
#include "velkapi.h"
#include "velk_block.h"

namespace velkcap {

std::optional<VersionFacts> version_facts(int hw_version) {
  static constexpr VersionFacts kTable[] = {
      {"old", 8, 2},     {"old", 8, 2},  {"relay", 8, 2}, {"brisk", 8, 2},   {"unified", 8, 2},
      {"pelk", 12, 2},   {"tarn", 16, 2}, {"quad", 12, 4}, {"pelk_hs", 12, 2}, {"unified", 8, 2}};
  if (hw_version < 3 || hw_version > 12) return std::nullopt;
  return kTable[hw_version - 3];
}

std::string status_text(int status) {
  switch (status) {
    case 0: return "opened";
    case 1: return "bad port number (1 to 3)";
    case 2: return "hardware version outside 3 to 12";
    case 3: return "microcontroller version not accepted";
    case 4: return "logic array could not be loaded";
    case 5: return "trace-address loopback failed";
    case 6: return "calibration record failed its check: defaults in use (unit opened)";
    case 7: return "no answer from the microcontroller (nothing on the port?)";
    case 8: return "control block size mismatch between library and daemon";
    case 11: return "no access to the printer-port registers (permissions)";
    default:
      // The library's own statuses: no daemon, not the daemon's, busy ...
      if (status >= VELK_STATUS_NO_DAEMON && status <= VELK_STATUS_DAEMON_RESTARTED) {
        return velk_status_text(status);
      }
      return "unknown status " + std::to_string(status);
  }
}

Calibration decode_record(const RecordBytes& r) {
  namespace nvr = velk::nvr;
  Calibration c;
  c.format = static_cast<int8_t>(r[nvr::kFormat]);
  c.maker = std::string(reinterpret_cast<const char*>(&r[nvr::kMakerMark]), 2);
  for (std::size_t i = 0; i < 5; ++i) {
    const char ch = static_cast<char>(r[nvr::kModel + i]);
    if (ch == '?') break;
    c.model += (ch >= 0x20 && ch < 0x7f) ? ch : '.';
  }
  for (char& ch : c.maker) {
    if (ch < 0x20 || ch >= 0x7f) ch = '.';
  }
  c.interleave = r[nvr::kInterleave] != 0;
  c.channel_count = r[nvr::kChannelCount];
  c.memory_kwords = velk::get_u16(&r[nvr::kMemorySize]);
  c.relays = r[nvr::kRelay] != 0;
  c.skew = static_cast<int8_t>(r[nvr::kSkew]);
  c.resolution_bits = r[nvr::kResolution];
  c.min_period_ns = static_cast<int16_t>(velk::get_u16(&r[nvr::kMinPeriod]));
  for (unsigned ch = 0; ch < 2; ++ch) {
    for (unsigned i = 0; i < 11; ++i) {
      c.offsets[ch][i] = static_cast<int16_t>(velk::get_u16(&r[nvr::offset_at(ch, i)]));
      c.gains[ch][i] = velk::get_u16(&r[nvr::gain_at(ch, i)]);
    }
  }
  return c;
}

std::string describe_calibration(const Calibration& c, int hw_version) {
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
  for (int i = lowest_range_index(hw_version); i < 11; ++i) {
    std::snprintf(line, sizeof line, "  %-8s  %7.4f  %9d  %8.4f  %9d\n",
                  format_range(kRangeMillivolts[static_cast<std::size_t>(i)]).c_str(),
                  c.gains[0][static_cast<std::size_t>(i)] / 16384.0,
                  c.offsets[0][static_cast<std::size_t>(i)],
                  c.gains[1][static_cast<std::size_t>(i)] / 16384.0,
                  c.offsets[1][static_cast<std::size_t>(i)]);
    out += line;
  }
  return out;
}

}  // namespace velkcap
