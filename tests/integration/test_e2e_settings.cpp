// Acquisition settings end to end on every hardware version: the library
// checks each call against the unit the real daemon opened (its version and
// the calibration record the open read from the simulated EEPROM), and what
// it stores reaches the unit at the next capture or single reading.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "e2e_fixture.h"
#include "sim/records.h"

namespace velk::test::e2e {
namespace {

class EndToEndSettings : public VersionTest {};

// One reading per channel, with both channels selected and no averaging
// (as the single reading forces anyway).
void read_single(int16_t out[2]) {
  out[0] = out[1] = 0x5555;
  velk_get_single(out);
}

// Small values are range indexes, others millivolts; the lowest ranges
// exist only on the 12-, 16-bit and quad units. A refused call keeps the
// range stored before, which the next reading shows: channel A carries
// 8 mV, channel B -5 V.
TEST_P(EndToEndSettings, RangesAreIndexesOrMillivoltsOfTheOpenedUnitsRanges) {
  start("a=dc/0.008,b=dc/-5");
  const unsigned v = hw();
  client([v] {
    ASSERT_TRUE(open_unit(1, v));
    const bool wide = is_wide(v);
    const bool reaches = delivers_samples(v) && !has_fixed_front_end(v);
    EXPECT_EQ(velk_set_dc(0, 1), 1);
    EXPECT_EQ(velk_set_dc(1, 1), 1);
    const struct {
      const char* legend;
      int32_t channel, range;
      int32_t result;     // millivolts, 0 refused
      double a_mv, b_mv;  // the ranges the reading then shows (0: not read)
    } wide_cases[] = {
        {"50 mV by millivolts", 0, 50, 50, 50, 0},
        {"index 0: 10 mV", 0, 0, 10, 10, 0},
        {"index 1: 20 mV", 0, 1, 20, 20, 0},
        {"20 as millivolts is the same range", 0, 20, 20, 20, 0},
        {"10 is an index: 20 V, never 10 mV", 1, 10, 20000, 20, 20000},
        {"channel 2 by index: refused", 2, 3, 0, 20, 20000},
        {"channel 2 by millivolts: answered, nothing stored", 2, 5000, 5000, 20, 20000},
        {"no such range", 1, 3000, 0, 20, 20000},
        {"5000 mV on B", 1, 5000, 5000, 20, 5000},
    },
      eight_bit_cases[] = {
        {"50 mV by millivolts", 0, 50, 50, 50, 0},
        {"index 0 does not exist", 0, 0, 0, 50, 0},
        {"index 1 does not exist", 0, 1, 0, 50, 0},
        {"20 mV does not exist", 0, 20, 0, 50, 0},
        {"index 3: 100 mV", 0, 3, 100, 100, 0},
        {"10 is an index: 20 V", 1, 10, 20000, 100, 20000},
        {"channel 2 by index: refused", 2, 3, 0, 100, 20000},
        {"channel 2 by millivolts: answered, nothing stored", 2, 5000, 5000, 100, 20000},
        {"no such range", 1, 3000, 0, 100, 20000},
        {"only the low 16 bits: 5000 mV on B", 1, 0x10000 + 5000, 5000, 100, 5000},
    };
    const auto& cases = wide ? std::vector(std::begin(wide_cases), std::end(wide_cases))
                             : std::vector(std::begin(eight_bit_cases), std::end(eight_bit_cases));
    EXPECT_EQ(velk_set_range(1, 5000), 5000);
    for (const auto& c : cases) {
      SCOPED_TRACE(c.legend);
      EXPECT_EQ(velk_set_range(c.channel, c.range), c.result);
      if (!reaches) continue;
      int16_t single[2];
      read_single(single);
      const double fs = full_scale(v);
      EXPECT_NEAR(single[0], counts(v, 0.008, c.a_mv), fs * 0.03);
      if (c.b_mv != 0) {
        EXPECT_NEAR(single[1], std::max(counts(v, -5, c.b_mv), v == 9 ? -32767.0 : -2047.0),
                    fs * 0.03);
      }
    }
  });
}

// Coupling: AC takes the mean away, DC keeps it. Versions 3 and 4 have no
// coupling switch and version 12's front end stays DC coupled, so their
// inputs always keep it. Only the low byte of the value counts.
TEST_P(EndToEndSettings, CouplingReachesTheFrontEndWhereTheUnitHasASwitch) {
  start("a=sine/1/1000/1,b=dc/-1");
  const unsigned v = hw();
  client([v] {
    ASSERT_TRUE(open_unit(1, v));
    const bool switchable = v >= 5 && !has_fixed_front_end(v);
    EXPECT_EQ(velk_set_range(0, 5000), 5000);
    EXPECT_EQ(velk_set_range(1, 5000), 5000);
    EXPECT_EQ(velk_set_channels(2), 2);
    EXPECT_EQ(velk_set_oversample(1), 1);
    EXPECT_EQ(velk_set_trigger(0, 0, 0, 0, 0), 1);
    uint32_t interval = 0;
    ASSERT_GE(timebase_for(2000, &interval), 0);
    EXPECT_EQ(velk_set_dc(2, 1), 0);
    EXPECT_EQ(velk_set_dc(-1, 1), 0);
    const struct {
      const char* legend;
      int32_t dc_a, dc_b;
      bool ac_a, ac_b;
    } cases[] = {
        {"both DC", 1, 1, false, false},
        {"A AC", 0, 1, true, false},
        {"B AC, A DC by any non-zero byte", 0x7F, 0, false, true},
        {"256 has a zero low byte: AC", 0x100, 0x201, true, false},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.legend);
      EXPECT_EQ(velk_set_dc(0, c.dc_a), 1);
      EXPECT_EQ(velk_set_dc(1, c.dc_b), 1);
      constexpr uint32_t n = 2000;
      std::vector<int16_t> a(n), b(n);
      ASSERT_TRUE(capture(n, a.data(), b.data()));
      if (!delivers_samples(v)) continue;
      const double fs = full_scale(v);
      const bool a_loses_mean = c.ac_a && switchable;
      const bool b_loses_mean = c.ac_b && switchable;
      EXPECT_NEAR(mean(a), a_loses_mean ? 0 : counts(v, 1, 5000), fs * 0.03);
      EXPECT_NEAR(amplitude(a), counts(v, 1, 5000), fs * 0.03);
      EXPECT_NEAR(mean(b), b_loses_mean ? 0 : counts(v, -1, 5000), fs * 0.03);
    }
  });
}

// Channel modes: 0 A, 1 B, 2 both on two-channel units; on the quad unit a
// set of channels 0 to 14 (mode + 1 as a mask). A refused mode keeps the
// one before, as the next capture shows.
TEST_P(EndToEndSettings, ChannelModesOfTheOpenedUnit) {
  start("a=dc/-1.25,b=dc/1.25");
  const unsigned v = hw();
  client([v] {
    ASSERT_TRUE(open_unit(1, v));
    const bool quad = v == kQuadVersion;
    const struct {
      int32_t mode;
      int32_t two_channels, four_channels;  // results
    } cases[] = {
        {0, 1, 1}, {1, 1, 1}, {2, 2, 2}, {3, 0, 1}, {6, 0, 3}, {14, 0, 4}, {15, 0, 0},
        {-1, 0, 0}, {0x10002, 2, 2},  // the low 16 bits
    };
    for (const auto& c : cases) {
      EXPECT_EQ(velk_set_channels(c.mode), quad ? c.four_channels : c.two_channels) << c.mode;
    }

    EXPECT_EQ(velk_set_range(0, 5000), 5000);
    EXPECT_EQ(velk_set_range(1, 5000), 5000);
    EXPECT_EQ(velk_set_dc(0, 1), 1);
    EXPECT_EQ(velk_set_dc(1, 1), 1);
    EXPECT_EQ(velk_set_oversample(1), 1);
    EXPECT_EQ(velk_set_trigger(0, 0, 0, 0, 0), 1);
    EXPECT_EQ(velk_set_channels(quad ? 14 : 1), quad ? 4 : 1);
    EXPECT_EQ(velk_set_channels(quad ? 15 : 3), 0);
    uint32_t interval = 0;
    ASSERT_GE(timebase_for(2000, &interval), 0);
    constexpr uint32_t n = 500;
    std::vector<int16_t> a(n, 0x5555), b(n, 0x5555);
    ASSERT_TRUE(capture(n, a.data(), b.data()));
    EXPECT_EQ(a, std::vector<int16_t>(n, 0x5555)) << "A is not fetched";
    if (quad) {
      EXPECT_EQ(b, std::vector<int16_t>(n, 0x5555)) << "all four channels: nothing is copied";
    } else {
      EXPECT_NEAR(mean(b), counts(v, 1.25, 5000), full_scale(v) * 0.03);
    }
  });
}

// The timebase: the interval follows the minimum period of the record the
// open read, per step, per averaging factor and per words a sample takes,
// interleaved where the record allows it; every timebase up to the
// version's highest is accepted and the next refused, leaving the
// out-values alone. Averaging over 16 on the slowest timebase wraps the
// interval at 32 bits as the library computes it.
TEST_P(EndToEndSettings, TimebaseIntervalsFromTheUnitsOwnRecord) {
  start();
  const unsigned v = hw();
  client([v] {
    ASSERT_TRUE(open_unit(1, v));
    EXPECT_EQ(velk_set_trigger(0, 0, 0, 0, 0), 1);
    for (const int32_t channels : {0, 2}) {
      for (const unsigned oversample : {1u, 16u}) {
        SCOPED_TRACE(testing::Message() << "channels " << channels << " oversample " << oversample);
        EXPECT_GE(velk_set_channels(channels), 1);
        EXPECT_EQ(velk_set_oversample(static_cast<int32_t>(oversample)), 1);
        const unsigned highest = highest_timebase(v, channels);
        for (unsigned tb = 0; tb <= highest; ++tb) {
          uint32_t interval = 0;
          uint8_t second = 0xAA;
          ASSERT_EQ(velk_set_timebase(&interval, &second, static_cast<int32_t>(tb)), 1) << tb;
          EXPECT_EQ(interval, expected_interval(v, tb, channels, oversample)) << tb;
          EXPECT_EQ(second, 0);
        }
        uint32_t interval = 12345;
        uint8_t second = 0xAA;
        EXPECT_EQ(velk_set_timebase(&interval, &second, static_cast<int32_t>(highest + 1)), 0);
        EXPECT_EQ(interval, 12345u);
        EXPECT_EQ(second, 0xAA);
      }
    }
    // A trigger on the channel that is not recorded takes a word of its own
    // on the wide units and stands in the way of interleaving.
    EXPECT_EQ(velk_set_channels(0), 1);
    EXPECT_EQ(velk_set_oversample(1), 1);
    EXPECT_EQ(velk_set_trigger(1, 1, 0, 0, 0), 1);
    uint32_t interval = 0;
    uint8_t second = 0;
    ASSERT_EQ(velk_set_timebase(&interval, &second, 3), 1);
    EXPECT_EQ(interval, expected_interval(v, 3, 2, 1)) << "as for both channels";
  });
}

TEST_P(EndToEndSettings, OversampleFactorsOneToSixteen) {
  start();
  const unsigned v = hw();
  client([v] {
    ASSERT_TRUE(open_unit(1, v));
    EXPECT_EQ(velk_set_channels(0), 1);
    EXPECT_EQ(velk_set_trigger(0, 0, 0, 0, 0), 1);
    const struct {
      int32_t factor;
      int32_t result;
      unsigned in_effect;  // the factor the next interval shows
    } cases[] = {
        {16, 1, 16}, {17, 0, 16}, {0, 0, 16}, {1, 1, 1}, {-1, 0, 1}, {0x10003, 1, 3},
    };
    for (const auto& c : cases) {
      EXPECT_EQ(velk_set_oversample(c.factor), c.result) << c.factor;
      uint32_t interval = 0;
      uint8_t second = 0;
      ASSERT_EQ(velk_set_timebase(&interval, &second, 4), 1);
      EXPECT_EQ(interval, expected_interval(v, 4, 0, c.in_effect)) << c.factor;
    }
  });
}

// The generator: the frequency the call reports is the one the unit's
// generator then runs at, as channel A (wired to it) shows. Each case is
// sampled at about 40 samples per cycle, where the unit is fast enough.
TEST_P(EndToEndSettings, GeneratorRunsAtTheFrequencyTheCallReports) {
  start("a=gen");
  const unsigned v = hw();
  client([v] {
    ASSERT_TRUE(open_unit(1, v));
    EXPECT_EQ(velk_set_range(0, 5000), 5000);
    EXPECT_EQ(velk_set_dc(0, 1), 1);
    EXPECT_EQ(velk_set_channels(0), 1);
    EXPECT_EQ(velk_set_oversample(1), 1);
    EXPECT_EQ(velk_set_trigger(0, 0, 0, 0, 0), 1);
    const struct {
      int32_t asked, achieved;
    } cases[] = {{1000, 1000}, {440, 440}, {3000, 3030}, {150000, 125000}, {20, 20}};
    for (const auto& c : cases) {
      SCOPED_TRACE(c.asked);
      EXPECT_EQ(velk_set_frequency(c.asked), c.achieved);
      uint32_t interval = 0;
      const double wanted_ns = 1e9 / c.achieved / 40;
      int32_t tb = timebase_for(wanted_ns / 2, &interval);
      if (tb < 0) continue;
      if (interval > wanted_ns * 2) continue;  // the unit cannot sample that fast
      constexpr uint32_t n = 400;
      std::vector<int16_t> a(n);
      ASSERT_TRUE(capture(n, a.data(), nullptr));
      if (!delivers_samples(v)) continue;
      EXPECT_NEAR(frequency_hz(a, interval), c.achieved, c.achieved * 0.03);
      EXPECT_NEAR(amplitude(a), counts(v, 1.0, 5000), full_scale(v) * 0.03);
    }
  });
}

// Frequency 0 clears the generator setting in the block, and the run then
// sends the microcontroller no generator byte at all: the microcontroller
// has no command that stops its generator, so the output keeps the last
// frequency it was given (nor does a divider left from it go out alone).
TEST(EndToEndSettingsGenerator, FrequencyZeroSendsNothingAndTheGeneratorKeepsRunning) {
  PrivateSegment seg;
  DaemonProcess daemon = DaemonProcess::serving(seg.key(), {"--sim=1=7,a=gen", "--clock=instant"});
  ASSERT_TRUE(daemon.serving()) << daemon.output();
  const ProcessResult r = run_client(seg.key(), [] {
    ASSERT_TRUE(open_unit(1, 7));
    EXPECT_EQ(velk_set_range(0, 5000), 5000);
    EXPECT_EQ(velk_set_dc(0, 1), 1);
    EXPECT_EQ(velk_set_channels(0), 1);
    EXPECT_EQ(velk_set_oversample(1), 1);
    EXPECT_EQ(velk_set_trigger(0, 0, 0, 0, 0), 1);
    uint32_t interval = 0;
    ASSERT_GE(timebase_for(20000, &interval), 0);
    std::vector<int16_t> a(400);
    EXPECT_EQ(velk_set_frequency(1000), 1000);
    ASSERT_TRUE(capture(400, a.data(), nullptr));
    EXPECT_NEAR(amplitude(a), counts(7, 1.0, 5000), 2048 * 0.03);
    const double running = frequency_hz(a, interval);
    EXPECT_NEAR(running, 1000, 30);
    EXPECT_EQ(velk_set_frequency(0), 0);
    ASSERT_TRUE(capture(400, a.data(), nullptr));
    EXPECT_NEAR(amplitude(a), counts(7, 1.0, 5000), 2048 * 0.03) << "the generator was stopped";
    EXPECT_NEAR(frequency_hz(a, interval), running, 30) << "the generator was set anew";
  });
  EXPECT_TRUE(r.passed()) << r.describe();
}

// Whether the timebase call packs two samples of one channel into each
// memory word: interleaved units do so at every timebase but the highest,
// except the 10 ns units, whose converters pair up by themselves from the
// logic array's second step on.
bool two_samples_per_word(unsigned hw, int channels, int32_t timebase) {
  if (!interleaved(hw, channels)) return false;
  const unsigned t = static_cast<unsigned>(timebase) + timebase_offset(hw);
  if (sim::unit_min_period_ns(hw) == 10) return t <= 1;
  return static_cast<unsigned>(timebase) != highest_timebase(hw, channels);
}

// The largest count follows the memory size of the record and the delay
// block of the version; a capture of exactly that many samples holds the
// input from its first sample to its last. The input has 200 samples per
// cycle at the fastest timebase.
TEST_P(EndToEndSettings, MaxSamplesFitTheUnitsMemory) {
  const unsigned v = hw();
  const double hz = 1e9 / (200.0 * expected_interval(v, 0, 0, 1));
  start("a=sine/2.5/" + std::to_string(hz) + ",b=sine/1.25/" + std::to_string(hz));
  client([v, hz] {
    ASSERT_TRUE(open_unit(1, v));
    const int32_t mem = static_cast<int32_t>(memory_words(v));
    const int32_t step = static_cast<int32_t>(delay_step(v));
    EXPECT_EQ(velk_set_range(0, 5000), 5000);
    EXPECT_EQ(velk_set_range(1, 5000), 5000);
    EXPECT_EQ(velk_set_dc(0, 1), 1);
    EXPECT_EQ(velk_set_dc(1, 1), 1);
    EXPECT_EQ(velk_set_oversample(1), 1);
    const struct {
      const char* legend;
      int32_t channels;
      int32_t trigger, delay;
      int32_t timebase;
      int32_t words;  // memory words the samples may use
    } cases[] = {
        {"both channels, no trigger", 2, 0, 0, 2, mem - 35},
        {"A alone on the fastest timebase", 0, 0, 0, 0, mem - 35},
        {"A alone, two steps slower", 0, 0, 0, 2, mem - 35},
        {"A, triggered on A at 0 %", 0, 1, 0, 3, mem - 35 - 2 * step},
        {"A, triggered at +100 %", 0, 1, 100, 3, mem / 2 - 35 - 2 * step},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.legend);
      EXPECT_GE(velk_set_channels(c.channels), 1);
      EXPECT_EQ(velk_set_trigger(c.trigger, 0, 0, c.delay, 0), 1);
      uint32_t interval = 0;
      uint8_t second = 0;
      ASSERT_EQ(velk_set_timebase(&interval, &second, c.timebase), 1);
      const int32_t expected = two_samples_per_word(v, c.channels, c.timebase)
                                   ? 2 * c.words
                                   : c.words / static_cast<int32_t>(words_per_sample(v, c.channels));
      const int32_t max = velk_max_samples();
      EXPECT_EQ(max, expected);
      if (c.trigger || !delivers_samples(v)) continue;
      const auto count = static_cast<uint32_t>(max);
      std::vector<int16_t> a(count, 0x5555), b(count, 0x5555);
      ASSERT_TRUE(capture(count, a.data(), b.data()));
      const double fs = full_scale(v);
      const std::vector<int16_t> head(a.begin(), a.begin() + 400);
      const std::vector<int16_t> tail(a.end() - 400, a.end());
      EXPECT_NEAR(amplitude(head), fs / 2, fs * 0.05);
      EXPECT_NEAR(amplitude(tail), fs / 2, fs * 0.05);
      EXPECT_NEAR(frequency_hz(a, interval), hz, hz * 0.01);
      if (c.channels == 2) {
        const std::vector<int16_t> b_tail(b.end() - 400, b.end());
        EXPECT_NEAR(amplitude(b_tail), fs / 4, fs * 0.05);
      }
    }
  });
}

INSTANTIATE_TEST_SUITE_P(Versions, EndToEndSettings, testing::ValuesIn(all_versions()),
                         version_name);

// The record the open read is the one the timebase call works from: the
// unit's own (format 3), the same calibration in the older layout, or, from
// an erased EEPROM, the version's defaults (status 6, the unit still open).
// Versions 4 and 7 tell them apart: their own records allow interleaving,
// their version's defaults do not.
TEST(EndToEndSettingsRecord, TimebaseFollowsTheRecordTheOpenRead) {
  const struct {
    unsigned hw;
    const char* eeprom;
    int32_t status;
    uint32_t interval;  // timebase 0, channel A alone
  } cases[] = {
      {4, "own", 0, 25},    {4, "old", 0, 25},    {4, "erased", 6, 50},
      {7, "own", 0, 10},    {7, "old", 0, 10},    {7, "erased", 6, 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "version " << c.hw << " eeprom " << c.eeprom);
    PrivateSegment seg;
    DaemonProcess daemon = DaemonProcess::serving(
        seg.key(),
        {"--sim=1=" + std::to_string(c.hw) + ",eeprom=" + c.eeprom, "--clock=instant"});
    ASSERT_TRUE(daemon.serving()) << daemon.output();
    const ProcessResult r = run_client(seg.key(), [&c] {
      EXPECT_EQ(velk_open_unit(1), 1);
      EXPECT_EQ(velk_get_status(), c.status);
      EXPECT_EQ(velk_set_channels(0), 1);
      EXPECT_EQ(velk_set_oversample(1), 1);
      EXPECT_EQ(velk_set_trigger(0, 0, 0, 0, 0), 1);
      uint32_t interval = 0;
      uint8_t second = 0;
      EXPECT_EQ(velk_set_timebase(&interval, &second, 0), 1);
      EXPECT_EQ(interval, c.interval);
    });
    EXPECT_TRUE(r.passed()) << r.describe();
  }
}

}  // namespace
}  // namespace velk::test::e2e
