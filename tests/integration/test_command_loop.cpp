// The daemon's command loop against a real daemon process on a private
// segment: what it does with codes it does not know and with commands for
// a port it never opened, how its start-up ends a client's wait, and to
// whom it gives the segment.
#include <grp.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <memory>
#include <vector>

#include "daemon.h"
#include "daemon_process.h"
#include "private_segment.h"
#include "velkapi.h"

namespace velk::test {
namespace {

std::vector<int16_t> buffer_copy(const Segment& s) {
  return std::vector<int16_t>(s.buffer, s.buffer + kBufferValues);
}

class CommandLoop : public testing::Test {
 protected:
  void SetUp() override {
    seg_.create();
    daemon_ = std::make_unique<DaemonProcess>(
        DaemonProcess::serving(seg_.key(), {"--sim=1=7", "--clock=instant"}));
    ASSERT_TRUE(daemon_->serving());
  }

  // Opens port 1 as a client that follows the block protocol alone would.
  void open_port_1() {
    ControlBlock& cb = seg_.segment().block;
    cb.block_size = kBlockSize;
    cb.port = 1;
    store_command(cb, kCmdOpen);
    ASSERT_TRUE(wait_for_command(cb, kCmdIdle));
    ASSERT_EQ(cb.ok, 1);
  }

  // Issues `code` with the block and buffer filled with a pattern (and
  // `prepare` applied), waits for idle, and checks that nothing but the
  // command word changed.
  void expect_untouched(uint16_t code, uint8_t seed, void (*prepare)(ControlBlock&)) {
    Segment& s = seg_.segment();
    fill_pattern(s, seed);
    if (prepare != nullptr) prepare(s.block);
    const std::vector<uint8_t> before = block_bytes(s.block);
    const std::vector<int16_t> buffer_before = buffer_copy(s);

    store_command(s.block, code);
    ASSERT_TRUE(wait_for_command(s.block, kCmdIdle)) << "code " << code;

    EXPECT_EQ(block_bytes(s.block), before) << "code " << code;
    EXPECT_TRUE(buffer_copy(s) == buffer_before) << "code " << code;
  }

  PrivateSegment seg_;
  std::unique_ptr<DaemonProcess> daemon_;
};

TEST_F(CommandLoop, CodesOutsideTheCommandsReturnToIdleChangingNothing) {
  uint8_t seed = 1;
  for (uint16_t code : {8, 9, 11, 0x100, 65535}) expect_untouched(code, seed++, nullptr);
}

TEST_F(CommandLoop, GetValuesWithUnknownChannelSelectionReadsNothing) {
  open_port_1();
  expect_untouched(kCmdGetValues, 3, [](ControlBlock& cb) {
    cb.port = 1;
    cb.channels = 3;
    cb.sample_count = 1000;
  });
  expect_untouched(kCmdGetValues, 4, [](ControlBlock& cb) {
    cb.port = 1;
    cb.channels = 255;
    cb.sample_count = 0xFFFFFFFF;
  });
}

// A daemon acts only for ports it opened itself: a block that names another
// port (one an earlier daemon opened, or none) gets ok 0 and status 12 for
// every command but open and close, and nothing else changes, neither in
// the block nor in the unit. Open and close are taken for any port.
TEST_F(CommandLoop, CommandsForAPortItNeverOpenedAreRefusedWithStatus12) {
  open_port_1();
  Segment& s = seg_.segment();
  uint8_t seed = 10;
  for (uint16_t port : {2, 0, 4, 65535}) {
    for (uint16_t code : {kCmdTest, kCmdRun, kCmdReady, kCmdStop, kCmdGetValues, kCmdGetSingle}) {
      SCOPED_TRACE(testing::Message() << "port " << port << ", code " << code);
      fill_pattern(s, seed++);
      s.block.port = port;
      s.block.channels = 0;
      s.block.sample_count = 100;
      std::vector<uint8_t> expected = block_bytes(s.block);
      const std::vector<int16_t> buffer_before = buffer_copy(s);
      ControlBlock answer = s.block;
      answer.ok = 0;
      answer.status = kStatusNotOpened;
      std::memcpy(expected.data() + offsetof(ControlBlock, ok), &answer.ok, 4);

      store_command(s.block, code);
      ASSERT_TRUE(wait_for_command(s.block, kCmdIdle));
      EXPECT_EQ(block_bytes(s.block), expected);
      EXPECT_TRUE(buffer_copy(s) == buffer_before);
    }
  }
  // The unit it did open still answers; close is taken for any port.
  open_port_1();
  s.block.test_mode = 1;
  s.block.ok = 0;
  store_command(s.block, kCmdTest);
  ASSERT_TRUE(wait_for_command(s.block, kCmdIdle));
  EXPECT_EQ(s.block.ok, 1);
  s.block.port = 2;
  s.block.status = 0;
  store_command(s.block, kCmdClose);
  ASSERT_TRUE(wait_for_command(s.block, kCmdIdle));
  EXPECT_EQ(s.block.status, 0);
}

// A daemon that starts while a client waits on a command given to the one
// before it: its start-up write of idle ends that wait without the command
// having run, and the library says so instead of taking the ok the block
// already held. The client is stopped across the death and the restart, so
// that both fall between two of its looks at the daemon.
TEST(CommandLoopStart, StartupIdleEndsAWaitingClientWithoutRunningTheCommand) {
  const std::vector<std::string> unit = {"--sim=1=7", "--clock=instant"};
  PrivateSegment seg;
  auto first = std::make_unique<DaemonProcess>(DaemonProcess::serving(seg.key(), unit));
  ASSERT_TRUE(first->serving()) << first->output();
  ControlBlock& cb = seg.attach()->block;
  first->pause();

  ChildProcess client = start_client(seg.key(), [] {
    EXPECT_EQ(velk_open_unit(1), 0);
    EXPECT_EQ(velk_get_status(), VELK_STATUS_DAEMON_RESTARTED);
  });
  ASSERT_TRUE(wait_for_command(cb, kCmdOpen)) << client.output();
  EXPECT_EQ(cb.block_size, kBlockSize);
  EXPECT_EQ(cb.port, 1);
  ASSERT_TRUE(stop_process(client.pid()));
  cb.ok = 1;
  cb.status = kStatusBadRecord;
  kill(first->pid(), SIGKILL);
  first.reset();

  DaemonProcess second = DaemonProcess::serving(seg.key(), unit);
  ASSERT_TRUE(second.serving()) << second.output();
  kill(client.pid(), SIGCONT);
  const ProcessResult r = client.wait(std::chrono::seconds(10));
  EXPECT_TRUE(r.passed()) << r.describe();
  EXPECT_EQ(cb.status, kStatusBadRecord);  // an open would have rewritten it
}

// A group other than the caller's, for the daemon to hand the segment to.
bool other_group(gid_t& gid, std::string& name) {
  setgrent();
  bool found = false;
  while (const group* g = getgrent()) {
    if (g->gr_gid != getegid()) {
      gid = g->gr_gid;
      name = g->gr_name;
      found = true;
      break;
    }
  }
  endgrent();
  return found;
}

TEST(CommandLoopSegment, ANewSegmentBelongsToTheDaemonsGroupWithMode0660) {
  PrivateSegment seg;
  DaemonProcess daemon = DaemonProcess::serving(seg.key());
  ASSERT_TRUE(daemon.serving());
  const shmid_ds ds = seg.stat();
  EXPECT_EQ(ds.shm_perm.mode & 0777, 0660u);
  EXPECT_EQ(ds.shm_perm.gid, getegid());
  EXPECT_EQ(ds.shm_segsz, kSegmentSize);
}

// A segment that a client or an older daemon made for everyone is taken
// back to the group; its contents stay.
TEST(CommandLoopSegment, AFoundSegmentIsGivenToTheNamedGroup) {
  gid_t gid = 0;
  std::string name;
  if (!other_group(gid, name)) GTEST_SKIP() << "no second group on this system";
  PrivateSegment seg;
  Segment& s = seg.create(0666);
  s.block.hw_version = 9;
  s.buffer[kBufferValues - 1] = -7;

  DaemonProcess daemon = DaemonProcess::serving(seg.key(), {"--group=" + name});
  ASSERT_TRUE(daemon.serving());
  const shmid_ds ds = seg.stat();
  EXPECT_EQ(ds.shm_perm.mode & 0777, 0660u);
  EXPECT_EQ(ds.shm_perm.gid, gid);
  EXPECT_EQ(s.block.hw_version, 9);
  EXPECT_EQ(s.buffer[kBufferValues - 1], -7);
}

struct DestinationCase {
  const char* legend;
  uint8_t channels;
  uint32_t sample_count;
  bool call;
  int a_at;  // index into the buffer, -1 for none
  int b_at;
  uint32_t count;
};

// Channel B's values follow channel A's: whatever sample_count says, no
// destination may reach past the 65536-value buffer.
TEST(CommandLoopDispatch, GetValuesDestinationsStayInsideTheBuffer) {
  const DestinationCase cases[] = {
      {"A only", 0, 1000, true, 0, -1, 1000},
      {"B only", 1, 1000, true, -1, 0, 1000},
      {"both: B right after A", 2, 1000, true, 0, 1000, 1000},
      {"both filling the buffer", 2, 32768, true, 0, 32768, 32768},
      {"both, count too large for two", 2, 32769, true, 0, 32768, 32768},
      {"both, largest count", 2, 0xFFFFFFFF, true, 0, 32768, 32768},
      {"one channel, whole buffer", 0, 65536, true, 0, -1, 65536},
      {"one channel, count too large", 1, 70000, true, -1, 0, 65536},
      {"nothing asked", 2, 0, true, 0, 0, 0},
      {"unknown selection", 3, 1000, false, -1, -1, 0},
      {"four-channel mask", 14, 1000, false, -1, -1, 0},
      {"largest selection", 255, 1000, false, -1, -1, 0},
  };
  auto segment = std::make_unique<Segment>();
  int16_t* const buffer = segment->buffer;
  for (const DestinationCase& c : cases) {
    SCOPED_TRACE(c.legend);
    const GetValuesCall call = get_values_destinations(*segment, c.channels, c.sample_count);
    EXPECT_EQ(call.call, c.call);
    EXPECT_EQ(call.values_a, c.a_at < 0 ? nullptr : buffer + c.a_at);
    EXPECT_EQ(call.values_b, c.b_at < 0 ? nullptr : buffer + c.b_at);
    EXPECT_EQ(call.count, c.count);
    for (const int16_t* d : {call.values_a, call.values_b}) {
      if (d != nullptr) {
        EXPECT_LE(d + call.count, buffer + kBufferValues);
      }
    }
  }
}

}  // namespace
}  // namespace velk::test
