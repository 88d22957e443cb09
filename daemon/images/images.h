// The logic array's configuration images, carried as constant data.
//
// An image is a table of 16-bit words (little-endian as bytes): word 0 is
// the number N of patch groups, words 1..N the offsets of the groups'
// setting tables, words N+1..N+927 the 1854-byte base stream, and then,
// group by group, the group's patch lists (a count, then that many patch
// words) followed by its setting table (one list offset per setting). A
// patch word holds the value in bit 0, the bit number within the byte in
// bits 1-3 and the stream byte in bits 4-15.
//
// The tables are produced at build time by tools/lcagen.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velk {

inline constexpr std::size_t kNomuxWords = 3820 / 2;
inline constexpr std::size_t kWithmuxWords = 3956 / 2;
inline constexpr std::size_t kFastWords = 4422 / 2;
inline constexpr std::size_t kSlowWords = 4878 / 2;
inline constexpr std::size_t kPelkWords = 5010 / 2;
inline constexpr std::size_t kPelkhsWords = 5446 / 2;
inline constexpr std::size_t kQuadWords = 5262 / 2;
inline constexpr std::size_t kTarnWords = 4650 / 2;

extern const uint16_t NOMUX[kNomuxWords];
extern const uint16_t WITHMUX[kWithmuxWords];
extern const uint16_t FAST[kFastWords];
extern const uint16_t SLOW[kSlowWords];
extern const uint16_t PELK[kPelkWords];
extern const uint16_t PELKHS[kPelkhsWords];
extern const uint16_t QUAD[kQuadWords];
extern const uint16_t TARN[kTarnWords];

// The number of words of one of the eight images, 0 for any other pointer.
// Applying patches is bounded by it.
std::size_t lca_image_words(const uint16_t* image);

}  // namespace velk
