// Processes that die in the middle of a command: the daemon killed and
// restarted while a client waits for it, and a client killed while the
// daemon has its command. The real daemon binary on a simulated unit, the
// real library in client processes, one private segment.
//
// Timing is pinned by stopping the daemon (SIGSTOP) before the client's
// command is written, so the command is pending, not half done, when the
// other process dies; where the command must be half done, the daemon runs
// on the real clock, on which an open lasts two seconds. A client tells the
// test where it stands through the block's `fixes`, which nothing but
// velk_apply_fix touches.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "daemon_process.h"
#include "private_segment.h"
#include "velkapi.h"

namespace velk::test {
namespace {

const std::vector<std::string> kUnit = {"--sim=1=7,a=sine/1/1000", "--clock=instant"};

constexpr int16_t kClientReady = 1111;
constexpr int16_t kGoAhead = 2222;

// Polls `flag` until it holds `value`; false after ten seconds.
bool wait_for_flag(const volatile int16_t& flag, int16_t value) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (flag != value) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

// Channel A alone on the 2 V range at timebase 3: the settings of every
// capture below.
void settings() {
  velk_set_channels(0);
  velk_set_range(0, 7);
  uint32_t interval = 0;
  velk_set_timebase(&interval, nullptr, 3);
}

// A whole capture of `n` samples of channel A; false when run refuses.
bool capture(std::vector<int16_t>& out, uint32_t n) {
  if (velk_run(n) != 1) return false;
  for (int i = 0; i < 10000 && velk_ready() == 0; ++i) {
  }
  out.assign(n, 0);
  velk_get_values(out.data(), nullptr, n);
  return true;
}

int spread(const std::vector<int16_t>& v) {
  int lo = v[0], hi = v[0];
  for (int16_t x : v) {
    lo = std::min<int>(lo, x);
    hi = std::max<int>(hi, x);
  }
  return hi - lo;
}

// The daemon dies (SIGKILL) with a client's run pending and a new daemon
// starts on the segment. Its start-up write of idle ends the client's wait
// without the run having happened: the run reports 0 and "daemon
// restarted", not the ok the block still held from the last ready. The new
// daemon holds no port until an open asks for one, so the next run is
// refused; after an open the unit captures again. The client keeps its
// claim throughout, and samples it already had are untouched.
TEST(FaultsProcess, DaemonKilledAndRestartedDuringAClientsCommand) {
  PrivateSegment seg;
  Segment& s = seg.create();
  auto daemon = std::make_unique<DaemonProcess>(DaemonProcess::serving(seg.key(), kUnit));
  ASSERT_TRUE(daemon->serving()) << daemon->output();

  ChildProcess client = start_client(seg.key(), [&s] {
    ASSERT_EQ(velk_open_unit(1), 1);
    settings();
    std::vector<int16_t> first;
    ASSERT_TRUE(capture(first, 1000));
    ASSERT_GT(spread(first), 200) << "a 1 V sine on the 2 V range";
    const std::vector<int16_t> delivered = first;

    velk_apply_fix(0, kClientReady);
    ASSERT_TRUE(wait_for_flag(s.block.fixes[1], kGoAhead));
    EXPECT_EQ(velk_run(1000), 0) << "the ok of the last ready is no run";
    EXPECT_EQ(velk_get_status(), VELK_STATUS_DAEMON_RESTARTED);

    EXPECT_EQ(velk_run(1000), 0) << "a daemon that opened nothing reaches no register";
    ASSERT_EQ(velk_open_unit(1), 1);
    std::vector<int16_t> second;
    ASSERT_TRUE(capture(second, 1000));
    EXPECT_GT(spread(second), 200);
    EXPECT_EQ(first, delivered);
  });

  ASSERT_TRUE(wait_for_flag(s.block.fixes[0], kClientReady)) << client.output();
  daemon->pause();
  s.block.fixes[1] = kGoAhead;
  ASSERT_TRUE(wait_for_command(s.block, kCmdRun)) << client.output();
  const uint32_t stop_address = s.block.stop_address;
  // The client stands still across death and restart, so that it notices
  // the new daemon rather than the absence of one.
  ASSERT_TRUE(stop_process(client.pid()));
  kill(daemon->pid(), SIGKILL);
  daemon.reset();
  EXPECT_EQ(load_command(s.block), kCmdRun) << "nobody performed the run";
  EXPECT_EQ(s.block.stop_address, stop_address);

  DaemonProcess restarted = DaemonProcess::serving(seg.key(), kUnit);
  ASSERT_TRUE(restarted.serving()) << restarted.output();
  kill(client.pid(), SIGCONT);
  const ProcessResult r = client.wait();
  EXPECT_TRUE(r.passed()) << r.describe();
  EXPECT_TRUE(restarted.serving());
}

// A client dies (SIGKILL) while its run waits for the daemon. The daemon
// performs the run it finds, marks the block idle and goes on serving: the
// next client opens the unit and captures.
TEST(FaultsProcess, ClientKilledDuringACommand) {
  PrivateSegment seg;
  Segment& s = seg.create();
  DaemonProcess daemon = DaemonProcess::serving(seg.key(), kUnit);
  ASSERT_TRUE(daemon.serving()) << daemon.output();

  ChildProcess doomed = start_client(seg.key(), [&s] {
    ASSERT_EQ(velk_open_unit(1), 1);
    settings();
    velk_apply_fix(0, kClientReady);
    ASSERT_TRUE(wait_for_flag(s.block.fixes[1], kGoAhead));
    velk_run(1000);
    ADD_FAILURE() << "the run returned in a client that was killed while it waited";
  });
  ASSERT_TRUE(wait_for_flag(s.block.fixes[0], kClientReady)) << doomed.output();
  daemon.pause();
  s.block.running = 0;
  s.block.fixes[1] = kGoAhead;
  ASSERT_TRUE(wait_for_command(s.block, kCmdRun)) << doomed.output();
  const ProcessResult killed = doomed.terminate(SIGKILL);
  EXPECT_EQ(killed.signal, SIGKILL);

  daemon.resume();
  ASSERT_TRUE(wait_for_command(s.block, kCmdIdle));
  EXPECT_EQ(s.block.ok, 1);
  EXPECT_EQ(s.block.running, 1) << "the orphaned run was performed";
  ASSERT_TRUE(daemon.serving());

  const ProcessResult next = run_client(seg.key(), [] {
    ASSERT_EQ(velk_open_unit(1), 1);
    settings();
    std::vector<int16_t> v;
    ASSERT_TRUE(capture(v, 2000));
    EXPECT_GT(spread(v), 200);
  });
  EXPECT_TRUE(next.passed()) << next.describe();
}

// A client killed in the middle of its open (the daemon two seconds into
// it, on the real clock) frees the claim, and the next client opens
// another port at once. Its open must wait for the first one's to end: the
// daemon would otherwise finish that open over the second client's fields
// and hand it the first unit's result (here status 6 of a damaged
// calibration record instead of status 0, version 7 instead of 11). Twenty
// runs side by side, killed at times spread over the open.
TEST(FaultsProcess, AClientKilledMidOpenHandsItsResultToNoOne) {
  constexpr int kRuns = 20;
  const std::vector<std::string> units = {"--sim=1=7,eeprom=badsum;2=11", "--clock=real"};
  struct Run {
    std::unique_ptr<PrivateSegment> seg = std::make_unique<PrivateSegment>();
    std::unique_ptr<DaemonProcess> daemon;
    ChildProcess first, second;
    std::chrono::steady_clock::time_point kill_at;
  };
  std::vector<Run> runs(kRuns);
  for (Run& run : runs) {
    run.daemon = std::make_unique<DaemonProcess>(DaemonProcess::serving(run.seg->key(), units));
    ASSERT_TRUE(run.daemon->serving()) << run.daemon->output();
    run.seg->attach();
  }
  for (int i = 0; i < kRuns; ++i) {
    Run& run = runs[static_cast<std::size_t>(i)];
    run.first = start_client(run.seg->key(), [] {
      velk_open_unit(1);
      ADD_FAILURE() << "the open returned in a client that was killed during it";
    });
    ASSERT_TRUE(wait_for_command(run.seg->block(), kCmdOpen)) << run.first.output();
    // From 0.1 s to 1.8 s into an open of about 2.2 s.
    run.kill_at = std::chrono::steady_clock::now() + std::chrono::milliseconds(100 + 89 * i);
  }
  for (Run& run : runs) {
    std::this_thread::sleep_until(run.kill_at);
    EXPECT_EQ(load_command(run.seg->block()), kCmdOpen) << "the open ended before the kill";
    run.first.terminate(SIGKILL);
    run.second = start_client(run.seg->key(), [] {
      ASSERT_EQ(velk_open_unit(2), 1) << velk_get_status();
      EXPECT_EQ(velk_get_status(), 0);
      EXPECT_EQ(velk_get_hw_version(), 11);
    });
  }
  for (Run& run : runs) {
    const ProcessResult r = run.second.wait(std::chrono::seconds(20));
    EXPECT_TRUE(r.passed()) << r.describe();
  }
}

// A client that does not wait for idle (one written to the block protocol
// alone) writes a second command while the daemon still performs the
// first: the daemon performs it next instead of wiping it with the first
// one's idle.
TEST(FaultsProcess, ACommandWrittenDuringAnotherIsPerformedNotWiped) {
  PrivateSegment seg;
  ControlBlock& cb = seg.create().block;
  char trace[] = "/tmp/velk-trace-XXXXXX";
  const int fd = mkstemp(trace);
  ASSERT_GE(fd, 0);
  close(fd);
  DaemonProcess daemon = DaemonProcess::serving(
      seg.key(), {"--sim=1=7", "--clock=real", std::string("--trace=") + trace});
  ASSERT_TRUE(daemon.serving()) << daemon.output();

  cb.block_size = kBlockSize;
  cb.port = 1;
  store_command(cb, kCmdOpen);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the open has begun
  cb.test_mode = 0;
  cb.test_value = 1;
  store_command(cb, kCmdTest);
  ASSERT_TRUE(wait_for_command(cb, kCmdIdle));
  daemon.stop();

  std::ifstream in(trace);
  std::string commands, line;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string time, kind, code;
    if (f >> time >> kind >> code && kind == "C") commands += code + " ";
  }
  EXPECT_EQ(commands, "0 1 ");
  unlink(trace);
}

}  // namespace
}  // namespace velk::test
