// The format of the logic array's eight configuration images: their names,
// sizes, group counts and the settings and patches of each group. The
// daemon checks every image it loads against this table; the image
// generator (tools/lcagen) writes placeholders to it, and the simulated
// unit reads their streams with it.
//
// An image is a table of 16-bit words, little-endian as bytes: word 0 holds
// N, the number of patch groups; words 1..N the offsets of the groups'
// setting tables; words N+1..N+927 the 1854-byte base stream; then, group by
// group, the group's patch lists (a count, then that many patch words) in
// the order of its settings, followed by its setting table (one list offset
// per setting). The layout has no gaps and every list serves one setting. A
// patch word holds the bit's value in bit 0, its number within the byte in
// bits 1-3 and the stream byte in bits 4-15.
#pragma once

#include <cstdint>

namespace velk::lca_format {

inline constexpr unsigned kStreamBytes = 1854;
inline constexpr unsigned kStreamWords = kStreamBytes / 2;
inline constexpr unsigned kGroupsMax = 5;

// Every base stream opens with the logic array's preamble and length count.
inline constexpr uint8_t kHeader[6] = {0xFF, 0x20, 0x03, 0x9E, 0x4F, 0x07};

// The first word after the base: N + 1 + kStreamWords.
inline constexpr unsigned first_list_word(unsigned groups) { return groups + 1 + kStreamWords; }

enum ImageIndex : unsigned { kNomux, kWithmux, kFast, kSlow, kPelk, kPelkhs, kQuad, kTarn, kImageCount };

// A set of images, one bit per ImageIndex.
using ImageMask = uint8_t;
inline constexpr ImageMask image_bit(ImageIndex i) { return static_cast<ImageMask>(1u << i); }

struct Format {
  const char* name;  // the name of the table, and of its file
  uint16_t bytes;
  uint8_t groups;
  uint8_t settings[kGroupsMax];
  uint16_t patches[kGroupsMax];
};

inline constexpr Format kFormats[kImageCount] = {
    {"NOMUX", 3820, 4, {19, 3, 33, 2}, {651, 9, 193, 11}},
    {"WITHMUX", 3956, 4, {20, 3, 33, 2}, {726, 9, 193, 2}},
    {"FAST", 4422, 4, {8, 3, 65, 3}, {74, 13, 1015, 19}},
    {"SLOW", 4878, 4, {17, 3, 65, 3}, {292, 19, 1007, 13}},
    {"PELK", 5010, 5, {19, 6, 5, 65, 2}, {653, 56, 40, 627, 2}},
    {"PELKHS", 5446, 5, {20, 6, 4, 65, 2}, {873, 70, 38, 613, 2}},
    {"QUAD", 5262, 4, {22, 6, 65, 2}, {840, 56, 611, 2}},
    {"TARN", 4650, 5, {17, 5, 4, 65, 2}, {637, 64, 36, 467, 2}},
};

// The sizes follow from the counts: the head, the base, one word per
// setting table entry and per list count, and the patches.
constexpr bool sizes_follow_from_counts() {
  for (const Format& f : kFormats) {
    unsigned words = first_list_word(f.groups);
    for (unsigned g = 0; g < f.groups; ++g) words += 2u * f.settings[g] + f.patches[g];
    if (2 * words != f.bytes) return false;
  }
  return true;
}
static_assert(sizes_follow_from_counts());

}  // namespace velk::lca_format
