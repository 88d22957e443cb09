// The C face of the writers and the measurements (velkclient.h): a capture
// described in C is written and measured as the layer's own CaptureResult
// is, and a description that holds no capture is refused, never read past.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "capture_result.h"
#include "summary.h"
#include "svg_plot.h"
#include "velkclient.h"
#include "writers.h"

namespace velk::client {
namespace {

constexpr double kPi = 3.14159265358979323846;

// 600 samples at 10 us of a 16-bit unit, 400 of them taken before the
// capture was stopped waiting for a trigger: A a 1 kHz sine on the 5 V
// range, B at the clamp of its 1 V range.
struct Fixture {
  std::vector<int16_t> a, b;
  velk_capture c{};

  Fixture() {
    for (int i = 0; i < 400; ++i) {
      a.push_back(static_cast<int16_t>(std::lround(2.0 / 5.0 * 32767 * std::sin(2 * kPi * 1000 * i * 1e-5))));
      b.push_back(-32767);
    }
    c.size = sizeof c;
    c.port = 2;
    c.hw_version = 9;
    c.product = 3;
    std::snprintf(c.variant, sizeof c.variant, "tarn");
    c.converter_bits = 16;
    c.full_scale = 32767;
    c.sample_min = -32767;
    c.sample_max = 32767;
    c.timebase = 4;
    c.interval_ns = 10000.0;
    c.oversample = 1;
    c.trigger = 1;
    c.trigger_channel = 0;
    c.trigger_falling = 1;
    c.trigger_level_v = 0.5;
    c.trigger_position = -50;
    c.trigger_threshold = 3277;
    c.generator_hz = 2000;
    c.samples = 600;
    c.count = 400;
    c.ending = VELK_ENDING_NO_TRIGGER;
    c.channel[0] = {1, 5000, 1, 0, a.data()};
    c.channel[1] = {1, 1000, 0, 1, b.data()};
  }

  // The same capture as the layer's own type.
  CaptureResult result() const {
    CaptureResult r;
    r.setup.unit = {2, 9, 3, 0, "tarn", 16, 32767, -32767, 32767};
    r.setup.channel[0] = {true, 5000, true};
    r.setup.channel[1] = {true, 1000, false};
    r.setup.timebase = 4;
    r.setup.interval_ns = 10000.0;
    r.setup.samples = 600;
    r.setup.trigger = {true, 0, true, 0.5, -50, 3277};
    r.setup.generator_hz = 2000;
    Trace t;
    t.counts[0] = a;
    t.counts[1] = b;
    t.overflow = {false, true};
    r.traces.push_back(t);
    r.ending = Ending::kNoTrigger;
    r.first_sample = 200;
    return r;
  }
};

std::string formatted(const velk_capture& c, int32_t format) {
  uint64_t length = 0;
  char* text = velk_format_capture(&c, format, &length);
  if (text == nullptr) return "(refused)";
  std::string out(text, length);
  velk_free_text(text);
  return out;
}

TEST(CaptureCFace, WritesWhatTheLayersOwnWritersWrite) {
  const Fixture f;
  const CaptureResult r = f.result();
  std::ostringstream csv, raw, json, svg;
  write_csv(csv, r, false);
  write_csv(raw, r, true);
  write_json(json, r, false);
  write_svg(svg, r);
  std::string description;
  for (const std::string& line : describe_setup(r)) description += line + "\n";

  EXPECT_EQ(formatted(f.c, VELK_FORMAT_CSV), csv.str());
  EXPECT_EQ(formatted(f.c, VELK_FORMAT_CSV_RAW), raw.str());
  EXPECT_EQ(formatted(f.c, VELK_FORMAT_JSON), json.str());
  EXPECT_EQ(formatted(f.c, VELK_FORMAT_SVG), svg.str());
  EXPECT_EQ(formatted(f.c, VELK_FORMAT_DESCRIPTION), description);
  EXPECT_EQ(formatted(f.c, VELK_FORMAT_SUMMARY), summary_text(r));
  // The stopped capture says what it kept.
  EXPECT_NE(description.find("400 of 600 asked for"), std::string::npos) << description;
}

TEST(CaptureCFace, MeasuresAChannelAsTheSummaryDoes) {
  const Fixture f;
  const TraceStats st = channel_stats(f.result(), 0, 0);
  velk_measurements m{};
  ASSERT_EQ(velk_measure_channel(&f.c, 0, &m), 1);
  EXPECT_EQ(m.periodicity, VELK_TRACE_PERIODIC);
  EXPECT_DOUBLE_EQ(m.frequency_hz, *st.frequency_hz);
  EXPECT_NEAR(m.frequency_hz, 1000.0, 5.0);
  EXPECT_DOUBLE_EQ(m.vpp_v, st.max_v - st.min_v);
  EXPECT_DOUBLE_EQ(m.rms_v, st.rms_v);
  ASSERT_EQ(velk_measure_channel(&f.c, 1, &m), 1);
  EXPECT_EQ(m.periodicity, VELK_TRACE_FLAT);
  EXPECT_TRUE(std::isnan(m.frequency_hz));
  EXPECT_DOUBLE_EQ(m.mean_v, -1.0);
}

TEST(CaptureCFace, RefusesADescriptionThatHoldsNoCapture) {
  // Legend: what is wrong with the description.
  const struct {
    const char* what;
    void (*spoil)(velk_capture&);
  } cases[] = {
      {"size below the struct", [](velk_capture& c) { c.size = sizeof c - 1; }},
      {"more taken than asked for", [](velk_capture& c) { c.count = c.samples + 1; }},
      {"a taken channel without samples", [](velk_capture& c) { c.channel[1].counts = nullptr; }},
      {"a range of 0", [](velk_capture& c) { c.channel[0].range_mv = 0; }},
      {"an interval of 0", [](velk_capture& c) { c.interval_ns = 0; }},
      {"an interval not finite", [](velk_capture& c) { c.interval_ns = NAN; }},
      {"a full scale of 0", [](velk_capture& c) { c.full_scale = 0; }},
      {"a clamp upside down", [](velk_capture& c) { c.sample_min = c.sample_max; }},
      {"an ending unknown", [](velk_capture& c) { c.ending = 7; }},
      {"a trigger channel beyond B", [](velk_capture& c) { c.trigger_channel = 2; }},
      {"a trigger level not finite", [](velk_capture& c) { c.trigger_level_v = INFINITY; }},
  };
  for (const auto& k : cases) {
    Fixture f;
    k.spoil(f.c);
    uint64_t length = 99;
    EXPECT_EQ(velk_format_capture(&f.c, VELK_FORMAT_CSV, &length), nullptr) << k.what;
    EXPECT_EQ(length, 99u) << k.what;
    velk_measurements m{};
    EXPECT_EQ(velk_measure_channel(&f.c, 0, &m), 0) << k.what;
    char why[64] = "";
    EXPECT_EQ(velk_write_sigrok(&f.c, "/nonexistent/x.sr", why, sizeof why), 0) << k.what;
    EXPECT_STREQ(why, "not a capture") << k.what;
  }
  const Fixture f;
  EXPECT_EQ(velk_format_capture(nullptr, VELK_FORMAT_CSV, nullptr), nullptr);
  EXPECT_EQ(velk_format_capture(&f.c, VELK_FORMAT_SUMMARY + 1, nullptr), nullptr);
  EXPECT_EQ(velk_format_capture(&f.c, -1, nullptr), nullptr);
  velk_measurements m{};
  EXPECT_EQ(velk_measure_channel(&f.c, 2, &m), 0);
  EXPECT_EQ(velk_measure_channel(&f.c, 0, nullptr), 0);
  // A channel not taken reads nothing of it, and is not measured.
  Fixture one;
  one.c.channel[1] = {0, 0, 0, 0, nullptr};
  EXPECT_NE(formatted(one.c, VELK_FORMAT_CSV).find("time_s,A_V\n"), std::string::npos);
  EXPECT_EQ(velk_measure_channel(&one.c, 1, &m), 0);
}

TEST(CaptureCFace, SigrokFailuresSayWhyWithinTheRoomGiven) {
  const Fixture f;
  char why[16];
  std::memset(why, 'x', sizeof why);
  EXPECT_EQ(velk_write_sigrok(&f.c, "/nonexistent/dir/x.sr", why, sizeof why), 0);
  EXPECT_GT(std::strlen(why), 0u);
  EXPECT_LT(std::strlen(why), sizeof why);
  EXPECT_EQ(velk_write_sigrok(&f.c, nullptr, nullptr, 0), 0);
  const std::string path = ::testing::TempDir() + "capture_c.sr";
  EXPECT_EQ(velk_write_sigrok(&f.c, path.c_str(), nullptr, 0), 1);
  std::remove(path.c_str());
}

TEST(CaptureCFace, KeepsTheOverflowFlagOfAStoppedCaptureOnlyWhereAKeptSampleSitsAtTheClamp) {
  const int16_t quiet[] = {5, -7, 100};
  const int16_t high[] = {5, 2048, 100};
  const int16_t low[] = {-2047, 0, 1};
  // Legend: the library's flag, the samples kept, how many of them, how
  // many the read copied, the flag they carry.
  const struct {
    int32_t flagged;
    const int16_t* kept;
    uint32_t n, asked;
    int32_t carried;
  } cases[] = {
      {1, quiet, 3, 3, 1},  // ran to its end: the unit's flag stands
      {0, high, 3, 3, 0},   {1, quiet, 3, 9, 0},  // stopped: raised by earlier words
      {1, high, 3, 9, 1},   {1, low, 3, 9, 1},    {0, high, 3, 9, 0},
      {1, nullptr, 0, 9, 0},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(velk_kept_overflow(k.flagged, k.kept, k.n, k.asked, -2047, 2048), k.carried)
        << k.flagged << " " << k.n << "/" << k.asked;
  }
}

TEST(CaptureCFace, ChoosesTheIntervalNearestAWish) {
  // A unit's list but for a hole where a slower timebase is not finite.
  const double ns[] = {20, 40, 80, 160, NAN, 640};
  // Legend: the wish in ns, the position chosen (-1: none).
  const struct {
    double wanted_ns;
    int32_t at;
  } cases[] = {
      {80, 2},   {100, 2},   {120, 3},  {113.137084989848, 2},  // 80 * sqrt 2: a tie goes to the shorter
      {14.2, 0}, {14.1, -1},  // half a step below the fastest, and past it
      {900, 5},  {906, -1},   {400, 5},  // the hole is passed over
      {0, -1},   {-5, -1},   {NAN, -1}, {INFINITY, -1},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(velk_nearest_interval(ns, 6, k.wanted_ns), k.at) << k.wanted_ns;
  }
  EXPECT_EQ(velk_nearest_interval(nullptr, 6, 80), -1);
  EXPECT_EQ(velk_nearest_interval(ns, 0, 80), -1);
}

}  // namespace
}  // namespace velk::client
