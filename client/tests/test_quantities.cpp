// Quantities typed by a person and the library's fixed scales.
#include <gtest/gtest.h>

#include <cmath>

#include "acquisition.h"
#include "quantities.h"

namespace velk::client {
namespace {

struct QuantityCase {
  const char* text;
  std::optional<double> value;  // in the parser's unit (V, ns, Hz)
};

TEST(Quantities, ParsesVoltsWithPrefixesAndRefusesOtherUnits) {
  const QuantityCase cases[] = {
      {"5V", 5.0},           {"500mV", 0.5},     {"0.5 V", 0.5},       {"2", 2.0},
      {"20v", 20.0},         {"-200mV", -0.2},   {"10 mV", 0.01},      {"100uV", 1e-4},
      {"5 volts", std::nullopt},                 {"5A", std::nullopt}, {"", std::nullopt},
      {"mV", std::nullopt},  {"nan", std::nullopt},
      // Out of every range, but a voltage: the caller says it is too high.
      {"5kV", 5000.0},
      // Capitals as typed with caps lock: milli and micro, never mega.
      {"500MV", 0.5},        {"20UV", 2e-5},
  };
  for (const auto& c : cases) {
    const auto v = parse_volts(c.text);
    ASSERT_EQ(v.has_value(), c.value.has_value()) << c.text;
    if (v) {
      EXPECT_NEAR(*v, *c.value, 1e-12) << c.text;
    }
  }
}

TEST(Quantities, ParsesTimesToNanosecondsAndFrequenciesToHertz) {
  const QuantityCase times[] = {
      {"20ns", 20.0},  {"1.5us", 1500.0}, {"1\u00b5s", 1000.0}, {"10 ms", 1e7},
      {"2s", 2e9},     {"0.5", 5e8},      {"3 h", std::nullopt}, {"1US", 1000.0},
      {"2MS", 2e6},    {"5NS", 5.0},      {"1 Ms", 1e6},
      // Beyond a double once in nanoseconds: refused, never infinity.
      {"1e300", std::nullopt}, {"1e306ks", std::nullopt}, {"inf", std::nullopt}, {"1e400", std::nullopt},
  };
  for (const auto& c : times) {
    const auto v = parse_seconds_ns(c.text);
    ASSERT_EQ(v.has_value(), c.value.has_value()) << c.text;
    if (v) {
      EXPECT_NEAR(*v, *c.value, 1e-6 * *c.value) << c.text;
    }
  }
  const QuantityCase freqs[] = {
      {"1kHz", 1000.0}, {"440", 440.0}, {"2.5 MHz", 2.5e6}, {"1k", 1000.0},
      {"50hz", 50.0},   {"2KHZ", 2000.0}, {"1MHZ", 1e6},
      {"3 mHz", 0.003},  // millihertz as written: refused later as too low
      {"fast", std::nullopt}, {"1e308k", std::nullopt},
  };
  for (const auto& c : freqs) {
    const auto v = parse_hertz(c.text);
    ASSERT_EQ(v.has_value(), c.value.has_value()) << c.text;
    if (v) {
      EXPECT_DOUBLE_EQ(*v, *c.value) << c.text;
    }
  }
}

TEST(Quantities, MillivoltsOfARangeAndTriggerLevelsOnTheCalibratedScale) {
  EXPECT_EQ(whole_millivolts(0.01), 10);
  EXPECT_EQ(whole_millivolts(20.0), 20000);
  EXPECT_FALSE(whole_millivolts(0.0105));
  EXPECT_EQ(format_range(500), "500 mV");
  EXPECT_EQ(format_range(20000), "20 V");

  struct Case {
    double volts;
    int range_mv;
    int full_scale;
    std::optional<int> threshold;
  } cases[] = {
      {0.5, 5000, 2048, 205},     // 0.5 / 5 * 2048 = 204.8
      {-2.5, 5000, 2048, -1024},  // negative levels too
      {5.0, 5000, 2048, 2048},    // the full scale itself
      {0.5, 5000, 32767, 3277},   // the 16-bit unit
      {-1.0, 1000, 32767, -32767},
      {5.01, 5000, 2048, std::nullopt},  // beyond the range
      {-1.5, 1000, 32767, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto t = level_to_threshold(c.volts, c.range_mv, c.full_scale);
    ASSERT_EQ(t.has_value(), c.threshold.has_value()) << c.volts << " V on " << c.range_mv;
    if (t) {
      EXPECT_EQ(*t, *c.threshold) << c.volts << " V on " << c.range_mv;
    }
  }
}

TEST(Quantities, FormatsWithPrefixesAndThreeDigits) {
  EXPECT_EQ(format_si(12.8e-6, "s"), "12.8 \u00b5s");
  EXPECT_EQ(format_si(2.62144e-3, "s"), "2.62 ms");
  EXPECT_EQ(format_si(1000.0, "Hz"), "1 kHz");
  EXPECT_EQ(format_si(-0.5, "V"), "-500 mV");
  EXPECT_EQ(format_si(0.0, "V"), "0 V");
  // Rounding up to the next prefix: 999.96 µs reads as 1 ms, not 1e+03 µs.
  EXPECT_EQ(format_si(999.96e-6, "s"), "1 ms");
}

}  // namespace
}  // namespace velk::client
