/*
 * Puts what is known of a unit into values and text: the facts of its hardware version, the
 * meaning of a status and the contents of its calibration record. decode_record turns the raw
 * bytes into a Calibration, and describe_calibration prints that as a table. Nothing here sends a
 * command to the unit.
 */
#include "unit_facts.h"

#include <cstdio>

#include "unit_table.h"
#include "units.h"
#include "velkapi.h"
#include "velk_block.h"

namespace velkcap {

std::optional<VersionFacts> version_facts(int hw_version) {
  // Checked before the cast, which would turn -1 into a huge unsigned version.
  if (hw_version < 0) return std::nullopt;
  const velk::api::UnitRow* f = velk::api::known_row(static_cast<unsigned>(hw_version));
  if (f == nullptr) return std::nullopt;
  return VersionFacts{f->variant, f->converter_bits, f->channels};
}

// Every command says a failed open in the library's own words (open_unit,
// info, scan), which cover the open command's codes and the library's
// statuses from 20 up (no daemon, busy, daemon gone); an unknown code is
// named by its number.
std::string status_text(int status, int hw_version) {
  const std::string text = velk_status_text(status);
  if (status == VELK_STATUS_NO_IMAGES) {
    // A version of 0 or below is left out of the message; the image directory is named either way.
    return text + " (" + (hw_version > 0 ? "hardware version " + std::to_string(hw_version) + "; " : "") +
           "the daemon looks in " + velk_image_dir() + ")";
  }
  return text == "unknown status" ? text + " " + std::to_string(status) : text;
}

Calibration decode_record(const RecordBytes& r) {
  namespace nvr = velk::nvr;
  Calibration c;
  c.format = static_cast<int8_t>(r[nvr::kFormat]);
  // The two bytes carry no terminator, so the length is given. Unprintable ones become dots
  // further down.
  c.maker = std::string(reinterpret_cast<const char*>(&r[nvr::kMakerMark]), 2);
  for (std::size_t i = 0; i < 5; ++i) {
    const char ch = static_cast<char>(r[nvr::kModel + i]);
    // A question mark ends the model early: "AB?CD" gives "AB", and a leading one leaves it empty,
    // which is printed as "none".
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
  // The casts to signed types matter: 0xFFFF reads as -1 here, as it does in the offsets below,
  // while the gains stay unsigned.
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
  // Ranges below the lowest one of this hardware version are decoded but not printed.
  for (int i = lowest_range_index(hw_version); i < 11; ++i) {
    // Gains are fixed-point numbers with 16384 standing for 1: a stored 8192 prints as 0.5000.
    // Offsets are printed as stored.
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
