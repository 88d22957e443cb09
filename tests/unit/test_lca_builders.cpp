// Every builder, end to end: settings in the control block -> make_lca_program
// -> the stream -> what the simulated logic array reads back from it.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "port/clock.h"
#include "port/port.h"
#include "recording.h"
#include "sim/lca_config.h"
#include "velk_block.h"
#include "link/driver.h"
#include "images/builders.h"
#include "images/images.h"

namespace {

using velk::sim::decode_lca_stream;
using velk::sim::LcaImage;
using velk::sim::LcaSettings;

struct Unit {
  std::unique_ptr<velk::Segment> seg = std::make_unique<velk::Segment>();
  velk::RecordingBackend backend;
  velk::Port port{backend};
  velk::VirtualClock clock;
  velk::Driver d{*seg, port, clock};
  velk::ControlBlock& cb = seg->block;

  std::vector<uint8_t> build(uint8_t fill = 0) {
    std::vector<uint8_t> s(velk::kLcaStreamBytes, fill);
    velk::make_lca_program(d, s.data());
    return s;
  }
  // Decoded as a unit of `hw` reads it; fails the test when it cannot.
  LcaSettings decode(unsigned hw) {
    const auto r = decode_lca_stream(build(), hw);
    EXPECT_TRUE(r) << "stream rejected";
    return r.value_or(LcaSettings{});
  }
};

// What each hardware version's unit must end up with, from the selectors
// of its builder.
bool unified(unsigned hw) { return hw == 6 || hw == 7 || hw == 12; }
bool two_channel_wide(unsigned hw) { return hw == 8 || hw == 9 || hw == 11; }
bool first_generation(unsigned hw) { return hw < 6 || hw > 12; }

LcaImage image_for(unsigned hw, uint8_t mux, uint8_t timebase) {
  if (unified(hw)) return timebase <= 4 ? LcaImage::kFast : LcaImage::kSlow;
  switch (hw) {
    case 8: return LcaImage::kPelk;
    case 9: return LcaImage::kTarn;
    case 10: return LcaImage::kQuad;
    case 11: return LcaImage::kPelkhs;
    default: return mux ? LcaImage::kWithmux : LcaImage::kNomux;
  }
}

// The slowest timebase each image holds.
unsigned timebase_max(LcaImage image) {
  switch (image) {
    case LcaImage::kNomux: return 18;
    case LcaImage::kTarn: return 14;
    case LcaImage::kPelk: return 17;
    case LcaImage::kFast:
    case LcaImage::kSlow: return 21;
    default: return 19;
  }
}

unsigned trigger_max(unsigned hw, uint8_t words_per_sample) {
  if (hw == 10) return 5;
  if (two_channel_wide(hw)) return words_per_sample == 2 ? (hw == 9 ? 4 : 5) : 2;
  return 2;
}

unsigned expected_trigger(unsigned hw, uint8_t words_per_sample, uint8_t channel) {
  if (first_generation(hw)) return channel == 2 ? 2 : 0;  // A and B configure alike
  if (two_channel_wide(hw) && words_per_sample != 2) return channel == 2 ? 2 : hw == 11 ? 4 : 3;
  return channel;
}

int expected_channel_setting(unsigned hw, uint8_t words_per_sample, uint8_t channels) {
  if (!two_channel_wide(hw)) return -1;
  if (words_per_sample == 2) return hw == 11 ? 3 : 2;
  return channels;
}

struct Version {
  const char* legend;
  unsigned hw;
  unsigned decode_as;  // the version the simulated unit reports
};

class LcaBuilders : public ::testing::TestWithParam<Version> {
 protected:
  void SetUp() override { u.cb.hw_version = static_cast<uint8_t>(GetParam().hw); }

  void check(const char* what) {
    const unsigned hw = GetParam().hw;
    const velk::ControlBlock& cb = u.cb;
    SCOPED_TRACE(std::string(what) + ": tb " + std::to_string(cb.lca_timebase) + " mux " +
                 std::to_string(cb.mux) + " dir " + std::to_string(cb.lca_trigger_direction) +
                 " trig " + std::to_string(cb.lca_trigger_channel) + " delay " +
                 std::to_string(cb.lca_delay_count) + " channels " + std::to_string(cb.channels) +
                 " wps " + std::to_string(cb.words_per_sample));
    const LcaSettings s = u.decode(GetParam().decode_as);
    const LcaImage image = image_for(hw, cb.mux, cb.lca_timebase);
    EXPECT_EQ(s.image, image);
    EXPECT_EQ(s.timebase, cb.lca_timebase);
    EXPECT_EQ(s.trigger_direction, cb.lca_trigger_direction);
    EXPECT_EQ(s.delay_count, cb.lca_delay_count);
    EXPECT_EQ(s.trigger_setting, expected_trigger(hw, cb.words_per_sample, cb.lca_trigger_channel));
    EXPECT_EQ(s.channel_setting, expected_channel_setting(hw, cb.words_per_sample, cb.channels));
    const bool interleaves = (first_generation(hw) || unified(hw)) && cb.mux != 0;
    EXPECT_EQ(s.interleave, interleaves);
  }

  Unit u;
};

// Timebase against direction and interleaving: where groups share bits
// (NOMUX) or one group takes two settings (FAST, SLOW), the order of the
// steps decides what the array reads.
TEST_P(LcaBuilders, TimebaseDirectionAndMuxReadBack) {
  const unsigned hw = GetParam().hw;
  for (uint8_t mux : {0, 1}) {
    if (!first_generation(hw) && !unified(hw) && mux) continue;  // their builders ignore mux
    u.cb.mux = mux;
    const unsigned top = timebase_max(image_for(hw, mux, 0));
    for (unsigned tb = 0; tb <= top; ++tb) {
      for (uint8_t dir : {0, 1}) {
        u.cb.lca_timebase = static_cast<uint8_t>(tb);
        u.cb.lca_trigger_direction = dir;
        check("timebase");
        if (HasFailure()) return;
      }
    }
  }
}

TEST_P(LcaBuilders, DelayTriggerAndChannelModeReadBack) {
  const unsigned hw = GetParam().hw;
  const unsigned delay_top = first_generation(hw) ? 32 : 64;
  u.cb.lca_timebase = 3;
  for (uint8_t wps : {1, 2}) {
    if (!two_channel_wide(hw) && wps == 2) continue;
    u.cb.words_per_sample = wps;
    for (uint8_t channels = 0; channels <= 2; ++channels) {
      u.cb.channels = channels;
      for (unsigned trig = 0; trig <= trigger_max(hw, wps); ++trig) {
        u.cb.lca_trigger_channel = static_cast<uint8_t>(trig);
        for (unsigned delay = 0; delay <= delay_top; ++delay) {
          u.cb.lca_delay_count = static_cast<uint16_t>(delay);
          check("delay");
          if (HasFailure()) return;
        }
      }
    }
  }
}

// Whatever the buffer held before, the build starts from the image's base.
TEST_P(LcaBuilders, BuildDoesNotDependOnTheBuffer) {
  u.cb.lca_timebase = 7;
  u.cb.lca_delay_count = 9;
  u.cb.lca_trigger_channel = 1;
  EXPECT_EQ(u.build(0x00), u.build(0xFF));
}

const Version kVersions[] = {
    {"v3_old", 3, 3},       {"v4_old", 4, 4},          {"v5_relay", 5, 5},
    {"v6_brisk", 6, 6},     {"v7_unified", 7, 7},      {"v8_pelk", 8, 8},
    {"v9_tarn", 9, 9},      {"v10_quad", 10, 10},      {"v11_pelk_hs", 11, 11},
    {"v12_unified", 12, 12},
    // Versions the open command refuses still build like the first generation.
    {"v2_as_old", 2, 3},    {"v13_as_old", 13, 3},
};

std::string version_name(const ::testing::TestParamInfo<Version>& param) {
  return param.param.legend;
}

INSTANTIATE_TEST_SUITE_P(All, LcaBuilders, ::testing::ValuesIn(kVersions), version_name);

// Settings beyond their group, as a hostile or stale control block holds
// them, select the group's last setting; nothing is read outside the image
// (run under the sanitizer build as well).
TEST(LcaBuilderLimits, OutOfGroupSettingsTakeTheLastSetting) {
  struct Case {
    const char* legend;
    uint8_t hw;
    void (*setup)(velk::ControlBlock&);
    unsigned group;
    int setting;
  };
  const Case cases[] = {
      {"NOMUX trigger channel 9", 3, [](velk::ControlBlock& c) { c.lca_trigger_channel = 9; }, 1, 2},
      {"WITHMUX trigger channel 255", 4,
       [](velk::ControlBlock& c) { c.mux = 1; c.lca_trigger_channel = 255; }, 1, 2},
      {"NOMUX direction 7", 5, [](velk::ControlBlock& c) { c.lca_trigger_direction = 7; }, 3, 1},
      {"TARN direction 200", 9, [](velk::ControlBlock& c) { c.lca_trigger_direction = 200; }, 4, 1},
      {"NOMUX stale delay count 64", 3, [](velk::ControlBlock& c) { c.lca_delay_count = 64; }, 2, 32},
      {"FAST delay count 0xFFFF", 7, [](velk::ControlBlock& c) { c.lca_delay_count = 0xFFFF; }, 2, 64},
      {"QUAD trigger channel 255", 10, [](velk::ControlBlock& c) { c.lca_trigger_channel = 255; }, 1, 5},
      {"PELK two words, trigger 6", 8,
       [](velk::ControlBlock& c) { c.words_per_sample = 2; c.lca_trigger_channel = 6; }, 1, 5},
      {"TARN two words, trigger 5", 9,
       [](velk::ControlBlock& c) { c.words_per_sample = 2; c.lca_trigger_channel = 5; }, 1, 4},
      {"PELK channels 7", 8, [](velk::ControlBlock& c) { c.words_per_sample = 1; c.channels = 7; }, 2, 4},
      {"PELKHS channels 200", 11, [](velk::ControlBlock& c) { c.words_per_sample = 1; c.channels = 200; }, 2, 3},
      {"PELK timebase 18", 8, [](velk::ControlBlock& c) { c.lca_timebase = 18; }, 0, 18},
      {"PELK timebase 19", 8, [](velk::ControlBlock& c) { c.lca_timebase = 19; }, 0, 18},
      {"NOMUX timebase 255", 3, [](velk::ControlBlock& c) { c.lca_timebase = 255; }, 0, 18},
      {"SLOW timebase 255", 6, [](velk::ControlBlock& c) { c.lca_timebase = 255; }, 0, 16},
      {"TARN timebase 15", 9, [](velk::ControlBlock& c) { c.lca_timebase = 15; }, 0, 16},
  };
  for (const Case& c : cases) {
    Unit u;
    u.cb.hw_version = c.hw;
    c.setup(u.cb);
    const LcaSettings s = u.decode(c.hw);
    ASSERT_GT(s.groups.size(), c.group) << c.legend;
    EXPECT_EQ(s.groups[c.group], c.setting) << c.legend;
  }
}

TEST(LcaBuilderLimits, VersionsWithoutAnImageBuildTheFirstGeneration) {
  for (uint8_t hw : {0, 1, 2, 13, 200, 255}) {
    Unit u;
    u.cb.hw_version = hw;
    u.cb.lca_timebase = 4;
    Unit ref;
    ref.cb.hw_version = 3;
    ref.cb.lca_timebase = 4;
    EXPECT_EQ(u.build(), ref.build()) << int{hw};
  }
}

TEST(LcaBuilderLimits, ApplyNewPatchesStaysInsideTheImage) {
  std::vector<uint8_t> base(velk::kLcaStreamBytes);
  velk::apply_new_base(base.data(), velk::PELK);

  // A group the image does not have, or a table that is not an image,
  // changes nothing.
  for (uint16_t group : {5, 6, 0xFFFF}) {
    std::vector<uint8_t> s = base;
    velk::apply_new_patches(s.data(), velk::PELK, group, 0);
    EXPECT_EQ(s, base) << group;
  }
  const uint16_t not_an_image[4] = {1, 2, 3, 0};
  std::vector<uint8_t> s = base;
  velk::apply_new_patches(s.data(), not_an_image, 0, 0);
  velk::apply_new_base(s.data(), not_an_image);
  EXPECT_EQ(s, base);

  // The last group's last setting and every setting beyond it agree.
  std::vector<uint8_t> last = base, beyond = base;
  velk::apply_new_patches(last.data(), velk::PELK, 4, 1);
  velk::apply_new_patches(beyond.data(), velk::PELK, 4, 0xFFFF);
  EXPECT_EQ(last, beyond);
  EXPECT_NE(last, base);
}

}  // namespace
