// A recorded trace played through the velklnx process, as a user replays a
// trace of a real unit: --backend=replay:FILE answers the daemon's reads,
// the block ends as recorded, and a session that departs from the trace is
// told on standard error with the trace's line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "daemon_process.h"
#include "private_segment.h"
#include "trace_corpus.h"

namespace {

using velk::test::DaemonProcess;
using velk::test::PrivateSegment;

class ReplayDaemon : public testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/velk-replay-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
  }
  void TearDown() override {
    if (!path_.empty()) std::remove(path_.c_str());
    if (!dir_.empty()) rmdir(dir_.c_str());
  }

  // The corpus case `name`, its trace unpacked to a file of the test's own.
  velk::test::CorpusCase unpack(const std::string& name) {
    for (const auto& c : velk::test::trace_corpus()) {
      if (c.name != name) continue;
      std::string text;
      EXPECT_TRUE(velk::test::read_file(velk::test::corpus_dir() + "/" + name + ".trace.gz", text));
      path_ = dir_ + "/" + name + ".trace";
      std::FILE* f = std::fopen(path_.c_str(), "w");
      EXPECT_NE(f, nullptr);
      if (f != nullptr) {
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
      }
      return c;
    }
    ADD_FAILURE() << "no corpus case " << name;
    return {};
  }

  static bool issue(velk::Segment& s, uint16_t code) {
    velk::store_command(s.block, code);
    return velk::test::wait_for_command(s.block, velk::kCmdIdle);
  }

  std::string dir_;
  std::string path_;
};

TEST_F(ReplayDaemon, ACaptureSessionReplaysToTheRecordedBlock) {
  const auto c = unpack("session-v8");
  std::string expect;
  ASSERT_TRUE(velk::test::read_file(velk::test::corpus_dir() + "/session-v8.expect", expect));
  PrivateSegment seg;
  auto d = DaemonProcess::serving(seg.key(), {"--backend=replay:" + path_, "--clock=instant"});
  ASSERT_TRUE(d.serving()) << d.output();
  velk::Segment* s = seg.attach();
  ASSERT_NE(s, nullptr);

  ASSERT_TRUE(velk::test::play_case(c, *s, issue)) << d.output();

  EXPECT_EQ(velk::test::block_report(*s), expect);
  const auto r = d.stop();
  EXPECT_EQ(r.err, "") << "no access departed from the trace";
}

TEST_F(ReplayDaemon, AnAccessThatDepartsFromTheTraceIsToldWithItsLine) {
  unpack("session-v8");
  PrivateSegment seg;
  auto d = DaemonProcess::serving(seg.key(), {"--backend=replay:" + path_, "--clock=instant"});
  ASSERT_TRUE(d.serving()) << d.output();
  velk::Segment* s = seg.attach();
  ASSERT_NE(s, nullptr);

  // The trace opened port 1; this open asks for port 2.
  s->block.block_size = velk::kBlockSize;
  s->block.port = 2;
  ASSERT_TRUE(issue(*s, velk::kCmdOpen));

  EXPECT_EQ(s->block.ok, 0);
  EXPECT_EQ(s->block.status, velk::kStatusNoPortAccess) << "the port is dead after the difference";
  const auto r = d.stop();
  // Lines 1-3 are the header, line 4 the open's command mark, line 5 the
  // grant.
  EXPECT_EQ(r.err, "replay line 5: expected G 0378 3 ok, got G 0278 3\n");
}

// Files that are no trace, or that a trace reader must not swallow whole:
// each is refused with one short line that names what is wrong, exit code
// 99, before the daemon creates anything on its key. Before, a directory was
// served as an empty trace, a FIFO blocked the start for ever, /dev/zero
// ended in std::bad_alloc, a huge bad line was echoed whole, and escape
// sequences in a line reached the terminal raw.
TEST_F(ReplayDaemon, HostileFilesAreRefusedWithAShortMessage) {
  const std::string fifo = dir_ + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // 50 MB without a newline, sparse: no disk is used.
  const std::string huge = dir_ + "/huge";
  const int fd = open(huge.c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, 50 << 20), 0);
  close(fd);
  const std::string escapes = dir_ + "/escapes";
  std::ofstream(escapes) << "G 0378 3 ok\nW 0378 \x1b]0;owned\x07\x1b[2J\n";
  const std::string dirname = dir_ + "/directory";
  ASSERT_EQ(mkdir(dirname.c_str(), 0700), 0);

  struct Case {
    const char* legend;
    std::string path;
    std::string reason;
  } cases[] = {
      {"a directory", dirname, "not a regular file (a directory)"},
      {"a FIFO, which would block the start", fifo, "not a regular file (a FIFO)"},
      {"an endless device", "/dev/zero", "not a regular file (a character device)"},
      {"a 50 MB line", huge,
       "line 1: longer than 4096 bytes: \"" + [] {
         std::string zeros;
         for (int i = 0; i < 60; ++i) zeros += "\\x00";
         return zeros;
       }() + "\"..."},
      {"escape sequences", escapes,
       "line 2: not a trace line: \"W 0378 \\x1b]0;owned\\x07\\x1b[2J\""},
      // A regular file whose every read fails (EIO): the daemon's own memory
      // at address 0.
      {"a read error", "/proc/self/mem", "cannot read /proc/self/mem: Input/output error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.legend);
    PrivateSegment seg;
    DaemonProcess d({"-k", std::to_string(seg.key()), "--backend=replay:" + c.path, "--clock=instant"});
    const auto r = d.wait_for_exit(std::chrono::seconds(5));
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 99) << r.describe();
    EXPECT_EQ(r.out, "velklnx: Bad trace " + c.path + ": " + c.reason + "\n");
    EXPECT_FALSE(seg.exists());
    EXPECT_FALSE(seg.has_token_set());
  }
  for (const std::string& p : {fifo, huge, escapes}) std::remove(p.c_str());
  rmdir(dirname.c_str());
}

}  // namespace
