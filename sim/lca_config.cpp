#include "lca_config.h"

#include "lca_layout.h"
#include "models.h"

namespace velk::sim {

namespace {

namespace L = velk::lca_layout;
namespace F = velk::lca_format;

// What each design makes of its settings. The timebase group counts down:
// setting s clocks the trace memory at the minimum period << (K - s).
// Settings above K would clock faster than the converters allow; the
// simulated array clamps them to the minimum period.
struct Design {
  LcaImage image;
  unsigned timebase_k;
  // Direction setting 0 means the falling edge on these designs.
  bool direction_inverted;
  // The channel-mode group, or -1.
  int channel_group;
};

constexpr Design kDesigns[L::kImageCount] = {
    {LcaImage::kNomux, 18, false, -1}, {LcaImage::kWithmux, 19, false, -1},
    {LcaImage::kFast, 7, true, -1},    {LcaImage::kSlow, 21, true, -1},
    {LcaImage::kPelk, 17, true, 2},    {LcaImage::kPelkhs, 19, true, 2},
    {LcaImage::kQuad, 19, true, -1},   {LcaImage::kTarn, 14, false, 2},
};

bool version_uses(unsigned hw_version, LcaImage image) {
  switch (unit_model(hw_version).designs) {
    case Designs::kUnified:
      return image == LcaImage::kFast || image == LcaImage::kSlow;
    case Designs::kPelk:
      return image == LcaImage::kPelk;
    case Designs::kTarn:
      return image == LcaImage::kTarn;
    case Designs::kQuad:
      return image == LcaImage::kQuad;
    case Designs::kPelkHs:
      return image == LcaImage::kPelkhs;
    case Designs::kFirst:
      return image == LcaImage::kNomux || image == LcaImage::kWithmux;
  }
  return false;
}

// A stream of none of the placeholder designs: the installed configuration
// data of a real unit (velklnx --images with the simulated unit). Its bits
// mean nothing to this model, so it takes the stream as the unit would and
// captures with fixed settings: every input the board has (both channels,
// all four on version 10), no interleaving, at its shortest sample period,
// free running (delay count 0, no trigger source). The design is the
// version's first; nothing of the stream is read beyond its header.
std::optional<LcaSettings> opaque_stream(unsigned hw_version) {
  LcaSettings out;
  out.opaque = true;
  switch (unit_model(hw_version).designs) {
    case Designs::kFirst: out.image = LcaImage::kNomux; break;
    case Designs::kUnified: out.image = LcaImage::kFast; break;
    case Designs::kPelk: out.image = LcaImage::kPelk; break;
    case Designs::kPelkHs: out.image = LcaImage::kPelkhs; break;
    case Designs::kTarn: out.image = LcaImage::kTarn; break;
    case Designs::kQuad: out.image = LcaImage::kQuad; break;
  }
  out.timebase = 0;
  out.trigger_setting = kNoTriggerSource;
  out.delay_count = 0;
  out.interleave = false;
  // Any setting but 0 and 1 stores both channels of a two-channel board.
  out.channel_setting = 2;
  return out;
}

bool stream_bit(const std::vector<uint8_t>& s, unsigned byte, unsigned j) {
  return (s[byte] >> (7 - j)) & 1u;
}

}  // namespace

// On NOMUX and WITHMUX, trigger channels 0 and 1 configure the same array
// (both lists are empty): the trigger group then reads setting 0, and the
// simulated unit triggers on channel A.
std::optional<LcaSettings> decode_lca_stream(const std::vector<uint8_t>& stream,
                                             unsigned hw_version) {
  if (stream.size() != kConfigStreamBytes) return std::nullopt;
  for (unsigned k = 0; k < sizeof L::kHeader; ++k)
    if (stream[k] != L::kHeader[k]) return std::nullopt;

  unsigned index = L::kImageCount;
  for (unsigned i = 0; i < L::kImageCount; ++i)
    if (L::kImages[i].design == stream[L::kDesignByte]) index = i;
  if (index == L::kImageCount) return opaque_stream(hw_version);
  const L::Image& im = L::kImages[index];
  const F::Format& format = F::kFormats[index];
  const Design& design = kDesigns[index];
  if (!version_uses(hw_version, design.image)) return std::nullopt;

  LcaSettings out;
  out.image = design.image;
  out.interleave = design.image == LcaImage::kWithmux;
  for (unsigned g = 0; g < format.groups; ++g) {
    const L::Group& gr = im.groups[g];
    unsigned setting = 0;
    if (gr.encoding == L::Encoding::kOneHot) {
      // Direction-and-interleave: exactly one direction bit, and the
      // interleave-off bit on its own.
      const bool d0 = stream_bit(stream, gr.field_byte, 0);
      const bool d1 = stream_bit(stream, gr.field_byte, 1);
      if (d0 == d1) return std::nullopt;
      setting = d1 ? 1 : 0;
      out.interleave = !stream_bit(stream, gr.field_byte, 2);
    } else {
      for (unsigned j = 0; j < gr.width; ++j)
        setting = setting << 1 | (stream_bit(stream, gr.field_byte, j) ? 1u : 0u);
      // A code the design has no setting for leaves the array unconfigured.
      if (setting >= format.settings[g]) return std::nullopt;
    }
    out.groups.push_back(static_cast<int>(setting));

    switch (gr.role) {
      case L::Role::kTimebase:
        out.timebase = setting <= design.timebase_k ? design.timebase_k - setting : 0;
        break;
      case L::Role::kTriggerChannel:
        out.trigger_setting = setting;
        break;
      case L::Role::kDelay:
        out.delay_count = setting;
        break;
      case L::Role::kDirection:
      case L::Role::kDirectionInterleave:
        out.trigger_direction = design.direction_inverted ? 1 - setting : setting;
        break;
      case L::Role::kChannelMode:
        break;
    }
  }
  if (design.channel_group >= 0) out.channel_setting = out.groups[design.channel_group];
  return out;
}

}  // namespace velk::sim
