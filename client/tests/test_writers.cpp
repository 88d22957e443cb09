// What a capture becomes on paper: CSV, JSON, the scope-screen SVG and the
// measurements of the summary.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "capture_result.h"
#include "measure.h"
#include "summary.h"
#include "svg_plot.h"
#include "writers.h"

namespace velk::client {
namespace {

constexpr double kPi = 3.14159265358979323846;

// A two-channel capture on an 8-bit unit: A a 1 kHz sine of 2 V peak on the
// 5 V range, B a 2 V square on the 2 V range, 1000 samples at 10 us,
// triggered on A in the middle.
CaptureResult sample_capture(std::size_t n = 1000) {
  CaptureResult r;
  CaptureSetup& s = r.setup;
  s.unit = {1, 7, 1, 0, "unified", 8, 2048, -2047, 2048};
  s.channel[0] = {true, 5000, true};
  s.channel[1] = {true, 2000, false};
  s.timebase = 9;
  s.interval_ns = 10000.0;
  s.samples = static_cast<uint32_t>(n);
  s.trigger = {true, 0, false, 0.5, -50, 205};
  Trace t;
  for (std::size_t i = 0; i < n; ++i) {
    const double time = static_cast<double>(i) * 1e-5;
    t.counts[0].push_back(static_cast<int16_t>(std::lround(2.0 / 5.0 * 2048 * std::sin(2 * kPi * 1000 * time))));
    t.counts[1].push_back(static_cast<int16_t>(std::fmod(time * 1000, 1.0) < 0.5 ? 2048 : -2047));
  }
  t.overflow = {false, true};
  r.traces.push_back(t);
  return r;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// Minimal XML check: every tag closed in order, attributes quoted, no stray
// '<' or '&'.
bool well_formed(const std::string& xml, std::string* why) {
  std::vector<std::string> open;
  std::size_t i = 0;
  while ((i = xml.find('<', i)) != std::string::npos) {
    const std::size_t end = xml.find('>', i);
    if (end == std::string::npos) return *why = "unterminated tag", false;
    const std::string tag = xml.substr(i + 1, end - i - 1);
    if (tag.find('<') != std::string::npos) return *why = "'<' inside a tag", false;
    std::size_t quotes = 0;
    for (char c : tag) quotes += c == '"';
    if (quotes % 2) return *why = "unbalanced quotes in <" + tag + ">", false;
    if (tag[0] == '?' || tag[0] == '!') {
    } else if (tag[0] == '/') {
      if (open.empty() || open.back() != tag.substr(1)) return *why = "mismatched </" + tag.substr(1) + ">", false;
      open.pop_back();
    } else if (tag.back() != '/') {
      open.push_back(tag.substr(0, tag.find_first_of(" \n\t")));
    }
    const std::size_t next = xml.find('<', end);
    const std::string body = xml.substr(end + 1, (next == std::string::npos ? xml.size() : next) - end - 1);
    for (std::size_t a = body.find('&'); a != std::string::npos; a = body.find('&', a + 1)) {
      if (body.compare(a, 5, "&amp;") && body.compare(a, 4, "&lt;") && body.compare(a, 4, "&gt;") &&
          body.compare(a, 6, "&quot;"))
        return *why = "bare '&' in text", false;
    }
    i = end;
  }
  if (!open.empty()) return *why = "<" + open.back() + "> not closed", false;
  return true;
}

TEST(CsvWriter, HeaderTellsTheSettingsAndRowsHoldTimeFromTheTriggerAndVolts) {
  const CaptureResult r = sample_capture();
  std::ostringstream out;
  write_csv(out, r, false);
  const auto rows = lines(out.str());

  std::size_t header = 0;
  while (header < rows.size() && rows[header][0] == '#') ++header;
  const std::string comments = out.str().substr(0, out.str().find("\ntime_s"));
  for (const char* part : {"hardware version 7", "A 5 V DC", "B 2 V AC", "10 \u00b5s", "timebase 9",
                           "channel A, rising edge at 500 mV", "position -50 %", "at sample 500",
                           "overflow: B"}) {
    EXPECT_NE(comments.find(part), std::string::npos) << part << "\n" << comments;
  }
  ASSERT_EQ(rows.size(), header + 1 + 1000);
  EXPECT_EQ(rows[header], "time_s,A_V,B_V");
  // Sample 500 is the trigger: t = 0; sample 0 lies 5 ms before it.
  EXPECT_EQ(rows[header + 1 + 500].substr(0, 2), "0,");
  EXPECT_EQ(rows[header + 1].substr(0, rows[header + 1].find(',')), "-0.005");
  // Volts: B's 2048 counts on the 2 V range are 2 V, -2047 are -1.9990234 V.
  EXPECT_EQ(rows[header + 1].substr(rows[header + 1].rfind(',') + 1), "2");
  EXPECT_EQ(rows[header + 1 + 550].substr(rows[header + 1 + 550].rfind(',') + 1), "-1.9990234");
}

TEST(CsvWriter, RawCountsOneChannelAndRapidCaptures) {
  CaptureResult r = sample_capture(10);
  r.setup.channel[1].enabled = false;
  r.traces[0].counts[1].clear();
  r.setup.trigger.enabled = false;
  r.traces.push_back(r.traces[0]);
  r.setup.rapid = 2;
  std::ostringstream out;
  write_csv(out, r, true);
  const auto rows = lines(out.str());
  std::size_t header = 0;
  while (rows[header][0] == '#') ++header;
  EXPECT_EQ(rows[header], "capture,time_s,A_counts");
  ASSERT_EQ(rows.size(), header + 1 + 20);
  // Without trigger time starts at the first sample; counts are integers.
  EXPECT_EQ(rows[header + 1], "0,0," + std::to_string(r.traces[0].counts[0][0]));
  EXPECT_EQ(rows[header + 2], "0,1e-05," + std::to_string(r.traces[0].counts[0][1]));
  EXPECT_EQ(rows[header + 11].substr(0, 4), "1,0,");
}

TEST(CsvWriter, InterruptedCaptureKeepsTheTimesOfTheSamplesItKept) {
  CaptureResult r = sample_capture(100);
  r.setup.trigger.enabled = false;
  r.ending = Ending::kInterrupted;
  r.first_sample = 60;  // it took the last 40 of the 100 asked for
  for (auto& v : r.traces[0].counts) v.erase(v.begin(), v.begin() + r.first_sample);
  // They are the samples since the start: the time column starts at 0 and
  // ends at the 400 us that ran, not at the end of the capture asked for.
  EXPECT_EQ(sample_time_s(r, 0), 0.0);
  EXPECT_NEAR(sample_time_s(r, 39), 39e-5, 1e-12);
  std::ostringstream out;
  write_csv(out, r, false);
  EXPECT_NE(out.str().find("40 of 100 asked for, taken before the capture was stopped"),
            std::string::npos);
  EXPECT_NE(out.str().find("interrupted"), std::string::npos);

  // A triggered one that saw no trigger: its samples are timed from the
  // start too, and the trigger is said not to have come.
  r.setup.trigger.enabled = true;
  r.ending = Ending::kNoTrigger;
  EXPECT_EQ(sample_time_s(r, 0), 0.0);
  std::ostringstream again;
  write_csv(again, r, false);
  EXPECT_NE(again.str().find("rising edge at 500 mV, did not come"), std::string::npos) << again.str();
  EXPECT_NE(again.str().find("time in seconds from the start of the capture"), std::string::npos);
}

TEST(JsonWriter, HoldsSettingsSummaryAndEveryValue) {
  const CaptureResult r = sample_capture(50);
  std::ostringstream out;
  write_json(out, r, false);
  const auto j = nlohmann::json::parse(out.str());
  EXPECT_EQ(j["unit"]["hw_version"], 7);
  EXPECT_EQ(j["channels"]["A"]["range_mV"], 5000);
  EXPECT_EQ(j["channels"]["B"]["coupling"], "ac");
  EXPECT_DOUBLE_EQ(j["interval_s"].get<double>(), 1e-05);
  EXPECT_EQ(j["trigger"]["position_percent"], -50);
  EXPECT_EQ(j["trigger"]["sample"], 25);
  EXPECT_DOUBLE_EQ(j["t0_s"].get<double>(), -0.00025);
  EXPECT_EQ(j["ending"], "complete");
  EXPECT_EQ(j["value_unit"], "V");
  const auto& a = j["captures"][0]["A"];
  EXPECT_EQ(a["overflow"], false);
  EXPECT_EQ(j["captures"][0]["B"]["overflow"], true);
  ASSERT_EQ(a["values"].size(), 50u);
  // Volts with the step of the range: counts / 2048 * 5 V.
  EXPECT_NEAR(a["values"][10].get<double>(), r.traces[0].counts[0][10] * 5.0 / 2048, 1e-7);
  EXPECT_EQ(a["summary"]["periodicity"], "slow");  // half a period of the sine
}

TEST(SvgPlot, DrawsAWellFormedScreenWithBothTracesTheGridAndTheTrigger) {
  const CaptureResult r = sample_capture();
  std::ostringstream out;
  write_svg(out, r);
  const std::string svg = out.str();
  std::string why;
  EXPECT_TRUE(well_formed(svg, &why)) << why;
  EXPECT_NE(svg.find("class=\"trace-A\""), std::string::npos);
  EXPECT_NE(svg.find("class=\"trace-B\""), std::string::npos);
  EXPECT_NE(svg.find("class=\"trigger\""), std::string::npos);
  // Volt labels of both scales, time labels with units, scale per division.
  // A's 5 V range at 1 V/div and B's 2 V at 500 mV/div, the live screen's
  // 1-2-5 steps.
  for (const char* part : {">4 V<", ">-1 V<", ">2 V<", ">-500 mV<", ">-5 ms<", ">0 s<", ">4 ms<",
                           "1 V/div", "500 mV/div", "1 ms/div", "OVERFLOW", "f 1 kHz"}) {
    EXPECT_NE(svg.find(part), std::string::npos) << part;
  }
}

TEST(SvgPlot, LongCapturesAreDrawnAsAnEnvelopeOfTheScreensWidth) {
  const CaptureResult r = sample_capture(32768);
  std::ostringstream out;
  write_svg(out, r);
  const std::string svg = out.str();
  const std::size_t a = svg.find("class=\"trace-A\"");
  const std::size_t pts = svg.find("points=\"", a) + 8;
  const std::string points = svg.substr(pts, svg.find('"', pts) - pts);
  // 327.68 ms on a screen of 10 x 50 ms: two points (low, high) per pixel
  // column of the 525 of the 800-pixel screen that the trace covers.
  EXPECT_EQ(std::count(points.begin(), points.end(), ','), 2 * 525);
  EXPECT_NE(svg.find(">50 ms/div<"), std::string::npos);
  // The envelope keeps the peaks: the sine's top at 2 V at 1 V/div is two
  // of the four divisions above the middle (64 + 320 - 160 = 224).
  EXPECT_NE(points.find(",224.0"), std::string::npos);
}

// The screen's time axis: ten divisions of a 1-2-5 step that hold the
// trace, lines on round times, the trace in the middle where it fits.
TEST(SvgPlot, TimeAxisStepsOneTwoFive) {
  struct Case {
    const char* legend;
    double t0, span;      // the trace
    double left, per_div; // the screen
  } cases[] = {
      {"exactly ten divisions of 1 ms", 0.0, 10e-3, 0.0, 1e-3},
      {"3.84 ms from the first sample: 500 us/div", 0.0, 3.84e-3, 0.0, 500e-6},
      {"5.12 ms around the trigger: 1 ms/div, centred", -2.56e-3, 5.12e-3, -5e-3, 1e-3},
      {"a fifth before the trigger", -7.68e-3, 38.4e-3, -15e-3, 5e-3},
      {"a capture that starts after the trigger", 0.31, 0.15, 0.3, 20e-3},
      {"nanoseconds: 1000 x 20 ns", 0.0, 20e-6, 0.0, 2e-6},
      {"off a step by a rounding error", 0.0, 2e-3 * (1 + 1e-12), 0.0, 200e-6},
      // 1953 samples of 5.12 us with the trigger at sample 976: it reaches
      // 2.4 us past the right edge of -5..5 ms, which 2 ms/div would leave
      // half empty.
      {"ten divisions a sample off centre", -976 * 5.12e-6, 1953 * 5.12e-6, -5e-3, 1e-3},
      {"a fifth of a division over: the next step", 0.0, 10.2e-3, 0.0, 2e-3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.legend);
    const TimeAxis axis = time_axis(c.t0, c.span);
    EXPECT_NEAR(axis.per_division_s, c.per_div, c.per_div * 1e-9);
    EXPECT_NEAR(axis.left_s, c.left, c.per_div * 1e-6);
    // The trace overhangs the screen by at most a hundredth of it.
    EXPECT_LE(axis.left_s, c.t0 + c.per_div * 0.1);
    EXPECT_GE(axis.left_s + 10 * axis.per_division_s, c.t0 + c.span - c.per_div * 0.1);
  }
}

TEST(Measure, FrequencyAndAmplitudeOfSineSquareAndDc) {
  const CaptureResult r = sample_capture();
  const TraceStats a = measure(trace_volts(r, 0, 0), 1e-5, 0.1);
  ASSERT_TRUE(a.frequency_hz);
  EXPECT_NEAR(*a.frequency_hz, 1000.0, 1.0);
  EXPECT_NEAR(a.amplitude_v, 2.0, 0.01);
  EXPECT_NEAR(a.rms_v, 2.0 / std::sqrt(2.0), 0.01);
  const TraceStats b = measure(trace_volts(r, 0, 1), 1e-5, 0.04);
  ASSERT_TRUE(b.frequency_hz);
  EXPECT_NEAR(*b.frequency_hz, 1000.0, 1.0);

  // A level with noise of a few counts is DC: no frequency.
  std::vector<double> dc;
  for (int i = 0; i < 500; ++i) dc.push_back(1.5 + 0.003 * ((i * 7) % 3 - 1));
  const TraceStats d = measure(dc, 1e-5, 0.1);
  EXPECT_FALSE(d.frequency_hz);
  EXPECT_NEAR(d.mean_v, 1.5, 0.001);

  // Noise around the crossings is not counted as extra periods: the
  // hysteresis needs a tenth of the swing.
  std::vector<double> noisy;
  for (int i = 0; i < 4000; ++i) {
    noisy.push_back(std::sin(2 * kPi * i / 1000.0) + ((i % 2) ? 0.05 : -0.05));
  }
  EXPECT_NEAR(*measure(noisy, 1e-6, 0.1).frequency_hz, 1000.0, 5.0);

  // Noise alone crosses its mid level at random: no frequency.
  std::vector<double> random;
  uint32_t x = 12345;
  for (int i = 0; i < 4000; ++i) {
    x = x * 1103515245u + 12345u;
    random.push_back(static_cast<double>(x >> 16) / 65536.0 - 0.5);
  }
  EXPECT_FALSE(measure(random, 1e-6, 0.1).frequency_hz);

  const std::string summary = summary_text(r);
  EXPECT_NE(summary.find("A: frequency 1 kHz, amplitude 2 V"), std::string::npos) << summary;
  EXPECT_NE(summary.find("OVERFLOW"), std::string::npos) << summary;
}

// Period, duty cycle and rise time of waves whose answers are known.
TEST(Measure, PeriodDutyCycleAndRiseTime) {
  // A pulse train of 100-sample periods, high for `high` samples, with
  // straight edges `edge` samples long: 10 % to 90 % takes 0.8 of an edge.
  const auto pulses = [](int high, int edge) {
    std::vector<double> v;
    for (int i = 0; i < 1000; ++i) {
      const int p = i % 100;
      double x = p < edge ? static_cast<double>(p) / edge : p < high ? 1.0
                 : p < high + edge ? 1.0 - static_cast<double>(p - high) / edge : 0.0;
      v.push_back(2.0 * x - 1.0);
    }
    return v;
  };
  struct Case {
    const char* legend;
    std::vector<double> volts;
    double duty, rise_samples;
  } cases[] = {
      {"25 % pulses, 10-sample edges", pulses(25, 10), 0.25, 8.0},
      {"75 % pulses, 20-sample edges", pulses(75, 20), 0.75, 16.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.legend);
    const TraceStats st = measure(c.volts, 1e-6, 0.1);
    ASSERT_TRUE(st.period_s && st.duty_cycle && st.rise_time_s);
    EXPECT_NEAR(*st.period_s, 100e-6, 1e-9);
    EXPECT_NEAR(*st.duty_cycle, c.duty, 0.005);
    EXPECT_NEAR(*st.rise_time_s, c.rise_samples * 1e-6, 0.05e-6);
  }
  // A sine: half its period above the middle, 10 % to 90 % of the swing in
  // (asin 0.8 - asin -0.8) / 2 pi of the period.
  const TraceStats a = measure(trace_volts(sample_capture(), 0, 0), 1e-5, 0.1);
  ASSERT_TRUE(a.duty_cycle && a.rise_time_s);
  EXPECT_NEAR(*a.duty_cycle, 0.5, 0.01);
  EXPECT_NEAR(*a.rise_time_s, 2 * std::asin(0.8) / (2 * kPi) * 1e-3, 5e-6);
  // No periods, no timing: a DC level.
  const TraceStats d = measure(std::vector<double>(200, 1.0), 1e-6, 0.1);
  EXPECT_FALSE(d.period_s || d.duty_cycle || d.rise_time_s);

  // The summary says an edge within one sample is below what it resolves.
  const std::string summary = summary_text(sample_capture());
  EXPECT_NE(summary.find("A: frequency 1 kHz, amplitude 2 V"), std::string::npos) << summary;
  EXPECT_NE(summary.find("period 1 ms, duty 50.0 %, rise 295 \u00b5s"), std::string::npos) << summary;
  EXPECT_NE(summary.find("rise < 10 \u00b5s"), std::string::npos) << summary;
}

// A frequency near half the sample rate earns a note; a slow one none.
TEST(Measure, FrequenciesNearTheSamplingLimitAreFlaggedAsPossibleAliases) {
  struct Case {
    double cycles_per_sample;
    bool flagged;
  } cases[] = {{0.1, false}, {0.3, false}, {0.45, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cycles_per_sample);
    CaptureResult r = sample_capture();
    r.setup.channel[1].enabled = false;
    r.traces[0].counts[1].clear();
    for (std::size_t i = 0; i < r.traces[0].counts[0].size(); ++i) {
      r.traces[0].counts[0][i] =
          static_cast<int16_t>(std::lround(1500 * std::sin(2 * kPi * c.cycles_per_sample * static_cast<double>(i) + 0.3)));
    }
    const auto notes = aliasing_notes(r);
    ASSERT_EQ(notes.size(), c.flagged ? 1u : 0u);
    if (c.flagged) {
      EXPECT_NE(notes[0].find("close to the limit of 50 kHz that sampling every 10 \u00b5s resolves"),
                std::string::npos)
          << notes[0];
      EXPECT_NE(summary_text(r).find("(may be aliased)"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace velk::client
