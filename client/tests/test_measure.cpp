// Frequency from the whole periods a trace holds, and the C face that gives
// other languages the same measurements.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "measure.h"
#include "velkclient.h"

namespace velk::client {
namespace {

constexpr double kPi = 3.14159265358979323846;

// 1000 samples at 1.28 us (velkcap's default capture) of a 1 kHz wave
// starting at `phase` (of a period): 1.28 periods.
std::vector<double> wave(double phase, double duty, bool square, int n = 1000) {
  std::vector<double> v;
  for (int i = 0; i < n; ++i) {
    const double t = std::fmod(phase + i * 1.28e-6 * 1000.0, 1.0);
    v.push_back(square ? (t < duty ? 2.0 : -2.0) : 2.0 * std::sin(2 * kPi * t));
  }
  return v;
}

// "frequency none" was said of a 1 kHz square that the default capture
// holds 1.28 periods of, whenever two rising crossings did not fit.
TEST(Frequency, FoundWheneverTheTraceHoldsOneWholePeriod) {
  for (const bool square : {true, false}) {
    for (int k = 0; k < 20; ++k) {
      const double phase = k / 20.0;
      SCOPED_TRACE(std::string(square ? "square" : "sine") + " at phase " + std::to_string(phase));
      const TraceStats st = measure(wave(phase, 0.5, square), 1.28e-6, 0.1);
      ASSERT_EQ(st.periodicity, Periodicity::kPeriodic) << frequency_text(st);
      EXPECT_NEAR(*st.frequency_hz, 1000.0, 10.0);
    }
  }
}

TEST(Frequency, NoneIsSaidOnlyOfAFlatTrace) {
  struct Case {
    const char* legend;
    std::vector<double> volts;
    Periodicity periodicity;
    const char* said;
  } cases[] = {
      {"flat", std::vector<double>(1000, 1.5), Periodicity::kFlat, "none"},
      // Half a period of 1 kHz in 0.64 ms: slower than one per trace.
      // A quarter period of 1 kHz in 0.256 ms, and half a period: one
      // crossing, or one each way, tell only that two periods do not fit.
      {"a quarter period", wave(0.0, 0.5, false, 200), Periodicity::kSlow, "below 7.81 kHz (under two periods)"},
      {"half a period", wave(0.0, 0.5, false, 400), Periodicity::kSlow, "below 3.91 kHz (under two periods)"},
      // 1.28 periods of a 25 % pulse caught with one rise and one fall: the
      // half period between them is no period of it.
      {"an uneven pulse, one edge each way", wave(0.3, 0.25, true), Periodicity::kIrregular, "irregular"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.legend);
    const TraceStats st = measure(c.volts, 1.28e-6, 0.1);
    EXPECT_EQ(st.periodicity, c.periodicity);
    EXPECT_EQ(frequency_text(st), c.said);
    EXPECT_FALSE(st.frequency_hz);
  }
  // The same pulse caught with two rises: its own frequency and duty.
  const TraceStats whole = measure(wave(0.9, 0.25, true), 1.28e-6, 0.1);
  ASSERT_TRUE(whole.frequency_hz && whole.duty_cycle);
  EXPECT_NEAR(*whole.frequency_hz, 1000.0, 10.0);
  EXPECT_NEAR(*whole.duty_cycle, 0.25, 0.01);
}

TEST(MeasureCFace, GivesTheSameMeasurementsAndRefusesWhatIsNoTrace) {
  // A 1 kHz square of +-1024 counts on a 5 V range (2048 counts full scale).
  std::vector<int16_t> counts;
  std::vector<double> volts;
  for (int i = 0; i < 2000; ++i) {
    counts.push_back(static_cast<int16_t>(std::fmod(i * 10e-6 * 1000.0, 1.0) < 0.5 ? 1024 : -1024));
    volts.push_back(counts.back() * 5.0 / 2048);
  }
  velk_measurements m{};
  ASSERT_EQ(velk_measure(counts.data(), 2000, 10e-6, 5.0 / 2048, 0.1, &m), 1);
  const TraceStats st = measure(volts, 10e-6, 0.1);
  EXPECT_EQ(m.periodicity, VELK_TRACE_PERIODIC);
  EXPECT_DOUBLE_EQ(m.frequency_hz, *st.frequency_hz);
  EXPECT_DOUBLE_EQ(m.duty_cycle, *st.duty_cycle);
  EXPECT_DOUBLE_EQ(m.vpp_v, 5.0);
  EXPECT_TRUE(std::isnan(m.below_hz));

  const std::vector<int16_t> flat(100, 7);
  ASSERT_EQ(velk_measure(flat.data(), 100, 1e-6, 1e-3, 0.1, &m), 1);
  EXPECT_EQ(m.periodicity, VELK_TRACE_FLAT);
  EXPECT_TRUE(std::isnan(m.frequency_hz) && std::isnan(m.rise_time_s));

  velk_measurements untouched{};
  untouched.mean_v = 42;
  EXPECT_EQ(velk_measure(nullptr, 10, 1e-6, 1e-3, 0.1, &untouched), 0);
  EXPECT_EQ(velk_measure(flat.data(), 0, 1e-6, 1e-3, 0.1, &untouched), 0);
  EXPECT_EQ(velk_measure(flat.data(), 100, 0.0, 1e-3, 0.1, &untouched), 0);
  EXPECT_EQ(velk_measure(flat.data(), 100, 1e-6, NAN, 0.1, &untouched), 0);
  EXPECT_EQ(velk_measure(flat.data(), 100, 1e-6, 1e-3, 0.1, nullptr), 0);
  EXPECT_EQ(untouched.mean_v, 42);
}

}  // namespace
}  // namespace velk::client
