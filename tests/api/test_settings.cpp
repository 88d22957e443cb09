// The acquisition settings calls on an in-memory segment: what each call
// accepts per hardware version and what it leaves in the control block.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>

#include "core.h"
#include "velk_block.h"
#include "velkapi.h"

namespace {

using velk::ControlBlock;
using velk::Segment;

// Runs without a daemon thread: the settings calls are expected to work on the block directly, so
// a call that waited for an answer would never return.
class ApiSettings : public ::testing::Test {
 protected:
  // The state is global to the process; resetting it first keeps a test from seeing what an
  // earlier one left in the library.
  void SetUp() override {
    velk::api::state() = velk::api::LibraryState{};
    seg_ = std::make_unique<Segment>();
    velk::api::state().asp = seg_.get();
  }
  // Drops the pointer to the segment before seg_ is destroyed with the fixture.
  void TearDown() override { velk::api::state() = velk::api::LibraryState{}; }

  // A unit as the open command leaves it: hardware version and the two
  // calibration values the settings read.
  ControlBlock& unit(uint8_t hw, int16_t min_period = 0, uint8_t interleave = 0) {
    // Only these three values are set. The segment lives through a whole test, so in a loop over
    // cases the other fields keep what the previous case left, and each test has to preset those
    // it checks.
    ControlBlock& cb = seg_->block;
    cb.hw_version = hw;
    // The cast keeps the bit pattern, so a negative period such as -1 is stored as 0xFFFF and can
    // test how the sign is read back.
    velk::put_u16(&cb.nvr[velk::nvr::kMinPeriod], static_cast<uint16_t>(min_period));
    cb.nvr[velk::nvr::kInterleave] = interleave;
    return cb;
  }

  std::unique_ptr<Segment> seg_;
};

// Marks byte fields that a call must leave alone. No case expects 0xEE as a stored value, so a
// marker that survives proves that nothing was written.
constexpr uint8_t kUnset = 0xEE;

// Indexes run from 0 (10 mV) to 10 (20 V). Versions 8 to 11 accept them from 0, while the other
// versions tested start at index 2, 50 mV. The result is the range in millivolts, so index 3
// returns 100, and 0 stands for a refusal. Since 10 is taken as an index, it means 20 V, while 20
// is already read as millivolts.
TEST_F(ApiSettings, RangeTakesSmallValuesAsIndexAndOthersAsMillivolts) {
  struct Case {
    const char* legend;
    uint8_t hw;
    int32_t channel, range;
    int32_t result;
    uint8_t range_a, range_b;
  };
  const Case cases[] = {
      {"8-bit: 5000 mV is index 8", 5, 0, 5000, 5000, 8, kUnset},
      {"8-bit: index 1 does not exist", 5, 0, 1, 0, kUnset, kUnset},
      {"8-bit: 20 mV does not exist", 5, 0, 20, 0, kUnset, kUnset},
      {"8-bit: 0 is neither index nor range", 3, 0, 0, 0, kUnset, kUnset},
      {"10 is index 10 (20 V), never 10 mV", 5, 1, 10, 20000, kUnset, 10},
      {"index 2 is the lowest on 8 bits", 12, 0, 2, 50, 2, kUnset},
      {"20000 mV", 7, 1, 20000, 20000, kUnset, 10},
      {"no such range", 7, 0, 12345, 0, kUnset, kUnset},
      {"only the low 16 bits of the range count", 5, 0, 0x10000 + 5000, 5000, 8, kUnset},
      {"only the low 16 bits of the channel count", 5, 0x10001, 3, 100, kUnset, 3},
      {"12-bit: index 0 is 10 mV", 8, 0, 0, 10, 0, kUnset},
      {"12-bit: 20 mV is index 1", 11, 1, 20, 20, kUnset, 1},
      {"quad: index 1", 10, 0, 1, 20, 1, kUnset},
      {"16-bit: index 0", 9, 1, 0, 10, kUnset, 0},
      {"channel 2 with an index: refused", 8, 2, 3, 0, kUnset, kUnset},
      {"channel 2 with millivolts: the range, nothing stored", 8, 2, 5000, 5000, kUnset, kUnset},
      {"channel -1 with millivolts: nothing stored", 8, -1, 5000, 5000, kUnset, kUnset},
  };
  for (const Case& c : cases) {
    ControlBlock& cb = unit(c.hw);
    // Both channels are marked, so a value stored for the wrong one is caught as well.
    cb.range[0] = cb.range[1] = kUnset;
    EXPECT_EQ(velk_set_range(c.channel, c.range), c.result) << c.legend;
    EXPECT_EQ(cb.range[0], c.range_a) << c.legend;
    EXPECT_EQ(cb.range[1], c.range_b) << c.legend;
  }
}

// The value is cut to its low byte and not reduced to 0 or 1: 0x1FF is stored as 0xFF. The channel
// is cut to 16 bits first, so 0x10001 means B, while 2 and -1 are refused.
TEST_F(ApiSettings, DcStoresTheLowByteForChannelsAAndBOnly) {
  ControlBlock& cb = unit(5);
  cb.dc[0] = cb.dc[1] = kUnset;
  EXPECT_EQ(velk_set_dc(0, 0x1FF), 1);
  EXPECT_EQ(cb.dc[0], 0xFF);
  EXPECT_EQ(velk_set_dc(0x10001, 0), 1);
  EXPECT_EQ(cb.dc[1], 0);
  EXPECT_EQ(velk_set_dc(2, 1), 0);
  EXPECT_EQ(velk_set_dc(-1, 1), 0);
  // Checked again after the two refused calls, to show that neither of them touched a stored
  // value.
  EXPECT_EQ(cb.dc[0], 0xFF);
  EXPECT_EQ(cb.dc[1], 0);
}

// The mode is the channel mask less one, and the result is the number of bits set in mode + 1.
// Mode 6 gives 7, binary 0111, so three channels; mode 7 gives 8, binary 1000, so one. The highest
// mode is 14 on the quad version and 2 on the others tested.
TEST_F(ApiSettings, ChannelsCountsTheChannelsOfTheMode) {
  struct Case {
    const char* legend;
    uint8_t hw;
    int32_t mode;
    int32_t result;
    uint8_t stored;
  };
  const Case cases[] = {
      {"quad: all four", 10, 14, 4, 14},
      {"quad: mask 0111", 10, 6, 3, 6},
      {"quad: A only", 10, 0, 1, 0},
      {"quad: mask 1000", 10, 7, 1, 7},
      {"quad: 15 refused", 10, 15, 0, kUnset},
      {"two channels: 14 refused", 8, 14, 0, kUnset},
      {"two channels: both", 5, 2, 2, 2},
      {"two channels: B", 5, 1, 1, 1},
      {"two channels: 3 refused", 5, 3, 0, kUnset},
      {"only the low 16 bits count", 5, 0x10002, 2, 2},
  };
  for (const Case& c : cases) {
    ControlBlock& cb = unit(c.hw);
    // A refused mode has to leave the previous one in place, which the marker shows.
    cb.channels = kUnset;
    EXPECT_EQ(velk_set_channels(c.mode), c.result) << c.legend;
    EXPECT_EQ(cb.channels, c.stored) << c.legend;
  }
}

// The result is 1 for success and not the factor itself. The factor is cut to 16 bits before the
// range check, so 0x10003 is taken as 3, while -1 becomes 65535 and is refused.
TEST_F(ApiSettings, OversampleAcceptsOneToSixteen) {
  struct Case {
    int32_t factor;
    int32_t result;
    uint16_t stored;
  };
  const Case cases[] = {{0, 0, 7}, {17, 0, 7}, {-1, 0, 7}, {16, 1, 16}, {1, 1, 1}, {0x10003, 1, 3}};
  for (const Case& c : cases) {
    ControlBlock& cb = unit(8);
    // None of the accepted cases stores 7, so it serves as the earlier value that a refused call
    // must keep.
    cb.oversample = 7;
    EXPECT_EQ(velk_set_oversample(c.factor), c.result) << c.factor;
    EXPECT_EQ(cb.oversample, c.stored) << c.factor;
  }
}

// The 8-bit versions first turn the argument into t, adding 1 when the period is 10 or 20 but not
// at 50. The plain interval is the period shifted left by t, times the averaging: period 10 with
// argument 0 gives t = 1 and 20 ns. The sum is cut to 16 bits, so 65535 wraps to t = 0 and 10 ns.
TEST_F(ApiSettings, TimebaseDerivesInterleaveWordsAndInterval) {
  // Three different markers, so a value that lands in the wrong field cannot pass for an untouched
  // one.
  constexpr uint8_t kMuxBefore = 0xAA, kTbBefore = 0xBB, kWordsBefore = 0xCC;
  constexpr uint32_t kIntervalBefore = 0xDEADBEEF;
  // The first group of fields is put into the block before the call; from result onwards they are
  // what the call has to return and leave behind.
  struct Case {
    const char* legend;
    uint8_t hw;
    int16_t period;
    uint8_t interleave;
    uint8_t channels, trigger_enabled, trigger_channel;
    uint16_t oversample;
    int32_t timebase;
    int32_t result;
    uint8_t mux, tb, words;
    uint32_t interval;
  };
  // Refused cases expect mux, timebase and interval unchanged.
  const Case cases[] = {
      {"v7 interleaved, t=1: pairs in the converters", 7, 10, 1, 0, 0, 0, 1, 0, 1, 1, 1, 1, 10},
      {"v7 interleaved, t=2: timebase 1", 7, 10, 1, 0, 0, 0, 1, 1, 1, 0, 1, 1, 20},
      {"v7 interleaved, slowest", 7, 10, 1, 0, 0, 0, 1, 18, 1, 0, 18, 1, 2621440},
      {"v7 interleaved, beyond the limit", 7, 10, 1, 0, 0, 0, 1, 19, 0, kMuxBefore, kTbBefore, 1,
       kIntervalBefore},
      {"v7 plain", 7, 10, 0, 0, 0, 0, 1, 0, 1, 0, 1, 1, 20},
      {"v7 plain, slowest", 7, 10, 0, 0, 0, 0, 1, 17, 1, 0, 18, 1, 2621440},
      {"v7 plain, beyond the limit", 7, 10, 0, 0, 0, 0, 1, 18, 0, kMuxBefore, kTbBefore, 1,
       kIntervalBefore},
      {"v7 both channels: no interleave", 7, 10, 1, 2, 0, 0, 1, 0, 1, 0, 1, 1, 20},
      {"v7 trigger on the other channel: no interleave", 7, 10, 1, 0, 1, 1, 1, 0, 1, 0, 1, 1, 20},
      {"v7 trigger on source 2: interleave", 7, 10, 1, 0, 1, 2, 1, 0, 1, 1, 1, 1, 10},
      {"v7 trigger on the recorded channel: interleave", 7, 10, 1, 1, 1, 1, 1, 0, 1, 1, 1, 1, 10},
      {"v12 plain with averaging", 12, 10, 0, 0, 0, 0, 4, 0, 1, 0, 1, 1, 80},
      {"v3 interleaved, fastest", 3, 50, 1, 0, 0, 0, 1, 0, 1, 1, 0, 1, 25},
      {"v3 interleaved, t=18", 3, 50, 1, 0, 0, 0, 1, 18, 1, 1, 18, 1, 6553600},
      {"v3 interleaved, t=limit: timebase 18", 3, 50, 1, 0, 0, 0, 1, 19, 1, 0, 18, 1, 13107200},
      {"v3 plain, 19 refused", 3, 50, 0, 0, 0, 0, 1, 19, 0, kMuxBefore, kTbBefore, 1,
       kIntervalBefore},
      {"v3 plain, t=18", 3, 50, 0, 0, 0, 0, 1, 18, 1, 0, 18, 1, 13107200},
      {"v6 period 20: offset 1", 6, 20, 0, 0, 0, 0, 1, 0, 1, 0, 1, 1, 40},
      {"v6 period 50: no offset", 6, 50, 0, 0, 0, 0, 1, 0, 1, 0, 0, 1, 50},
      {"v5 period 10 interleaved", 5, 10, 1, 0, 0, 0, 1, 0, 1, 1, 1, 1, 10},
      {"v8 one channel", 8, 800, 0, 0, 0, 0, 1, 3, 1, kMuxBefore, 3, 1, 6400},
      {"v8 both channels", 8, 800, 0, 2, 0, 0, 1, 3, 1, kMuxBefore, 3, 2, 12800},
      {"v8 trigger on B, recording A", 8, 800, 0, 0, 1, 1, 1, 3, 1, kMuxBefore, 3, 2, 12800},
      {"v8 trigger on source 2", 8, 800, 0, 0, 1, 2, 1, 3, 1, kMuxBefore, 3, 1, 6400},
      {"v8 disabled trigger on B", 8, 800, 0, 0, 0, 1, 1, 3, 1, kMuxBefore, 3, 1, 6400},
      {"v8 image ends at 17", 8, 800, 0, 0, 0, 0, 1, 17, 1, kMuxBefore, 17, 1, 800u << 17},
      {"v8 18 refused, words still set", 8, 800, 0, 2, 0, 0, 1, 18, 0, kMuxBefore, kTbBefore, 2,
       kIntervalBefore},
      {"v8 interleave flag does not open 18 or 19", 8, 800, 1, 0, 0, 0, 1, 19, 0, kMuxBefore,
       kTbBefore, 1, kIntervalBefore},
      {"v9 14 accepted", 9, 3000, 0, 0, 0, 0, 1, 14, 1, kMuxBefore, 14, 1, 3000u << 14},
      {"v9 15 refused", 9, 3000, 0, 0, 0, 0, 1, 15, 0, kMuxBefore, kTbBefore, 1, kIntervalBefore},
      {"v10 interval wraps at 32 bits", 10, 333, 0, 14, 0, 0, 16, 18, 1, kMuxBefore, 18, 4,
       1291845632u},
      {"v11 averaging times words", 11, 333, 0, 2, 0, 0, 3, 0, 1, kMuxBefore, 0, 2, 1998},
      {"offset 1: 65535 wraps to t=0", 7, 10, 0, 0, 0, 0, 1, 65535, 1, 0, 0, 1, 10},
      {"only the low 16 bits count", 7, 10, 0, 0, 0, 0, 1, 0x1FFFF, 1, 0, 0, 1, 10},
      {"no wrap without offset", 3, 50, 0, 0, 0, 0, 1, 65535, 0, kMuxBefore, kTbBefore, 1,
       kIntervalBefore},
      {"period is signed", 3, -1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 1, 0xFFFFFFFFu},
      {"unknown version: words kept", 13, 50, 0, 0, 0, 0, 1, 2, 1, 0, 2, kWordsBefore, 200},
      // A block where no factor was ever chosen (a fresh daemon's) holds 0.
      {"v7 oversample 0 counts as 1", 7, 10, 0, 0, 0, 0, 0, 0, 1, 0, 1, 1, 20},
      {"v11 oversample 0 counts as 1", 11, 333, 0, 2, 0, 0, 0, 0, 1, kMuxBefore, 0, 2, 666},
      {"v3 interleaved, oversample 0 counts as 1", 3, 50, 1, 0, 0, 0, 0, 0, 1, 1, 0, 1, 25},
  };
  for (const Case& c : cases) {
    // The fields set below are all inputs or markers, written anew for each case because the block
    // still holds the previous one.
    ControlBlock& cb = unit(c.hw, c.period, c.interleave);
    cb.channels = c.channels;
    cb.trigger_enabled = c.trigger_enabled;
    cb.trigger_channel = c.trigger_channel;
    cb.oversample = c.oversample;
    cb.mux = kMuxBefore;
    cb.timebase = kTbBefore;
    cb.words_per_sample = kWordsBefore;
    uint32_t interval = kIntervalBefore;
    uint8_t second = 0x55;
    EXPECT_EQ(velk_set_timebase(&interval, &second, c.timebase), c.result) << c.legend;
    EXPECT_EQ(cb.mux, c.mux) << c.legend;
    EXPECT_EQ(cb.timebase, c.tb) << c.legend;
    EXPECT_EQ(cb.words_per_sample, c.words) << c.legend;
    EXPECT_EQ(interval, c.interval) << c.legend;
    // The second output becomes 0 on success and keeps its marker on a refusal, like the interval.
    EXPECT_EQ(second, c.result ? 0 : 0x55) << c.legend;
  }
}

// Both outputs may be null. The block starts zeroed, so channel A is recorded without a trigger
// and period 10 with argument 0 gives the interleaved t = 1: mux 1, timebase 1.
TEST_F(ApiSettings, TimebaseWithoutOutValuesStillSetsTheFields) {
  ControlBlock& cb = unit(7, 10, 1);
  cb.oversample = 1;
  EXPECT_EQ(velk_set_timebase(nullptr, nullptr, 0), 1);
  EXPECT_EQ(cb.mux, 1);
  EXPECT_EQ(cb.timebase, 1);
}

// Sources 0 to 2 are accepted on two-channel units and 0 to 5 on the quad one, with direction 0 or
// 1. Source and direction are cut to 16 bits before the check, so 0x10001 passes as source 1. The
// check applies to a disabled trigger too.
TEST_F(ApiSettings, TriggerStoresLowBytesAndRefusesSourcesTheImagesLack) {
  struct Case {
    const char* legend;
    uint8_t hw;
    int32_t enabled, channel, direction, delay, threshold;
    int32_t result;
  };
  const Case cases[] = {
      {"A, rising", 5, 1, 0, 0, -50, 100, 1},
      {"B, falling", 8, 1, 1, 1, 0, -1, 1},
      {"source 2", 7, 1, 2, 0, 50, 0, 1},
      {"two-channel unit: 3 refused", 8, 1, 3, 0, 0, 0, 0},
      {"quad: 5 accepted", 10, 1, 5, 1, 0, 0, 1},
      {"quad: 6 refused", 10, 1, 6, 1, 0, 0, 0},
      {"direction 2 refused", 5, 1, 0, 2, 0, 0, 0},
      {"channel -1 refused", 5, 1, -1, 0, 0, 0, 0},
      {"channel and direction: low 16 bits", 5, 1, 0x10001, 0x10000, 0, 0, 1},
      {"enabled: low byte", 5, 0x1FF, 0, 0, 0, 0, 1},
      {"disabled trigger is still checked", 5, 0, 4, 0, 0, 0, 0},
      {"delay and threshold: low 16 bits, signed", 5, 1, 0, 0, 0x18000, 0x2FFFF, 1},
  };
  for (const Case& c : cases) {
    ControlBlock& cb = unit(c.hw);
    cb.trigger_enabled = cb.trigger_channel = cb.trigger_direction = kUnset;
    // The two 16-bit fields get a marker of their own width, so a write to either of their bytes
    // would show.
    cb.trigger_delay = cb.trigger_threshold = 0x1234;
    EXPECT_EQ(velk_set_trigger(c.enabled, c.channel, c.direction, c.delay, c.threshold),
              c.result)
        << c.legend;
    // Accepted values are expected cut to the width of their field: enabled 0x1FF becomes 0xFF,
    // delay 0x18000 becomes -32768 and threshold 0x2FFFF becomes -1.
    if (c.result) {
      EXPECT_EQ(cb.trigger_enabled, static_cast<uint8_t>(c.enabled)) << c.legend;
      EXPECT_EQ(cb.trigger_channel, static_cast<uint8_t>(c.channel)) << c.legend;
      EXPECT_EQ(cb.trigger_direction, static_cast<uint8_t>(c.direction)) << c.legend;
      EXPECT_EQ(cb.trigger_delay, static_cast<int16_t>(c.delay)) << c.legend;
      EXPECT_EQ(cb.trigger_threshold, static_cast<int16_t>(c.threshold)) << c.legend;
    } else {
      // A refusal is all or nothing: one bad argument keeps the valid ones from being stored as
      // well.
      EXPECT_EQ(cb.trigger_enabled, kUnset) << c.legend;
      EXPECT_EQ(cb.trigger_channel, kUnset) << c.legend;
      EXPECT_EQ(cb.trigger_direction, kUnset) << c.legend;
      EXPECT_EQ(cb.trigger_delay, 0x1234) << c.legend;
      EXPECT_EQ(cb.trigger_threshold, 0x1234) << c.legend;
    }
  }
}

// The result is the frequency the setting really gives, cut to whole hertz. The cases fit 125000 /
// divider in mode 5, 100000 / divider in mode 9 and 1000 / divider in mode 33: 100000 / 33 is
// 3030, and 100000 / 227 is 440. The divider ends at 255, so nothing slower than 1000 / 255,
// reported as 3, can be had. Mode 3 gives 250000 with divider 0 and is the upper end.
TEST_F(ApiSettings, FrequencyPicksTheClosestGeneratorSetting) {
  struct Case {
    int32_t frequency;
    int32_t result;
    uint8_t mode, divider;
  };
  const Case cases[] = {
      {1000, 1000, 5, 125},  {440, 440, 9, 227},     {3000, 3030, 9, 33},
      {10, 10, 33, 100},     {150000, 125000, 5, 1}, {200000, 250000, 3, 0},
      {250000, 250000, 3, 0}, {300000, 250000, 3, 0}, {INT32_MAX, 250000, 3, 0},
      {1, 3, 33, 255},       {2, 3, 33, 255},        {3, 3, 33, 255},
      // Negative frequencies all get the slowest output.
      {-1, 3, 33, 255},      {-8552, 3, 33, 255},    {-3000000, 3, 33, 255},
      {INT32_MIN, 3, 33, 255},
  };
  for (const Case& c : cases) {
    ControlBlock& cb = unit(7);
    // Both fields are marked for each case, so a setting left over from the previous frequency
    // cannot satisfy the check.
    cb.signal_mode = cb.signal_divider = kUnset;
    EXPECT_EQ(velk_set_frequency(c.frequency), c.result) << c.frequency;
    EXPECT_EQ(cb.signal_mode, c.mode) << c.frequency;
    EXPECT_EQ(cb.signal_divider, c.divider) << c.frequency;
  }
}

TEST_F(ApiSettings, FrequencyZeroSwitchesTheGeneratorOffAndClearsItsDivider) {
  ControlBlock& cb = unit(7);
  // Leaves mode 9 and divider 227 in the block first; in a fresh block both fields are 0 already
  // and the checks below would prove nothing.
  ASSERT_EQ(velk_set_frequency(440), 440);
  EXPECT_EQ(velk_set_frequency(0), 0);
  EXPECT_EQ(cb.signal_mode, 0);
  EXPECT_EQ(cb.signal_divider, 0);
}

TEST_F(ApiSettings, EveryCallBeforeAttachRefusesAndTouchesNothing) {
  // Only the library's pointer is cleared. The fixture still owns the segment, so it can be
  // inspected after the calls.
  velk::api::state().asp = nullptr;
  uint32_t interval = 77;
  uint8_t second = 55;
  EXPECT_EQ(velk_set_range(0, 5000), 0);
  EXPECT_EQ(velk_set_dc(0, 1), 0);
  EXPECT_EQ(velk_set_channels(2), 0);
  EXPECT_EQ(velk_set_timebase(&interval, &second, 0), 0);
  EXPECT_EQ(velk_set_oversample(4), 0);
  EXPECT_EQ(velk_set_trigger(1, 0, 0, 0, 0), 0);
  EXPECT_EQ(velk_set_frequency(1000), 0);
  EXPECT_EQ(interval, 77u);
  EXPECT_EQ(second, 55);
  // The segment the calls would have used stays as it was.
  const ControlBlock zero{};
  // Works because this test never calls unit(): the segment is still as make_unique zeroed it, and
  // any stored setting other than 0 would differ.
  EXPECT_EQ(std::memcmp(&seg_->block, &zero, sizeof zero), 0);
}

}  // namespace
