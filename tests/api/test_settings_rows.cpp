// The settings calls read their per-version rules from rows. These tests
// hold the rows to the rules as they are written per version number (the
// tables of the protocol, in a reference form of their own below), over
// every version byte, calibration, channel mode, trigger, averaging factor
// and timebase a block may hold.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "core.h"
#include "unit_table.h"
#include "velk_block.h"
#include "velkapi.h"
#include "velkmath.h"

namespace {

using velk::ControlBlock;
using velk::Segment;

// What one call should leave behind: the return value, the three block fields it may write and the
// caller's interval. A refused call is described too, by fields that keep their earlier contents.
struct Expected {
  int32_t result;
  uint8_t words, mux, timebase;
  uint32_t interval;
};

// velk_set_timebase by version number, step by step as the protocol
// tables state it (with the 12-bit unit's image ending at timebase 17).
Expected reference_timebase(const ControlBlock& cb, uint16_t timebase) {
  // The expectation starts from the block's present contents, so this must run before
  // velk_set_timebase writes to the same block.
  const uint8_t hw = cb.hw_version;
  const uint8_t channels = cb.channels;
  const uint16_t os = cb.oversample == 0 ? 1 : cb.oversample;
  const auto period = static_cast<int16_t>(velk::get_u16(&cb.nvr[velk::nvr::kMinPeriod]));
  Expected e{0, cb.words_per_sample, cb.mux, cb.timebase, 0xDEADBEEF};
  uint16_t offset = 0;
  switch (hw) {
    case 3: case 4: e.words = 1; break;
    // The shift depends on the record here: a minimum period of 10 or 20 moves the timebase up by
    // one, and 50 leaves it alone.
    case 5: case 6: offset = (period == 10 || period == 20) ? 1 : 0; e.words = 1; break;
    case 7: case 12: offset = 1; e.words = 1; break;
    // A second word is needed for both channels, or when the trigger watches a channel that is not
    // being measured. With channels 0, an enabled trigger on 1 gives 2 words, and one on 0 or 2
    // gives 1.
    case 8: case 9: case 11:
      e.words = (channels == 2 || (cb.trigger_enabled != 0 && cb.trigger_channel != 2 &&
                                   cb.trigger_channel != channels))
                    ? 2 : 1;
      break;
    case 10: e.words = 4; break;
    default: break;
  }
  // Interleaving takes one measured channel and a trigger that does not need the other one.
  const bool il = cb.nvr[velk::nvr::kInterleave] != 0 && channels != 2 &&
                  (cb.trigger_enabled == 0 || cb.trigger_channel == channels ||
                   cb.trigger_channel == 2);
  // The sum wraps at 16 bits: 65535 with an offset of 1 becomes 0 and is accepted, while without
  // the offset it is refused.
  const auto t = static_cast<uint16_t>(timebase + offset);
  uint16_t limit = il ? 19 : 18;
  if (hw == 9) limit = 14;
  if (hw == 8) limit = 17;
  // A refusal comes after the words were chosen, so words_per_sample changes even then, while mux,
  // timebase and interval stay as they were.
  if (t > limit) return e;
  e.result = 1;
  const uint32_t base = shlu32(static_cast<uint32_t>(static_cast<int32_t>(period)), t);
  e.timebase = static_cast<uint8_t>(t);
  // These versions leave mux alone. Version 10 with period 333, timebase 0 and oversample 16 gives
  // 333 x 16 x 4 = 21312.
  if (hw >= 8 && hw <= 11) {
    e.interval = mulu32u32(base, mulu32u32(os, e.words));
  } else if (!il) {
    e.mux = 0;
    e.interval = mulu32u32(base, os);
  } else {
    // Unpaired, the stored timebase drops by one to match the halved interval: version 3 with
    // period 50 at t = 19 stores 18 and gives 50 << 18 = 13107200.
    const bool paired = (hw == 6 || hw == 7 || hw == 12) ? t <= 1 : t != limit;
    e.mux = paired ? 1 : 0;
    if (!paired) e.timebase = static_cast<uint8_t>(t - 1);
    // Halving comes last, because the order shows in odd products: 333 x 3 = 999 gives 499, where
    // halving first would give 498.
    e.interval = shru32(mulu32u32(base, os), 1);
  }
  return e;
}

class SettingsRows : public ::testing::Test {
 protected:
  void SetUp() override {
    velk::api::state() = velk::api::LibraryState{};
    seg_ = std::make_unique<Segment>();
    velk::api::state().asp = seg_.get();
  }
  // The state lets go of the segment before seg_ frees it.
  void TearDown() override { velk::api::state() = velk::api::LibraryState{}; }
  ControlBlock& cb() { return seg_->block; }
  std::unique_ptr<Segment> seg_;
};

TEST_F(SettingsRows, TimebaseFollowsTheVersionTablesEverywhere) {
  const int16_t periods[] = {10, 20, 50, 333, 800, 3000, -1};
  struct Trigger {
    uint8_t enabled, channel;
  };
  const Trigger triggers[] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}, {1, 2}, {1, 5}};
  const uint16_t factors[] = {0, 1, 3, 16};
  // The values straddle the limits 14, 17, 18 and 19; 0x1FFFF has the same low 16 bits as 65535.
  const int32_t timebases[] = {0, 1, 2, 3, 13, 14, 15, 16, 17, 18, 19, 20, 21, 65535, 0x1FFFF};
  long compared = 0;
  for (unsigned hw = 0; hw <= 14; ++hw) {
    const unsigned modes = hw == 10 ? 15 : 3;
    for (const int16_t period : periods) {
      for (const uint8_t interleave : {0, 1}) {
        for (unsigned mode = 0; mode < modes; ++mode) {
          for (const Trigger& trig : triggers) {
            for (const uint16_t os : factors) {
              for (const int32_t tb : timebases) {
                for (const uint8_t mux_before : {0, 1}) {
                  // Every field is set again on each pass, since the call before may have changed
                  // it.
                  ControlBlock& b = cb();
                  b.hw_version = static_cast<uint8_t>(hw);
                  velk::put_u16(&b.nvr[velk::nvr::kMinPeriod], static_cast<uint16_t>(period));
                  b.nvr[velk::nvr::kInterleave] = interleave;
                  b.channels = static_cast<uint8_t>(mode);
                  b.trigger_enabled = trig.enabled;
                  b.trigger_channel = trig.channel;
                  b.oversample = os;
                  b.mux = mux_before;
                  // No accepted call yields 0x77 here or 0x33 below, so a field left unwritten is
                  // recognisable.
                  b.timebase = 0x77;
                  b.words_per_sample = 0x33;
                  const Expected e = reference_timebase(b, static_cast<uint16_t>(tb));
                  uint32_t interval = 0xDEADBEEF;
                  uint8_t second = 9;
                  const int32_t result = velk_set_timebase(&interval, &second, tb);
                  const bool same = result == e.result && b.words_per_sample == e.words &&
                                    b.mux == e.mux && b.timebase == e.timebase &&
                                    interval == e.interval;
                  if (!same) {
                    FAIL() << "hw " << hw << " period " << period << " interleave "
                           << int{interleave} << " mode " << mode << " trigger "
                           << int{trig.enabled} << "/" << int{trig.channel} << " os " << os
                           << " timebase " << tb << " mux " << int{mux_before} << ": result "
                           << result << " (" << e.result << "), words "
                           << int{b.words_per_sample} << " (" << int{e.words} << "), mux "
                           << int{b.mux} << " (" << int{e.mux} << "), timebase "
                           << int{b.timebase} << " (" << int{e.timebase} << "), interval "
                           << interval << " (" << e.interval << ")";
                  }
                  ++compared;
                }
              }
            }
          }
        }
      }
    }
  }
  // The loops make 574560 comparisons; this catches a list or bound cut so far that little is
  // tested.
  EXPECT_GT(compared, 100000);
}

TEST_F(SettingsRows, RangesChannelModesAndTriggerSourcesFollowTheVersion) {
  for (unsigned hw = 0; hw <= 14; ++hw) {
    const bool wide = hw >= 8 && hw <= 11;
    const bool quad = hw == 10;
    cb().hw_version = static_cast<uint8_t>(hw);
    // The 10 mV and 20 mV ranges only on the 12-bit, 16-bit and quad units.
    EXPECT_EQ(velk_set_range(0, 0), wide ? 10 : 0) << hw;
    EXPECT_EQ(velk_set_range(0, 20), wide ? 20 : 0) << hw;
    EXPECT_EQ(velk_set_range(0, 2), 50) << hw;
    EXPECT_EQ(velk_set_channels(2), 2) << hw;
    // The result is the number of channels in the mode, 0 for a refusal: mode 3 holds one channel
    // and mode 14 all four.
    EXPECT_EQ(velk_set_channels(3), quad ? 1 : 0) << hw;
    EXPECT_EQ(velk_set_channels(14), quad ? 4 : 0) << hw;
    EXPECT_EQ(velk_set_channels(15), 0) << hw;
    EXPECT_EQ(velk_set_trigger(1, 2, 0, 0, 0), 1) << hw;
    EXPECT_EQ(velk_set_trigger(1, 3, 0, 0, 0), quad ? 1 : 0) << hw;
    EXPECT_EQ(velk_set_trigger(1, 5, 0, 0, 0), quad ? 1 : 0) << hw;
    EXPECT_EQ(velk_set_trigger(1, 6, 0, 0, 0), 0) << hw;
  }
}

}  // namespace
