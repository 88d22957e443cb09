// The calls that describe the unit, on an in-memory segment: the timebase
// list is what the settings calls would give, worked out without writing a
// byte of the block, and the unit info fills no more than the caller's
// struct holds.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <vector>

#include "core.h"
#include "velk_block.h"
#include "velkapi.h"

namespace {

using velk::ControlBlock;
using velk::Segment;

class ApiUnitInfo : public ::testing::Test {
 protected:
  void SetUp() override {
    velk::api::state() = velk::api::LibraryState{};
    seg_ = std::make_unique<Segment>();
    velk::api::state().asp = seg_.get();
  }
  void TearDown() override { velk::api::state() = velk::api::LibraryState{}; }

  // A unit as its open leaves the block, open in this process on port 1.
  ControlBlock& open_unit(uint8_t hw, int16_t min_period, uint8_t interleave, uint16_t kwords,
                          uint16_t delay_step) {
    ControlBlock& cb = seg_->block;
    cb.port = 1;
    cb.hw_version = hw;
    cb.status = 0;
    cb.delay_step = delay_step;
    cb.memory_depth = kwords * 1024u;
    velk::put_u16(&cb.nvr[velk::nvr::kMinPeriod], static_cast<uint16_t>(min_period));
    velk::put_u16(&cb.nvr[velk::nvr::kMemorySize], kwords);
    cb.nvr[velk::nvr::kInterleave] = interleave;
    velk::api::state().open_units = 1;
    return cb;
  }

  std::unique_ptr<Segment> seg_;
};

std::vector<uint8_t> bytes_of(const ControlBlock& cb) {
  const auto* p = reinterpret_cast<const uint8_t*>(&cb);
  return {p, p + sizeof cb};
}

// For a spread of units and settings: every entry of the list is what
// velk_set_channels, velk_set_timebase and velk_max_samples give when they
// are made, every timebase the list leaves out is refused, and the block
// is byte for byte what it was before the list.
TEST_F(ApiUnitInfo, ListIsWhatTheSettingsCallsGiveAndLeavesTheBlockAlone) {
  struct Unit {
    const char* legend;
    uint8_t hw;
    int16_t period;
    uint8_t interleave;
    uint16_t kwords, delay_step;
  };
  const Unit units[] = {
      {"v3 interleaving, 8 K words", 3, 50, 1, 8, 256},
      {"v5 plain", 5, 50, 0, 8, 256},
      {"v6 fast board", 6, 10, 1, 32, 512},
      {"v7", 7, 10, 1, 32, 512},
      {"v8", 8, 800, 0, 32, 512},
      {"v9", 9, 3000, 0, 32, 512},
      {"v10", 10, 333, 0, 32, 512},
      {"v11 with the interleave flag", 11, 333, 1, 32, 512},
      {"v12", 12, 10, 0, 32, 512},
  };
  struct Settings {
    uint8_t trigger_enabled, trigger_channel;
    int16_t trigger_delay;
    uint16_t oversample;
  };
  const Settings settings[] = {{0, 0, 0, 1}, {1, 1, -50, 1}, {1, 0, 100, 3}, {1, 2, 0, 16},
                               {0, 0, 0, 0}};
  for (const Unit& u : units) {
    for (const Settings& st : settings) {
      ControlBlock& cb = open_unit(u.hw, u.period, u.interleave, u.kwords, u.delay_step);
      const int32_t modes = u.hw == 10 ? 15 : 3;
      for (int32_t mode = 0; mode < modes; ++mode) {
        SCOPED_TRACE(::testing::Message() << u.legend << ", mode " << mode << ", trigger "
                                          << int{st.trigger_enabled} << "/"
                                          << int{st.trigger_channel} << ", oversample "
                                          << st.oversample);
        // Settings made before, which the list must not disturb.
        cb.channels = 2;
        cb.trigger_enabled = st.trigger_enabled;
        cb.trigger_channel = st.trigger_channel;
        cb.trigger_delay = st.trigger_delay;
        cb.oversample = st.oversample;
        cb.timebase = 4;
        cb.mux = 0;
        cb.words_per_sample = 7;
        const std::vector<uint8_t> before = bytes_of(cb);
        velk_timebase list[VELK_TIMEBASES_MAX];
        std::memset(list, 0xEE, sizeof list);
        const int32_t n = velk_list_timebases(mode, list, VELK_TIMEBASES_MAX);
        ASSERT_EQ(bytes_of(cb), before);
        ASSERT_GT(n, 0);

        ASSERT_GT(velk_set_channels(mode), 0);
        int32_t next = 0;
        for (int32_t tb = 0; tb <= VELK_TIMEBASES_MAX; ++tb) {
          uint32_t ns = 0;
          uint8_t second = 0;
          const bool accepted = velk_set_timebase(&ns, &second, tb) == 1;
          ASSERT_EQ(accepted, next < n && list[next].timebase == tb) << "timebase " << tb;
          if (!accepted) continue;
          const velk_timebase& t = list[next++];
          EXPECT_EQ(t.reported_ns, ns) << "timebase " << tb;
          // The wrap is the only difference between the two intervals.
          if (t.interval_ns <= UINT32_MAX) {
            EXPECT_EQ(t.interval_ns, ns) << "timebase " << tb;
          }
          EXPECT_EQ(t.interleaved, cb.mux) << "timebase " << tb;
          const int32_t buffer = mode == 2 ? VELK_MAX_SAMPLES_TWO_CHANNELS
                                           : VELK_MAX_SAMPLES_ONE_CHANNEL;
          EXPECT_EQ(t.max_samples, std::min(velk_max_samples(), buffer)) << "timebase " << tb;
        }
        EXPECT_EQ(next, n);
      }
    }
  }
}

TEST_F(ApiUnitInfo, ListGivesTheUnwrappedIntervalOfTheSlowestSettings) {
  // The four-channel unit averaging 16 at its slowest timebase: 333 ns << 18
  // x 16 x 4 words is 5586812928 ns, which the 32-bit interval wraps.
  ControlBlock& cb = open_unit(10, 333, 0, 32, 512);
  cb.oversample = 16;
  velk_timebase list[VELK_TIMEBASES_MAX];
  ASSERT_EQ(velk_list_timebases(14, list, VELK_TIMEBASES_MAX), 19);
  EXPECT_EQ(list[18].interval_ns, 5586812928u);
  EXPECT_EQ(list[18].reported_ns, 1291845632u);
  EXPECT_EQ(list[0].interval_ns, 333u * 64);
}

TEST_F(ApiUnitInfo, ListCountsAllAndWritesNoMoreThanAskedFor) {
  open_unit(9, 3000, 0, 32, 512);  // timebases 0 to 14
  velk_timebase list[4];
  std::memset(list, 0xEE, sizeof list);
  EXPECT_EQ(velk_list_timebases(2, list, 3), 15);
  EXPECT_EQ(list[2].timebase, 2);
  EXPECT_EQ(list[3].timebase, static_cast<int32_t>(0xEEEEEEEE));
  EXPECT_EQ(velk_list_timebases(2, nullptr, 0), 15);
  EXPECT_EQ(velk_list_timebases(2, list, -1), 15);
  // Modes the unit lacks, the low 16 bits of the mode, a unit not open.
  EXPECT_EQ(velk_list_timebases(3, list, 4), 0);
  EXPECT_EQ(velk_list_timebases(-1, list, 4), 0);
  EXPECT_EQ(velk_list_timebases(0x10002, nullptr, 0), 15);
  velk::api::state().open_units = 0;
  EXPECT_EQ(velk_list_timebases(2, nullptr, 0), 0);
}

TEST_F(ApiUnitInfo, InfoFillsNoMoreThanTheCallersStruct) {
  ControlBlock& cb = open_unit(9, 3000, 0, 32, 512);
  cb.pic_version = 0x3D;
  velk_unit_info info;
  // A caller that knows only the first fields of the struct.
  const uint32_t small = offsetof(velk_unit_info, product_name);
  std::memset(&info, 0xA5, sizeof info);
  info.size = small;
  EXPECT_EQ(velk_get_unit_info(&info), 1);
  EXPECT_EQ(info.size, small);
  EXPECT_EQ(info.hw_version, 9);
  EXPECT_STREQ(info.variant, "tarn");
  EXPECT_EQ(static_cast<uint8_t>(info.product_name[0]), 0xA5);
  // A caller built against a larger struct gets this library's.
  info.size = sizeof info + 100;
  EXPECT_EQ(velk_get_unit_info(&info), 1);
  EXPECT_EQ(info.size, sizeof info);
  EXPECT_EQ(info.microcontroller_version, 0x3D);
  EXPECT_STREQ(info.product_name, "16-bit unit");
  info.size = 3;
  EXPECT_EQ(velk_get_unit_info(&info), 0);
  EXPECT_EQ(info.size, 3u);
  EXPECT_EQ(velk_get_unit_info(nullptr), 0);
}

TEST_F(ApiUnitInfo, InfoDecodesTheRecordForPeople) {
  ControlBlock& cb = open_unit(8, 800, 0, 32, 512);
  cb.status = VELK_STATUS_DEFAULT_CALIBRATION;
  uint8_t* r = cb.nvr;
  r[velk::nvr::kMakerMark] = 'P';
  r[velk::nvr::kMakerMark + 1] = 0x07;
  const char model[] = "AB\x01??";
  std::memcpy(&r[velk::nvr::kModel], model, 5);
  r[velk::nvr::kFormat] = 0xFE;
  r[velk::nvr::kSkew] = 0xFD;
  velk::put_u16(&r[velk::nvr::offset_at(1, 10)], 0xFFF0);
  velk::put_u16(&r[velk::nvr::gain_at(0, 0)], 0x8001);
  velk_unit_info info{};
  info.size = sizeof info;
  ASSERT_EQ(velk_get_unit_info(&info), 1);
  EXPECT_EQ(info.calibration.defaults, 1);
  EXPECT_STREQ(info.calibration.maker, "P.");
  EXPECT_STREQ(info.calibration.model, "AB.");
  EXPECT_EQ(info.calibration.format, -2);
  EXPECT_EQ(info.calibration.interleave_skew, -3);
  EXPECT_EQ(info.calibration.offsets[1][10], -16);
  EXPECT_EQ(info.calibration.gains[0][0], 0x8001);
  EXPECT_EQ(std::memcmp(info.calibration.raw, r, VELK_CALIBRATION_BYTES), 0);
}

// The limits a client without the header gets are the header's.
TEST(ApiLimits, AreTheHeadersConstants) {
  velk_limits l{};
  l.size = sizeof l;
  ASSERT_EQ(velk_get_limits(&l), 1);
  EXPECT_EQ(l.size, sizeof l);
  const int32_t ranges[] = VELK_RANGES_MV;
  EXPECT_EQ(l.range_count, VELK_RANGE_COUNT);
  EXPECT_EQ(std::memcmp(l.ranges_mv, ranges, sizeof ranges), 0);
  const int32_t expected[] = {VELK_BUFFER_VALUES, VELK_MAX_SAMPLES_ONE_CHANNEL,
                              VELK_MAX_SAMPLES_TWO_CHANNELS, VELK_CHANNEL_MODES_MAX,
                              VELK_OVERSAMPLE_MIN, VELK_OVERSAMPLE_MAX, VELK_TRIGGER_DELAY_MIN,
                              VELK_TRIGGER_DELAY_MAX, VELK_GENERATOR_MIN_HZ,
                              VELK_GENERATOR_MAX_HZ, VELK_TIMEBASES_MAX, VELK_GAIN_ONE,
                              VELK_CALIBRATION_BYTES, VELK_PORT_MIN, VELK_PORT_MAX,
                              VELK_DEFAULT_KEY};
  const int32_t got[] = {l.buffer_values, l.max_samples_one_channel, l.max_samples_two_channels,
                         l.channel_modes_max, l.oversample_min, l.oversample_max,
                         l.trigger_delay_min, l.trigger_delay_max, l.generator_min_hz,
                         l.generator_max_hz, l.timebases_max, l.gain_one, l.calibration_bytes,
                         l.port_min, l.port_max, l.default_key};
  for (std::size_t i = 0; i < std::size(expected); ++i) EXPECT_EQ(got[i], expected[i]) << i;
  // A caller that knows only the first fields.
  velk_limits small;
  std::memset(&small, 0xA5, sizeof small);
  small.size = offsetof(velk_limits, max_samples_one_channel);
  ASSERT_EQ(velk_get_limits(&small), 1);
  EXPECT_EQ(small.buffer_values, VELK_BUFFER_VALUES);
  EXPECT_EQ(small.max_samples_one_channel, static_cast<int32_t>(0xA5A5A5A5));
  EXPECT_EQ(velk_get_limits(nullptr), 0);
}

}  // namespace
