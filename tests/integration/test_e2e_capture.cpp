// Captures end to end on every hardware version: the real daemon opens a
// simulated unit with known input signals, a client program chooses its
// settings, runs, polls and fetches through the library, and the samples
// must show the inputs.
//
// The quad unit (version 10) converts no samples in its readout: on it the
// calls must still complete, and what comes back is the sample buffer as it
// was, never anything of the inputs.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "e2e_fixture.h"
#include "sim/records.h"
#include "velk_block.h"

namespace velk::test::e2e {
namespace {

class EndToEndCapture : public VersionTest {};

// Both ranges at 5 V (where version 12's front end rests), DC coupled.
void five_volt_ranges() {
  EXPECT_EQ(velk_set_range(0, 5000), 5000);
  EXPECT_EQ(velk_set_range(1, 5000), 5000);
  EXPECT_EQ(velk_set_dc(0, 1), 1);
  EXPECT_EQ(velk_set_dc(1, 1), 1);
}

bool constant(const std::vector<int16_t>& v) {
  return std::all_of(v.begin(), v.end(), [&v](int16_t x) { return x == v[0]; });
}

// The gain the unit's own record holds for a channel at a range index.
double record_gain(unsigned hw, unsigned channel, unsigned range) {
  const sim::Record r = sim::own_record(hw);
  return get_u16(&r[nvr::gain_at(channel, range)]);
}

// ---------------------------------------------------------------------------

// A 1 kHz sine of half full scale on A and a DC level on B: open, set
// everything, run, poll ready, get values. The interval the timebase call
// reported must be the one the unit sampled at (frequency from the
// crossings), with two channels and with one channel averaged.
TEST_P(EndToEndCapture, SineAndDcComeBackAtTheirLevelsAndFrequency) {
  start("a=sine/2.5/1000,b=dc/1.25");
  const unsigned v = hw();
  client([v] {
    ASSERT_TRUE(open_unit(1, v));
    const struct {
      const char* legend;
      int32_t channels;
      int32_t oversample;
    } cases[] = {
        {"both channels", 2, 1},
        {"channel A averaged over 4", 0, 4},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.legend);
      five_volt_ranges();
      EXPECT_EQ(velk_set_channels(c.channels), c.channels == 2 ? 2 : 1);
      EXPECT_EQ(velk_set_oversample(c.oversample), 1);
      EXPECT_EQ(velk_set_trigger(0, 0, 0, 0, 0), 1);
      uint32_t interval = 0;
      ASSERT_GE(timebase_for(2000, &interval), 0);
      constexpr uint32_t n = 2000;
      std::vector<int16_t> a(n, 0x5555), b(n, 0x5555);
      ASSERT_TRUE(capture(n, a.data(), b.data()));
      if (!delivers_samples(v)) {
        EXPECT_TRUE(constant(a)) << "no input shows on the quad unit";
        continue;
      }
      const double fs = full_scale(v);
      EXPECT_NEAR(amplitude(a), fs / 2, fs * 0.04);
      EXPECT_NEAR(mean(a), 0, fs * 0.03);
      EXPECT_NEAR(frequency_hz(a, interval), 1000.0, 30.0);
      EXPECT_EQ(velk_get_overflow(0), 0);
      if (c.channels == 2) {
        EXPECT_NEAR(mean(b), fs / 4, fs * 0.03);
        EXPECT_LT(amplitude(b), fs * 0.01);
      } else {
        EXPECT_EQ(b, std::vector<int16_t>(n, 0x5555)) << "channel A only: B untouched";
      }
    }
  });
}

// The fastest timebases with channel A alone: the unit samples at the
// interval the library derived from the record the open read, halved on
// the units whose two converters take turns on one channel (without a
// sawtooth between the converters' samples). The input runs at 50 samples
// per cycle of the expected interval.
TEST_P(EndToEndCapture, ShortTimebasesSampleAtTheRecordsRateInterleavedWherePossible) {
  const unsigned v = hw();
  const double fastest = expected_interval(v, 0, 0, 1);
  const double hz = 1e9 / (50 * fastest);
  start("a=sine/2/" + std::to_string(hz));
  client([v, hz] {
    ASSERT_TRUE(open_unit(1, v));
    five_volt_ranges();
    EXPECT_EQ(velk_set_channels(0), 1);
    EXPECT_EQ(velk_set_oversample(1), 1);
    EXPECT_EQ(velk_set_trigger(0, 0, 0, 0, 0), 1);
    for (const int32_t tb : {0, 1, 2}) {
      SCOPED_TRACE(testing::Message() << "timebase " << tb);
      uint32_t interval = 0;
      uint8_t second = 0xAA;
      ASSERT_EQ(velk_set_timebase(&interval, &second, tb), 1);
      EXPECT_EQ(interval, expected_interval(v, tb, 0, 1));
      EXPECT_EQ(second, 0);
      constexpr uint32_t n = 2000;
      std::vector<int16_t> a(n);
      ASSERT_TRUE(capture(n, a.data(), nullptr));
      if (!delivers_samples(v)) continue;
      const double fs = full_scale(v);
      EXPECT_NEAR(amplitude(a), fs * 0.4, fs * 0.03);
      EXPECT_NEAR(frequency_hz(a, interval), hz, hz * 0.02);
      if (interleaved(v, 0)) {
        // Neighbouring samples come from the two converters; each has its
        // own zero, which the record's skew corrects.
        double even = 0;
        double odd = 0;
        for (uint32_t i = 0; i + 1 < n; i += 2) {
          even += a[i];
          odd += a[i + 1];
        }
        EXPECT_NEAR(even / (n / 2), odd / (n / 2), 3.0);
      }
    }
  });
}

// A rising or falling edge through the trigger level lands where the
// trigger delay puts it: a share of the capture after its start for a
// negative delay, at the first sample for 0, before the capture for a
// positive one (the next edge is then one period later). The input's period
// divides none of the expected positions, so a capture that ignored the
// delay would miss them. Channel B's sine sits 0.5 V lower than A's, so its
// edges through a level come at other times than A's; a trigger on B is
// compared on B's range and calibration while A is on another range.
TEST_P(EndToEndCapture, TriggerEdgeLiesWhereTheDelayPutsIt) {
  start("a=sine/2/1700,b=sine/2/1700/-0.5");
  const unsigned v = hw();
  client([v] {
    ASSERT_TRUE(open_unit(1, v));
    const double fs = full_scale(v);
    const struct {
      const char* legend;
      int32_t channel;    // trigger source and the one channel looked at
      int32_t delay;
      int32_t direction;  // 0 rising, 1 falling
      double level;       // share of full scale
    } cases[] = {
        {"half the capture before a rising edge", 0, -50, 0, 0.0},
        {"a tenth before a falling edge", 0, -10, 1, 0.0},
        {"rising edge at the first sample, level above zero", 0, 0, 0, 0.25},
        {"falling edge 30 % before the capture, level below zero", 0, 30, 1, -0.25},
        {"B: a third before a rising edge through its own level", 1, -33, 0, 0.15},
    };
    for (const auto& c : cases) {
      // The logic arrays of versions 3 to 5 take trigger settings 0 and 1
      // alike: they trigger on channel A.
      if (c.channel == 1 && v <= 5) continue;
      SCOPED_TRACE(c.legend);
      five_volt_ranges();
      if (c.channel == 1 && !has_fixed_front_end(v)) {
        EXPECT_EQ(velk_set_range(0, 2000), 2000);
      }
      EXPECT_EQ(velk_set_channels(c.channel == 0 ? 0 : 2), c.channel == 0 ? 1 : 2);
      EXPECT_EQ(velk_set_oversample(1), 1);
      const int level = static_cast<int>(std::lround(c.level * fs));
      EXPECT_EQ(velk_set_trigger(1, c.channel, c.direction, c.delay, level), 1);
      uint32_t interval = 0;
      ASSERT_GE(timebase_for(2500, &interval), 0);
      constexpr uint32_t n = 1000;
      std::vector<int16_t> a(n), b(n);
      ASSERT_TRUE(capture(n, a.data(), b.data()));
      if (!delivers_samples(v)) continue;
      const std::vector<int16_t>& trace = c.channel == 0 ? a : b;
      const double period = 1e9 / 1700.0 / interval;  // samples per cycle
      double expected = -c.delay / 100.0 * n;
      while (expected < 1) expected += period;
      const long found = crossing_from(trace, level, c.direction,
                                       static_cast<std::size_t>(std::max(0.0, expected - 10)));
      ASSERT_GE(found, 0);
      EXPECT_NEAR(static_cast<double>(found), expected, 3.0);
      if (c.delay == 0) {
        // The trigger sample itself opens the capture.
        EXPECT_NEAR(trace[0], level, fs / 16);
      }
    }
  });
}

// A single reading of two DC inputs, each channel on a range of its own:
// the mean of ten samples, V / full scale x 2048 (x 32767 on the 16-bit
// unit). It leaves both channels selected, so the next capture fetches
// both even though the client asked for A alone before.
TEST_P(EndToEndCapture, SingleReadingOfDcInputsOnRangesOfTheirOwn) {
  start("a=dc/1.25,b=dc/-0.625");
  const unsigned v = hw();
  client([v] {
    ASSERT_TRUE(open_unit(1, v));
    five_volt_ranges();
    const double range_a = has_fixed_front_end(v) ? 5000 : 2000;
    EXPECT_EQ(velk_set_range(0, static_cast<int32_t>(range_a)), range_a);
    EXPECT_EQ(velk_set_channels(0), 1);
    int16_t single[2] = {0x5555, 0x5555};
    velk_get_single(single);
    if (delivers_samples(v)) {
      EXPECT_NEAR(single[0], counts(v, 1.25, range_a), full_scale(v) * 0.03);
      EXPECT_NEAR(single[1], counts(v, -0.625, 5000), full_scale(v) * 0.03);
    } else {
      EXPECT_EQ(single[0], 0) << "no samples on the quad unit: a defined 0";
      EXPECT_EQ(single[1], 0);
    }
    EXPECT_EQ(velk_get_overflow(0), 0);
    EXPECT_EQ(velk_get_overflow(1), 0);

    constexpr uint32_t n = 100;
    std::vector<int16_t> a(n, 0x5555), b(n, 0x5555);
    ASSERT_TRUE(capture(n, a.data(), b.data()));
    if (!delivers_samples(v)) return;
    EXPECT_NEAR(mean(a), counts(v, 1.25, range_a), full_scale(v) * 0.03);
    EXPECT_NEAR(mean(b), counts(v, -0.625, 5000), full_scale(v) * 0.03);
  });
}

// A sine of 6 V peak clips on the 5 V range but not on 10 V; a DC level of
// -1.5 V clips on 1 V but not on 2 V. The flags follow each channel and
// describe the last readout only.
TEST_P(EndToEndCapture, OverflowFlagsFollowEachChannelsClipping) {
  start("a=sine/6/1000,b=dc/-1.5");
  const unsigned v = hw();
  client([v] {
    ASSERT_TRUE(open_unit(1, v));
    const struct {
      const char* legend;
      int32_t range_a, range_b;  // millivolts
      int32_t channels;
      int32_t overflow_a, overflow_b;
      bool needs_front_end;      // ranges other than 5 V
    } cases[] = {
        {"A clips", 5000, 5000, 2, 1, 0, false},
        {"B clips", 10000, 1000, 2, 0, 1, true},
        {"neither clips", 10000, 2000, 2, 0, 0, true},
        {"A clips but only B is read", 5000, 5000, 1, 0, 0, false},
    };
    for (const auto& c : cases) {
      if (c.needs_front_end && has_fixed_front_end(v)) continue;
      SCOPED_TRACE(c.legend);
      EXPECT_EQ(velk_set_dc(0, 1), 1);
      EXPECT_EQ(velk_set_dc(1, 1), 1);
      EXPECT_EQ(velk_set_range(0, c.range_a), c.range_a);
      EXPECT_EQ(velk_set_range(1, c.range_b), c.range_b);
      EXPECT_GE(velk_set_channels(c.channels), 1);
      EXPECT_EQ(velk_set_oversample(1), 1);
      EXPECT_EQ(velk_set_trigger(0, 0, 0, 0, 0), 1);
      uint32_t interval = 0;
      ASSERT_GE(timebase_for(2000, &interval), 0);
      constexpr uint32_t n = 1000;
      std::vector<int16_t> a(n), b(n);
      ASSERT_TRUE(capture(n, a.data(), b.data()));
      if (!delivers_samples(v)) {
        EXPECT_EQ(velk_get_overflow(0), 0);
        EXPECT_EQ(velk_get_overflow(1), 0);
        continue;
      }
      EXPECT_EQ(velk_get_overflow(0), c.overflow_a);
      EXPECT_EQ(velk_get_overflow(1), c.overflow_b);
      EXPECT_EQ(velk_get_overflow(5), c.overflow_b) << "any channel but 0 is B";
      if (c.overflow_a) {
        EXPECT_EQ(*std::max_element(a.begin(), a.end()), v == 9 ? 32767 : 2048);
        EXPECT_EQ(*std::min_element(a.begin(), a.end()), v == 9 ? -32767 : -2047);
      }
      if (c.overflow_b) {
        EXPECT_EQ(mean(b), v == 9 ? -32767 : -2047);
      }
    }
  });
}

// Rapid mode: the arming run programs the front end and the generator, the
// runs after it leave them as they were, so a range change shows only in
// the scaling the readout applies (the unit still measures on the old
// range) and a new generator frequency not at all, until rapid mode is set
// again. Channel A watches the unit's own generator, a square wave of 1 V.
TEST_P(EndToEndCapture, RapidModeKeepsTheArmedFrontEndUntilSetAgain) {
  start("a=gen");
  const unsigned v = hw();
  client([v] {
    ASSERT_TRUE(open_unit(1, v));
    const int32_t first_range = has_fixed_front_end(v) ? 8 : 7;  // the fixed 5 V, or 2 V
    const double fs = full_scale(v);
    EXPECT_EQ(velk_set_dc(0, 1), 1);
    EXPECT_EQ(velk_set_channels(0), 1);
    EXPECT_EQ(velk_set_oversample(1), 1);
    EXPECT_EQ(velk_set_trigger(0, 0, 0, 0, 0), 1);
    uint32_t interval = 0;
    ASSERT_GE(timebase_for(2000, &interval), 0);
    constexpr uint32_t n = 2000;
    std::vector<int16_t> a(n);
    auto take = [&](const char* legend, double level, double hz) {
      SCOPED_TRACE(legend);
      ASSERT_TRUE(capture(n, a.data(), nullptr));
      if (!delivers_samples(v)) return;
      EXPECT_NEAR(amplitude(a), level, fs * 0.03);
      EXPECT_NEAR(frequency_hz(a, interval), hz, hz * 0.02);
    };

    EXPECT_EQ(velk_set_range(0, first_range), first_range == 7 ? 2000 : 5000);
    EXPECT_EQ(velk_set_frequency(1000), 1000);
    EXPECT_EQ(velk_set_rapid(1), 1);
    const double on_first = counts(v, 1.0, first_range == 7 ? 2000 : 5000);
    take("arming run", on_first, 1000);
    take("armed run", on_first, 1000);

    EXPECT_EQ(velk_set_range(0, 8), 5000);
    EXPECT_EQ(velk_set_frequency(440), 440);
    // The unit still measures on the first range; the readout applies the
    // gain of the range the client named.
    const double held = on_first * record_gain(v, 0, 8) / record_gain(v, 0, first_range);
    take("armed run after the changes", held, 1000);

    EXPECT_EQ(velk_set_rapid(1), 1);
    take("run after rapid mode was set again", counts(v, 1.0, 5000), 440);

    EXPECT_EQ(velk_set_rapid(0), 1);  // stops, and every run programs again
    EXPECT_EQ(velk_set_range(0, first_range), first_range == 7 ? 2000 : 5000);
    EXPECT_EQ(velk_set_frequency(1000), 1000);
    take("rapid mode off", on_first, 1000);
  });
}

// A trigger level above a sine's peak never fires: ready stays 0, stop
// returns, and get values still returns with what the memory held. A
// reachable level afterwards triggers normally.
TEST_P(EndToEndCapture, StoppingACaptureThatNeverTriggers) {
  start("a=sine/2/1700");
  const unsigned v = hw();
  client([v] {
    ASSERT_TRUE(open_unit(1, v));
    const double fs = full_scale(v);
    five_volt_ranges();
    EXPECT_EQ(velk_set_channels(0), 1);
    EXPECT_EQ(velk_set_oversample(1), 1);
    EXPECT_EQ(velk_set_trigger(1, 0, 0, -50, static_cast<int32_t>(counts(v, 3.0, 5000))), 1);
    uint32_t interval = 0;
    ASSERT_GE(timebase_for(20000, &interval), 0);
    constexpr uint32_t n = 1000;
    ASSERT_EQ(velk_run(n), 1);
    for (int poll = 0; poll < 8; ++poll) EXPECT_EQ(velk_ready(), 0) << "poll " << poll;
    velk_stop();
    EXPECT_EQ(velk_ready(), 0);
    std::vector<int16_t> a(n, 0x5555);
    velk_get_values(a.data(), nullptr, n);
    if (delivers_samples(v)) {
      EXPECT_NEAR(amplitude(a), counts(v, 2.0, 5000), fs * 0.03) << "the input as recorded";
    }

    EXPECT_EQ(velk_set_trigger(1, 0, 0, -50, 0), 1);
    ASSERT_TRUE(capture(n, a.data(), nullptr));
    if (!delivers_samples(v)) return;
    const long found = crossing_from(a, 0, 0, n / 2 - 10);
    EXPECT_NEAR(static_cast<double>(found), n / 2, 3.0);
  });
}

// A capture stopped before its end leaves the front of the span the readout
// reads unwritten. On a fresh unit the memory holds zeros, which read as
// anything but the 2 V at the input: the samples the library says were
// taken must be the input's, and the one before them must not be.
// Triggered on A above the input, the capture waits; each ready look costs
// the unit 10 ms of its time on the instant clock.
void expect_taken_samples_are_the_input(unsigned v, const std::vector<int16_t>& a) {
  const auto n = static_cast<int32_t>(a.size());
  const int32_t taken = velk_samples_taken();
  ASSERT_GT(taken, 0);
  ASSERT_LT(taken, n);
  const double level = counts(v, 2.0, 5000);
  for (int32_t i = n - taken; i < n; ++i) ASSERT_NEAR(a[i], level, full_scale(v) * 0.02) << "sample " << i;
  EXPECT_GT(std::fabs(a[n - taken - 1] - level), full_scale(v) * 0.1)
      << "the sample before the first taken was taken too";
}

class StoppedEarly : public VersionTest {};

TEST_P(StoppedEarly, ReadoutSaysWhichSamplesTheCaptureTook) {
  start("a=dc/2");
  if (!delivers_samples(hw())) return;
  const unsigned v = hw();
  client([v] {
    ASSERT_TRUE(open_unit(1, v));
    five_volt_ranges();
    EXPECT_EQ(velk_set_channels(0), 1);
    EXPECT_EQ(velk_set_oversample(1), 1);
    EXPECT_EQ(velk_set_trigger(1, 0, 0, 0, static_cast<int32_t>(counts(v, 4.0, 5000))), 1);
    uint32_t interval = 0;
    ASSERT_GE(timebase_for(50000, &interval), 0);
    constexpr uint32_t n = 1000;
    ASSERT_EQ(velk_run(n), 1);
    for (int poll = 0; poll < 2; ++poll) ASSERT_EQ(velk_ready(), 0);
    std::vector<int16_t> a(n);
    velk_get_values(a.data(), nullptr, n);
    expect_taken_samples_are_the_input(v, a);

    // A capture that runs to its end took every sample.
    EXPECT_EQ(velk_set_trigger(0, 0, 0, 0, 0), 1);
    ASSERT_GE(timebase_for(50000, &interval), 0);
    ASSERT_TRUE(capture(n, a.data(), nullptr));
    EXPECT_EQ(velk_samples_taken(), static_cast<int32_t>(n));
  });
}

// Free running, a capture ends by itself as soon as the instant clock is
// looked at; on the real clock a stop comes while it runs.
TEST(StoppedEarlyOnTheRealClock, FreeRunningCaptureStoppedByTheClient) {
  PrivateSegment seg;
  auto d = DaemonProcess::serving(seg.key(), {"--sim=1=7,a=dc/2"});
  ASSERT_TRUE(d.serving()) << d.output();
  const ProcessResult r = run_client(seg.key(), [] {
    ASSERT_TRUE(open_unit(1, 7));
    five_volt_ranges();
    EXPECT_EQ(velk_set_channels(0), 1);
    EXPECT_EQ(velk_set_oversample(1), 1);
    EXPECT_EQ(velk_set_trigger(0, 0, 0, 0, 0), 1);
    uint32_t interval = 0;
    ASSERT_GE(timebase_for(50000, &interval), 0);
    constexpr uint32_t n = 1000;  // 82 ms
    ASSERT_EQ(velk_run(n), 1);
    usleep(30000);
    velk_stop();
    std::vector<int16_t> a(n);
    velk_get_values(a.data(), nullptr, n);
    expect_taken_samples_are_the_input(7, a);
  });
  EXPECT_TRUE(r.passed()) << r.describe();
}

INSTANTIATE_TEST_SUITE_P(Versions, StoppedEarly, testing::ValuesIn(all_versions()), version_name);

INSTANTIATE_TEST_SUITE_P(Versions, EndToEndCapture, testing::ValuesIn(all_versions()),
                         version_name);

}  // namespace
}  // namespace velk::test::e2e
