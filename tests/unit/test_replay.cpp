// The replay backend: it takes back what the trace decorator wrote, in the
// plain form and with a leading time field, and it stops at the first access
// that differs, naming the trace's line.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "port/port.h"
#include "recording.h"
#include "port/replay.h"
#include "port/trace.h"

namespace {

using velk::Port;
using velk::RecordingBackend;
using velk::ReplayBackend;
using velk::TraceEntry;

std::unique_ptr<ReplayBackend> replay_of(const std::string& text) {
  std::vector<TraceEntry> entries;
  std::string error;
  EXPECT_TRUE(velk::parse_trace(text, entries, &error)) << error;
  return std::make_unique<ReplayBackend>(std::move(entries));
}

// What a session wrote through the decorator plays back: the same reads
// come back and nothing is left over.
TEST(Replay, PlaysBackWhatTheTraceDecoratorWrote) {
  char* text = nullptr;
  std::size_t size = 0;
  std::FILE* out = open_memstream(&text, &size);
  ASSERT_NE(out, nullptr);
  RecordingBackend inner;
  inner.script_reads({0x88, 0x07, 0x00});
  {
    velk::TraceBackend trace(inner, out);
    trace.write_header("fixture\nsecond line");
    Port port(trace);
    inner.allow_access(false);
    port.grant(0x3BC);
    inner.allow_access(true);
    port.grant(0xFFFD);
    port.out(0xFFFF, 0x00);
    port.in(0xFFFE);
    port.in(0xFFFD);
    port.out(0xFFFD, 0xC8);
    port.in(0xFFFF);
    port.revoke();
  }
  std::fclose(out);
  const std::string recorded(text, size);
  std::free(text);

  auto replay = replay_of(recorded);
  Port port(*replay);
  EXPECT_FALSE(port.grant(0x3BC));
  EXPECT_TRUE(port.grant(0xFFFD));
  port.out(0xFFFF, 0x00);
  EXPECT_EQ(port.in(0xFFFE), 0x88);
  EXPECT_EQ(port.in(0xFFFD), 0x07);
  port.out(0xFFFD, 0xC8);
  EXPECT_EQ(port.in(0xFFFF), 0x00);
  port.revoke();
  EXPECT_TRUE(replay->finished()) << replay->failure();
  EXPECT_EQ(replay->played(), 8u);
}

// Lines with a time field, the wait, command and end lines among them, give
// the same accesses as the plain form; comments and blank lines count for
// the line numbers only.
TEST(Replay, ReadsBothFormsAndSkipsWhatIsNotAnAccess) {
  const std::string timed =
      "# header\n"
      "        0 G 0378 3 ok\n"
      "     1200 W 037a 04\n"
      "\n"
      "     2200 R 0379 88\n"
      "    31000 D 20 95360\n"
      "    40000 C 0 open\n"
      "  2040000 E 0 ok=1 status=0\n"
      "  2050000 X 0378 3\n";
  const std::string plain = "G 0378 3 ok\nW 037A 04\nR 0379 88\r\nX 0378 3";
  std::vector<TraceEntry> a, b;
  std::string error;
  ASSERT_TRUE(velk::parse_trace(timed, a, &error)) << error;
  ASSERT_TRUE(velk::parse_trace(plain, b, &error)) << error;
  const std::vector<TraceEntry> want_timed = {{TraceEntry::kGrant, 0x378, 1, 3, 2},
                                              {TraceEntry::kWrite, 0x37A, 4, 0, 3},
                                              {TraceEntry::kRead, 0x379, 0x88, 0, 5},
                                              {TraceEntry::kRelease, 0x378, 0, 3, 9}};
  EXPECT_EQ(a, want_timed);
  ASSERT_EQ(b.size(), 4u);
  for (std::size_t i = 0; i < b.size(); ++i) {
    b[i].line = a[i].line;
    EXPECT_EQ(b[i], a[i]) << i;
  }
}

TEST(Replay, RefusesATraceWithAMalformedLineNamingIt) {
  const char* bad[] = {
      "W 0378",       "W 0378 104",  "W 03789 04",  "W 0378 0g",  "Q 0378 04",   "G 0378 3",
      "G 0378 3 yes", "X 0378",      "X 0378 3 ok", "R0379 88",   "G 0378 x ok", "1200",
      "1200 WW 0378 04",
  };
  for (const char* line : bad) {
    std::vector<TraceEntry> entries;
    std::string error;
    EXPECT_FALSE(velk::parse_trace(std::string("# fine\nW 0378 00\n") + line + "\n", entries, &error))
        << line;
    EXPECT_EQ(error.rfind("line 3: ", 0), 0u) << line << ": " << error;
  }
}

// An error quotes the line in double quotes, at most 60 bytes of it, with
// every byte outside printable ASCII (and the quote and backslash) as \xHH;
// a line past the length limit is refused as such.
TEST(Replay, QuotesABadLineShortAndEscaped) {
  struct Case {
    const char* legend;
    std::string line;
    std::string error;
  } cases[] = {
      {"escape sequences", "W 0378 \x1b[2J\x07\"\\", "line 2: not a trace line: \"W 0378 \\x1b[2J\\x07\\x22\\x5c\""},
      {"a long bad line is cut", "W " + std::string(998, 'z'),
       "line 2: not a trace line: \"W " + std::string(58, 'z') + "\"... (1000 bytes)"},
      {"a line past the limit", "# " + std::string(velk::kMaxTraceLineBytes, 'c'),
       "line 2: longer than 4096 bytes: \"# " + std::string(58, 'c') + "\"..."},
  };
  for (const Case& c : cases) {
    std::vector<TraceEntry> entries;
    std::string error;
    EXPECT_FALSE(velk::parse_trace("W 0378 00\n" + c.line + "\n", entries, &error)) << c.legend;
    EXPECT_EQ(error, c.error) << c.legend;
  }
}

// Each kind of difference names the line of the access that was due, and
// from then on the port is dead: grants refused, reads all ones.
TEST(Replay, StopsAtTheFirstDifferenceWithTheLineNumber) {
  const std::string trace =
      "# t\n"
      "G 0378 3 ok\n"
      "W 0378 04\n"
      "R 0379 88\n";
  struct Case {
    const char* legend;
    void (*act)(Port&);
    const char* failure;
  } cases[] = {
      {"another value written",
       [](Port& p) {
         p.grant(0x378);
         p.out(0x378, 0x06);
       },
       "line 3: expected W 0378 04, got W 0378 06"},
      {"another register read",
       [](Port& p) {
         p.grant(0x378);
         p.out(0x378, 0x04);
         p.in(0x37A);
       },
       "line 4: expected R 0379 88, got R 037a"},
      {"a write where a read is due",
       [](Port& p) {
         p.grant(0x378);
         p.out(0x378, 0x04);
         p.out(0x379, 0x00);
       },
       "line 4: expected R 0379 88, got W 0379 00"},
      {"another port granted", [](Port& p) { p.grant(0x278); }, "line 2: expected G 0378 3 ok, got G 0278 3"},
      {"an access past the end",
       [](Port& p) {
         p.grant(0x378);
         p.out(0x378, 0x04);
         p.in(0x379);
         p.out(0x378, 0x00);
       },
       "after line 4: the trace has ended, got W 0378 00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.legend);
    auto replay = replay_of(trace);
    Port port(*replay);
    c.act(port);
    EXPECT_TRUE(replay->failed());
    EXPECT_FALSE(replay->finished());
    EXPECT_EQ(replay->failure(), c.failure);
    EXPECT_FALSE(replay->request_access(0x378, 3));
    EXPECT_EQ(replay->read(0x379), 0xFF);
    EXPECT_EQ(replay->failure(), c.failure) << "the first difference stays the one reported";
  }
}

}  // namespace
