#include "hw_table.h"

namespace velk {

namespace {

// Each open pattern must come back unchanged through its version's address
// form: 13 bits on versions 3 to 5, bit 0 cleared on the 12- and 16-bit
// units when they store two words per sample, bits 0 and 1 set on the
// four-channel unit, and 15 bits everywhere else.
constexpr bool survives_address_form(unsigned version, uint16_t pattern) {
  if (version <= 5) return pattern < (1u << 13);
  if (version == 10) return (pattern & 3u) == 3u && pattern < (1u << 15);
  if (version == 8 || version == 9 || version == 11) return (pattern & 1u) == 0;
  return pattern < (1u << 15);
}

constexpr bool patterns_survive() {
  for (unsigned v = kLowestHwVersion; v <= kHighestHwVersion; ++v) {
    if (!survives_address_form(v, kHwVersions[v].open_pattern)) return false;
    if (!survives_address_form(v, kHwVersions[v].test_pattern)) return false;
  }
  return true;
}

constexpr bool products_match_families() {
  for (const auto& row : kHwVersions) {
    const uint8_t expected = row.family == Family::kEightBit    ? kProductBase
                             : row.family == Family::kTwelveBit ? kProductTwelveBit
                             : row.family == Family::kSixteenBit ? kProductSixteenBit
                                                                 : kProductFourChannel;
    if (row.product != expected) return false;
  }
  return true;
}

static_assert(patterns_survive());
static_assert(products_match_families());
static_assert(kProductBase != kProductTwelveBit && kProductBase != kProductSixteenBit &&
              kProductBase != kProductFourChannel && kProductTwelveBit != kProductSixteenBit &&
              kProductTwelveBit != kProductFourChannel && kProductSixteenBit != kProductFourChannel);

}  // namespace

}  // namespace velk
