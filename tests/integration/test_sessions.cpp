// When a client's session with a unit ends without its close: the daemon
// restarted between two commands, the child of a fork that uses its
// parent's open, and a daemon that does not finish a command within the
// client's command timeout. The real daemon on simulated units with known
// DC inputs, the library in client processes, velkcap as a process.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "daemon_process.h"
#include "private_segment.h"
#include "velkapi.h"
#include "velkcap_process.h"

namespace velk::test {
namespace {

using Steady = std::chrono::steady_clock;

// Version 7 on port 1 and version 9 on port 2, each with DC inputs of its
// own, on the 5 V range below.
const std::vector<std::string> kUnits = {"--sim=1=7,a=dc/1.5,b=dc/-1;2=9,a=dc/-2,b=dc/0.5",
                                         "--clock=instant"};
constexpr int32_t kRange5V = 5000;

struct Input {
  double a, b, full_scale;
};
constexpr Input kInput[2] = {{1.5, -1.0, 2048}, {-2.0, 0.5, 32767}};

// Whether every one of `n` samples reads the port's input on the 5 V range
// (within two steps of the 8-bit converter).
bool reads_input(int port, int ch, const int16_t* v, uint32_t n) {
  const Input& in = kInput[port - 1];
  const double expected = (ch == 0 ? in.a : in.b) / 5.0 * in.full_scale;
  for (uint32_t i = 0; i < n; ++i)
    if (std::fabs(v[i] - expected) > in.full_scale / 64) return false;
  return n > 0;
}

// Both channels on the 5 V range, DC, free running: the settings of every
// capture here.
void settings() {
  for (int ch = 0; ch < 2; ++ch) {
    velk_set_range(ch, kRange5V);
    velk_set_dc(ch, 1);
  }
  velk_set_channels(2);
  velk_set_oversample(1);
  velk_set_trigger(0, 0, 0, 0, 0);
  uint32_t interval = 0;
  velk_set_timebase(&interval, nullptr, 6);
}

// One capture of both channels, checked against the port's input.
void expect_capture(int port) {
  std::vector<int16_t> a(500), b(500);
  ASSERT_EQ(velk_run(500), 1) << velk_status_text(velk_get_status());
  for (int i = 0; i < 10000 && velk_ready() == 0; ++i) {
  }
  velk_get_values(a.data(), b.data(), 500);
  EXPECT_EQ(velk_get_status(), 0);
  EXPECT_TRUE(reads_input(port, 0, a.data(), 500)) << a[0];
  EXPECT_TRUE(reads_input(port, 1, b.data(), 500)) << b[0];
}

// Flags that the test and its clients (and their children) share.
struct Flags {
  std::atomic<int> step{0};
  std::atomic<int> child{0};  // a grandchild's checks: 0 until it ends, then 1 + failures
};

Flags* shared_flags() {
  void* p = mmap(nullptr, sizeof(Flags), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : new (p) Flags;
}

bool wait_for_step(const Flags& f, int step, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto end = Steady::now() + limit;
  while (f.step.load() < step) {
    if (Steady::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

// Kills the daemon and starts another on the same key and units.
void restart(std::unique_ptr<DaemonProcess>& daemon, int32_t key) {
  kill(daemon->pid(), SIGKILL);
  daemon.reset();
  daemon = std::make_unique<DaemonProcess>(DaemonProcess::serving(key, kUnits));
  ASSERT_TRUE(daemon->serving()) << daemon->output();
}

// ---------------------------------------------------------------------------
// A restart ends the session.

// The daemon is killed and started again between two commands of a client.
// The new daemon opened nothing: every command of the old session fails
// with DAEMON_RESTARTED and delivers nothing (not the new daemon's view of
// a unit it never opened: samples of -2047 with status 0), until the client
// opens the unit again.
TEST(Sessions, ARestartBetweenTwoCommandsEndsTheSession) {
  PrivateSegment seg;
  auto daemon = std::make_unique<DaemonProcess>(DaemonProcess::serving(seg.key(), kUnits));
  ASSERT_TRUE(daemon->serving()) << daemon->output();
  Flags* flags = shared_flags();
  ASSERT_NE(flags, nullptr);

  ChildProcess client = start_client(seg.key(), [flags] {
    ASSERT_EQ(velk_open_unit(1), 1);
    settings();
    expect_capture(1);
    flags->step = 1;
    ASSERT_TRUE(wait_for_step(*flags, 2));

    struct Call {
      const char* legend;
      std::function<void()> call;
    };
    const Call calls[] = {
        {"get values",
         [] {
           std::vector<int16_t> a(100, 777), b(100, 777);
           velk_get_values(a.data(), b.data(), 100);
           EXPECT_EQ(a, std::vector<int16_t>(100, 777));
           EXPECT_EQ(b, std::vector<int16_t>(100, 777));
         }},
        {"run", [] { EXPECT_EQ(velk_run(100), 0); }},
        {"ready", [] { EXPECT_EQ(velk_ready(), 0); }},
        {"single reading",
         [] {
           int16_t v[2] = {777, 777};
           velk_get_single(v);
           EXPECT_EQ(v[0], 777);
           EXPECT_EQ(v[1], 777);
         }},
        {"test", [] { EXPECT_EQ(velk_test(1, 0), 0); }},
        {"stop", [] { velk_stop(); }},
    };
    for (const Call& c : calls) {
      SCOPED_TRACE(c.legend);
      c.call();
      EXPECT_EQ(velk_get_status(), VELK_STATUS_DAEMON_RESTARTED);
    }
    velk_close_unit(1);
    ASSERT_EQ(velk_open_unit(1), 1) << velk_get_status();
    settings();
    expect_capture(1);
    velk_close_unit(1);
  });
  ASSERT_TRUE(wait_for_step(*flags, 1)) << client.output();
  restart(daemon, seg.key());
  flags->step = 2;
  const ProcessResult r = client.wait();
  EXPECT_TRUE(r.passed()) << r.describe();
}

// velkcap's logger across a restart: the rows it wrote read the input, and
// it stops with the status in words and exit code 1 instead of logging
// zeros.
TEST(Sessions, TheLoggerStopsWhenTheDaemonIsRestarted) {
  PrivateSegment seg;
  auto daemon = std::make_unique<DaemonProcess>(DaemonProcess::serving(seg.key(), kUnits));
  ASSERT_TRUE(daemon->serving()) << daemon->output();
  ChildProcess logger = start_velkcap(seg.key(), {"-p", "1", "single", "--every", "300ms", "--count",
                                                   "20", "-f", "csv", "--range", "5V", "--coupling",
                                                   "dc"});
  const auto rows = [&logger] {
    const std::string out = logger.output();
    return std::count(out.begin(), out.end(), '\n');
  };
  const auto deadline = Steady::now() + std::chrono::seconds(10);
  while (rows() < 3 && logger.running() && Steady::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_GE(rows(), 3) << logger.output();  // the header and two readings
  restart(daemon, seg.key());

  const ProcessResult r = logger.wait(std::chrono::seconds(10));
  EXPECT_TRUE(r.exited) << r.describe();
  EXPECT_EQ(r.exit_code, 1) << r.describe();
  EXPECT_TRUE(contains(r.err, velk_status_text(VELK_STATUS_DAEMON_RESTARTED))) << r.err;
  const Csv csv = parse_csv(r.out);
  ASSERT_GE(csv["A_V"].size(), 2u) << r.out;
  ASSERT_LT(csv["A_V"].size(), 20u) << r.out;
  for (std::size_t i = 0; i < csv["A_V"].size(); ++i) {
    EXPECT_NEAR(csv["A_V"][i], 1.5, 0.1) << "row " << i;
    EXPECT_NEAR(csv["B_V"][i], -1.0, 0.1) << "row " << i;
  }
}

// velkcap live across a restart: it stops with the status in words and
// exit code 1. velkcap stands still (SIGSTOP) across the death and the
// restart, so that it meets the new daemon rather than none.
TEST(Sessions, LiveStopsWhenTheDaemonIsRestarted) {
  PrivateSegment seg;
  auto daemon = std::make_unique<DaemonProcess>(DaemonProcess::serving(seg.key(), kUnits));
  ASSERT_TRUE(daemon->serving()) << daemon->output();
  ChildProcess live = start_velkcap(seg.key(), {"-p", "1", "live", "--listen", "127.0.0.1:0"});
  const auto deadline = Steady::now() + std::chrono::seconds(10);
  while (!contains(live.output(), "http://") && live.running() && Steady::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(contains(live.output(), "http://")) << live.output();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // frames are being taken
  ASSERT_TRUE(stop_process(live.pid()));
  restart(daemon, seg.key());
  kill(live.pid(), SIGCONT);

  const ProcessResult r = live.wait(std::chrono::seconds(10));
  EXPECT_TRUE(r.exited) << r.describe();
  EXPECT_EQ(r.exit_code, 1) << r.describe();
  EXPECT_TRUE(contains(r.err, velk_status_text(VELK_STATUS_DAEMON_RESTARTED))) << r.err;
}

// ---------------------------------------------------------------------------
// A fork does not hand the open over.

// The child of a client that opened a unit holds no claim (its undo is the
// parent's) and no open: every call that would reach the block fails with
// OTHER_PROCESS and sends nothing. The parent exits, another client opens
// the other unit and captures undisturbed by the child's calls, and the
// child, once it opens for itself, is a client like any other.
TEST(Sessions, AForkedChildMustOpenAgain) {
  PrivateSegment seg;
  DaemonProcess daemon = DaemonProcess::serving(seg.key(), kUnits);
  ASSERT_TRUE(daemon.serving()) << daemon.output();
  Flags* flags = shared_flags();
  ASSERT_NE(flags, nullptr);

  // Nobody but init reaps the forked child: it reports its checks in the
  // shared flags.
  ChildProcess parent = start_client(seg.key(), [flags] {
    ASSERT_EQ(velk_open_unit(1), 1);
    settings();
    expect_capture(1);
    const pid_t child = fork();
    if (child != 0) return;  // the parent ends with its unit open
    int failures = 0;
    const auto check = [&failures](bool good) { failures += good ? 0 : 1; };
    check(wait_for_step(*flags, 1));  // the other client holds the daemon
    check(velk_get_status() == VELK_STATUS_OTHER_PROCESS);
    check(velk_get_hw_version() == 0);
    check(velk_run(100) == 0 && velk_get_status() == VELK_STATUS_OTHER_PROCESS);
    std::vector<int16_t> a(100, 777);
    velk_get_values(a.data(), nullptr, 100);
    check(a == std::vector<int16_t>(100, 777));
    check(velk_set_range(0, 20000) == 0);
    velk_close_unit(1);
    check(velk_get_status() == VELK_STATUS_OTHER_PROCESS);
    check(velk_open_unit(1) == 0 && velk_get_status() == VELK_STATUS_BUSY);
    flags->step = 2;
    check(wait_for_step(*flags, 3));  // the other client closed
    check(velk_open_unit(1) == 1 && velk_get_status() == 0 && velk_get_hw_version() == 7);
    velk_close_unit(1);
    flags->child = 1 + failures;
    _exit(0);
  });
  EXPECT_TRUE(parent.wait().passed()) << parent.output();

  const ProcessResult other = run_client(seg.key(), [flags] {
    ASSERT_EQ(velk_open_unit(2), 1) << velk_get_status();
    settings();
    flags->step = 1;
    ASSERT_TRUE(wait_for_step(*flags, 2));
    expect_capture(2);
    EXPECT_EQ(velk_get_hw_version(), 9);
    velk_close_unit(2);
    flags->step = 3;
  });
  EXPECT_TRUE(other.passed()) << other.describe();
  const auto end = Steady::now() + std::chrono::seconds(10);
  while (flags->child.load() == 0 && Steady::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(flags->child.load(), 1) << "the forked child's checks: 1 + failures";
}

// ---------------------------------------------------------------------------
// The command timeout.

// With a command timeout, a wait on a stopped daemon ends within the limit
// and the liveness period with TIMED_OUT. The command still belongs to the
// daemon: the next call waits for it first, under the same limit. Once the
// daemon runs again the client goes on as before.
constexpr int kLimitMs = 200;
constexpr int kLivenessMs = 50;

TEST(Sessions, ACommandTimeoutEndsTheWaitAndTheDaemonIsUsableAfterwards) {
  PrivateSegment seg;
  DaemonProcess daemon = DaemonProcess::serving(seg.key(), kUnits);
  ASSERT_TRUE(daemon.serving()) << daemon.output();
  Flags* flags = shared_flags();
  ASSERT_NE(flags, nullptr);

  ChildProcess client = start_client(seg.key(), [flags] {
    ASSERT_EQ(velk_open_unit(1), 1);
    settings();
    EXPECT_EQ(velk_set_command_timeout(kLimitMs), 1);
    flags->step = 1;
    ASSERT_TRUE(wait_for_step(*flags, 2));  // the daemon is stopped
    for (const char* legend : {"the call", "the next call, before its command"}) {
      SCOPED_TRACE(legend);
      const auto t0 = Steady::now();
      EXPECT_EQ(velk_ready(), 0);
      const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - t0);
      EXPECT_EQ(velk_get_status(), VELK_STATUS_TIMED_OUT);
      EXPECT_GE(waited.count(), kLimitMs);
      EXPECT_LT(waited.count(), kLimitMs + kLivenessMs + 400) << "a generous bound on a loaded host";
    }
    flags->step = 3;
    ASSERT_TRUE(wait_for_step(*flags, 4));  // the daemon runs again
    EXPECT_EQ(velk_test(1, 0), 1);
    EXPECT_EQ(velk_get_status(), 0);
    expect_capture(1);
    velk_close_unit(1);
  });
  ASSERT_TRUE(wait_for_step(*flags, 1)) << client.output();
  daemon.pause();
  flags->step = 2;
  ASSERT_TRUE(wait_for_step(*flags, 3)) << client.output();
  daemon.resume();
  flags->step = 4;
  const ProcessResult r = client.wait();
  EXPECT_TRUE(r.passed()) << r.describe();
}

}  // namespace
}  // namespace velk::test
