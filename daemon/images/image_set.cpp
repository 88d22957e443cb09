#include "image_set.h"

#include <iterator>

#include "images.h"

namespace velk {

const ConfigImage* ImageSet::find(ImageIndex index) const {
  if (index >= images_.size() || !images_[index]) return nullptr;
  return &*images_[index];
}

void ImageSet::put(ImageIndex index, ConfigImage image) {
  if (index < images_.size()) images_[index] = std::move(image);
}

const ImageSet& placeholder_images() {
  static const ImageSet set = [] {
    struct Table {
      ImageIndex index;
      const uint16_t* words;
      std::size_t count;
    };
    const Table tables[] = {
        {lca_format::kNomux, NOMUX, std::size(NOMUX)},   {lca_format::kWithmux, WITHMUX, std::size(WITHMUX)},
        {lca_format::kFast, FAST, std::size(FAST)},      {lca_format::kSlow, SLOW, std::size(SLOW)},
        {lca_format::kPelk, PELK, std::size(PELK)},      {lca_format::kPelkhs, PELKHS, std::size(PELKHS)},
        {lca_format::kQuad, QUAD, std::size(QUAD)},      {lca_format::kTarn, TARN, std::size(TARN)},
    };
    ImageSet s;
    for (const Table& t : tables)
      s.put(t.index, ConfigImage{{t.words, t.words + t.count}, true, "built in"});
    return s;
  }();
  return set;
}

const ImageSet& driver_images(const Driver& d) {
  return d.images != nullptr ? *d.images : placeholder_images();
}

const ConfigImage* usable_image(const Driver& d, ImageIndex index) {
  const ConfigImage* image = driver_images(d).find(index);
  if (image == nullptr) return nullptr;
  if (image->placeholder && d.port.reaches_hardware()) return nullptr;
  return image;
}

bool images_usable(const Driver& d, ImageMask mask) {
  for (unsigned i = 0; i < lca_format::kImageCount; ++i) {
    const auto index = static_cast<ImageIndex>(i);
    if ((mask & lca_format::image_bit(index)) != 0 && usable_image(d, index) == nullptr) return false;
  }
  return true;
}

}  // namespace velk
