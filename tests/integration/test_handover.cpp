// The command hand-over between peers that sleep on the command word and
// peers that only look at it: the wake-up itself across two processes, the
// bounded spin before the sleep, a client that polls as every library
// before the wake-up did against the daemon (also one with nobody else
// attached), and the library against a daemon that never wakes anyone.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "command_futex.h"
#include "daemon_process.h"
#include "private_segment.h"
#include "velkapi.h"

namespace velk::test {
namespace {

using Steady = std::chrono::steady_clock;

// The client side of the hand-over as it was before the wake-up: fields,
// the command word last, then a look every 1 ms until idle. No wake.
// False when the daemon has not answered in 10 s.
bool polling_command(ControlBlock& cb, uint16_t code) {
  store_command(cb, code);
  const auto deadline = Steady::now() + std::chrono::seconds(10);
  while (load_command(cb) != kCmdIdle) {
    if (Steady::now() > deadline) return false;
    usleep(1000);
  }
  return true;
}

// The wake must reach a sleeper in another process that maps the segment
// at an address of its own: a futex private to one process would leave the
// sleeper to its time-out.
TEST(CommandFutex, AWakeFromAnotherProcessEndsTheSleepBeforeItsTimeout) {
  PrivateSegment seg;
  ControlBlock& cb = seg.create().block;
  store_command(cb, kCmdIdle);

  ChildProcess client = start_client(seg.key(), [key = seg.key()] {
    PrivateSegment other(key);
    ControlBlock& mine = other.attach()->block;
    usleep(50'000);  // let the parent fall asleep first
    store_command(mine, kCmdReady);
    wake_command_waiters(mine);
    other.disown();
  });
  const auto t0 = Steady::now();
  while (load_command(cb) == kCmdIdle && Steady::now() - t0 < std::chrono::seconds(5)) {
    wait_while_command(cb, kCmdIdle, 900'000);
    // Nothing but the wake (or the write) may end the first sleep early.
    if (load_command(cb) == kCmdIdle) {
      EXPECT_GE(Steady::now() - t0, std::chrono::milliseconds(850)) << "woken without a change";
    }
  }
  const auto woken_after = Steady::now() - t0;
  EXPECT_EQ(load_command(cb), kCmdReady);
  EXPECT_LT(woken_after, std::chrono::milliseconds(600)) << "the wake did not reach this process";
  EXPECT_TRUE(client.wait().passed()) << client.output();
}

// A command written between the peer's look and its sleep must not be slept
// through: the sleep compares the word first.
TEST(CommandFutex, NoSleepWhenTheWordNoLongerHoldsWhatWasSeen) {
  auto seg = std::make_unique<Segment>();
  store_command(seg->block, kCmdRun);
  const auto t0 = Steady::now();
  wait_while_command(seg->block, kCmdIdle, 900'000);
  EXPECT_LT(Steady::now() - t0, std::chrono::milliseconds(450));
}

// The library waits inside a client's calls: a wait that ends by its
// time-out, or a wake, must leave the client's errno as it found it.
TEST(CommandFutex, LeavesErrnoAlone) {
  auto seg = std::make_unique<Segment>();
  store_command(seg->block, kCmdRun);
  errno = EDOM;
  wait_while_command(seg->block, kCmdRun, 1000);  // times out
  wait_while_command(seg->block, kCmdIdle, 1000);  // word differs
  wake_command_waiters(seg->block);
  EXPECT_EQ(errno, EDOM);
}

// The spin ends as soon as the word changes, and at the end of its budget
// when it does not (a bound on the clock, not a count of looks); with no
// budget it does not spin at all.
TEST(CommandFutex, TheSpinEndsAtTheChangeOrAtItsBudget) {
  if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "one core: the spin is left out";
  auto seg = std::make_unique<Segment>();
  ControlBlock& cb = seg->block;
  store_command(cb, kCmdReady);
  std::thread writer([&cb] {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    store_command(cb, kCmdIdle);
  });
  EXPECT_TRUE(spin_while_command(cb, kCmdReady, 2'000'000'000)) << "the change ends the spin";
  writer.join();

  for (const int64_t budget_ns : {int64_t{30'000}, int64_t{3'000'000}}) {
    const auto t0 = Steady::now();
    EXPECT_FALSE(spin_while_command(cb, kCmdIdle, budget_ns));
    const auto spun = std::chrono::duration_cast<std::chrono::nanoseconds>(Steady::now() - t0).count();
    EXPECT_GE(spun, budget_ns);
    EXPECT_LT(spun, budget_ns + 200'000'000) << "a generous bound on a loaded host";
  }
  const auto t0 = Steady::now();
  EXPECT_FALSE(spin_while_command(cb, kCmdIdle, 0));
  EXPECT_LT(Steady::now() - t0, std::chrono::milliseconds(200));
}

// On one core the peer can only run once the spinner gives the core up:
// the spin is left out and the caller goes to sleep at once. (In a child,
// whose affinity is one core from the start.)
TEST(CommandFutex, NoSpinOnOneCore) {
  const ProcessResult r = run_client(0, [] {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    auto seg = std::make_unique<Segment>();
    store_command(seg->block, kCmdIdle);
    const auto t0 = Steady::now();
    EXPECT_FALSE(spin_while_command(seg->block, kCmdIdle, 500'000'000));
    EXPECT_LT(Steady::now() - t0, std::chrono::milliseconds(100));
  });
  EXPECT_TRUE(r.passed()) << r.describe();
}

// A client of before the wake-up, against today's daemon: the daemon's
// sleep on the word ends after its period, so a client that never wakes it
// is still served.
TEST(Handover, AClientThatOnlyPollsIsServedByTheDaemon) {
  PrivateSegment seg;
  ControlBlock& cb = seg.create().block;
  DaemonProcess daemon = DaemonProcess::serving(seg.key(), {"--sim=1=7", "--clock=instant"});
  ASSERT_TRUE(daemon.serving()) << daemon.output();

  cb.block_size = kBlockSize;
  cb.port = 1;
  ASSERT_TRUE(polling_command(cb, kCmdOpen)) << daemon.output();
  EXPECT_EQ(cb.ok, 1);
  EXPECT_EQ(cb.status, kStatusOpened);
  EXPECT_EQ(cb.hw_version, 7);
  for (int i = 0; i < 3; ++i) {
    cb.test_mode = 1;
    cb.ok = 0;
    ASSERT_TRUE(polling_command(cb, kCmdTest)) << "test command " << i;
    EXPECT_EQ(cb.ok, 1);
  }
  ASSERT_TRUE(polling_command(cb, kCmdClose));
}

// A daemon with nobody else attached sleeps 100 ms between looks: a client
// that only polls (it never wakes the daemon) is served within that at its
// first command, and within the 10 ms period after, while it stays
// attached.
TEST(Handover, APollingClientAloneIsServedWithin100msThen10ms) {
  PrivateSegment seg;
  DaemonProcess daemon = DaemonProcess::serving(seg.key(), {"--sim=1=7", "--clock=instant"});
  ASSERT_TRUE(daemon.serving()) << daemon.output();
  std::this_thread::sleep_for(std::chrono::milliseconds(150));  // the daemon sees nobody
  ASSERT_EQ(seg.stat().shm_nattch, 1u);

  ControlBlock& cb = seg.attach()->block;
  cb.block_size = kBlockSize;
  cb.port = 1;
  auto t0 = Steady::now();
  ASSERT_TRUE(polling_command(cb, kCmdOpen));
  EXPECT_LT(Steady::now() - t0, std::chrono::milliseconds(100 + 400)) << "the first command";
  EXPECT_EQ(cb.ok, 1);
  std::vector<double> ms;
  for (int i = 0; i < 10; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    t0 = Steady::now();
    ASSERT_TRUE(polling_command(cb, kCmdReady));
    ms.push_back(std::chrono::duration<double, std::milli>(Steady::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  EXPECT_LT(ms[ms.size() / 2], 10 + 30) << "later commands: median of 10, generous";
}

// The library against a daemon that answers by looking every 10 ms and
// writing idle, and wakes nobody. The real daemon is stopped (it still
// holds its segment) and this process answers in its place.
TEST(Handover, TheLibraryIsServedByADaemonThatNeverWakesIt) {
  PrivateSegment seg;
  ControlBlock& cb = seg.create().block;
  DaemonProcess daemon = DaemonProcess::serving(seg.key(), {"--sim=1=7", "--clock=instant"});
  ASSERT_TRUE(daemon.serving()) << daemon.output();
  daemon.pause();

  ChildProcess client = start_client(seg.key(), [] {
    ASSERT_EQ(velk_open_unit(1), 1);
    EXPECT_EQ(velk_get_status(), 0);
    EXPECT_EQ(velk_test(1, 0), 1);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(velk_ready(), 1);
    velk_close_unit(1);
  });
  int served = 0;
  const auto deadline = Steady::now() + std::chrono::seconds(20);
  while (client.running() && Steady::now() < deadline) {
    usleep(10'000);
    const uint16_t command = load_command(cb);
    if (command == kCmdIdle) continue;
    cb.ok = 1;
    if (command == kCmdOpen) cb.status = kStatusOpened;
    store_command(cb, kCmdIdle);
    ++served;
  }
  const ProcessResult r = client.wait(std::chrono::seconds(1));
  EXPECT_TRUE(r.passed()) << r.describe();
  EXPECT_EQ(served, 6);  // open, test, three readies, close
  daemon.resume();
}

}  // namespace
}  // namespace velk::test
