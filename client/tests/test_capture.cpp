// The client layer against velklnx on a simulated unit: what it makes of a
// person's settings, and what a capture hands back when it ends early or
// sees no trigger. Each unit is fresh, its trace memory still zero, which
// reads back at a clamp of the calibrated scale: a sample there is a word
// no capture wrote.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <variant>

#include "capture.h"
#include "daemon_process.h"
#include "private_segment.h"
#include "session.h"

namespace velk::client {
namespace {

using test::DaemonProcess;
using test::PrivateSegment;
using test::ProcessResult;
using test::run_client;

class OnASimulatedUnit : public testing::Test {
 protected:
  void start(const std::string& sim) {
    daemon_ = std::make_unique<DaemonProcess>(DaemonProcess::serving(seg_.key(), {"--sim=" + sim, "--clock=instant"}));
    ASSERT_TRUE(daemon_->serving()) << daemon_->output();
  }
  // Runs `body` as a client program with the unit on port 1 open.
  void client(const std::function<void(const UnitInfo&)>& body) {
    const ProcessResult r = run_client(seg_.key(), [&] {
      const OpenResult o = open_unit(1);
      ASSERT_TRUE(o.opened) << status_text(o.unit.status);
      body(o.unit);
      close_unit(1);
    });
    EXPECT_TRUE(r.passed()) << r.describe();
  }

  PrivateSegment seg_;
  std::unique_ptr<DaemonProcess> daemon_;
};

Applied applied_or_fail(const UnitInfo& unit, const CaptureWish& w) {
  auto a = apply_wish(unit, w);
  if (const auto* r = std::get_if<Refusal>(&a)) {
    ADD_FAILURE() << r->message;
    return Applied{};
  }
  return std::get<Applied>(a);
}

void expect_only_the_input(const Trace& t, const UnitSummary& unit, double lo_counts, double hi_counts) {
  for (const auto& v : t.counts) {
    for (std::size_t i = 0; i < v.size(); ++i) {
      ASSERT_FALSE(at_clamp(unit, v[i])) << "sample " << i << " is a word no capture wrote";
      ASSERT_GE(v[i], lo_counts) << "sample " << i;
      ASSERT_LE(v[i], hi_counts) << "sample " << i;
    }
  }
  EXPECT_FALSE(t.overflow[0] || t.overflow[1]) << "overflow flagged for words before the capture";
}

// What the unit is told, or why it refuses, for wishes in a person's units.
TEST_F(OnASimulatedUnit, WishesBecomeSettingsOrRefusalsThatNameWhatTheUnitTakes) {
  start("1=7");
  client([](const UnitInfo& unit) {
    struct Case {
      const char* legend;
      std::function<void(CaptureWish&)> wish;
      Setting refused;            // kNone with an empty part: taken
      const char* part;           // of the refusal, or of a note
      int timebase;               // when taken
      uint32_t samples;
    } cases[] = {
        {"the defaults: 1 us is nearest 1.28 us, 1000 samples", [](CaptureWish&) {}, Setting::kNone, "", 6, 1000},
        {"an interval the unit lacks: the nearest, with a note", [](CaptureWish& w) { w.interval_ns = 3000; },
         Setting::kNone, "sample interval 3 \u00b5s is not available; using 2.56 \u00b5s", 7, 1000},
        {"a duration without an interval: the shortest that fits, with a note",
         [](CaptureWish& w) { w.duration_ns = 100e6; }, Setting::kNone, "so that it fits the memory", 8, 19531},
        {"a screen of ten 100 us divisions, one channel", [](CaptureWish& w) {
           w.channels = 0;
           w.time_per_div_s = 100e-6;
         }, Setting::kNone, "", 7, 782},
        {"the generator at its nearest", [](CaptureWish& w) { w.generator_hz = 3000; }, Setting::kNone,
         "signal generator 3000 Hz is not available; using 3030 Hz", 6, 1000},
        {"10 mV on an 8-bit unit", [](CaptureWish& w) { w.range_v[1] = 0.01; }, Setting::kRange,
         "10 mV: not a range of this unit (hardware version 7); ranges are 50 mV, 100 mV", 0, 0},
        {"a range between two", [](CaptureWish& w) { w.range_v[0] = 3.0; }, Setting::kRange, "3 V: not a range", 0, 0},
        {"oversampling beyond 16", [](CaptureWish& w) { w.oversample = 17; }, Setting::kOversample,
         "oversampling is 1 to 16", 0, 0},
        {"a level beyond the trigger channel's range",
         [](CaptureWish& w) { w.trigger = TriggerWish{1, false, 6.0, -50}; }, Setting::kTriggerLevel,
         "outside channel B's range of \u00b15 V", 0, 0},
        {"both channels do not interleave: timebase 18 is refused", [](CaptureWish& w) { w.timebase = 18; },
         Setting::kTimebase, "this unit takes timebases 0 to 17 (20 ns to 2.62 ms)", 0, 0},
        {"an interval below the fastest", [](CaptureWish& w) { w.interval_ns = 5; }, Setting::kInterval,
         "outside what this unit takes", 0, 0},
        {"more samples than the memory holds", [](CaptureWish& w) { w.samples = 40000; }, Setting::kSamples,
         "at most 32733 samples per channel with these settings (trace memory, timebase 6)", 0, 0},
        {"a duration too long for the interval asked", [](CaptureWish& w) {
           w.interval_ns = 1000;
           w.duration_ns = 5e9;
         }, Setting::kDuration, "a longer interval fits more time", 0, 0},
        // Counted without overflow: never the one sample a wrapped count gave.
        {"a duration of ages", [](CaptureWish& w) { w.duration_ns = 1e290; }, Setting::kDuration,
         "needs 7.81e+286 samples at 1.28 \u00b5s: at most 32733", 0, 0},
        {"a duration that is no time", [](CaptureWish& w) { w.duration_ns = -1; }, Setting::kDuration,
         "a finite time above 0", 0, 0},
        {"a generator beyond 250 kHz", [](CaptureWish& w) { w.generator_hz = 300e3; }, Setting::kGenerator,
         "runs from 3 Hz to 250 kHz", 0, 0},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.legend);
      CaptureWish w;
      c.wish(w);
      const auto result = apply_wish(unit, w);
      if (c.refused != Setting::kNone) {
        const auto* r = std::get_if<Refusal>(&result);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->setting, c.refused);
        EXPECT_NE(r->message.find(c.part), std::string::npos) << r->message;
        continue;
      }
      const auto* a = std::get_if<Applied>(&result);
      ASSERT_NE(a, nullptr) << std::get<Refusal>(result).message;
      EXPECT_EQ(a->setup.timebase, c.timebase);
      EXPECT_EQ(a->setup.samples, c.samples);
      std::string notes;
      for (const auto& n : a->notes) notes += n + "\n";
      if (*c.part) {
        EXPECT_NE(notes.find(c.part), std::string::npos) << notes;
      } else {
        EXPECT_TRUE(notes.empty()) << notes;
      }
    }
  });
}

// The 16-bit unit: its ranges begin at 10 mV, its scale is 32767 counts, and
// a trigger on the other channel than the one taken keeps the same interval
// for the free-running twin of auto mode.
TEST_F(OnASimulatedUnit, TheSixteenBitUnitsScaleAndTheFreeRunningTwin) {
  start("1=9");
  client([](const UnitInfo& unit) {
    EXPECT_EQ(unit.full_scale, 32767);
    EXPECT_EQ(unit.ranges_mv.front(), 10);
    CaptureWish w;
    w.channels = 0;
    w.range_v = {0.01, 5.0};
    w.trigger = TriggerWish{1, true, -2.5, -20};
    const Applied a = applied_or_fail(unit, w);
    EXPECT_EQ(a.setup.trigger.threshold, -16384);  // -2.5 V of 5 V on 32767 counts, rounded
    ASSERT_TRUE(a.free_running);
    EXPECT_TRUE(a.free_running->trigger.enabled) << "the twin names the trigger it stands in for";
    EXPECT_NE(a.free_running->timebase, a.setup.timebase) << "with the trigger on B, A alone takes two words";
    EXPECT_NEAR(a.free_running->interval_ns * a.free_running->samples, a.setup.interval_ns * a.setup.samples,
                a.setup.interval_ns);
  });
}

// `velkcap capture -t 16 -n 763 --trigger a --level 4.5 --timeout 0.3s`
// once gave 763 samples of exactly 5 V and "channel A overflowed": the
// capture, stopped at its timeout, had written none of the words read.
TEST_F(OnASimulatedUnit, ACaptureThatSawNoTriggerHandsBackOnlyTheSamplesItTook) {
  start("1=7,a=dc/2,b=dc/1");
  client([](const UnitInfo& unit) {
    struct Case {
      const char* legend;
      int timebase;
      uint32_t samples;
      int position;
      double timeout_s;
    } cases[] = {
        {"the report's capture: none of its words in the span read", 16, 763, -50, 0.3},
        {"a span that begins at the trigger: the newest samples", 13, 1000, 0, 0.0005},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.legend);
      CaptureWish w;
      w.timebase = c.timebase;
      w.samples = c.samples;
      w.trigger = TriggerWish{0, false, 4.5, c.position};
      const Applied a = applied_or_fail(unit, w);
      WaitRules rules;
      rules.timeout_s = c.timeout_s;
      const Taken t = take_capture(a, rules);
      ASSERT_TRUE(t.started);
      EXPECT_EQ(t.ending, Ending::kNoTrigger);
      const std::size_t kept = t.trace.counts[0].size();
      EXPECT_LT(kept, c.samples);
      EXPECT_EQ(t.first_sample, c.samples - kept);
      EXPECT_EQ(t.trace.counts[1].size(), kept);
      if (c.position == 0) {
        EXPECT_GT(kept, 0u) << "the span read ends where the capture stopped";
      }
      // 2 V and 1 V on the 5 V range: 819 and 410 counts.
      expect_only_the_input(t.trace, a.setup.unit, 410 - 25, 819 + 25);
    }
  });
}

// The live page's auto mode at a slow time per division: no trigger within
// the screen's time, and the frame is a free-running capture of the same
// screen, whole.
TEST_F(OnASimulatedUnit, AnAutoFrameWithoutTriggerIsAFreeRunningCaptureOfTheWholeScreen) {
  start("1=7,a=sine/2/100");
  client([](const UnitInfo& unit) {
    CaptureWish w;
    w.channels = 0;
    w.time_per_div_s = 20e-3;
    w.trigger = TriggerWish{0, false, 3.0, -50};  // above the 2 V peak
    const Applied a = applied_or_fail(unit, w);
    ASSERT_TRUE(a.free_running);
    WaitRules rules;
    rules.auto_trigger = true;
    rules.first_look_when_due = true;
    const Taken t = take_capture(a, rules);
    ASSERT_TRUE(t.started);
    EXPECT_TRUE(t.free_running_in_place);
    EXPECT_EQ(t.ending, Ending::kNoTrigger);
    EXPECT_EQ(t.first_sample, 0u);
    ASSERT_EQ(t.trace.counts[0].size(), a.free_running->samples);
    EXPECT_GE(a.free_running->samples * a.free_running->interval_ns, 0.2e9 * 0.999) << "the whole screen";
    expect_only_the_input(t.trace, t.setup.unit, -819 - 25, 819 + 25);
    const auto [lo, hi] = std::minmax_element(t.trace.counts[0].begin(), t.trace.counts[0].end());
    EXPECT_GT(*hi - *lo, 2 * 819 * 0.9) << "the sine, two of its periods on the screen";

    // The trigger is in force again for the next frame: a level the sine
    // crosses triggers it.
    w.trigger->level_v = 0.5;
    const Taken again = take_capture(applied_or_fail(unit, w), rules);
    EXPECT_FALSE(again.free_running_in_place);
    EXPECT_EQ(again.ending, Ending::kComplete);
  });
}

}  // namespace
}  // namespace velk::client
