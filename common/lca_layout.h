// Where each logic-array configuration image keeps the bits that its patch
// groups set. The image generator writes these bits; the simulated logic
// array reads them back from a received stream. The daemon never needs
// this file: it only applies patch lists.
//
// Stream bits are counted in shift order: stream bit i is bit 7 - (i % 8)
// of byte i / 8, so byte 0's most significant bit is bit 0.
#pragma once

#include <cstdint>

namespace velk::lca_layout {

inline constexpr unsigned kStreamBytes = 1854;
inline constexpr unsigned kGroupsMax = 5;

// Every stream opens with the logic array's preamble and length count.
inline constexpr uint8_t kHeader[6] = {0xFF, 0x20, 0x03, 0x9E, 0x4F, 0x07};
// The byte after the header names the design the stream configures. No
// patch touches it.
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

struct Group {
  Role role;
  Encoding encoding;
  uint8_t settings;
  uint16_t patches;
  // The field occupies bits 7, 6, ... (width bits) of this byte.
  uint16_t field_byte;
  uint8_t width;
  // The setting whose code the base holds (binary fields).
  uint8_t base_setting;
  // Settings whose patch lists are empty: they leave the field at the
  // base's code, so the logic array cannot tell them from base_setting.
  uint8_t empty_settings;
};

struct Image {
  const char* name;
  uint8_t design;  // value of kDesignByte
  uint16_t bytes;  // size of the image table
  uint8_t group_count;
  Group groups[kGroupsMax];
  // Bits 7 down to (8 - shared_width) of shared_byte: setting 0 of group 0
  // clears them, and the direction group writes its setting into all of
  // them (its field is the first). Width 0: no such bits.
  uint16_t shared_byte;
  uint8_t shared_width;
};

using R = Role;
using E = Encoding;

enum ImageIndex : unsigned { kNomux, kWithmux, kFast, kSlow, kPelk, kPelkhs, kQuad, kTarn, kImageCount };

inline constexpr Image kImages[kImageCount] = {
    {"NOMUX", 0x3A, 3820, 4,
     {{R::kTimebase, E::kBinary, 19, 651, 412, 5, 0, 0},
      {R::kTriggerChannel, E::kBinary, 3, 9, 977, 2, 0, 0b011},
      {R::kDelay, E::kBinary, 33, 193, 1303, 6, 0, 0},
      {R::kDirection, E::kBinary, 2, 11, 1650, 1, 1, 0}},
     1650, 5},
    {"WITHMUX", 0x5C, 3956, 4,
     {{R::kTimebase, E::kBinary, 20, 726, 418, 5, 0, 0},
      {R::kTriggerChannel, E::kBinary, 3, 9, 981, 2, 0, 0b011},
      {R::kDelay, E::kBinary, 33, 193, 1310, 6, 0, 0},
      {R::kDirection, E::kBinary, 2, 2, 1644, 1, 0, 0}},
     0, 0},
    {"FAST", 0x65, 4422, 4,
     {{R::kTimebase, E::kBinary, 8, 74, 233, 3, 0, 0},
      {R::kTriggerChannel, E::kBinary, 3, 13, 1502, 2, 0, 0},
      {R::kDelay, E::kBinary, 65, 1015, 760, 7, 0, 0},
      {R::kDirectionInterleave, E::kOneHot, 3, 19, 1120, 3, 0, 0}},
     0, 0},
    {"SLOW", 0x93, 4878, 4,
     {{R::kTimebase, E::kBinary, 17, 292, 240, 5, 0, 0},
      {R::kDirectionInterleave, E::kOneHot, 3, 19, 1131, 3, 0, 0},
      {R::kDelay, E::kBinary, 65, 1007, 771, 7, 0, 0},
      {R::kTriggerChannel, E::kBinary, 3, 13, 1490, 2, 0, 0}},
     0, 0},
    {"PELK", 0xA6, 5010, 5,
     {{R::kTimebase, E::kBinary, 19, 653, 301, 5, 0, 0},
      {R::kTriggerChannel, E::kBinary, 6, 56, 655, 3, 0, 0},
      {R::kChannelMode, E::kBinary, 5, 40, 1017, 3, 0, 0},
      {R::kDelay, E::kBinary, 65, 627, 1388, 7, 0, 0},
      {R::kDirection, E::kBinary, 2, 2, 1733, 1, 0, 0}},
     0, 0},
    {"PELKHS", 0xC9, 5446, 5,
     {{R::kTimebase, E::kBinary, 20, 873, 305, 5, 0, 0},
      {R::kTriggerChannel, E::kBinary, 6, 70, 662, 3, 0, 0},
      {R::kChannelMode, E::kBinary, 4, 38, 1024, 2, 0, 0},
      {R::kDelay, E::kBinary, 65, 613, 1395, 7, 0, 0},
      {R::kDirection, E::kBinary, 2, 2, 1740, 1, 0, 0}},
     0, 0},
    {"QUAD", 0xD4, 5262, 4,
     {{R::kTimebase, E::kBinary, 22, 840, 350, 5, 0, 0},
      {R::kTriggerChannel, E::kBinary, 6, 56, 700, 3, 0, 0},
      {R::kDelay, E::kBinary, 65, 611, 1200, 7, 0, 0},
      {R::kDirection, E::kBinary, 2, 2, 1600, 1, 0, 0}},
     0, 0},
    {"TARN", 0xE7, 4650, 5,
     {{R::kTimebase, E::kBinary, 17, 637, 189, 5, 0, 0},
      {R::kTriggerChannel, E::kBinary, 5, 64, 566, 3, 0, 0},
      {R::kChannelMode, E::kBinary, 4, 36, 943, 2, 0, 0},
      {R::kDelay, E::kBinary, 65, 467, 1320, 7, 0, 0},
      {R::kDirection, E::kBinary, 2, 2, 1697, 1, 0, 0}},
     0, 0},
};

}  // namespace velk::lca_layout
