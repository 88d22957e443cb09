// Where each placeholder configuration image keeps the bits that its patch
// groups set. The image generator writes these bits; the simulated logic
// array reads them back from a received stream. The daemon never needs
// this file: it only applies patch lists. A unit's real configuration data
// has a layout of its own, which nothing here knows; the images' format
// (sizes and counts) is in lca_format.h.
//
// Stream bits are counted in shift order: stream bit i is bit 7 - (i % 8)
// of byte i / 8, so byte 0's most significant bit is bit 0.
#pragma once

#include <cstdint>

#include "lca_format.h"

namespace velk::lca_layout {

using lca_format::kGroupsMax;
using lca_format::kHeader;
using lca_format::kStreamBytes;

// The byte after the header names the placeholder design the stream
// configures. No patch touches it.
inline constexpr unsigned kDesignByte = 6;

enum class Role : uint8_t {
  kTimebase,
  kTriggerChannel,
  kDelay,
  kDirection,
  // Settings 0 and 1 are the trigger direction, setting 2 turns the
  // converters' interleaving off.
  kDirectionInterleave,
  kChannelMode,
};

enum class Encoding : uint8_t {
  // The setting index in `width` bits, most significant first.
  kBinary,
  // One bit per setting, set when that setting's list was applied; all
  // clear in the base. The settings touch disjoint bits.
  kOneHot,
};

// A group's settings and patches are counted in lca_format.h.
struct Group {
  Role role;
  Encoding encoding;
  // The field occupies bits 7, 6, ... (width bits) of this byte.
  uint16_t field_byte;
  uint8_t width;
  // The setting whose code the base holds (binary fields).
  uint8_t base_setting;
  // Settings whose patch lists are empty: they leave the field at the
  // base's code, so the logic array cannot tell them from base_setting.
  uint8_t empty_settings;
};

// In the order of lca_format's ImageIndex.
struct Image {
  uint8_t design;  // value of kDesignByte
  Group groups[kGroupsMax];
  // Bits 7 down to (8 - shared_width) of shared_byte: setting 0 of group 0
  // clears them, and the direction group writes its setting into all of
  // them (its field is the first). Width 0: no such bits.
  uint16_t shared_byte;
  uint8_t shared_width;
};

using R = Role;
using E = Encoding;

using lca_format::ImageIndex;
using lca_format::kImageCount;

inline constexpr Image kImages[kImageCount] = {
    {0x3A,  // NOMUX
     {{R::kTimebase, E::kBinary, 412, 5, 0, 0},
      {R::kTriggerChannel, E::kBinary, 977, 2, 0, 0b011},
      {R::kDelay, E::kBinary, 1303, 6, 0, 0},
      {R::kDirection, E::kBinary, 1650, 1, 1, 0}},
     1650, 5},
    {0x5C,  // WITHMUX
     {{R::kTimebase, E::kBinary, 418, 5, 0, 0},
      {R::kTriggerChannel, E::kBinary, 981, 2, 0, 0b011},
      {R::kDelay, E::kBinary, 1310, 6, 0, 0},
      {R::kDirection, E::kBinary, 1644, 1, 0, 0}},
     0, 0},
    {0x65,  // FAST
     {{R::kTimebase, E::kBinary, 233, 3, 0, 0},
      {R::kTriggerChannel, E::kBinary, 1502, 2, 0, 0},
      {R::kDelay, E::kBinary, 760, 7, 0, 0},
      {R::kDirectionInterleave, E::kOneHot, 1120, 3, 0, 0}},
     0, 0},
    {0x93,  // SLOW
     {{R::kTimebase, E::kBinary, 240, 5, 0, 0},
      {R::kDirectionInterleave, E::kOneHot, 1131, 3, 0, 0},
      {R::kDelay, E::kBinary, 771, 7, 0, 0},
      {R::kTriggerChannel, E::kBinary, 1490, 2, 0, 0}},
     0, 0},
    {0xA6,  // PELK
     {{R::kTimebase, E::kBinary, 301, 5, 0, 0},
      {R::kTriggerChannel, E::kBinary, 655, 3, 0, 0},
      {R::kChannelMode, E::kBinary, 1017, 3, 0, 0},
      {R::kDelay, E::kBinary, 1388, 7, 0, 0},
      {R::kDirection, E::kBinary, 1733, 1, 0, 0}},
     0, 0},
    {0xC9,  // PELKHS
     {{R::kTimebase, E::kBinary, 305, 5, 0, 0},
      {R::kTriggerChannel, E::kBinary, 662, 3, 0, 0},
      {R::kChannelMode, E::kBinary, 1024, 2, 0, 0},
      {R::kDelay, E::kBinary, 1395, 7, 0, 0},
      {R::kDirection, E::kBinary, 1740, 1, 0, 0}},
     0, 0},
    {0xD4,  // QUAD
     {{R::kTimebase, E::kBinary, 350, 5, 0, 0},
      {R::kTriggerChannel, E::kBinary, 700, 3, 0, 0},
      {R::kDelay, E::kBinary, 1200, 7, 0, 0},
      {R::kDirection, E::kBinary, 1600, 1, 0, 0}},
     0, 0},
    {0xE7,  // TARN
     {{R::kTimebase, E::kBinary, 189, 5, 0, 0},
      {R::kTriggerChannel, E::kBinary, 566, 3, 0, 0},
      {R::kChannelMode, E::kBinary, 943, 2, 0, 0},
      {R::kDelay, E::kBinary, 1320, 7, 0, 0},
      {R::kDirection, E::kBinary, 1697, 1, 0, 0}},
     0, 0},
};

}  // namespace velk::lca_layout
