// Every recorded trace of tests/traces/ played back through the daemon: each
// port access must be the one recorded, every access of the trace must be
// made, and the control block must end as it did when the trace was
// recorded. This pins the wire behaviour of every hardware version down
// while the code behind it changes.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "daemon.h"
#include "port/clock.h"
#include "port/replay.h"
#include "trace_corpus.h"

namespace {

using velk::test::CorpusCase;

class TraceCorpus : public testing::TestWithParam<CorpusCase> {};

TEST_P(TraceCorpus, ReplaysThroughTheDaemonToTheRecordedBlock) {
  const CorpusCase& c = GetParam();
  const std::string stem = velk::test::corpus_dir() + "/" + c.name;
  std::string trace, expect;
  ASSERT_TRUE(velk::test::read_file(stem + ".trace.gz", trace)) << stem << ".trace.gz";
  ASSERT_TRUE(velk::test::read_file(stem + ".expect", expect)) << stem << ".expect";
  std::vector<velk::TraceEntry> entries;
  std::string error;
  ASSERT_TRUE(velk::parse_trace(trace, entries, &error)) << error;

  velk::ReplayBackend replay(std::move(entries));
  velk::VirtualClock clock;
  auto segment = std::make_unique<velk::Segment>();
  velk::Daemon daemon(*segment, replay, clock);
  daemon.start();
  ASSERT_TRUE(velk::test::play_case(c, *segment, [&](velk::Segment& s, uint16_t code) {
    velk::store_command(s.block, code);
    return daemon.serve_one();
  }));

  EXPECT_TRUE(replay.finished()) << (replay.failed() ? replay.failure()
                                                     : "the trace holds accesses never made: " +
                                                           std::to_string(replay.played()) + " of " +
                                                           std::to_string(replay.size()) + " played");
  EXPECT_EQ(velk::test::block_report(*segment), expect);
}

INSTANTIATE_TEST_SUITE_P(Recorded, TraceCorpus, testing::ValuesIn(velk::test::trace_corpus()),
                         [](const testing::TestParamInfo<CorpusCase>& p) {
                           std::string name = p.param.name;
                           for (char& ch : name)
                             if (ch == '-') ch = '_';
                           return name;
                         });

}  // namespace
