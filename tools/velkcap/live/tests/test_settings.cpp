// The settings a page sends: which patches are taken, which are refused and
// why, and how time per division becomes a timebase and a sample count.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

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
      {"volts per division, offset and invert per channel",
       R"({"volts_per_div":[0.05,2],"offset_div":[-2.5,8],"invert":[true,false]})", nullptr},
      {"offset beyond the screen", R"({"offset_div":[0,8.5]})", "offset_div"},
      {"no volts per division", R"({"volts_per_div":[0,1]})", "volts_per_div"},
      {"run/stop and mode", R"({"running":false,"mode":"single"})", nullptr},
      {"generator off", R"({"generator_hz":0})", nullptr},
      {"not an object", R"([1,2])", "object"},
      {"unknown key", R"({"volume":11})", "unknown setting \"volume\""},
      {"a range of no millivolts", R"({"range_mv":[5000,0]})", "range_mv"},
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

TEST(LiveSettings, CommandLineGivesTheStartingScreen) {
  CaptureWish w;
  w.duration_ns = 4e6;  // 4 ms: 400 us/div, snapped to 500 us
  w.trigger = TriggerWish{1, false, 0.25, -50};
  w.generator_hz = 2000;
  w.range_v = {0.5, 20.0};
  const LiveSettings s = settings_from_wish(w);
  EXPECT_DOUBLE_EQ(s.time_per_div_s, 5e-4);
  EXPECT_EQ(s.trigger_channel, 1);
  EXPECT_DOUBLE_EQ(s.level_v, 0.25);
  EXPECT_EQ(s.generator_hz, 2000);
  EXPECT_EQ(s.range_mv[0], 500);
  EXPECT_EQ(s.range_mv[1], 20000);
  EXPECT_DOUBLE_EQ(s.volts_per_div[0], 0.1);  // the range's own step
  EXPECT_DOUBLE_EQ(s.volts_per_div[1], 5.0);
  EXPECT_EQ(settings_from_wish(CaptureWish{}).trigger_channel, -1);  // capture's default: free running
  EXPECT_DOUBLE_EQ(settings_from_wish(CaptureWish{}).time_per_div_s, 1e-4);
  // And back: the screen the capture thread asks the unit for.
  const CaptureWish back = wish_of(s);
  EXPECT_DOUBLE_EQ(*back.time_per_div_s, 5e-4);
  EXPECT_EQ(back.trigger->channel, 1);
  EXPECT_DOUBLE_EQ(back.range_v[0], 0.5);
  EXPECT_FALSE(back.interval_ns || back.samples || back.duration_ns);
  LiveSettings turned = s;
  // The page turns volts per division; the range behind follows.
  ASSERT_FALSE(apply_patch(turned, json{{"volts_per_div", {0.5, 5.0}}, {"offset_div", {2, 0}}}));
  choose_ranges(turned, {100, 200, 500, 1000, 2000, 5000, 10000, 20000});
  EXPECT_EQ(turned.range_mv[0], 5000) << "0.5 V/div with zero two divisions up shows down to -3 V";
}

}  // namespace
}  // namespace velkcap::live
