// Connection and unit management of the client library, each test's client
// calls running in a child process of their own (the library keeps its
// attachment for the life of a process).
//
// Two kinds of daemon answer them: the real velklnx on simulated units, for
// what holds whatever the open finds; and the test itself acting as the
// daemon, where the exact sequence of commands the library sends is the
// point.
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "daemon_process.h"
#include "private_segment.h"
#include "velkapi.h"

namespace velk::test {
namespace {

const std::vector<std::string> kSimulatedUnits = {"--sim=1=7;2=9;3=11", "--clock=instant"};

// ---------------------------------------------------------------------------
// Without a daemon: calls that must not need one.

TEST(LibraryUnits, CallsBeforeAnyOpenNeitherCrashNorAttach) {
  PrivateSegment seg;
  const ProcessResult r = run_client(seg.key(), [] {
    EXPECT_EQ(velk_get_status(), 1);
    EXPECT_EQ(velk_get_product(), 0);
    EXPECT_EQ(velk_get_hw_version(), 0);
    EXPECT_EQ(velk_test(1, 1), 0);
    EXPECT_EQ(velk_has_relays(), 0);
    velk_apply_fix(0, 5);
    velk_close_unit(1);
    velk_close_unit(7);
    EXPECT_EQ(velk_set_unit(2), 1);  // a valid unit, though nothing to swap
    // Ports outside 1..3, also after cutting to the low 16 bits.
    for (int32_t port : {0, 4, -1, 0x10000, 0x7FFF0004}) {
      EXPECT_EQ(velk_open_unit(port), 0) << port;
    }
    for (int32_t unit : {0, 4, 5, -3, 0x10000}) EXPECT_EQ(velk_set_unit(unit), 0) << unit;
    EXPECT_EQ(velk_get_status(), 1);
  });
  EXPECT_TRUE(r.passed()) << r.describe();
  EXPECT_FALSE(seg.exists()) << "a refused open must not create the segment";
}

// The library attaches only to a segment that the daemon made and holds; on
// anything else the open returns 0 with a status of the library's own, and
// nothing is created, written, printed or ended. The daemons here are the
// test itself (root, the default daemon user's peer).
TEST(LibraryUnits, OpensOnlyTheSegmentOfALiveDaemon) {
  struct Case {
    const char* legend;
    std::function<void(PrivateSegment&)> setup;
    int32_t status;
  };
  const auto segment = [](int mode) {
    return [mode](PrivateSegment& seg) { store_command(seg.create(mode).block, kCmdIdle); };
  };
  const Case cases[] = {
      {"nothing on the key", [](PrivateSegment&) {}, VELK_STATUS_NO_DAEMON},
      {"a segment without the daemon's set", segment(0660), VELK_STATUS_NO_DAEMON},
      {"a set whose daemon has died",
       [&](PrivateSegment& seg) {
         segment(0660)(seg);
         seg.create_token(0640, 0);
       },
       VELK_STATUS_NO_DAEMON},
      {"a live set without a segment", [](PrivateSegment& seg) { seg.create_token(); },
       VELK_STATUS_NO_DAEMON},
      {"a segment open to everyone",
       [&](PrivateSegment& seg) {
         segment(0666)(seg);
         seg.create_token();
       },
       VELK_STATUS_UNTRUSTED},
      {"a set open to everyone",
       [&](PrivateSegment& seg) {
         segment(0660)(seg);
         seg.create_token(0666);
       },
       VELK_STATUS_UNTRUSTED},
      {"a token the group may change",
       [&](PrivateSegment& seg) {
         segment(0660)(seg);
         seg.create_token(0660);
       },
       VELK_STATUS_UNTRUSTED},
      {"a claim set open to everyone",
       [&](PrivateSegment& seg) {
         segment(0660)(seg);
         seg.create_token(0640, 1, 0666);
       },
       VELK_STATUS_UNTRUSTED},
      {"a token held in the name of a process that has ended",
       [&](PrivateSegment& seg) {
         segment(0660)(seg);
         seg.create_token(0640, 0);
         ChildProcess holder;  // the last to change the token is its holder
         holder.start([&seg] {
           seg.set_sem_value(0, 1);
           _exit(0);
         });
         holder.wait();
       },
       VELK_STATUS_NO_DAEMON},
      {"a segment of another size",
       [](PrivateSegment& seg) {
         seg.create_sized(100);
         seg.create_token();
       },
       VELK_STATUS_UNTRUSTED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.legend);
    PrivateSegment seg;
    c.setup(seg);
    const bool existed = seg.exists();
    const ProcessResult r = run_client(seg.key(), [&c] {
      EXPECT_EQ(velk_open_unit(1), 0);
      EXPECT_EQ(velk_get_status(), c.status);
      EXPECT_EQ(velk_busy_pid(), 0);
      EXPECT_EQ(velk_run(100), 0);  // still nothing attached
      EXPECT_EQ(velk_get_status(), c.status);
    });
    EXPECT_TRUE(r.passed()) << r.describe();
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(seg.exists(), existed) << "the library never creates the segment";
    if (Segment* s = existed ? seg.attach() : nullptr; s != nullptr && seg.stat().shm_segsz == kSegmentSize) {
      EXPECT_EQ(load_command(s->block), kCmdIdle) << "nothing was sent";
    }
  }
}

// A VELK_KEY that is no key names no daemon: the open fails like one on an
// empty key, without a word.
TEST(LibraryUnits, AKeyInTheEnvironmentThatIsNoNumberNamesNoDaemon) {
  for (const char* text : {"abc", "0", "-4", "12x", "", "99999999999"}) {
    SCOPED_TRACE(text);
    const ProcessResult r = run_client(0, [text] {
      setenv("VELK_KEY", text, 1);
      EXPECT_EQ(velk_open_unit(1), 0);
      EXPECT_EQ(velk_get_status(), VELK_STATUS_NO_DAEMON);
    });
    EXPECT_TRUE(r.passed()) << r.describe();
    EXPECT_EQ(r.out, "");
  }
}

// ---------------------------------------------------------------------------
// The test as the daemon: it records every command the client hands over.

struct SeenCommand {
  uint16_t code;
  ControlBlock block;  // as the daemon found it
};

// A segment as a running daemon leaves it: zero, and idle, with the
// daemon's token held.
void create_served_segment(PrivateSegment& seg) {
  store_command(seg.create().block, kCmdIdle);
  seg.create_token();
}

// Serves the client's commands until it ends: `respond` acts as the driver
// operation would, then the command word goes back to idle.
ProcessResult serve_client(PrivateSegment& seg, ChildProcess& client,
                           const std::function<void(ControlBlock&, uint16_t)>& respond,
                           std::vector<SeenCommand>& seen) {
  ControlBlock& cb = seg.block();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (client.running() && std::chrono::steady_clock::now() < deadline) {
    const uint16_t code = load_command(cb);
    if (code != kCmdIdle) {
      seen.push_back({code, cb});
      respond(cb, code);
      store_command(cb, kCmdIdle);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  return client.wait(std::chrono::seconds(1));
}

std::vector<uint16_t> codes(const std::vector<SeenCommand>& seen) {
  std::vector<uint16_t> c;
  for (const SeenCommand& s : seen) c.push_back(s.code);
  return c;
}

// An open as the driver does it in outline: success on port 1, no unit
// elsewhere.
void open_port_1_only(ControlBlock& cb, uint16_t code) {
  if (code != kCmdOpen) return;
  const bool found = cb.port == 1;
  cb.ok = found ? 1 : 0;
  cb.status = found ? kStatusOpened : kStatusNoAnswer;
  cb.hw_version = found ? 7 : 0;
}

TEST(LibraryUnitsProtocol, OpenWritesItsFieldsFirstAndClosesAfterAFailure) {
  PrivateSegment seg;
  create_served_segment(seg);
  ChildProcess client = start_client(seg.key(), [] {
    EXPECT_EQ(velk_open_unit(2), 0);
    EXPECT_EQ(velk_get_status(), kStatusNoAnswer);  // survives the close
    EXPECT_EQ(velk_open_unit(0x10001), 1);          // port 1 in the low 16 bits
    EXPECT_EQ(velk_get_status(), kStatusOpened);
    EXPECT_EQ(velk_get_hw_version(), 7);
  });
  std::vector<SeenCommand> seen;
  const ProcessResult r = serve_client(seg, client, open_port_1_only, seen);
  EXPECT_TRUE(r.passed()) << r.describe();

  ASSERT_EQ(codes(seen), (std::vector<uint16_t>{kCmdOpen, kCmdClose, kCmdOpen}));
  for (size_t i : {0u, 2u}) {
    EXPECT_EQ(seen[i].block.block_size, kBlockSize);
    EXPECT_EQ(seen[i].block.reserved, 0);
  }
  EXPECT_EQ(seen[0].block.port, 2);
  EXPECT_EQ(seen[1].block.port, 2);
  EXPECT_EQ(seen[2].block.port, 1);
}

TEST(LibraryUnitsProtocol, CloseAndTestSendOneCommandEach) {
  PrivateSegment seg;
  create_served_segment(seg);
  ChildProcess client = start_client(seg.key(), [] {
    ASSERT_EQ(velk_open_unit(1), 1);
    velk_close_unit(1);
    velk_close_unit(4);                     // refused: no command
    EXPECT_EQ(velk_test(0x10001, -2), 1);   // mode 1 in the low 16 bits
    EXPECT_EQ(velk_set_unit(1), 1);         // current already: no command
    velk_apply_fix(3, 4);                   // a field, no command
    EXPECT_EQ(velk_has_relays(), 0);
  });
  std::vector<SeenCommand> seen;
  const ProcessResult r = serve_client(seg, client, [](ControlBlock& cb, uint16_t code) {
    open_port_1_only(cb, code);
    if (code == kCmdTest) cb.ok = 1;
  }, seen);
  EXPECT_TRUE(r.passed()) << r.describe();
  ASSERT_EQ(codes(seen), (std::vector<uint16_t>{kCmdOpen, kCmdClose, kCmdTest}));
  EXPECT_EQ(seen[1].block.port, 1);
  EXPECT_EQ(seen[2].block.test_mode, 1);
  EXPECT_EQ(seen[2].block.test_value, -2);
}

// ---------------------------------------------------------------------------
// The real daemon on simulated units.

class LibraryUnitsWithDaemon : public testing::Test {
 protected:
  void SetUp() override {
    daemon_ = std::make_unique<DaemonProcess>(DaemonProcess::serving(seg_.key(), kSimulatedUnits));
    ASSERT_TRUE(daemon_->serving());
    ASSERT_NE(seg_.attach(), nullptr);
  }

  // Runs `body` as the client; `seg_` is attached in the child as well.
  void client(const std::function<void()>& body) {
    const ProcessResult r = run_client(seg_.key(), body);
    EXPECT_TRUE(r.passed()) << r.describe();
  }

  // Makes the current block recognisable: every byte but the command word,
  // with the unit's own port number kept.
  void mark_block(uint8_t seed) {
    ControlBlock& cb = seg_.block();
    const uint16_t port = cb.port;
    fill_block_pattern(cb, seed);
    cb.port = port;
  }

  // The block as a never-filled slot leaves it: zero, and idle.
  static std::vector<uint8_t> empty_block() {
    ControlBlock cb{};
    cb.command = kCmdIdle;
    return block_bytes(cb);
  }

  PrivateSegment seg_;
  std::unique_ptr<DaemonProcess> daemon_;
};

TEST_F(LibraryUnitsWithDaemon, SetUnitSwapsWholeBlocksAndLeavesTheBuffer) {
  client([this] {
    velk_open_unit(1);
    mark_block(1);
    const std::vector<uint8_t> unit1 = block_bytes(seg_.block());

    velk_open_unit(2);
    ASSERT_EQ(seg_.block().port, 2);
    mark_block(2);
    const std::vector<uint8_t> unit2 = block_bytes(seg_.block());
    for (size_t i = 0; i < kBufferValues; ++i) seg_.segment().buffer[i] = static_cast<int16_t>(i);

    EXPECT_EQ(velk_set_unit(1), 1);
    EXPECT_EQ(block_bytes(seg_.block()), unit1);
    EXPECT_EQ(velk_set_unit(2), 1);
    EXPECT_EQ(block_bytes(seg_.block()), unit2);

    // The current unit again: nothing is copied, a change stays.
    seg_.block().timebase = 0x77;
    EXPECT_EQ(velk_set_unit(2), 1);
    EXPECT_EQ(seg_.block().timebase, 0x77);
    // Refused numbers change nothing.
    const std::vector<uint8_t> current = block_bytes(seg_.block());
    EXPECT_EQ(velk_set_unit(5), 0);
    EXPECT_EQ(velk_set_unit(0), 0);
    EXPECT_EQ(block_bytes(seg_.block()), current);
    // Unit 1 in the low 16 bits.
    EXPECT_EQ(velk_set_unit(0x10001), 1);
    EXPECT_EQ(block_bytes(seg_.block()), unit1);

    bool buffer_kept = true;
    for (size_t i = 0; i < kBufferValues; ++i) {
      buffer_kept = buffer_kept && seg_.segment().buffer[i] == static_cast<int16_t>(i);
    }
    EXPECT_TRUE(buffer_kept);
  });
}

// A slot never filled is all zero, and zero is the open command: loading it
// must leave the command word at idle, or the daemon would run an open
// before the library has written the open's fields.
TEST_F(LibraryUnitsWithDaemon, ANeverFilledSlotHandsTheDaemonNoCommand) {
  client([this] {
    velk_open_unit(1);
    daemon_->pause();  // only the library acts on the block now
    EXPECT_EQ(velk_set_unit(3), 1);
    EXPECT_EQ(block_bytes(seg_.block()), empty_block());
    daemon_->resume();
    std::this_thread::sleep_for(std::chrono::milliseconds(40));  // a few polls
    EXPECT_EQ(block_bytes(seg_.block()), empty_block());
  });
}

// A block naming port 7 (written by some other program) has no slot: it is
// not saved anywhere, and the slot of the unit asked for replaces it.
TEST_F(LibraryUnitsWithDaemon, ABlockWithAPortAboveThreeIsNotSaved) {
  client([this] {
    velk_open_unit(1);
    mark_block(1);
    const std::vector<uint8_t> unit1 = block_bytes(seg_.block());
    velk_open_unit(2);
    mark_block(3);
    seg_.block().port = 7;

    EXPECT_EQ(velk_set_unit(3), 1);
    EXPECT_EQ(block_bytes(seg_.block()), empty_block());
    EXPECT_EQ(velk_set_unit(1), 1);
    EXPECT_EQ(block_bytes(seg_.block()), unit1);
    EXPECT_EQ(velk_set_unit(2), 1);  // unit 2's block went with the port-7 block
    EXPECT_EQ(block_bytes(seg_.block()), empty_block());
  });
}

TEST_F(LibraryUnitsWithDaemon, ApplyFixStoresIndexesZeroToNineOnly) {
  struct Case {
    const char* legend;
    int32_t index, value;
    int changed;  // index into fixes, -1 for none
    int16_t stored;
  };
  const Case cases[] = {
      {"last index", 9, 5, 9, 5},
      {"first index, negative value", 0, -3, 0, -3},
      {"one past the end", 10, 5, -1, 0},
      {"negative index", -1, 5, -1, 0},
      {"index in the low 16 bits", 0x10003, 7, 3, 7},
      {"value cut to 16 bits", 4, 0x12345, 4, 0x2345},
      {"index negative as 16 bits", 0x8000, 1, -1, 0},
  };
  client([this, &cases] {
    velk_open_unit(1);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.legend);
      ControlBlock expected = seg_.block();
      if (c.changed >= 0) expected.fixes[c.changed] = c.stored;
      velk_apply_fix(c.index, c.value);
      EXPECT_EQ(block_bytes(seg_.block()), block_bytes(expected));
    }
  });
}

TEST_F(LibraryUnitsWithDaemon, FieldReadersReturnTheBlocksValues) {
  client([this] {
    velk_open_unit(1);
    ControlBlock& cb = seg_.block();
    // The relay flag is a signed byte, sign-extended to 16 bits.
    const struct {
      uint8_t flag;
      int32_t result;
    } relays[] = {{0, 0}, {1, 1}, {127, 127}, {128, 65408}, {255, 65535}};
    for (const auto& c : relays) {
      cb.nvr[nvr::kRelay] = c.flag;
      EXPECT_EQ(velk_has_relays(), c.result) << int(c.flag);
    }
    cb.status = -2;
    cb.product = 200;
    cb.hw_version = 250;
    EXPECT_EQ(velk_get_status(), -2);
    EXPECT_EQ(velk_get_product(), 200);
    EXPECT_EQ(velk_get_hw_version(), 250);
  });
}

// Test mode 0 (the LED) and unknown modes leave ok as the previous command
// left it; the call returns it as a signed value.
TEST_F(LibraryUnitsWithDaemon, TestReturnsTheOkThatModesWithoutResultLeave) {
  client([this] {
    velk_open_unit(1);
    ControlBlock& cb = seg_.block();
    for (int16_t ok : {1, 0, -1}) {
      cb.ok = ok;
      EXPECT_EQ(velk_test(0, 1), ok);
      EXPECT_EQ(velk_test(0x10002, -5), ok);  // mode 2 in the low 16 bits
      EXPECT_EQ(cb.test_mode, 2);
      EXPECT_EQ(cb.test_value, -5);
    }
  });
}

// The daemon keeps the segment to one group: a member reaches it, anyone
// else is told it may not.
TEST(LibraryUnitsAccess, OnlyMembersOfTheSegmentsGroupReachTheDaemon) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run clients as other users";
  const passwd* nobody = getpwnam("nobody");
  if (nobody == nullptr) GTEST_SKIP() << "no user nobody";
  std::vector<std::pair<gid_t, std::string>> groups;
  setgrent();
  while (const group* g = getgrent()) {
    if (g->gr_gid != 0 && g->gr_gid != nobody->pw_gid) groups.emplace_back(g->gr_gid, g->gr_name);
  }
  endgrent();
  if (groups.size() < 2) GTEST_SKIP() << "needs two groups besides root's and nobody's";
  const uid_t uid = nobody->pw_uid;
  const gid_t member = groups[0].first;
  const gid_t outsider = groups[1].first;

  PrivateSegment seg;
  std::vector<std::string> args = kSimulatedUnits;
  args.push_back("--group=" + groups[0].second);
  DaemonProcess daemon = DaemonProcess::serving(seg.key(), args);
  ASSERT_TRUE(daemon.serving());

  auto as_user = [uid](gid_t gid, const std::function<void()>& body) {
    return [uid, gid, body] {
      ASSERT_EQ(setgroups(0, nullptr), 0);
      ASSERT_EQ(setgid(gid), 0);
      ASSERT_EQ(setuid(uid), 0);
      body();
    };
  };
  const ProcessResult in_group = run_client(seg.key(), as_user(member, [] {
    velk_open_unit(1);
    EXPECT_NE(velk_get_status(), 1) << "no segment attached";
  }));
  EXPECT_TRUE(in_group.passed()) << in_group.describe();

  const ProcessResult outside = run_client(seg.key(), as_user(outsider, [] {
    EXPECT_EQ(velk_open_unit(1), 0);
    EXPECT_EQ(velk_get_status(), VELK_STATUS_NOT_PERMITTED);
  }));
  EXPECT_TRUE(outside.passed()) << outside.describe();
  EXPECT_EQ(outside.out, "");
}

}  // namespace
}  // namespace velk::test
