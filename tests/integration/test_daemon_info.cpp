// What velk_get_daemon_info tells a client about the daemon on its key,
// read from a real velklnx process: the backend its options choose (the
// last of --backend, --sim and --ppdev-map, as the daemon takes them), the
// device node of each port, its trace file made absolute, and whether it
// loads the placeholder images; and that nothing is attached for it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "daemon_process.h"
#include "private_segment.h"
#include "velkapi.h"
#include "velkcap_process.h"

namespace velk::test {
namespace {

TEST(DaemonInfo, SaysHowTheDaemonWasStartedWithoutAttaching) {
  OutputDir dir;
  // A relative trace path is the daemon's working directory's: this test's.
  const std::string relative_trace = "daemon-info-" + std::to_string(getpid()) + ".trace";
  const std::string absolute_trace = std::filesystem::current_path().string() + "/" + relative_trace;
  struct Case {
    const char* legend;
    std::vector<std::string> args;
    std::string backend;
    std::array<std::string, 3> devices;
    std::string trace;
    int placeholders;
  } cases[] = {
      {"--ppdev-map after --backend=sim: ppdev, the map's device on port 2 only",
       {"--backend=sim", "--ppdev-map=0x278=" + dir.file("pp")}, "ppdev", {"", dir.file("pp"), ""}, "", 0},
      {"--sim after --ppdev-map: the simulated unit on its placeholders",
       {"--ppdev-map=0x278=" + dir.file("pp"), "--sim=1=7", "--clock=instant"}, "sim", {}, "", 1},
      {"installed images and a relative trace",
       {"--sim=1=7", "--clock=instant", "--images", dir.file("images"), "--trace=" + relative_trace}, "sim", {},
       absolute_trace, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.legend);
    PrivateSegment seg;
    auto d = DaemonProcess::serving(seg.key(), c.args);
    ASSERT_TRUE(d.serving()) << d.output();
    const pid_t daemon = d.pid();
    const ProcessResult r = run_client(seg.key(), [&c, daemon, key = seg.key()] {
      velk_daemon_info info{};
      info.size = sizeof info;
      ASSERT_EQ(velk_get_daemon_info(&info), 1);
      EXPECT_EQ(info.key, key);
      EXPECT_EQ(info.trust, 0);
      EXPECT_EQ(info.pid, daemon);
      EXPECT_EQ(info.busy_pid, 0);
      EXPECT_EQ(info.segment_found, 1);
      EXPECT_EQ(info.segment_mode, 0660u);
      EXPECT_EQ(info.backend, c.backend);
      for (int p = 0; p < 3; ++p) EXPECT_EQ(info.port_device[p], c.devices[static_cast<std::size_t>(p)]) << p;
      EXPECT_EQ(info.port_base[0], 0x378);
      EXPECT_EQ(info.trace_path, c.trace);
      EXPECT_EQ(info.placeholder_images, c.placeholders);
      // Asking attached nothing and claimed nothing: the first open reaches
      // the daemon (which answers with its own status, below 20).
      velk_open_unit(1);
      EXPECT_LT(velk_get_status(), VELK_STATUS_NO_DAEMON);
      velk_close_unit(1);
    });
    EXPECT_TRUE(r.passed()) << r.describe();
  }
  std::remove(relative_trace.c_str());
}

TEST(DaemonInfo, AStructOfAnOlderSizeIsFilledNoFurther) {
  PrivateSegment seg;
  auto d = DaemonProcess::serving(seg.key(), {"--sim=1=7", "--clock=instant"});
  ASSERT_TRUE(d.serving()) << d.output();
  const ProcessResult r = run_client(seg.key(), [] {
    velk_daemon_info info{};
    std::memset(&info, 0x5A, sizeof info);
    info.size = offsetof(velk_daemon_info, pid);
    ASSERT_EQ(velk_get_daemon_info(&info), 1);
    EXPECT_EQ(info.size, offsetof(velk_daemon_info, pid));
    EXPECT_EQ(info.trust, 0);
    EXPECT_EQ(info.pid, 0x5A5A5A5A);
    velk_daemon_info* none = nullptr;
    EXPECT_EQ(velk_get_daemon_info(none), 0);
  });
  EXPECT_TRUE(r.passed()) << r.describe();
}

}  // namespace
}  // namespace velk::test
