// The eight configuration images, parsed from their bytes with nothing but
// the table format: sizes, group layout, counts, the header, the layout
// without gaps, and the properties the builders rely on. Then every setting
// of every group, applied alone, must be told apart by the simulated logic
// array.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/lca_config.h"
#include "images/images.h"

namespace {

using velk::sim::decode_lca_stream;
using velk::sim::LcaImage;

constexpr unsigned kStreamBytes = 1854;

struct Expected {
  const char* name;
  const uint16_t* table;
  std::size_t words;
  unsigned hw_version;  // a version that uses the image
  LcaImage image;
  unsigned bytes;
  // One entry per group in both vectors. They account for the size: NOMUX has 5 words of count and
  // offsets, 927 of base, 864 patches and two words for each of its 57 settings, which makes 1910
  // words or 3820 bytes.
  std::vector<unsigned> settings;
  std::vector<unsigned> patches;
};

// A static inside the function is built at the first call, so the suite's registration and
// parsed() can both use the table without depending on the order of initialisation.
const std::vector<Expected>& expected_images() {
  static const std::vector<Expected> e = {
      {"NOMUX", velk::NOMUX, std::size(velk::NOMUX), 3, LcaImage::kNomux, 3820, {19, 3, 33, 2},
       {651, 9, 193, 11}},
      {"WITHMUX", velk::WITHMUX, std::size(velk::WITHMUX), 4, LcaImage::kWithmux, 3956,
       {20, 3, 33, 2}, {726, 9, 193, 2}},
      {"FAST", velk::FAST, std::size(velk::FAST), 6, LcaImage::kFast, 4422, {8, 3, 65, 3},
       {74, 13, 1015, 19}},
      {"SLOW", velk::SLOW, std::size(velk::SLOW), 12, LcaImage::kSlow, 4878, {17, 3, 65, 3},
       {292, 19, 1007, 13}},
      {"PELK", velk::PELK, std::size(velk::PELK), 8, LcaImage::kPelk, 5010, {19, 6, 5, 65, 2},
       {653, 56, 40, 627, 2}},
      {"PELKHS", velk::PELKHS, std::size(velk::PELKHS), 11, LcaImage::kPelkhs, 5446,
       {20, 6, 4, 65, 2}, {873, 70, 38, 613, 2}},
      {"QUAD", velk::QUAD, std::size(velk::QUAD), 10, LcaImage::kQuad, 5262, {22, 6, 65, 2},
       {840, 56, 611, 2}},
      {"TARN", velk::TARN, std::size(velk::TARN), 9, LcaImage::kTarn, 4650, {17, 5, 4, 65, 2},
       {637, 64, 36, 467, 2}},
  };
  return e;
}

// An image as its bytes describe it.
struct Parsed {
  std::vector<uint8_t> base;
  // [group][setting] -> patch words
  std::vector<std::vector<std::vector<uint16_t>>> lists;
};

// Words are stored low byte first: bytes 0xFF 0x20 read as 0x20FF. An index past the end throws
// from at(), which gtest reports as a failure.
uint16_t word_at(const std::vector<uint8_t>& bytes, std::size_t w) {
  return static_cast<uint16_t>(bytes.at(2 * w) | bytes.at(2 * w + 1) << 8);
}

// Walks the table in its own order and fails on any gap, overlap or list
// shared by two settings.
Parsed parse(const std::vector<uint8_t>& bytes) {
  Parsed p;
  const std::size_t words = bytes.size() / 2;
  const unsigned n = word_at(bytes, 0);
  EXPECT_TRUE(n == 4 || n == 5);
  // The lists start at word n + 928, after the count, n offsets and 927 words of base: 932 for
  // four groups, 933 for five.
  if (n + 928 > words) {
    ADD_FAILURE() << "image shorter than its base";
    return p;
  }
  p.base.assign(bytes.begin() + 2 * n + 2, bytes.begin() + 2 * n + 2 + kStreamBytes);

  std::size_t cursor = n + 928;
  for (unsigned g = 0; g < n; ++g) {
    const std::size_t table = word_at(bytes, g + 1);
    // A table has no length, so it ends at the first list of the next group or at the end of the
    // image. Both bounds are checked before the loop below subtracts them.
    const std::size_t end = g + 1 < n ? word_at(bytes, word_at(bytes, g + 2)) : words;
    EXPECT_LT(table, end) << "group " << g;
    if (table >= end || end > words) return p;
    std::vector<std::vector<uint16_t>> group;
    for (std::size_t s = 0; s < end - table; ++s) {
      const std::size_t list = word_at(bytes, table + s);
      EXPECT_EQ(list, cursor) << "group " << g << " setting " << s << ": list not where the previous ended";
      if (list + 1 > words) return p;
      const unsigned count = word_at(bytes, list);
      std::vector<uint16_t> patches;
      for (unsigned i = 1; i <= count; ++i) patches.push_back(word_at(bytes, list + i));
      // An empty list still takes its count word. In NOMUX group 1 the lists start at 1621, 1622
      // and 1623; the first two are empty and the third has 9 patches, so the cursor reaches 1633,
      // where the table must be.
      cursor = list + 1 + count;
      group.push_back(patches);
    }
    EXPECT_EQ(cursor, table) << "group " << g << ": table not right after its lists";
    cursor = end;
    p.lists.push_back(group);
  }
  EXPECT_EQ(cursor, words);
  return p;
}

// A patch word holds the stream byte in bits 15-4, the bit number in bits 3-1 and the value in bit
// 0. 0x0035 is byte 3, bit 2, value 1, so it ORs 0x04 into that byte. Where two patches hit the
// same bit the later one wins, so the order of lists matters.
void apply(std::vector<uint8_t>& stream, const std::vector<uint16_t>& list) {
  for (uint16_t w : list) {
    const uint8_t mask = static_cast<uint8_t>(1u << ((w >> 1) & 7));
    auto& b = stream.at(w >> 4);
    b = (w & 1) ? static_cast<uint8_t>(b | mask) : static_cast<uint8_t>(b & ~mask);
  }
}

// (byte, bit) pairs a list touches; with `value` >= 0 only those it writes
// to that value.
std::set<unsigned> bits_of(const std::vector<uint16_t>& list, int value = -1) {
  std::set<unsigned> out;
  for (uint16_t w : list)
    if (value < 0 || static_cast<int>(w & 1) == value) out.insert(w >> 1);
  return out;
}

// Copies the words in the host's byte order, while word_at expects the low byte first, so the two
// agree on a little-endian host.
std::vector<uint8_t> bytes_of(const Expected& e) {
  std::vector<uint8_t> bytes(e.words * 2);
  std::memcpy(bytes.data(), e.table, bytes.size());
  return bytes;
}

class LcaImages : public ::testing::TestWithParam<Expected> {};

TEST_P(LcaImages, FormatSizesAndCounts) {
  const Expected& e = GetParam();
  const std::vector<uint8_t> bytes = bytes_of(e);
  ASSERT_EQ(bytes.size(), e.bytes);
  ASSERT_EQ(word_at(bytes, 0), e.settings.size());
  const Parsed p = parse(bytes);
  ASSERT_EQ(p.lists.size(), e.settings.size());

  const uint8_t header[] = {0xFF, 0x20, 0x03, 0x9E, 0x4F, 0x07};
  EXPECT_TRUE(std::equal(std::begin(header), std::end(header), p.base.begin()));
  for (std::size_t g = 0; g < p.lists.size(); ++g) {
    EXPECT_EQ(p.lists[g].size(), e.settings[g]) << "settings of group " << g;
    std::size_t patches = 0;
    for (const auto& list : p.lists[g]) {
      patches += list.size();
      for (uint16_t w : list) EXPECT_LT(w >> 4, kStreamBytes) << "group " << g;
    }
    EXPECT_EQ(patches, e.patches[g]) << "patches of group " << g;
  }
}

// Applied on the base with every other group at setting 0 (the
// direction-and-interleave group at setting 2 and then 0, as the builders
// do without interleaving), each setting must come back from the stream.
TEST_P(LcaImages, EverySettingReadsBack) {
  const Expected& e = GetParam();
  const Parsed p = parse(bytes_of(e));
  ASSERT_EQ(p.lists.size(), e.settings.size());
  const bool nomux_family = e.image == LcaImage::kNomux || e.image == LcaImage::kWithmux;
  // Index of the group that holds direction and interleave together, 3 in FAST and 1 in SLOW. The
  // -1 matches no group, which turns the special cases below off.
  const int dir_interleave =
      e.image == LcaImage::kFast ? 3 : e.image == LcaImage::kSlow ? 1 : -1;

  for (std::size_t g = 0; g < p.lists.size(); ++g) {
    for (std::size_t s = 0; s < p.lists[g].size(); ++s) {
      std::vector<uint8_t> stream = p.base;
      // Groups are applied in ascending order, which decides the result wherever lists overlap: in
      // NOMUX group 3's setting 1 sets five bits that group 0's setting 0 clears, and they stay
      // set because group 3 comes later.
      for (std::size_t h = 0; h < p.lists.size(); ++h) {
        if (h != g) {
          apply(stream, p.lists[h][0]);
        } else if (static_cast<int>(g) == dir_interleave && s == 2) {
          apply(stream, p.lists[g][2]);
          apply(stream, p.lists[g][0]);
        } else {
          apply(stream, p.lists[g][s]);
        }
      }
      const auto d = decode_lca_stream(stream, e.hw_version);
      ASSERT_TRUE(d) << "group " << g << " setting " << s;
      EXPECT_EQ(d->image, e.image);
      ASSERT_EQ(d->groups.size(), p.lists.size());
      int want = static_cast<int>(s);
      // Trigger channels 0 and 1 configure the same first-generation array.
      if (nomux_family && g == 1 && s == 1) want = 0;
      // Setting 0 was applied after setting 2, so the group reads back as 0, and what setting 2
      // did shows only in the interleave flag checked below.
      if (static_cast<int>(g) == dir_interleave && s == 2) want = 0;
      EXPECT_EQ(d->groups[g], want) << "group " << g << " setting " << s;
      if (dir_interleave >= 0) {
        EXPECT_EQ(d->interleave, !(static_cast<int>(g) == dir_interleave && s == 2));
      }
      for (std::size_t h = 0; h < p.lists.size(); ++h) {
        if (h != g) {
          EXPECT_EQ(d->groups[h], 0) << "group " << h << " disturbed by group " << g;
        }
      }
    }
  }
}

std::string image_name(const ::testing::TestParamInfo<Expected>& param) {
  return param.param.name;
}

INSTANTIATE_TEST_SUITE_P(All, LcaImages, ::testing::ValuesIn(expected_images()), image_name);

// Parses an image once and keeps the result. Adding a name can move the vector's elements, so a
// returned reference holds only until the next name not seen before.
const Parsed& parsed(const char* name) {
  static std::vector<std::pair<std::string, Parsed>> cache;
  for (auto& [n, p] : cache)
    if (n == name) return p;
  for (const Expected& e : expected_images())
    if (std::string(e.name) == name) return cache.emplace_back(name, parse(bytes_of(e))).second;
  throw std::runtime_error("no image");
}

// With both lists empty the two settings leave the same stream, which is why EverySettingReadsBack
// expects 0 for setting 1 of this group.
TEST(LcaImageProperties, FirstGenerationTriggerChannelsZeroAndOneAreEmpty) {
  for (const char* name : {"NOMUX", "WITHMUX"}) {
    const Parsed& p = parsed(name);
    ASSERT_EQ(p.lists.size(), 4u);
    EXPECT_TRUE(p.lists[1][0].empty()) << name;
    EXPECT_TRUE(p.lists[1][1].empty()) << name;
    EXPECT_FALSE(p.lists[1][2].empty()) << name;
  }
}

// The overlap makes the order binding: applied after direction 1, timebase 0 would undo five of
// its bits. The sets are sorted, as set_intersection requires.
TEST(LcaImageProperties, NomuxTimebaseZeroClearsFiveBitsThatDirectionOneSets) {
  const Parsed& p = parsed("NOMUX");
  ASSERT_EQ(p.lists.size(), 4u);
  const auto cleared = bits_of(p.lists[0][0], 0);
  const auto set = bits_of(p.lists[3][1], 1);
  std::vector<unsigned> shared;
  std::set_intersection(cleared.begin(), cleared.end(), set.begin(), set.end(),
                        std::back_inserter(shared));
  EXPECT_EQ(shared.size(), 5u);
}

// If the union is as large as the sum of the sizes, no bit was counted twice. This is what lets
// setting 0 follow setting 2 without undoing it.
TEST(LcaImageProperties, DirectionAndInterleaveSettingsTouchDisjointBits) {
  for (auto [name, g] : {std::pair{"FAST", 3}, std::pair{"SLOW", 1}}) {
    const Parsed& p = parsed(name);
    ASSERT_EQ(p.lists.size(), 4u);
    ASSERT_EQ(p.lists[g].size(), 3u);
    std::set<unsigned> all;
    std::size_t total = 0;
    for (const auto& list : p.lists[g]) {
      const auto b = bits_of(list);
      total += b.size();
      all.insert(b.begin(), b.end());
    }
    EXPECT_EQ(all.size(), total) << name;
  }
}

// The simulated array refuses what no image can have produced.
TEST(LcaStreamDecoder, RejectsStreamsItCannotConfigureFrom) {
  const Parsed& pelk = parsed("PELK");
  std::vector<uint8_t> good = pelk.base;
  for (const auto& group : pelk.lists) apply(good, group[0]);
  // The undamaged stream has to be accepted first, or the refusals below would prove nothing about
  // the single change each case makes.
  ASSERT_TRUE(decode_lca_stream(good, 8));

  struct Case {
    const char* legend;
    std::vector<uint8_t> stream;
    unsigned hw;
  };
  std::vector<Case> cases;
  cases.push_back({"one byte short", {good.begin(), good.end() - 1}, 8});
  cases.push_back({"one byte long", good, 8});
  cases.back().stream.push_back(0);
  cases.push_back({"header damaged", good, 8});
  cases.back().stream[3] ^= 0x10;
  cases.push_back({"first bit lost (FF arrives as 7F)", good, 8});
  cases.back().stream[0] = 0x7F;
  cases.push_back({"design of another version", good, 9});
  cases.push_back({"design of another version", good, 3});
  cases.push_back({"empty", {}, 8});
  for (const Case& c : cases) EXPECT_FALSE(decode_lca_stream(c.stream, c.hw)) << c.legend;
}

// A stream of no placeholder design (a real unit's data, from velklnx
// --images) is taken without reading its settings: every input, no
// interleaving, the shortest period, free running, on every version.
TEST(LcaStreamDecoder, TakesAStreamOfAnUnknownDesignWithFixedSettings) {
  const Parsed& pelk = parsed("PELK");
  std::vector<uint8_t> foreign = pelk.base;
  // Picks settings 3, 3, 3, 3 and 1 from groups of 19, 6, 5, 65 and 2, none of them 0, so a
  // decoder that still read the settings would not arrive at the fixed values expected below.
  for (const auto& group : pelk.lists) apply(foreign, group[3 % group.size()]);
  // Byte 6 is the first after the six header bytes, so the header stays valid while the design is
  // no longer recognised.
  foreign[6] = 0xFF;
  for (unsigned hw = 3; hw <= 12; ++hw) {
    const auto d = decode_lca_stream(foreign, hw);
    ASSERT_TRUE(d) << hw;
    EXPECT_TRUE(d->opaque);
    EXPECT_EQ(d->timebase, 0u);
    EXPECT_EQ(d->delay_count, 0u);
    EXPECT_FALSE(d->interleave);
    EXPECT_EQ(d->trigger_setting, velk::sim::kNoTriggerSource);
    EXPECT_NE(d->channel_setting, 0);
    EXPECT_NE(d->channel_setting, 1);
  }
  std::vector<uint8_t> bad_header = foreign;
  bad_header[0] = 0x7F;
  EXPECT_FALSE(decode_lca_stream(bad_header, 8)) << "the header is still checked";
}

}  // namespace
