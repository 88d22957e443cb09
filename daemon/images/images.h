// The placeholders for the logic array's eight configuration images, in
// the images' format (lca_format.h), generated at build time by
// tools/lcagen. Only the simulated unit understands their bits; the daemon
// holds them in its image set marked as placeholders (image_set.h) and uses
// them for the simulated unit and replays, never for a unit on a real port.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lca_format.h"

namespace velk {

inline constexpr std::size_t placeholder_words(lca_format::ImageIndex i) {
  return lca_format::kFormats[i].bytes / 2;
}

extern const uint16_t NOMUX[placeholder_words(lca_format::kNomux)];
extern const uint16_t WITHMUX[placeholder_words(lca_format::kWithmux)];
extern const uint16_t FAST[placeholder_words(lca_format::kFast)];
extern const uint16_t SLOW[placeholder_words(lca_format::kSlow)];
extern const uint16_t PELK[placeholder_words(lca_format::kPelk)];
extern const uint16_t PELKHS[placeholder_words(lca_format::kPelkhs)];
extern const uint16_t QUAD[placeholder_words(lca_format::kQuad)];
extern const uint16_t TARN[placeholder_words(lca_format::kTarn)];

}  // namespace velk
