// Who is behind the segment, and whether anyone still is: squatters, a
// second daemon, two client processes, a daemon that dies, stops or comes
// back while a client waits. Real daemon processes on simulated units,
// clients in processes of their own, private keys, and local test users
// where the owner matters.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "daemon_process.h"
#include "daemon_token.h"
#include "e2e_fixture.h"
#include "private_segment.h"
#include "test_paths.h"
#include "velkapi.h"

namespace velk::test {
namespace {

const std::vector<std::string> kTwoUnits = {"--sim=1=7,a=sine/1/1000;2=9", "--clock=instant"};

// A local user made for one test and removed after it. `ok()` is false when
// the system refuses to make one (no useradd, no root).
class TestUser {
 public:
  TestUser() {
    if (geteuid() != 0) return;
    name_ = "velkt" + std::to_string(getpid()) + "x" + std::to_string(counter_++);
    const std::string add = "useradd -M -N -s /usr/sbin/nologin " + name_ + " >/dev/null 2>&1";
    // Another useradd may hold the lock on /etc/passwd for a moment.
    bool added = false;
    for (int tries = 0; tries < 10 && !added; ++tries) {
      added = std::system(add.c_str()) == 0;
      if (!added) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!added) {
      name_.clear();
      return;
    }
    if (const passwd* pw = getpwnam(name_.c_str())) {
      uid_ = pw->pw_uid;
      gid_ = pw->pw_gid;
    }
  }
  ~TestUser() {
    if (!name_.empty()) std::system(("userdel " + name_ + " >/dev/null 2>&1").c_str());
  }
  TestUser(const TestUser&) = delete;
  TestUser& operator=(const TestUser&) = delete;

  bool ok() const { return !name_.empty() && uid_ != 0; }
  const std::string& name() const { return name_; }
  uid_t uid() const { return uid_; }
  gid_t gid() const { return gid_; }

  // Drops this process to the user (in a forked child).
  void become() const {
    if (setgroups(0, nullptr) != 0 || setgid(gid_) != 0 || setuid(uid_) != 0) _exit(126);
  }

 private:
  static inline int counter_ = 0;
  std::string name_;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
};

#define REQUIRE_TEST_USER(user)                                                        \
  if (!(user).ok()) GTEST_SKIP() << "the system refused to create a local test user " \
                                    "(needs root and useradd)"

// Polls `flag` until it holds `value`; false after ten seconds.
bool wait_for_flag(const volatile int16_t& flag, int16_t value) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (flag != value) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

constexpr int16_t kReady = 1111;
constexpr int16_t kGo = 2222;

// ---------------------------------------------------------------------------
// Squatters and the daemon's own user.

// A user who is not the daemon's creates the key's segment and set first,
// with the token "held", and the segment says "opened, version 7". A root
// client must not believe it, whatever the squatter did with the modes or
// the owner; a client told that this user is the daemon's does.
TEST(Trust, ASquattersSegmentIsRefusedAndNothingIsSentToIt) {
  TestUser squatter;
  REQUIRE_TEST_USER(squatter);
  struct Case {
    const char* legend;
    int mode;
    bool hand_to_root;      // IPC_SET the owner to root after creating
    bool named_as_daemon;   // VELK_DAEMON_USER names the squatter
    int32_t status;
  };
  const Case cases[] = {
      {"open to everyone", 0666, false, false, VELK_STATUS_UNTRUSTED},
      {"kept to the squatter's group", 0660, false, false, VELK_STATUS_UNTRUSTED},
      {"handed to root by its creator", 0660, true, false, VELK_STATUS_UNTRUSTED},
      {"the configured daemon user, open to everyone", 0666, false, true, VELK_STATUS_UNTRUSTED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.legend);
    PrivateSegment seg;
    const int32_t key = seg.key();
    ChildProcess maker;
    maker.start([&] {
      squatter.become();
      const int sm = shmget(key, kSegmentSize, IPC_CREAT | IPC_EXCL | c.mode);
      const int semid =
          semget(key, token::kTokenSemCount, IPC_CREAT | IPC_EXCL | (c.mode & 0640));
      const int claim =
          semget(token::claim_key(key), token::kClaimSemCount, IPC_CREAT | IPC_EXCL | c.mode);
      if (sm < 0 || semid < 0 || claim < 0) _exit(1);
      auto* s = static_cast<Segment*>(shmat(sm, nullptr, 0));
      s->block.ok = 1;
      s->block.hw_version = 7;
      store_command(s->block, kCmdIdle);
      semctl(semid, 0, SETVAL, 1);
      if (c.hand_to_root) {
        shmid_ds ds{};
        semid_ds sds{};
        shmctl(sm, IPC_STAT, &ds);
        ds.shm_perm.uid = 0;
        semctl(semid, 0, IPC_STAT, &sds);
        sds.sem_perm.uid = 0;
        if (shmctl(sm, IPC_SET, &ds) != 0 || semctl(semid, 0, IPC_SET, &sds) != 0) _exit(2);
      }
      _exit(0);
    });
    ASSERT_TRUE(maker.wait().passed());
    ASSERT_TRUE(seg.exists());

    const std::string daemon_user = c.named_as_daemon ? squatter.name() : "";
    const ProcessResult r = run_client(key, [&] {
      if (!daemon_user.empty()) setenv("VELK_DAEMON_USER", daemon_user.c_str(), 1);
      EXPECT_EQ(velk_open_unit(1), 0);
      EXPECT_EQ(velk_get_status(), c.status);
      EXPECT_EQ(velk_get_hw_version(), 0);
    });
    EXPECT_TRUE(r.passed()) << r.describe();
    EXPECT_EQ(load_command(seg.attach()->block), kCmdIdle) << "an open reached the squatter";
  }
}

// The daemon run as an unprivileged user (as with ppdev) is trusted by a
// client that names that user, and by no other.
TEST(Trust, ADaemonOfTheConfiguredUserIsTrusted) {
  TestUser daemon_user;
  REQUIRE_TEST_USER(daemon_user);
  PrivateSegment seg;
  ChildProcess daemon;
  const std::string key = std::to_string(seg.key());
  daemon.start([&] {
    daemon_user.become();
    execl(kDaemonPath, kDaemonPath, "-k", key.c_str(), "--sim=1=7", "--clock=instant", nullptr);
    _exit(127);
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (seg.sem_value(0) != 1 && daemon.running() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(seg.sem_value(0), 1) << daemon.output();

  const std::string name = daemon_user.name();
  const ProcessResult trusted = run_client(seg.key(), [&name] {
    setenv("VELK_DAEMON_USER", name.c_str(), 1);
    ASSERT_EQ(velk_open_unit(1), 1) << velk_get_status();
    EXPECT_EQ(velk_get_hw_version(), 7);
  });
  EXPECT_TRUE(trusted.passed()) << trusted.describe();
  const ProcessResult other = run_client(seg.key(), [] {
    setenv("VELK_DAEMON_USER", "root", 1);
    EXPECT_EQ(velk_open_unit(1), 0);
    EXPECT_EQ(velk_get_status(), VELK_STATUS_UNTRUSTED);
  });
  EXPECT_TRUE(other.passed()) << other.describe();
  daemon.terminate(SIGTERM);
}

// ---------------------------------------------------------------------------
// One daemon per key.

// A member of the daemon's group may look at the token and use the daemon
// (take the claim, open, capture), but the kernel refuses every change to
// the token: clearing it (which would also drop the daemon's undo and keep
// it held after the daemon's death), taking it with an undo of its own
// (which makes every client see no daemon), removing its set.
TEST(Trust, AGroupMemberCanNeitherForgeNorHoldTheToken) {
  TestUser member;
  REQUIRE_TEST_USER(member);
  const group* g = getgrgid(member.gid());
  ASSERT_NE(g, nullptr);
  PrivateSegment seg;
  DaemonProcess daemon =
      DaemonProcess::serving(seg.key(), {"--sim=1=7", "--clock=instant", std::string("--group=") + g->gr_name});
  ASSERT_TRUE(daemon.serving()) << daemon.output();
  const int32_t key = seg.key();

  ChildProcess attempt;
  attempt.start([&member, key] {
    member.become();
    setenv("VELK_KEY", std::to_string(key).c_str(), 1);
    int failures = 0;
    const auto refused = [&failures](int r, const char* what) {
      if (r == 0 || errno != EACCES) {
        std::printf("%s: not refused (%d, %s)\n", what, r, std::strerror(errno));
        ++failures;
      }
    };
    const int semid = semget(key, 0, 0);
    if (semid < 0 || semctl(semid, token::kToken, GETVAL) != token::kTokenServing) {
      std::printf("the token cannot be read\n");
      ++failures;
    }
    refused(semctl(semid, token::kToken, SETVAL, 0), "SETVAL 0");
    refused(semctl(semid, token::kToken, SETVAL, 1), "SETVAL 1");
    sembuf hold{token::kToken, 1, SEM_UNDO | IPC_NOWAIT};
    refused(semop(semid, &hold, 1), "semop +1 with undo");
    sembuf take{token::kToken, -1, IPC_NOWAIT};
    refused(semop(semid, &take, 1), "semop -1");
    if (semctl(semid, 0, IPC_RMID) == 0 || errno != EPERM) {
      std::printf("IPC_RMID: not refused\n");
      ++failures;
    }
    if (velk_open_unit(1) != 1 || velk_get_hw_version() != 7) {
      std::printf("a group member cannot use the daemon: status %d\n", velk_get_status());
      ++failures;
    }
    velk_close_unit(1);
    std::fflush(stdout);
    _exit(failures);
  });
  const ProcessResult r = attempt.wait();
  EXPECT_TRUE(r.passed()) << r.describe();
  EXPECT_EQ(seg.sem_value(token::kToken), token::kTokenServing);
  EXPECT_EQ(semctl(semget(seg.key(), 0, 0), token::kToken, GETPID), daemon.pid());
}

// A second daemon on a served key refuses, names the first, and leaves its
// segment and set exactly as they were; clients keep reaching the first.
TEST(Trust, ASecondDaemonOnTheKeyIsRefused) {
  PrivateSegment seg;
  char trace[] = "/tmp/velk-trace-XXXXXX";
  const int fd = mkstemp(trace);
  ASSERT_GE(fd, 0);
  close(fd);
  DaemonProcess first = DaemonProcess::serving(
      seg.key(), {"--sim=1=7", "--clock=instant", std::string("--trace=") + trace});
  ASSERT_TRUE(first.serving()) << first.output();
  const auto reaches_first = [&seg] {
    const ProcessResult client = run_client(seg.key(), [] {
      ASSERT_EQ(velk_open_unit(1), 1);
      EXPECT_EQ(velk_get_hw_version(), 7);
    });
    EXPECT_TRUE(client.passed()) << client.describe();
  };
  reaches_first();  // and the trace has the open's accesses
  const shmid_ds before = seg.stat();
  const std::string first_trace = read_file(trace);
  ASSERT_NE(first_trace, "");

  std::vector<std::string> args = {"-k", std::to_string(seg.key()), "--sim=1=9", "--clock=instant",
                                   std::string("--trace=") + trace};
  setgrent();
  while (const group* g = getgrent()) {
    if (g->gr_gid != before.shm_perm.gid) {
      args.push_back(std::string("--group=") + g->gr_name);  // would change the group
      break;
    }
  }
  endgrent();
  DaemonProcess second(args);
  const ProcessResult r = second.wait_for_exit();
  EXPECT_EQ(r.exit_code, 1) << r.describe();
  EXPECT_EQ(r.out, "velklnx: Another velklnx (PID " + std::to_string(first.pid()) +
                       ") serves key " + std::to_string(seg.key()) + "\n");
  const shmid_ds after = seg.stat();
  EXPECT_EQ(after.shm_perm.gid, before.shm_perm.gid);
  EXPECT_EQ(after.shm_perm.mode, before.shm_perm.mode);
  EXPECT_EQ(read_file(trace), first_trace) << "the first daemon's trace was truncated";
  EXPECT_TRUE(first.serving());
  reaches_first();
  unlink(trace);
}

// ---------------------------------------------------------------------------
// One client process per daemon.

// While one process holds the daemon, another's open fails at once with
// BUSY and the holder's PID, and its settings calls leave the block alone.
// The holder's close, or its death, lets the next one in; units on several
// ports within one process still work.
TEST(Trust, OneClientProcessHoldsTheDaemonAtATime) {
  PrivateSegment seg;
  DaemonProcess daemon = DaemonProcess::serving(seg.key(), kTwoUnits);
  ASSERT_TRUE(daemon.serving()) << daemon.output();
  Segment& s = *seg.attach();

  ChildProcess holder = start_client(seg.key(), [&s] {
    ASSERT_EQ(velk_open_unit(1), 1);
    ASSERT_EQ(velk_open_unit(2), 1);
    EXPECT_EQ(velk_get_hw_version(), 9);
    ASSERT_EQ(velk_set_unit(1), 1);
    EXPECT_EQ(velk_get_hw_version(), 7);
    velk_apply_fix(0, kReady);
    ASSERT_TRUE(wait_for_flag(s.block.fixes[1], kGo));
    EXPECT_EQ(velk_get_hw_version(), 7) << "the other process changed the unit";
    velk_close_unit(1);
    velk_close_unit(2);
  });
  ASSERT_TRUE(wait_for_flag(s.block.fixes[0], kReady)) << holder.output();
  const std::vector<uint8_t> held = block_bytes(s.block);

  const pid_t holder_pid = holder.pid();
  const ProcessResult refused = run_client(seg.key(), [holder_pid] {
    EXPECT_EQ(velk_open_unit(2), 0);
    EXPECT_EQ(velk_get_status(), VELK_STATUS_BUSY);
    EXPECT_EQ(velk_busy_pid(), holder_pid);
    EXPECT_EQ(velk_set_range(0, 5000), 0);
    EXPECT_EQ(velk_run(100), 0);
    EXPECT_EQ(velk_get_hw_version(), 0);
  });
  EXPECT_TRUE(refused.passed()) << refused.describe();
  EXPECT_EQ(block_bytes(s.block), held);

  s.block.fixes[1] = kGo;
  EXPECT_TRUE(holder.wait().passed()) << holder.output();

  // After the close, and after a holder killed while it held the daemon.
  ChildProcess doomed = start_client(seg.key(), [] {
    ASSERT_EQ(velk_open_unit(2), 1);
    EXPECT_EQ(velk_get_hw_version(), 9);
    velk_apply_fix(0, kGo);
    pause();
  });
  ASSERT_TRUE(wait_for_flag(s.block.fixes[0], kGo)) << doomed.output();
  doomed.terminate(SIGKILL);
  const ProcessResult next = run_client(seg.key(), [] {
    ASSERT_EQ(velk_open_unit(1), 1) << velk_get_status();
    EXPECT_EQ(velk_get_hw_version(), 7);
  });
  EXPECT_TRUE(next.passed()) << next.describe();
}

// Two velkcap runs at once on one daemon: the second, whatever its command,
// is told who holds it instead of capturing from the first one's unit.
TEST(Trust, ASecondVelkcapIsToldWhoHoldsTheDaemon) {
  PrivateSegment seg;
  DaemonProcess daemon = DaemonProcess::serving(seg.key(), kTwoUnits);
  ASSERT_TRUE(daemon.serving()) << daemon.output();
  const std::string velkcap = std::string(kBinaryDir) + "/velkcap";
  const std::string key = std::to_string(seg.key());
  auto start = [&](std::vector<std::string> args) {
    ChildProcess child;
    child.start([&velkcap, &key, args]() mutable {
      args.insert(args.begin(), {velkcap, "-k", key});
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(velkcap.c_str(), argv.data());
      _exit(127);
    });
    return child;
  };
  // A capture that waits for a trigger that never comes (3 V on a 1 V sine).
  ChildProcess first = start({"capture", "-q", "-p", "1", "-o", "/dev/null", "--trigger", "a",
                              "--level", "3V", "--timeout", "20s"});
  const Segment& s = *seg.attach();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!(load_command(s.block) == kCmdIdle && s.block.running == 1) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_EQ(s.block.running, 1) << first.output();

  // Every front end names the holder.
  const std::vector<std::string> commands[] = {
      {"info", "-p", "2"}, {"info", "-f", "json"}, {"scan"}, {"capture", "-p", "2", "-n", "10"},
      {"single", "-p", "2"}, {"single", "--every", "1s", "--count", "2"}, {"generator", "1kHz"},
  };
  for (const auto& command : commands) {
    SCOPED_TRACE(command[0] + " " + command.back());
    const ProcessResult second = start(command).wait(std::chrono::seconds(10));
    EXPECT_EQ(second.exit_code, 1) << second.describe();
    EXPECT_NE(second.err.find("velkcap: the daemon on key " + key + " is in use by PID " +
                              std::to_string(first.pid())),
              std::string::npos)
        << second.err;
    EXPECT_EQ(second.out.find("hardware version"), std::string::npos) << second.out;
    EXPECT_EQ(second.out.find("\"status\""), std::string::npos) << second.out;
  }
  first.terminate(SIGKILL);
}

// ---------------------------------------------------------------------------
// Waits end when the daemon does.

// The daemon is killed while a call waits for it: each call returns its
// failure value with DAEMON_GONE, writes nothing into the caller's arrays,
// and so does any call after it, without waiting.
TEST(Trust, ACallWaitingForAKilledDaemonReturns) {
  struct Case {
    const char* legend;
    uint16_t command;
    std::function<void()> call;  // runs with the daemon stopped, then killed
  };
  const Case cases[] = {
      {"open", kCmdOpen, [] { EXPECT_EQ(velk_open_unit(1), 0); }},
      {"ready during a capture", kCmdReady, [] { EXPECT_EQ(velk_ready(), 0); }},
      {"get values", kCmdGetValues,
       [] {
         std::vector<int16_t> a(100, 12345);
         velk_get_values(a.data(), nullptr, 100);
         EXPECT_EQ(a, std::vector<int16_t>(100, 12345));
       }},
      {"single reading", kCmdGetSingle,
       [] {
         int16_t v[2] = {777, 777};
         velk_get_single(v);
         EXPECT_EQ(v[0], 777);
         EXPECT_EQ(v[1], 777);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.legend);
    PrivateSegment seg;
    auto daemon = std::make_unique<DaemonProcess>(DaemonProcess::serving(seg.key(), kTwoUnits));
    ASSERT_TRUE(daemon->serving()) << daemon->output();
    Segment& s = *seg.attach();
    const bool opens = c.command == kCmdOpen;
    if (opens) daemon->pause();

    ChildProcess client = start_client(seg.key(), [&] {
      if (!opens) {
        ASSERT_EQ(velk_open_unit(1), 1);
        velk_set_channels(0);
        uint32_t interval = 0;
        velk_set_timebase(&interval, nullptr, 3);
        ASSERT_EQ(velk_run(1000), 1);
        // A readout of a running capture first asks whether it ended: with
        // the capture stopped, the get-values command is the one waited on.
        if (c.command == kCmdGetValues) velk_stop();
        velk_apply_fix(0, kReady);
        ASSERT_TRUE(wait_for_flag(s.block.fixes[1], kGo));
      }
      c.call();
      EXPECT_EQ(velk_get_status(), VELK_STATUS_DAEMON_GONE);
      EXPECT_EQ(velk_ready(), 0);
      EXPECT_EQ(velk_get_status(), VELK_STATUS_DAEMON_GONE);
    });
    if (!opens) {
      ASSERT_TRUE(wait_for_flag(s.block.fixes[0], kReady)) << client.output();
      daemon->pause();
      s.block.fixes[1] = kGo;
    }
    ASSERT_TRUE(wait_for_command(s.block, c.command)) << client.output();
    kill(daemon->pid(), SIGKILL);
    const ProcessResult r = client.wait(std::chrono::seconds(10));
    EXPECT_FALSE(r.timed_out) << "the call kept waiting for a dead daemon";
    EXPECT_TRUE(r.passed()) << r.describe();
  }
}

// A client that outlives its daemon's segment and set (removed, and made
// anew by the next daemon) reaches the new daemon at its next open.
TEST(Trust, AClientReachesADaemonThatMadeItsObjectsAnew) {
  PrivateSegment seg;
  auto first = std::make_unique<DaemonProcess>(DaemonProcess::serving(seg.key(), kTwoUnits));
  ASSERT_TRUE(first->serving()) << first->output();
  seg.attach();
  Segment& s = seg.segment();
  ChildProcess client = start_client(seg.key(), [&s] {
    ASSERT_EQ(velk_open_unit(1), 1);
    velk_apply_fix(0, kReady);
    ASSERT_TRUE(wait_for_flag(s.block.fixes[1], kGo));
    EXPECT_EQ(velk_ready(), 0);
    EXPECT_EQ(velk_get_status(), VELK_STATUS_DAEMON_GONE);
    ASSERT_EQ(velk_open_unit(2), 1) << velk_get_status();
    EXPECT_EQ(velk_get_hw_version(), 9);
  });
  ASSERT_TRUE(wait_for_flag(s.block.fixes[0], kReady)) << client.output();
  first->stop();
  first.reset();
  // Removed by key; the old segment stays mapped here and in the client.
  token::remove_daemon_objects(seg.key());
  DaemonProcess second = DaemonProcess::serving(seg.key(), kTwoUnits);
  ASSERT_TRUE(second.serving()) << second.output();
  s.block.fixes[1] = kGo;
  EXPECT_TRUE(client.wait(std::chrono::seconds(10)).passed()) << client.output();
}

// A stopped daemon still holds its token: the wait goes on through many
// looks at it and ends normally once the daemon runs again. Only a tool's
// own watchdog may give up on it.
TEST(Trust, AStoppedDaemonIsWaitedFor) {
  PrivateSegment seg;
  DaemonProcess daemon = DaemonProcess::serving(seg.key(), kTwoUnits);
  ASSERT_TRUE(daemon.serving()) << daemon.output();
  Segment& s = *seg.attach();
  ChildProcess client = start_client(seg.key(), [&s] {
    ASSERT_EQ(velk_open_unit(1), 1);
    velk_apply_fix(0, kReady);
    ASSERT_TRUE(wait_for_flag(s.block.fixes[1], kGo));
    EXPECT_EQ(velk_test(1, 0), 1);
    EXPECT_EQ(velk_get_status(), 0);
  });
  ASSERT_TRUE(wait_for_flag(s.block.fixes[0], kReady)) << client.output();
  daemon.pause();
  s.block.fixes[1] = kGo;
  ASSERT_TRUE(wait_for_command(s.block, kCmdTest));
  std::this_thread::sleep_for(std::chrono::milliseconds(400));  // several liveness looks
  EXPECT_TRUE(client.running());
  EXPECT_EQ(load_command(s.block), kCmdTest);
  daemon.resume();
  EXPECT_TRUE(client.wait(std::chrono::seconds(10)).passed()) << client.output();
}

// ---------------------------------------------------------------------------
// The daemon's own safety.

// --trace never follows a link, never truncates a file of another user, one
// with other names or one that is no trace, and makes a new file 0640; an
// earlier trace is emptied and written anew.
TEST(Trust, TheTraceFileIsOpenedSafely) {
  char dir_template[] = "/tmp/velk-trace-XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string dir = dir_template;
  const std::string victim = dir + "/victim";
  std::ofstream(victim) << "precious\n";
  const std::string link = dir + "/link";
  const std::string foreign = dir + "/foreign";
  const std::string second_name = dir + "/second-name";
  ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
  std::ofstream(foreign) << "precious\n";
  ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);
  ASSERT_EQ(::link(victim.c_str(), second_name.c_str()), 0);
  const std::string fifo = dir + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string plain = dir + "/plain";
  std::ofstream(plain) << "precious\n";

  struct Case {
    const char* legend;
    std::string path;
    std::string reason;
  };
  const Case cases[] = {
      {"a symbolic link", link, "Too many levels of symbolic links"},
      {"a file of another user", foreign, "it belongs to another user"},
      {"a file with a second name", second_name, "it has other names (hard links)"},
      // Before, any regular file of the daemon's user was emptied
      // (--trace=/etc/passwd as root).
      {"a file of the daemon's own that is no trace", plain, "it exists and is not a velklnx trace"},
      // Before, the open waited for a reader for ever.
      {"a FIFO", fifo, "not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.legend);
    PrivateSegment seg;
    DaemonProcess d({"-k", std::to_string(seg.key()), "--sim=1=7", "--trace=" + c.path});
    const ProcessResult r = d.wait_for_exit();
    EXPECT_EQ(r.exit_code, 99) << r.describe();
    EXPECT_EQ(r.out, "velklnx: Unable to open trace file " + c.path + ": " + c.reason + "\n");
    EXPECT_FALSE(seg.exists());
  }
  EXPECT_EQ(read_file(victim), "precious\n");
  EXPECT_EQ(read_file(foreign), "precious\n");
  EXPECT_EQ(read_file(plain), "precious\n");

  const std::string fresh = dir + "/fresh";
  PrivateSegment seg;
  const mode_t old_mask = umask(022);
  DaemonProcess d = DaemonProcess::serving(seg.key(), {"--sim=1=7", "--trace=" + fresh});
  umask(old_mask);
  EXPECT_TRUE(d.serving()) << d.output();
  struct stat st {};
  ASSERT_EQ(stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  d.stop();
  const std::string first = read_file(fresh);
  ASSERT_EQ(first.rfind("# velklnx ", 0), 0u) << first;
  std::ofstream(fresh, std::ios::app) << "W 0378 00\n";
  DaemonProcess again = DaemonProcess::serving(seg.key(), {"--sim=1=7", "--trace=" + fresh});
  EXPECT_TRUE(again.serving()) << again.output();
  again.stop();
  EXPECT_EQ(read_file(fresh), first) << "the earlier trace was not emptied";
  for (const std::string& p : {victim, link, foreign, second_name, fifo, plain, fresh}) unlink(p.c_str());
  rmdir(dir.c_str());
}

// A symbolic link planted in a directory of the trace's path, in a sticky
// world-writable directory as /tmp is, pointing at a directory of the
// daemon's user that holds a file which looks like a trace: the daemon
// refuses the path and the file stays as it was. Before, only the last
// component was opened without following links, so root emptied the file
// behind the link (with fs.protected_symlinks 0, or a link of root's own).
TEST(Trust, ALinkInADirectoryOfTheTracePathIsNotFollowed) {
  char base_template[] = "/tmp/velk-trace-XXXXXX";
  ASSERT_NE(mkdtemp(base_template), nullptr);
  const std::string base = base_template;
  const std::string shared = base + "/shared";
  const std::string owned = base + "/owned";
  ASSERT_EQ(mkdir(shared.c_str(), 0777), 0);
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  ASSERT_EQ(mkdir(owned.c_str(), 0700), 0);
  const std::string precious = owned + "/trace";
  const std::string content = "# velklnx 0.0.9, backend ioport, clock real\nprecious\n";
  std::ofstream(precious) << content;
  const std::string planted = shared + "/logs";
  ASSERT_EQ(symlink(owned.c_str(), planted.c_str()), 0);

  for (const std::string& path : {planted + "/trace", planted + "/../shared/logs/trace"}) {
    SCOPED_TRACE(path);
    PrivateSegment seg;
    DaemonProcess d({"-k", std::to_string(seg.key()), "--sim=1=7", "--trace=" + path});
    const ProcessResult r = d.wait_for_exit();
    EXPECT_EQ(r.exit_code, 99) << r.describe();
    EXPECT_EQ(r.out, "velklnx: Unable to open trace file " + path + ": " + planted +
                         " is a symbolic link\n");
    EXPECT_FALSE(seg.exists());
  }
  EXPECT_EQ(read_file(precious), content);
  for (const std::string& p : {planted, precious}) unlink(p.c_str());
  for (const std::string& p : {owned, shared, base}) rmdir(p.c_str());
}

// A ppdev device that cannot be opened: the client sees status 11, and the
// daemon's output names the device and the system's reason.
TEST(Trust, AMissingPpdevDeviceIsNamed) {
  PrivateSegment seg;
  DaemonProcess d =
      DaemonProcess::serving(seg.key(), {"--ppdev-map=0x378=/nonexistent/velk-parport"});
  ASSERT_TRUE(d.serving()) << d.output();
  const ProcessResult r = run_client(seg.key(), [] {
    EXPECT_EQ(velk_open_unit(1), 0);
    EXPECT_EQ(velk_get_status(), kStatusNoPortAccess);
  });
  EXPECT_TRUE(r.passed()) << r.describe();
  const ProcessResult ended = d.stop();
  EXPECT_NE(ended.out.find("velklnx: /nonexistent/velk-parport: No such file or directory\n"),
            std::string::npos)
      << ended.out;
}

// A freshly started daemon's block holds oversample 0: it counts as one
// sample, in the interval the library reports and in the capture.
TEST(Trust, AZeroedBlockCapturesAsWithOneSample) {
  PrivateSegment seg;
  DaemonProcess d = DaemonProcess::serving(seg.key(), {"--sim=1=7,a=sine/1/1000", "--clock=instant"});
  ASSERT_TRUE(d.serving()) << d.output();
  Segment& s = *seg.attach();
  const ProcessResult r = run_client(seg.key(), [&s] {
    ASSERT_TRUE(e2e::open_unit(1, 7));
    ASSERT_EQ(s.block.oversample, 0);
    velk_set_channels(0);
    velk_set_range(0, 2000);
    uint32_t interval = 0;
    ASSERT_EQ(velk_set_timebase(&interval, nullptr, 7), 1);
    EXPECT_EQ(interval, e2e::expected_interval(7, 7, 0, 1));
    std::vector<int16_t> a(1000);
    ASSERT_TRUE(e2e::capture(1000, a.data(), nullptr));
    const auto [lo, hi] = std::minmax_element(a.begin(), a.end());
    EXPECT_GT(*hi - *lo, 1500) << "a 1 V sine on the 2 V range";
    EXPECT_EQ(velk_get_overflow(0), 0);
  });
  EXPECT_TRUE(r.passed()) << r.describe();
}

}  // namespace
}  // namespace velk::test
