/*
 * Turns the first trace of a capture into a zip archive in sigrok's session layout. All members
 * are built in memory first, then handed to libzip, which writes the file when the archive is
 * closed. The metadata and the sample members number the channels separately, by the same rule,
 * and have to agree.
 */
#include "sigrok_writer.h"

#include <zip.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "quantities.h"

namespace velk::client {

namespace {

// The samples of a channel as sigrok stores analog data: IEEE 754 single
// precision, least significant byte first.
std::string float_bytes(const CaptureResult& r, int ch) {
  // Needs at least one trace; write_sigrok checks that before calling.
  const auto& counts = r.traces.front().counts[static_cast<std::size_t>(ch)];
  std::string out(counts.size() * 4, '\0');
  for (std::size_t i = 0; i < counts.size(); ++i) {
    const float v = static_cast<float>(sample_volts(r.setup, ch, counts[i]));
    uint32_t bits = 0;
    std::memcpy(&bits, &v, 4);
    // Shifting the bits out gives the same byte order on any host: 1.0 is 0x3F800000 and is stored
    // as 00 00 80 3F.
    for (int b = 0; b < 4; ++b) out[i * 4 + static_cast<std::size_t>(b)] = static_cast<char>(bits >> (8 * b));
  }
  return out;
}

std::string describe_text(const CaptureResult& r) {
  std::string out = "velkcap capture\n";
  for (const std::string& line : describe_setup(r)) out += line + "\n";
  return out;
}

}  // namespace

std::string sigrok_metadata(const CaptureResult& r) {
  const CaptureSetup& s = r.setup;
  // sigrok keeps the rate as whole hertz; intervals such as 3 us give a
  // rate a fraction of a hertz off, a few parts in a million.
  const auto rate = static_cast<unsigned long long>(std::llround(1e9 / s.interval_ns));
  std::string out = "[device 1]\ndriver=velkcap\nsamplerate=" + std::to_string(rate) + "\n";
  int taken = 0;
  std::string names;
  for (int ch = 0; ch < 2; ++ch) {
    // A channel without samples gets no number, so a capture of the second channel alone calls it
    // analog1. write_sigrok skips the same way; change both together.
    if (r.traces.empty() || r.traces.front().counts[static_cast<std::size_t>(ch)].empty()) continue;
    ++taken;
    names += "analog" + std::to_string(taken) + "=" + channel_name(ch) + "\n";
  }
  out += "total analog=" + std::to_string(taken) + "\n" + names;
  if (timed_from_trigger(r)) {
    const int64_t at = trigger_index(r);
    out += "velkcap trigger sample=" + std::to_string(at) + "\nvelkcap trigger channel=" +
           channel_name(s.trigger.channel) + "\nvelkcap trigger edge=" +
           (s.trigger.falling ? "falling" : "rising") + "\nvelkcap trigger level=" +
           format_si(s.trigger.level_v, "V") + "\n";
  }
  return out;
}

bool write_sigrok(const std::string& path, const CaptureResult& r, std::string* why) {
  int code = 0;
  zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (!zip) {
    // Without an archive handle, the message has to come from the error code.
    zip_error_t e;
    zip_error_init_with_code(&e, code);
    *why = zip_error_strerror(&e);
    zip_error_fini(&e);
    return false;
  }
  // libzip reads the buffers at zip_close: they live until then.
  std::vector<std::pair<std::string, std::string>> members = {
      {"version", "2"}, {"metadata", sigrok_metadata(r)}, {"velkcap.txt", describe_text(r)}};
  int taken = 0;
  for (int ch = 0; ch < 2 && !r.traces.empty(); ++ch) {
    if (r.traces.front().counts[static_cast<std::size_t>(ch)].empty()) continue;
    ++taken;
    members.emplace_back("analog-1-" + std::to_string(taken) + "-1", float_bytes(r, ch));
  }
  // Sources are made once the list is complete: adding a member later could move the strings and
  // leave libzip with stale pointers.
  for (const auto& [name, data] : members) {
    zip_source_t* source = zip_source_buffer(zip, data.data(), data.size(), 0);
    if (!source || zip_file_add(zip, name.c_str(), source, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8) < 0) {
      // libzip takes over the source when the add succeeds; after a failed add it still belongs to
      // this function.
      if (source) zip_source_free(source);
      *why = zip_strerror(zip);
      zip_discard(zip);
      return false;
    }
  }
  if (zip_close(zip) != 0) {
    *why = zip_strerror(zip);
    // A failed zip_close leaves the archive open, so it has to be discarded to free it.
    zip_discard(zip);
    return false;
  }
  return true;
}

}  // namespace velk::client
