// The simulated logic array's view of a configuration stream: what the
// received bits say about the settings it will capture with. Decoded from
// the bits alone, never from the control block, so a wrong patch or a
// wrong selector shows up as a wrong capture.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace velk::sim {

inline constexpr std::size_t kConfigStreamBytes = 1854;
inline constexpr std::size_t kConfigStreamBits = kConfigStreamBytes * 8;

enum class LcaImage : uint8_t { kNomux, kWithmux, kFast, kSlow, kPelk, kPelkhs, kQuad, kTarn };

struct LcaSettings {
  LcaImage image{};
  // The setting index found in each patch group, in group order (4 or 5).
  std::vector<int> groups;
  // Interpreted: the memory-word clock runs at the unit's minimum sample
  // period << timebase.
  unsigned timebase = 0;
  // The trigger group's setting index, as the image defines it.
  unsigned trigger_setting = 0;
  // The client's trigger direction (the image's inversion undone):
  // 0 = rising edge of the input voltage, 1 = falling edge.
  unsigned trigger_direction = 0;
  unsigned delay_count = 0;
  // Both converters sample one channel in turn (8-bit units only).
  bool interleave = false;
  // The channel-mode group's setting (12/16-bit two-channel images), else -1.
  int channel_setting = -1;
  // The stream was of no design this unit knows (a real unit's data): the
  // settings are the fixed ones decode_lca_stream describes, not decoded.
  bool opaque = false;
};

// A trigger setting no image uses for a source: it never fires.
inline constexpr unsigned kNoTriggerSource = 7;

// Checks the stream's length and header and decodes it for a unit of the
// given hardware version. Returns nothing when the stream is rejected: a
// wrong length or header, a placeholder design of another version, or a
// field code its design has no setting for. A stream whose design byte is
// none of the placeholders' (a real unit's installed data, sent with
// velklnx --images) is taken without decoding: the unit then captures every
// input, without interleaving, at its shortest sample period and free
// running, whatever the daemon's settings were (`opaque` is set).
std::optional<LcaSettings> decode_lca_stream(const std::vector<uint8_t>& stream,
                                             unsigned hw_version);

}  // namespace velk::sim
