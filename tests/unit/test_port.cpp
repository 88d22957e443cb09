/*
 * Checks the layers between the driver and the parallel port: the access rule of Port, small
 * printer-port helpers, the real I/O backend and the trace writer with its parser. Port passes an
 * access to its backend only inside a granted range; otherwise it drops writes, reads 0xFF and
 * counts the refusal. A RecordingBackend at the bottom shows what got through, in order.
 * TraceBackend sits between the two, forwarding calls and writing them as text, which the
 * PortTrace fixture collects in memory. Timed traces need one clock shared by writer and delays.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "backends/ioport.h"
#include "images/builders.h"
#include "link/delay.h"
#include "link/lpt.h"
#include "port/clock.h"
#include "port/port.h"
#include "recording.h"
#include "port/replay.h"
#include "port/trace.h"

namespace {

using velk::Port;
using velk::PortAccess;
using velk::RecordingBackend;

// The value of a grant entry carries its outcome, 1 or 0; a release entry always holds 0.
constexpr PortAccess grant(uint16_t base, bool ok) { return {PortAccess::kGrant, base, ok ? uint8_t{1} : uint8_t{0}}; }
constexpr PortAccess release(uint16_t base) { return {PortAccess::kRelease, base, 0}; }
constexpr PortAccess wr(uint16_t a, uint8_t v) { return {PortAccess::kWrite, a, v}; }
constexpr PortAccess rd(uint16_t a, uint8_t v) { return {PortAccess::kRead, a, v}; }

TEST(PortAccessRule, OnlyTheThreeGrantedRegistersReachTheBackend) {
  struct Case {
    const char* legend;
    uint16_t address;
    bool reaches;
  } cases[] = {
      {"below the base", 0x377, false}, {"data", 0x378, true},      {"status", 0x379, true},
      {"control", 0x37A, true},         {"past control", 0x37B, false}, {"port 0", 0x0000, false},
      {"top port", 0xFFFF, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.legend);
    RecordingBackend backend;
    backend.set_fixed_read(0x5A);
    Port port(backend);
    ASSERT_TRUE(port.grant(0x378));
    // Drops the grant entry, so that the log holds nothing but the two accesses made next.
    backend.clear();

    port.out(c.address, 0x11);
    const uint8_t v = port.in(c.address);

    if (c.reaches) {
      EXPECT_EQ(backend.log(), (std::vector<PortAccess>{wr(c.address, 0x11), rd(c.address, 0x5A)}));
      EXPECT_EQ(v, 0x5A);
      EXPECT_EQ(port.refused_accesses(), 0u);
    } else {
      EXPECT_TRUE(backend.log().empty());
      EXPECT_EQ(v, 0xFF);  // lines of an unconnected port float high
      EXPECT_EQ(port.refused_accesses(), 2u);
    }
  }
}

TEST(PortAccessRule, NothingReachesTheBackendBeforeAGrant) {
  RecordingBackend backend;
  Port port(backend);
  port.out(0x378, 1);
  EXPECT_EQ(port.in(0x379), 0xFF);
  port.revoke();  // nothing held: nothing to release
  EXPECT_TRUE(backend.log().empty());
  EXPECT_EQ(port.refused_accesses(), 2u);
  EXPECT_FALSE(port.granted());
}

TEST(PortAccessRule, GrantsAddUpSoEveryOpenedUnitStaysReachable) {
  RecordingBackend backend;
  Port port(backend);
  ASSERT_TRUE(port.grant(0x378));
  ASSERT_TRUE(port.grant(0x278));
  ASSERT_TRUE(port.grant(0x378));  // already held: not asked for again
  port.out(0x378, 1);
  port.out(0x27A, 2);
  port.out(0x3BC, 3);  // never granted
  // Releases run newest first, 0x278 before 0x378, and once per base even though 0x378 was
  // requested twice.
  port.revoke();
  EXPECT_EQ(backend.log(), (std::vector<PortAccess>{grant(0x378, true), grant(0x278, true), wr(0x378, 1),
                                                    wr(0x27A, 2), release(0x278), release(0x378)}));
  EXPECT_EQ(port.refused_accesses(), 1u);
  EXPECT_FALSE(port.granted());
}

TEST(PortAccessRule, RefusedGrantKeepsWhatWasHeld) {
  RecordingBackend backend;
  Port port(backend);
  ASSERT_TRUE(port.grant(0x378));
  backend.allow_access(false);
  // The refused request is still logged, with outcome 0, but must not disturb the grant already
  // held. The write to 0x278 below is the one access counted as refused.
  EXPECT_FALSE(port.grant(0x278));
  EXPECT_TRUE(port.holds(0x378));
  EXPECT_FALSE(port.holds(0x278));
  port.out(0x378, 1);
  port.out(0x278, 1);
  port.revoke(0x378);
  EXPECT_EQ(backend.log(), (std::vector<PortAccess>{grant(0x378, true), grant(0x278, false), wr(0x378, 1),
                                                    release(0x378)}));
  EXPECT_EQ(port.refused_accesses(), 1u);
}

TEST(PortAccessRule, AFourthBaseGivesUpTheOldestGrant) {
  RecordingBackend backend;
  Port port(backend);
  // Port holds at most three bases, so the fourth pushes out 0x378, and later writes there are
  // dropped and counted.
  for (uint16_t base : {0x378, 0x278, 0x3BC, 0x2BC}) ASSERT_TRUE(port.grant(base));
  EXPECT_FALSE(port.holds(0x378));
  EXPECT_TRUE(port.holds(0x2BC));
  port.out(0x378, 1);
  EXPECT_EQ(port.refused_accesses(), 1u);
}

TEST(PortAccessRule, RangePastTheLastPortIsRefusedWithoutAsking) {
  RecordingBackend backend;
  Port port(backend);
  // A grant covers three registers, and 0xFFFE + 2 = 0x10000 no longer fits a 16-bit port address.
  EXPECT_FALSE(port.grant(0xFFFE));
  EXPECT_TRUE(backend.log().empty());
  EXPECT_TRUE(port.grant(0xFFFD));  // 0xFFFD..0xFFFF fits
  port.out(0xFFFF, 3);
  EXPECT_EQ(backend.log(), (std::vector<PortAccess>{grant(0xFFFD, true), wr(0xFFFF, 3)}));
}

TEST(PrinterPort, BaseAddressOfPortNumber) {
  const struct {
    uint16_t number, base;
  } cases[] = {{1, 0x378}, {2, 0x278}, {3, 0x3BC}, {0, 0}, {4, 0}, {0xFFFF, 0}};
  for (const auto& c : cases) EXPECT_EQ(velk::get_lpt_base(c.number), c.base) << "port " << c.number;
}

TEST(PrinterPort, CopyMemoryCopiesCountBytesInAscendingOrder) {
  struct Case {
    const char* legend;
    int dst_offset;
    int32_t count;
    const char* after;
  } cases[] = {
      {"count 0 copies nothing", 8, 0, "abcdefgh........"},
      {"negative count copies nothing", 8, -5, "abcdefgh........"},
      {"exactly count bytes", 8, 3, "abcdefghabc....."},
      {"overlap one ahead repeats the first byte", 1, 5, "aaaaaagh........"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.legend);
    char buf[17] = "abcdefgh........";
    // With the target one byte ahead, each byte written is the next one read, so the first 'a'
    // spreads over positions 1 to 5. A memmove would give "aabcdegh" instead, so the ascending
    // order is part of what is tested.
    velk::copy_memory(buf + c.dst_offset, buf, c.count);
    EXPECT_STREQ(buf, c.after);
  }
}

TEST(IoPort, RefusedOrHeldAccessNeverFaults) {
  velk::IoPortBackend io;
  EXPECT_FALSE(io.request_access(0xFFFE, 3));  // runs past port 0xFFFF
  EXPECT_FALSE(io.request_access(0x378, 0));
  // Without a grant no in/out instruction runs, so this cannot fault.
  io.write(0x378, 0x55);
  EXPECT_EQ(io.read(0x379), 0xFF);

  // Where the host does grant the ports, the write after this block would reach real hardware, so
  // the test gives the range back and skips.
  if (io.request_access(0x378, 3)) {
    // A privileged host with a real port: only give it back.
    io.release_access(0x378, 3);
    GTEST_SKIP() << "I/O permission granted on this host";
  }
  io.write(0x37A, 0);  // still refused: dropped
  EXPECT_EQ(io.read(0x379), 0xFF);
}

// The text a TraceBackend wrote, read back from a memory stream.
class PortTrace : public testing::Test {
 protected:
  void SetUp() override {
    out_ = open_memstream(&text_, &size_);
    ASSERT_NE(out_, nullptr);
  }
  void TearDown() override {
    // The stream must be closed before its buffer is freed, and the buffer is the caller's to
    // free. out_ is null if SetUp failed.
    if (out_ != nullptr) std::fclose(out_);
    std::free(text_);
  }
  std::string text() {
    // A memory stream brings text_ and size_ up to date only on a flush or close; without this
    // they could be stale or still null.
    std::fflush(out_);
    return std::string(text_, size_);
  }

  RecordingBackend inner_;
  std::FILE* out_ = nullptr;
  char* text_ = nullptr;
  std::size_t size_ = 0;
};

TEST_F(PortTrace, OneLinePerAccessAndEveryCallForwarded) {
  velk::TraceBackend trace(inner_, out_);
  Port port(trace);
  inner_.script_reads({0x88, 0x07});

  // Each line of the header gets its own # mark, so a line break in the text cannot start an
  // unmarked line.
  trace.write_header("hardware version 7\nfirmware 0x3c");
  ASSERT_TRUE(port.grant(0x378));
  port.out(0x378, 0x04);
  EXPECT_EQ(port.in(0x379), 0x88);
  port.out(0x37A, 0xFF);
  EXPECT_EQ(port.in(0x37A), 0x07);
  port.revoke();
  inner_.allow_access(false);
  EXPECT_FALSE(port.grant(0x3BC));

  EXPECT_EQ(text(),
            "# hardware version 7\n"
            "# firmware 0x3c\n"
            "G 0378 3 ok\n"
            "W 0378 04\n"
            "R 0379 88\n"
            "W 037a ff\n"
            "R 037a 07\n"
            "X 0378 3\n"
            "G 03bc 3 refused\n");
  EXPECT_EQ(inner_.log(), (std::vector<PortAccess>{grant(0x378, true), wr(0x378, 4), rd(0x379, 0x88),
                                                   wr(0x37A, 0xFF), rd(0x37A, 7), release(0x378),
                                                   grant(0x3BC, false)}));
}

TEST_F(PortTrace, WithoutAFileOnlyForwards) {
  // With a null file the trace calls must write nothing while accesses still reach inner_.
  velk::TraceBackend trace(inner_, nullptr);
  trace.write_header("ignored");
  EXPECT_TRUE(trace.request_access(0x278, 3));
  trace.write(0x278, 9);
  trace.flush();
  EXPECT_EQ(inner_.log(), (std::vector<PortAccess>{grant(0x278, true), wr(0x278, 9)}));
  EXPECT_EQ(text(), "");
}

// With a clock every line starts with the time its event began, in ns
// since the writer was made; waits and command boundaries get lines of
// their own.
TEST_F(PortTrace, TimedLinesForAccessesWaitsAndCommands) {
  // The odd start shows that times are relative: the writer takes this moment as zero, so 7 ns
  // later the first line says 7.
  velk::VirtualClock clock(5'000'000'000ull);
  velk::TraceWriter writer(out_, &clock);
  velk::TraceBackend trace(inner_, writer);
  velk::DelayLoop delay(clock);
  // Links waits to the trace; the D line comes from this observer.
  delay.set_observer(&writer);
  // Moving the clock inside the read separates start from end: the R line is stamped 95367 and the
  // next event 96367.
  inner_.set_read_callback([&](uint16_t) -> uint8_t {
    clock.advance_ns(1000);  // the bus cycle passes during the read
    return 0x88;
  });

  clock.advance_ns(7);
  writer.command_started(0);
  trace.request_access(0x378, 3);
  trace.write(0x378, 0x04);
  // Twenty units take 95,360 ns, or 4,768 each, so the read that follows starts at 7 + 95,360 =
  // 95,367.
  delay.small_delay(20);
  EXPECT_EQ(trace.read(0x379), 0x88);
  writer.command_ended(0, 1, -1);
  // 96,367 + 123,456,789,012 = 123,456,885,379, which fills the 12-character time column with no
  // padding left.
  clock.advance_ns(123'456'789'012ull);
  writer.command_started(9);
  writer.command_ended(9, 0, 0);

  EXPECT_EQ(text(),
            "           7 C 0 open\n"
            "           7 G 0378 3 ok\n"
            "           7 W 0378 04\n"
            "           7 D 20 95360\n"
            "       95367 R 0379 88\n"
            "       96367 E 0 ok=1 status=-1\n"
            "123456885379 C 9 unknown\n"
            "123456885379 E 9 ok=0 status=0\n");
}

// A trace read back gives the accesses that were made, with or without the
// time field, so recorded traces of either form can serve as fixtures.
TEST_F(PortTrace, ParsesBackWhatItWrote) {
  velk::VirtualClock clock(0);
  velk::TraceWriter timed(out_, &clock);
  inner_.set_fixed_read(0xA5);
  const auto record = [&](velk::TraceBackend& trace) {
    trace.write_header("fixture");
    trace.request_access(0xFFFD, 3);
    trace.write(0xFFFF, 0x00);
    trace.writer().waited(0, 5, 23840);
    trace.writer().command_started(3);
    // Takes the time to 14 digits before the timed pass begins, wider than the 12-character
    // column, so the parser cannot rely on fixed positions.
    clock.advance_ns(99'999'999'999'999ull);
    trace.read(0x0000);
    trace.release_access(0xFFFD, 3);
    trace.writer().command_ended(3, 1, 0);
  };
  velk::TraceBackend untimed(inner_, out_);
  record(untimed);
  velk::TraceBackend with_time(inner_, timed);
  record(with_time);

  std::vector<velk::TraceEntry> entries;
  std::string error;
  ASSERT_TRUE(velk::parse_trace(text(), entries, &error)) << error;
  std::vector<std::string> accesses;
  for (const velk::TraceEntry& e : entries) accesses.push_back(velk::describe_access(e));
  // Just four accesses per pass are expected: the header, wait and command calls must leave no
  // entries. Both passes write to one file, so the parser also meets untimed and timed lines in
  // the same text.
  const std::vector<std::string> once = {"G fffd 3 ok", "W ffff 00", "R 0000 a5", "X fffd 3"};
  std::vector<std::string> twice = once;
  twice.insert(twice.end(), once.begin(), once.end());
  EXPECT_EQ(accesses, twice);
}

}  // namespace
