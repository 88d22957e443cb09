// Every structural rule of the image format (lca_format.h), checked on an
// image before the daemon holds it: an image that keeps them all can be
// built from with every setting of every group, reading nothing outside its
// own words, and addresses only stream bytes.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "lca_format.h"

namespace velk {

// The rules, in the order they are checked, by the names a refusal gives.
namespace image_rule {
inline constexpr const char* kSize = "size";
inline constexpr const char* kGroupCount = "group count";
inline constexpr const char* kGroupTable = "group table";
inline constexpr const char* kHeader = "stream header";
inline constexpr const char* kSettings = "settings per group";
inline constexpr const char* kListUsedTwice = "patch list used twice";
inline constexpr const char* kLayout = "gap-free layout";
inline constexpr const char* kPatchByte = "patch byte";
inline constexpr const char* kPatches = "patches per group";
}  // namespace image_rule

struct ImageFault {
  const char* rule;  // one of image_rule
  std::size_t word;  // the word offset where the image breaks it
  std::string detail;
};

// What an image holds, as far as its words could be read before a fault.
struct ImageSummary {
  std::size_t bytes = 0;
  unsigned groups = 0;  // 0: not read
  std::vector<unsigned> settings;  // per group walked
  std::vector<unsigned> patches;
};

// Checks `words` as the image `index`. `bytes` is the size its file gave
// (twice the number of words, or one more for a binary file of odd size).
// Nothing when every rule holds; else the first rule broken.
std::optional<ImageFault> check_image(lca_format::ImageIndex index, std::span<const uint16_t> words,
                                      std::size_t bytes, ImageSummary* summary = nullptr);

}  // namespace velk
