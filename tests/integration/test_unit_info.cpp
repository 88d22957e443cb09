// The library's description of the unit on every hardware version, end to
// end: what velk_get_unit_info and velk_list_timebases report for the unit
// the real daemon opened on the simulated unit, against the version tables
// and the unit's own calibration record; and what they say when no unit is
// open.
#include <gtest/gtest.h>
#include <sys/shm.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "e2e_fixture.h"
#include "sim/models.h"
#include "sim/records.h"

namespace velk::test::e2e {
namespace {

struct VersionFacts {
  const char* variant;
  int32_t bits, channels, full_scale, lowest_range;
  uint32_t memory_depth;
};

// The hardware-version tables: identity, ranges, scale of the samples and
// trace memory.
VersionFacts facts_of(unsigned hw) {
  switch (hw) {
    case 3: return {"old", 8, 2, 2048, 2, 8192};
    case 4: return {"old", 8, 2, 2048, 2, 8192};
    case 5: return {"relay", 8, 2, 2048, 2, 8192};
    case 6: return {"brisk", 8, 2, 2048, 2, 32768};
    case 7: return {"unified", 8, 2, 2048, 2, 32768};
    case 8: return {"pelk", 12, 2, 2048, 0, 32768};
    case 9: return {"tarn", 16, 2, 32767, 0, 32768};
    case 10: return {"quad", 12, 4, 2048, 0, 32768};
    case 11: return {"pelk_hs", 12, 2, 2048, 0, 32768};
    case 12: return {"unified", 8, 2, 2048, 2, 32768};
    default: return {};
  }
}

std::vector<velk_timebase> list_timebases(int32_t channels) {
  std::vector<velk_timebase> out(VELK_TIMEBASES_MAX);
  const int32_t n = velk_list_timebases(channels, out.data(), static_cast<int32_t>(out.size()));
  out.resize(static_cast<std::size_t>(std::max(n, 0)));
  return out;
}

// The control block as it stands, read past the library.
std::vector<uint8_t> block_now(int32_t key) {
  const int id = shmget(key, 0, 0);
  void* at = id < 0 ? reinterpret_cast<void*>(-1) : shmat(id, nullptr, SHM_RDONLY);
  if (at == reinterpret_cast<void*>(-1)) return {};
  std::vector<uint8_t> bytes(static_cast<const uint8_t*>(at),
                             static_cast<const uint8_t*>(at) + kBlockSize);
  shmdt(at);
  return bytes;
}

class UnitInfo : public VersionTest {};

TEST_P(UnitInfo, DescribesTheOpenedUnitAsTheVersionTablesAndItsRecordSay) {
  start();
  const unsigned v = hw();
  client([v] {
    ASSERT_TRUE(open_unit(1, v));
    velk_unit_info info{};
    info.size = sizeof info;
    ASSERT_EQ(velk_get_unit_info(&info), 1);
    const VersionFacts f = facts_of(v);
    EXPECT_EQ(info.size, sizeof info);
    EXPECT_EQ(info.status, 0);
    EXPECT_EQ(info.port, 1);
    EXPECT_EQ(info.hw_version, static_cast<int32_t>(v));
    EXPECT_STREQ(info.variant, f.variant);
    EXPECT_EQ(info.converter_bits, f.bits);
    EXPECT_EQ(info.channels, f.channels);
    EXPECT_EQ(info.full_scale, f.full_scale);
    EXPECT_EQ(info.sample_max, f.full_scale);
    EXPECT_EQ(info.sample_min, f.full_scale == 2048 ? -2047 : -32767);
    EXPECT_EQ(info.reads_samples, delivers_samples(v) ? 1 : 0);
    EXPECT_EQ(info.product, velk_get_product());
    EXPECT_EQ(info.microcontroller_version, sim::unit_model(v).firmware);
    EXPECT_EQ(info.port_base, 0x378);

    // The ranges: exactly those velk_set_range takes.
    EXPECT_EQ(info.lowest_range, f.lowest_range);
    ASSERT_EQ(info.range_count, 11 - f.lowest_range);
    const int32_t all[] = VELK_RANGES_MV;
    for (int32_t i = 0; i < info.range_count; ++i) {
      EXPECT_EQ(info.ranges_mv[i], all[f.lowest_range + i]);
      EXPECT_EQ(velk_set_range(0, f.lowest_range + i), info.ranges_mv[i]);
    }
    if (f.lowest_range > 0) {
      EXPECT_EQ(velk_set_range(0, f.lowest_range - 1), 0);
    }

    // Channel modes, trigger sources and the memory each mode holds.
    EXPECT_EQ(info.channel_modes, f.channels == 4 ? 15 : 3);
    EXPECT_EQ(info.highest_trigger_source, f.channels == 4 ? 5 : 2);
    EXPECT_EQ(velk_set_channels(info.channel_modes - 1), f.channels);
    EXPECT_EQ(velk_set_channels(info.channel_modes), 0);
    EXPECT_EQ(info.memory_depth, f.memory_depth);
    for (int32_t mode = 0; mode < VELK_CHANNEL_MODES_MAX; ++mode) {
      const uint32_t words = mode >= info.channel_modes ? 0
                             : f.channels == 4          ? 4
                             : f.bits > 8 && mode == 2  ? 2
                                                        : 1;
      EXPECT_EQ(info.depth[mode], words ? f.memory_depth / words : 0) << "mode " << mode;
    }

    // The calibration record the open read from the unit's EEPROM.
    const sim::Record own = sim::own_record(v);
    EXPECT_EQ(std::memcmp(info.calibration.raw, own.data(), own.size()), 0);
    EXPECT_EQ(info.calibration.defaults, 0);
    EXPECT_EQ(info.calibration.format, 3);
    EXPECT_EQ(info.calibration.resolution_bits, static_cast<int32_t>(sim::unit_resolution(v)));
    EXPECT_EQ(info.calibration.memory_kwords, static_cast<int32_t>(sim::unit_memory_kwords(v)));
    EXPECT_EQ(info.calibration.min_period_ns, static_cast<int32_t>(sim::unit_min_period_ns(v)));
    EXPECT_EQ(info.calibration.interleave, sim::unit_interleaves(v) ? 1 : 0);
    EXPECT_EQ(info.calibration.relays, velk_has_relays() != 0 ? 1 : 0);
    EXPECT_EQ(info.calibration.interleave_skew, sim::unit_skew(v));
    for (int ch = 0; ch < 2; ++ch) {
      for (unsigned r = 0; r < 11; ++r) {
        EXPECT_EQ(info.calibration.gains[ch][r], get_u16(&own[nvr::gain_at(ch, r)]));
        EXPECT_EQ(info.calibration.offsets[ch][r],
                  static_cast<int16_t>(get_u16(&own[nvr::offset_at(ch, r)])));
      }
    }
    velk_close_unit(1);
  });
}

TEST_P(UnitInfo, ListsTheTimebasesOfEachChannelModeWithoutTouchingTheBlock) {
  start();
  const unsigned v = hw();
  const int32_t key = seg_.key();
  client([v, key] {
    ASSERT_TRUE(open_unit(1, v));
    ASSERT_EQ(velk_set_oversample(1), 1);
    ASSERT_EQ(velk_set_trigger(0, 0, 0, 0, 0), 1);
    ASSERT_EQ(velk_set_channels(2), 2);
    uint32_t ns = 0;
    uint8_t unused = 0;
    ASSERT_EQ(velk_set_timebase(&ns, &unused, 3), 1);
    for (const int channels : {2, 0}) {
      SCOPED_TRACE(channels == 2 ? "both channels" : "channel A");
      const std::vector<uint8_t> before = block_now(key);
      ASSERT_FALSE(before.empty());
      const std::vector<velk_timebase> list = list_timebases(channels);
      EXPECT_EQ(block_now(key), before);

      ASSERT_EQ(list.size(), highest_timebase(v, channels) + 1);
      for (std::size_t i = 0; i < list.size(); ++i) {
        const velk_timebase& t = list[i];
        SCOPED_TRACE("timebase " + std::to_string(i));
        EXPECT_EQ(t.timebase, static_cast<int32_t>(i));
        EXPECT_EQ(t.reported_ns, expected_interval(v, static_cast<unsigned>(i), channels, 1));
        EXPECT_EQ(t.interval_ns, t.reported_ns);  // no wrap without averaging
        // Both converters take turns at every timebase but the slowest; on
        // the brisk and unified units only where the array runs at its
        // timebases 0 and 1, beyond which it runs one step faster instead.
        const bool early = v == 6 || v == 7 || v == 12;
        const bool paired = early ? i + timebase_offset(v) <= 1 : i + 1 < list.size();
        EXPECT_EQ(t.interleaved, interleaved(v, channels) && paired ? 1 : 0);
      }
      // Each entry is what the settings calls give when made.
      const uint32_t buffer = channels == 2 ? VELK_MAX_SAMPLES_TWO_CHANNELS
                                            : VELK_MAX_SAMPLES_ONE_CHANNEL;
      ASSERT_GT(velk_set_channels(channels), 0);
      for (const velk_timebase& t : list) {
        ASSERT_EQ(velk_set_timebase(&ns, &unused, t.timebase), 1);
        EXPECT_EQ(ns, t.reported_ns);
        EXPECT_EQ(t.max_samples,
                  std::min<int32_t>(velk_max_samples(), static_cast<int32_t>(buffer)));
      }
      EXPECT_EQ(velk_set_timebase(&ns, &unused, static_cast<int32_t>(list.size())), 0);
      ASSERT_EQ(velk_set_channels(2), 2);
      ASSERT_EQ(velk_set_timebase(&ns, &unused, 3), 1);
    }
    velk_close_unit(1);
  });
}

INSTANTIATE_TEST_SUITE_P(Versions, UnitInfo, testing::ValuesIn(all_versions()), version_name);

class UnitInfoWithoutUnit : public testing::Test, protected DaemonAndClient {};

// Before an open there is no segment; a failed open leaves its code; a
// closed unit is no longer described. None of them fills more than size,
// status and port.
TEST_F(UnitInfoWithoutUnit, SaysWhyThereIsNoUnit) {
  start_description("--sim=1=7");
  client([] {
    velk_unit_info info;
    std::memset(&info, 0xA5, sizeof info);
    info.size = sizeof info;
    EXPECT_EQ(velk_get_unit_info(&info), 0);
    EXPECT_EQ(info.status, 1);
    EXPECT_EQ(info.port, 0);
    EXPECT_EQ(info.size, offsetof(velk_unit_info, hw_version));
    EXPECT_EQ(static_cast<uint8_t>(info.variant[0]), 0xA5);
    EXPECT_EQ(velk_list_timebases(2, nullptr, 0), 0);

    EXPECT_EQ(velk_open_unit(2), 0);  // nothing on port 2
    info.size = sizeof info;
    EXPECT_EQ(velk_get_unit_info(&info), 0);
    EXPECT_EQ(info.status, VELK_STATUS_NO_ANSWER);
    EXPECT_EQ(info.port, 2);
    EXPECT_EQ(static_cast<uint8_t>(info.variant[0]), 0xA5);

    ASSERT_EQ(velk_open_unit(1), 1);
    info.size = sizeof info;
    EXPECT_EQ(velk_get_unit_info(&info), 1);
    EXPECT_EQ(velk_list_timebases(2, nullptr, 0), 18);  // version 7, both channels: 0 to 17
    velk_close_unit(1);
    info.size = sizeof info;
    EXPECT_EQ(velk_get_unit_info(&info), 0);
    EXPECT_EQ(info.status, VELK_STATUS_NOT_OPENED);
    EXPECT_EQ(info.port, 1);
    EXPECT_EQ(velk_list_timebases(2, nullptr, 0), 0);
  });
}

// A record that failed its check: the unit opens on its version's defaults,
// and says so.
TEST_F(UnitInfoWithoutUnit, MarksADefaultRecord) {
  start_description("--sim=1=8,eeprom=badsum");
  client([] {
    ASSERT_EQ(velk_open_unit(1), 1);
    velk_unit_info info{};
    info.size = sizeof info;
    ASSERT_EQ(velk_get_unit_info(&info), 1);
    EXPECT_EQ(info.status, VELK_STATUS_DEFAULT_CALIBRATION);
    EXPECT_EQ(info.calibration.defaults, 1);
    EXPECT_NE(std::memcmp(info.calibration.raw, sim::own_record(8).data(), 128), 0);
    velk_close_unit(1);
  });
}

}  // namespace
}  // namespace velk::test::e2e
