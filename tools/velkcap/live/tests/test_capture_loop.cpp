// The capture thread against velklnx on a simulated unit: settings that the
// unit refuses part way through leave the screen as it was, in the block
// as much as on the page.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "capture_loop.h"
#include "daemon_process.h"
#include "hub.h"
#include "private_segment.h"
#include "session.h"

namespace velkcap::live {
namespace {

using nlohmann::json;

// What every viewer is sent, the text messages kept.
class Recorder : public Viewers {
 public:
  void broadcast(std::shared_ptr<const std::string> message, bool binary) override {
    if (binary) return;
    std::lock_guard lock(mutex_);
    texts_.push_back(json::parse(*message));
  }
  std::vector<json> errors() {
    std::lock_guard lock(mutex_);
    std::vector<json> out;
    for (const json& j : texts_) {
      if (j["type"] == "error") out.push_back(j);
    }
    return out;
  }

 private:
  std::mutex mutex_;
  std::vector<json> texts_;
};

int16_t highest(const Frame& f) {
  const auto& a = f.capture.traces.at(0).counts[0];
  return a.empty() ? 0 : *std::max_element(a.begin(), a.end());
}

// A new range is sent to the block before the level that lies outside it is
// found: the refusal must put the settings in force back, or the frames
// after it would read the 2 V sine on the 1 V range, at the clamp.
TEST(LiveCaptureLoop, ARefusalPutsTheSettingsInForceBackIntoTheBlock) {
  velk::test::PrivateSegment seg;
  auto d = velk::test::DaemonProcess::serving(seg.key(), {"--sim=1=7,a=sine/2/1000", "--clock=instant"});
  ASSERT_TRUE(d.serving()) << d.output();
  const auto r = velk::test::run_client(seg.key(), [] {
    const OpenResult o = open_unit(1);
    ASSERT_TRUE(o.opened);
    LiveSettings start;
    start.channels = 0;
    start.trigger_channel = 0;
    start.time_per_div_s = 1e-3;
    Hub hub(start);
    Recorder viewers;
    hub.set_viewers(&viewers);
    CaptureLoop loop(hub, o.unit);
    ASSERT_FALSE(loop.prepare());

    int phase = 0;
    uint64_t refused_at = 0;
    std::string why;
    loop.run([&] {
      const auto f = hub.last_frame();
      if (phase == 0 && f) {
        EXPECT_NEAR(highest(*f), 819, 25) << "2 V of the 5 V range";
        EXPECT_NE(hub.submit(json{{"range_mv", {1000, 5000}}, {"level_v", 1.5}}, &why), 0u) << why;
        phase = 1;
      } else if (phase == 1 && !viewers.errors().empty()) {
        refused_at = f->seq;
        phase = 2;
      }
      return phase == 2 && hub.last_frame()->seq >= refused_at + 2;
    });
    close_unit(1);

    const auto errors = viewers.errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0]["message"].get<std::string>().find("trigger level 1.5 V: outside channel A's range of \u00b11 V"),
              std::string::npos)
        << errors[0];
    EXPECT_EQ(hub.state_message()["settings"]["range_mv"], json({5000, 5000})) << "the page is told the old ones";
    const auto f = hub.last_frame();
    EXPECT_EQ(f->capture.setup.channel[0].range_mv, 5000);
    EXPECT_NEAR(highest(*f), 819, 25) << "the block is back on the 5 V range";
    EXPECT_FALSE(f->capture.traces[0].overflow[0]);
  });
  EXPECT_TRUE(r.passed()) << r.describe();
}

// Volts per division and position reach the unit as the finest range that
// holds the screen; the generator, asked for 0, is said to run on at what
// it last had, since the unit has no off.
TEST(LiveCaptureLoop, VoltsPerDivisionChoosesTheRangeAndTheGeneratorSaysWhatRuns) {
  velk::test::PrivateSegment seg;
  auto d = velk::test::DaemonProcess::serving(seg.key(), {"--sim=1=7,a=sine/2/1000,b=gen", "--clock=instant"});
  ASSERT_TRUE(d.serving()) << d.output();
  const auto r = velk::test::run_client(seg.key(), [] {
    const OpenResult o = open_unit(1);
    ASSERT_TRUE(o.opened);
    LiveSettings start;
    start.volts_per_div = {0.5, 1.0};
    start.generator_hz = 2000;
    Hub hub(start);
    CaptureLoop loop(hub, o.unit);
    ASSERT_FALSE(loop.prepare());
    EXPECT_EQ(hub.state_message()["settings"]["range_mv"], json({2000, 5000}));
    EXPECT_EQ(hub.state_message()["on_unit"]["generator_running_hz"], 2000);
    std::string why;
    int phase = 0;
    uint64_t seq = 0;
    loop.run([&] {
      const auto f = hub.last_frame();
      if (!f) return false;
      if (phase == 0) {
        EXPECT_EQ(f->capture.setup.channel[0].range_mv, 2000);
        seq = hub.submit(json{{"offset_div", {2, 0}}, {"generator_hz", 0}}, &why);
        EXPECT_NE(seq, 0u) << why;
        phase = 1;
        return false;
      }
      return f->settings_seq >= seq;
    });
    close_unit(1);
    const auto f = hub.last_frame();
    EXPECT_EQ(f->capture.setup.channel[0].range_mv, 5000) << "zero two divisions up: -3 V shows";
    const json state = hub.state_message();
    EXPECT_EQ(state["on_unit"]["generator_running_hz"], 2000) << state["on_unit"];
  });
  EXPECT_TRUE(r.passed()) << r.describe();
}

}  // namespace
}  // namespace velkcap::live
