// The settings a page sends: which patches are taken, which are refused and
// why, and how time per division becomes a timebase and a sample count.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "capture_loop.h"
#include "settings.h"

namespace velkcap::live {
namespace {

using nlohmann::json;

TEST(LiveSettings, PatchesChangeOnlyTheirFieldsAndRefuseWhatIsNotASetting) {
  struct Case {
    const char* legend;
    const char* patch;
    const char* error;  // part of the message, or null when taken
  } cases[] = {
      {"time per division", R"({"time_per_div_s": 2e-4})", nullptr},
      {"trigger, edge, level, position at once", R"({"trigger":"b","edge":"falling","level_v":-0.5,"position":-20})", nullptr},
      {"ranges and coupling per channel", R"({"range_mv":[10,20000],"dc":[false,true]})", nullptr},
      {"run/stop and mode", R"({"running":false,"mode":"single"})", nullptr},
      {"generator off", R"({"generator_hz":0})", nullptr},
      {"not an object", R"([1,2])", "object"},
      {"unknown key", R"({"volume":11})", "unknown setting \"volume\""},
      {"range that is no range", R"({"range_mv":[5000,3000]})", "range_mv"},
      {"one value for two channels", R"({"dc":true})", "pair"},
      {"level as text", R"({"level_v":"1V"})", "level_v"},
      {"position beyond 1000 %", R"({"position":1001})", "position"},
      {"fractional position", R"({"position":1.5})", "position"},
      {"generator below 3 Hz", R"({"generator_hz":2})", "generator_hz"},
      {"oversample 0", R"({"oversample":0})", "oversample"},
      {"time per division 0", R"({"time_per_div_s":0})", "time_per_div_s"},
      {"a good field before a bad one changes nothing", R"({"mode":"normal","edge":"up"})", "edge"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.legend);
    LiveSettings s;
    const LiveSettings before = s;
    const auto error = apply_patch(s, json::parse(c.patch));
    if (c.error) {
      ASSERT_TRUE(error.has_value());
      EXPECT_NE(error->find(c.error), std::string::npos) << *error;
      EXPECT_EQ(s, before);
    } else {
      EXPECT_FALSE(error.has_value()) << *error;
      // What the page reads back is what it sent.
      const json sent = json::parse(c.patch);
      const json back = to_json(s);
      for (const auto& [key, value] : sent.items()) EXPECT_EQ(back[key], value) << key;
    }
  }
}

TEST(LiveSettings, EveryRangeGetsTheOneStepItsFourDivisionsHold) {
  const std::pair<int, double> cases[] = {{10, 0.002}, {20, 0.005}, {50, 0.01},  {100, 0.02},
                                          {200, 0.05}, {500, 0.1},  {1000, 0.2}, {2000, 0.5},
                                          {5000, 1.0}, {10000, 2.0}, {20000, 5.0}};
  for (const auto& [mv, vdiv] : cases) EXPECT_DOUBLE_EQ(volts_per_div(mv), vdiv) << mv << " mV";
}

TEST(LiveSettings, CommandLineGivesTheStartingScreen) {
  Request r;
  r.duration_ns = 4e6;  // 4 ms: 400 us/div, snapped to 500 us
  r.trigger = true;
  r.trigger_channel = 1;
  r.level_v = 0.25;
  r.generator_hz = 2000;
  const LiveSettings s = settings_from_request(r);
  EXPECT_DOUBLE_EQ(s.time_per_div_s, 5e-4);
  EXPECT_EQ(s.trigger_channel, 1);
  EXPECT_DOUBLE_EQ(s.level_v, 0.25);
  EXPECT_EQ(s.generator_hz, 2000);
  EXPECT_EQ(settings_from_request(Request{}).trigger_channel, -1);  // capture's default: free running
  EXPECT_DOUBLE_EQ(settings_from_request(Request{}).time_per_div_s, 1e-4);
}

TEST(LiveSettings, TimePerDivisionTakesTheNearestTimebaseAndFillsTheScreen) {
  // A unit whose timebases double from 10 ns (version 7 with one channel).
  std::vector<std::pair<int, double>> intervals;
  for (int tb = 0; tb <= 18; ++tb) intervals.emplace_back(tb, 10.0 * (1 << tb));
  struct Case {
    const char* legend;
    double tdiv_s;
    long limit;
    int timebase;
    uint32_t samples;
  } cases[] = {
      {"100 us/div: 1 ms at 1.28 us", 100e-6, 32768, 7, 782},
      {"1 us/div: 10 us at 10 ns", 1e-6, 32768, 0, 1000},
      {"faster than the fastest: 10 ns and the fewest samples", 10e-9, 32768, 0, 10},
      {"slower than the slowest: 2.62 ms and more samples", 100.0, 32768, 18, 32768},
      {"the memory's limit", 100.0, 4000, 18, 4000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.legend);
    const auto p = place_screen(intervals, c.tdiv_s, c.limit);
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->timebase, c.timebase);
    EXPECT_EQ(p->samples, c.samples);
  }
  EXPECT_FALSE(place_screen({}, 1e-3, 1000).has_value());
}

}  // namespace
}  // namespace velkcap::live
