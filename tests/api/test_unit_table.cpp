// The library's rows, the daemon's rows and the simulated unit's models are
// three tables written apart, each for its own side. Where they state the
// same fact about a version they must agree.

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "commands/correction.h"
#include "link/hw_version.h"
#include "sim/models.h"
#include "unit_table.h"

namespace {

using velk::Family;
using velk::api::WordsRule;

TEST(UnitTable, AgreesWithTheDaemonAndTheSimulatedUnit) {
  EXPECT_EQ(velk::api::kLowestHwVersion, velk::kLowestHwVersion);
  EXPECT_EQ(velk::api::kHighestHwVersion, velk::kHighestHwVersion);
  for (unsigned v = velk::kLowestHwVersion; v <= velk::kHighestHwVersion; ++v) {
    SCOPED_TRACE("version " + std::to_string(v));
    const velk::api::UnitRow* row = velk::api::known_row(v);
    ASSERT_NE(row, nullptr);
    const velk::HwVersion& daemon = velk::hw_info(v);
    const velk::sim::UnitModel& unit = velk::sim::unit_model(v);

    // How the daemon reads the samples back.
    const unsigned bits = daemon.family == Family::kEightBit     ? 8
                          : daemon.family == Family::kSixteenBit ? 16
                                                                 : 12;
    EXPECT_EQ(row->converter_bits, bits);
    const bool wide = daemon.family == Family::kSixteenBit;
    EXPECT_EQ(row->full_scale, wide ? velk::kClampWide : velk::kClampHigh);
    EXPECT_EQ(row->lowest_sample, wide ? -velk::kClampWide : velk::kClampLow);
    EXPECT_EQ(row->reads_samples, daemon.family != Family::kFourChannel);
    const WordsRule words = daemon.family == Family::kEightBit    ? WordsRule::kOneWord
                            : daemon.family == Family::kFourChannel ? WordsRule::kFourWords
                                                                    : WordsRule::kWordPerChannel;
    EXPECT_EQ(row->words, words);
    const bool quad = daemon.family == Family::kFourChannel;
    EXPECT_EQ(row->channels, quad ? 4 : 2);
    EXPECT_EQ(row->channel_modes, quad ? 15 : 3);
    EXPECT_EQ(row->highest_trigger_source, quad ? 5 : 2);

    // How the board is built.
    EXPECT_EQ(row->channels, unit.inputs);
    EXPECT_EQ(row->lowest_range, unit.lowest_range);
    EXPECT_EQ(row->converter_bits, unit.resolution);
  }
}

// One product name per product code, and the other way round.
TEST(UnitTable, NamesEachProductCodeOnce) {
  std::set<std::pair<int, std::string>> pairs;
  std::set<int> codes;
  std::set<std::string> names;
  for (unsigned v = velk::kLowestHwVersion; v <= velk::kHighestHwVersion; ++v) {
    const std::string name = velk::api::known_row(v)->product_name;
    const int code = velk::hw_info(v).product;
    pairs.emplace(code, name);
    codes.insert(code);
    names.insert(name);
  }
  EXPECT_EQ(pairs.size(), codes.size());
  EXPECT_EQ(pairs.size(), names.size());
}

}  // namespace
