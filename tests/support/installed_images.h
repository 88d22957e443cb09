// Configuration images as a real installation holds them, for tests: the
// generated placeholders' words, installed as if they were a unit's own
// data (not flagged as placeholders), in memory or as files.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "images/image_set.h"
#include "lca_format.h"

namespace velk::test {

// The eight generated images, not marked as placeholders: a daemon on a
// real port may send them (to the simulated unit behind a fake device).
inline ImageSet installed_placeholder_copies() {
  ImageSet set;
  for (unsigned i = 0; i < lca_format::kImageCount; ++i) {
    const auto index = static_cast<lca_format::ImageIndex>(i);
    ConfigImage image = *placeholder_images().find(index);
    image.placeholder = false;
    image.source = "test";
    set.put(index, image);
  }
  return set;
}

// The image's words as its binary file holds them: little-endian.
inline std::string binary_image(const std::vector<uint16_t>& words) {
  std::string bytes;
  for (uint16_t w : words) {
    bytes += static_cast<char>(w & 0xFF);
    bytes += static_cast<char>(w >> 8);
  }
  return bytes;
}

inline bool write_file(const std::string& path, const std::string& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && written;
}

// Writes the generated image `index` into `directory` under its table name.
inline bool install_generated_image(const std::string& directory, lca_format::ImageIndex index) {
  return write_file(directory + "/" + lca_format::kFormats[index].name,
                    binary_image(placeholder_images().find(index)->words));
}

}  // namespace velk::test
