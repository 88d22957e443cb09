// The configuration images the daemon builds its logic-array streams from.
//
// A real unit's logic array needs its maker's configuration data, which the
// program does not carry: like device firmware it is installed beside the
// daemon, one file per image named by its table name (image_file.h), read
// and checked once at start and then held here, never written. The images
// tools/lcagen generates are placeholders that only the simulated unit
// understands; they carry the placeholder flag, and no placeholder is ever
// sent over a port that reaches hardware.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lca_format.h"
#include "link/driver.h"

namespace velk {

using lca_format::ImageIndex;
using lca_format::ImageMask;

struct ConfigImage {
  std::vector<uint16_t> words;
  // Generated for the simulated unit: no unit's configuration data.
  bool placeholder = false;
  // The file it was read from ("built in" for the placeholders).
  std::string source;
};

class ImageSet {
 public:
  // Null when the image is not in the set (not installed).
  const ConfigImage* find(ImageIndex index) const;
  void put(ImageIndex index, ConfigImage image);

 private:
  std::array<std::optional<ConfigImage>, lca_format::kImageCount> images_;
};

// The eight generated placeholders, marked as such.
const ImageSet& placeholder_images();

// The set the driver builds from: the one it was given (Driver::images),
// else the placeholders.
const ImageSet& driver_images(const Driver& d);

// The image as this driver may send it to the unit: null when it is not
// installed, or when it is a placeholder and the port reaches hardware.
const ConfigImage* usable_image(const Driver& d, ImageIndex index);
// Whether every image of `mask` is usable.
bool images_usable(const Driver& d, ImageMask mask);

}  // namespace velk
