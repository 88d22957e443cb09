#include "image_check.h"

#include <cstdio>
#include <set>

namespace velk {

namespace {

namespace F = lca_format;

std::string number(std::size_t n) { return std::to_string(n); }

std::string hex_bytes(const uint8_t* bytes, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    char b[4];
    std::snprintf(b, sizeof b, "%s%02X", i == 0 ? "" : " ", bytes[i]);
    out += b;
  }
  return out;
}

}  // namespace

std::optional<ImageFault> check_image(F::ImageIndex index, std::span<const uint16_t> w,
                                      std::size_t bytes, ImageSummary* summary) {
  namespace rule = image_rule;
  const F::Format& f = F::kFormats[index];
  ImageSummary local;
  ImageSummary& sum = summary != nullptr ? *summary : local;
  sum = ImageSummary{};
  sum.bytes = bytes;
  const std::string name = f.name;

  if (bytes != f.bytes || w.size() * 2 != f.bytes) {
    return ImageFault{rule::kSize, std::min<std::size_t>(w.size(), f.bytes / 2u),
                      number(bytes) + " bytes, " + name + " has " + number(f.bytes)};
  }
  const std::size_t words = w.size();
  const unsigned n = w[0];
  sum.groups = n;
  if (n != f.groups) {
    return ImageFault{rule::kGroupCount, 0, number(n) + " groups, " + name + " has " + number(f.groups)};
  }
  const std::size_t first_list = F::first_list_word(n);

  // Each group's setting table lies behind the base, inside the image, and
  // after the one of the group before.
  for (unsigned g = 0; g < n; ++g) {
    const std::size_t table = w[1 + g];
    const std::size_t lowest = g == 0 ? first_list : std::size_t{w[g]} + 1;
    if (table < lowest || table >= words) {
      return ImageFault{rule::kGroupTable, 1 + g,
                        "group " + number(g) + "'s setting table at word " + number(table) +
                            ", outside words " + number(lowest) + " to " + number(words - 1)};
    }
  }

  // Byte k of the stream is the low byte of word N + 1 + k / 2 for even k.
  uint8_t base[sizeof F::kHeader];
  for (std::size_t k = 0; k < sizeof base; ++k) base[k] = static_cast<uint8_t>(w[n + 1 + k / 2] >> (8 * (k % 2)));
  for (std::size_t k = 0; k < sizeof F::kHeader; ++k) {
    if (base[k] != F::kHeader[k]) {
      return ImageFault{rule::kHeader, n + 1 + k / 2,
                        "the base stream begins " + hex_bytes(base, sizeof F::kHeader) + ", not " +
                            hex_bytes(F::kHeader, sizeof F::kHeader)};
    }
  }

  std::set<std::size_t> lists_taken;
  std::size_t cursor = first_list;
  for (unsigned g = 0; g < n; ++g) {
    const std::size_t table = w[1 + g];
    // The table ends where the next group's first patch list begins (the
    // list its setting 0 takes), the last one with the image.
    const std::size_t end = g + 1 < n ? std::size_t{w[w[2 + g]]} : words;
    const std::size_t settings = end > table && end <= words ? end - table : 0;
    sum.settings.push_back(static_cast<unsigned>(settings));
    if (settings != f.settings[g]) {
      const std::string found =
          settings != 0 ? number(settings) + " settings"
                        : "a setting table (word " + number(table) + ") that ends at word " + number(end);
      return ImageFault{rule::kSettings, table,
                        "group " + number(g) + " has " + found + ", " + name + " has " + number(f.settings[g])};
    }

    const std::size_t group_start = cursor;
    std::size_t patches = 0;
    for (std::size_t s = 0; s < settings; ++s) {
      const std::size_t entry = table + s;
      const std::size_t list = w[entry];
      const std::string who = "setting " + number(s) + " of group " + number(g);
      if (!lists_taken.insert(list).second) {
        return ImageFault{rule::kListUsedTwice, entry,
                          who + " takes the patch list at word " + number(list) + ", as another setting does"};
      }
      if (list != cursor) {
        return ImageFault{rule::kLayout, entry,
                          who + " takes a patch list at word " + number(list) + ", where word " +
                              number(cursor) + " follows the one before"};
      }
      if (list >= table) {
        return ImageFault{rule::kLayout, entry,
                          who + " finds no patch list before the group's setting table at word " + number(table)};
      }
      const std::size_t count = w[list];
      if (count > table - list - 1) {
        return ImageFault{rule::kLayout, list,
                          "the patch list of " + who + " holds " + number(count) +
                              " patches and runs into the group's setting table at word " + number(table)};
      }
      for (std::size_t i = 1; i <= count; ++i) {
        const unsigned byte = w[list + i] >> 4;
        if (byte >= F::kStreamBytes) {
          return ImageFault{rule::kPatchByte, list + i,
                            "a patch of " + who + " sets stream byte " + number(byte) + ", the stream has " +
                                number(F::kStreamBytes)};
        }
      }
      patches += count;
      cursor = list + 1 + count;
    }
    if (cursor != table) {
      return ImageFault{rule::kLayout, cursor,
                        "words " + number(cursor) + " to " + number(table - 1) + " before group " + number(g) +
                            "'s setting table belong to no patch list"};
    }
    sum.patches.push_back(static_cast<unsigned>(patches));
    if (patches != f.patches[g]) {
      return ImageFault{rule::kPatches, group_start,
                        "group " + number(g) + " has " + number(patches) + " patches, " + name + " has " +
                            number(f.patches[g])};
    }
    cursor = table + settings;
  }
  return std::nullopt;
}

}  // namespace velk
