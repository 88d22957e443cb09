// A recorded trace played through the velklnx process, as a user replays a
// trace of a real unit: --backend=replay:FILE answers the daemon's reads,
// the block ends as recorded, and a session that departs from the trace is
// told on standard error with the trace's line.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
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

}  // namespace
