// Open, test, run, ready, stop and close against the recording port: the
// paths that need no logic array, and the exact register traffic of the
// capture commands.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "port/clock.h"
#include "port/port.h"
#include "recording.h"
#include "commands/commands.h"
#include "link/hw_version.h"
#include "calibration/nvr.h"

namespace velk {
namespace {

constexpr uint16_t kBase = 0x378;
constexpr uint16_t kStatus = kBase + 1;

// Bytes sent to the microcontroller, decoded from the data-register writes:
// a byte write opens with 4 and clocks eight pairs (1,0 for a 1, 3,2 for a
// 0), a read opens with 6. Logic-array, memory and stop writes never hold 4
// or 6.
std::vector<uint8_t> pic_bytes(const std::vector<uint8_t>& w) {
  std::vector<uint8_t> out;
  for (std::size_t i = 0; i < w.size(); ++i) {
    if (w[i] == 6) {
      i += 1 + 16 + 2;
    } else if (w[i] == 4 && i + 16 < w.size()) {
      uint8_t b = 0;
      for (int bit = 0; bit < 8; ++bit)
        if (w[i + 1 + 2 * bit] == 1) b |= static_cast<uint8_t>(1u << bit);
      out.push_back(b);
      i += 1 + 16 + 2 - 1;
    }
  }
  return out;
}

// Status reads answering a microcontroller byte read (bit 3, first bit the
// most significant).
std::vector<uint8_t> pic_answer(uint8_t v) {
  std::vector<uint8_t> r;
  for (int bit = 7; bit >= 0; --bit) r.push_back((v >> bit) & 1 ? 0x08 : 0x00);
  return r;
}

// Status reads answering read_trace_address on versions 6 to 12 (bit 7,
// sixteen bits, most significant first).
std::vector<uint8_t> trace_answer(uint16_t v) {
  std::vector<uint8_t> r;
  for (int bit = 15; bit >= 0; --bit) r.push_back((v >> bit) & 1 ? 0x80 : 0x00);
  return r;
}

// The threshold write ends its last data bit (0x80 or 0xC0) with a frame
// pulse with the clock low: 0x08, 0x00. Inside a frame 0x08, 0x00 follows
// 0x88 or 0xC8 instead.
bool has_threshold_trailer(const std::vector<uint8_t>& w) {
  for (std::size_t i = 1; i + 1 < w.size(); ++i)
    if ((w[i - 1] == 0x80 || w[i - 1] == 0xC0) && w[i] == 0x08 && w[i + 1] == 0x00) return true;
  return false;
}

class DriverCommands : public ::testing::Test {
 protected:
  VirtualClock clock;
  RecordingBackend backend;
  Port port{backend};
  std::unique_ptr<Segment> seg = std::make_unique<Segment>();
  ControlBlock& cb = seg->block;
  Driver d{*seg, port, clock};

  // A block as an open of `hw` on port 1 leaves it.
  void opened(uint8_t hw) {
    ASSERT_TRUE(port.grant(kBase));
    cb.block_size = kBlockSize;
    cb.port = 1;
    cb.port_base = kBase;
    cb.status_port = kStatus;
    cb.control_port = kBase + 2;
    cb.hw_version = hw;
    const HwVersion& row = hw_info(hw);
    cb.memory_depth = row.memory_depth;
    cb.delay_step = row.delay_step;
    cb.trigger_lag = row.trigger_lag;
    std::memcpy(cb.nvr, default_nvr[hw], sizeof cb.nvr);
    backend.clear();
  }

  // Settings whose logic-array copies match, so a run or single reading
  // only checks the loopback.
  void settled(uint8_t timebase, uint8_t channels) {
    cb.timebase = cb.lca_timebase = timebase;
    cb.channels = cb.lca_channels = channels;
    cb.mux = cb.lca_mux = 0;
    cb.trigger_channel = cb.lca_trigger_channel = 0;
    cb.trigger_direction = cb.lca_trigger_direction = 0;
    cb.lca_delay_count = 0;
    cb.oversample = 1;
    cb.words_per_sample = 1;
    cb.sample_count = 1000;
  }

  std::vector<uint8_t> data_writes() const { return backend.writes_to(kBase); }
};

// ---- open: the paths that end before the logic array ----

TEST_F(DriverCommands, OpenRefusesAWrongBlockSizeAndTouchesNothingElse) {
  cb.block_size = 0;
  cb.hw_version = 7;
  cb.port = 1;
  d.delay.set_us_factor(1234);
  auto before = std::make_unique<Segment>(*seg);

  velk_driver_open(d);

  EXPECT_EQ(cb.block_size, kBlockSize);
  EXPECT_EQ(cb.ok, 0);
  EXPECT_EQ(cb.status, kStatusBadBlockSize);
  before->block.block_size = cb.block_size;
  before->block.ok = cb.ok;
  before->block.status = cb.status;
  EXPECT_EQ(std::memcmp(&before->block, &cb, sizeof cb), 0);
  EXPECT_EQ(d.delay.us_factor(), 1234u);
  EXPECT_TRUE(backend.log().empty());
}

TEST_F(DriverCommands, OpenWithABadPortCalibratesAndKeepsThePreviousVersion) {
  for (uint16_t bad_port : {0, 4, 0xFFFF}) {
    SCOPED_TRACE(bad_port);
    cb.block_size = kBlockSize;
    cb.port = bad_port;
    cb.hw_version = 7;  // from the block's previous open
    d.delay.set_us_factor(1234);

    velk_driver_open(d);

    EXPECT_EQ(cb.ok, 0);
    EXPECT_EQ(cb.status, kStatusBadPort);
    EXPECT_NE(d.delay.us_factor(), 1234u);
    EXPECT_EQ(std::memcmp(cb.nvr, default_nvr_relay, sizeof cb.nvr), 0);
    EXPECT_EQ(cb.product, kProductBase);
    EXPECT_EQ(cb.memory_depth, 32768u);
    EXPECT_EQ(cb.delay_step, 512);
    EXPECT_EQ(cb.trigger_lag, 1500);
    EXPECT_TRUE(backend.log().empty());
  }
}

TEST_F(DriverCommands, OpenReportsARefusedGrantAndWritesNoRegister) {
  backend.allow_access(false);
  cb.block_size = kBlockSize;
  cb.port = 2;
  velk_driver_open(d);
  EXPECT_EQ(cb.ok, 0);
  EXPECT_EQ(cb.status, kStatusNoPortAccess);
  EXPECT_EQ(cb.port_base, 0x278);
  EXPECT_EQ(cb.status_port, 0x279);
  EXPECT_EQ(cb.control_port, 0x27A);
  EXPECT_FALSE(port.granted());
  ASSERT_EQ(backend.log().size(), 1u);
  EXPECT_EQ(backend.log()[0].kind, PortAccess::kGrant);
  // A block never opened (version 0) takes the geometry of version 3.
  EXPECT_EQ(cb.memory_depth, 8192u);
  EXPECT_EQ(cb.delay_step, 256);
  EXPECT_EQ(cb.trigger_lag, 0);
}

// The identification's failures, each on its own path. Every status read
// that no script answers reads 0x08: acknowledges come at once.
TEST_F(DriverCommands, OpenIdentificationFailures) {
  struct Case {
    const char* legend;
    std::vector<uint8_t> version_answers;  // one per query, 255 = nothing answered
    int firmware;                          // -1: not asked
    Status status;
    uint8_t hw_version;
    uint32_t depth;
  } const cases[] = {
      {"no answer three times", {255, 255, 255}, -1, kStatusNoAnswer, 255, 8192},
      {"version 2 is below the family", {2}, -1, kStatusBadHwVersion, 2, 8192},
      {"version 13 is above it", {13}, -1, kStatusBadHwVersion, 13, 8192},
      {"firmware 0x3A", {7}, 0x3A, kStatusBadPicVersion, 7, 32768},
      {"firmware 0x3F", {255, 6}, 0x3F, kStatusBadPicVersion, 6, 32768},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.legend);
    seg = std::make_unique<Segment>();
    Driver drv(*seg, port, clock);
    ControlBlock& b = seg->block;
    b.block_size = kBlockSize;
    b.port = 1;
    backend.clear();
    backend.set_fixed_read(0x08);
    backend.script_reads({0x08});  // the LED byte's acknowledge
    for (uint8_t v : c.version_answers) {
      backend.script_reads({0x08});  // the query's acknowledge
      backend.script_reads(pic_answer(v));
    }
    if (c.firmware >= 0) {
      backend.script_reads({0x08});
      backend.script_reads(pic_answer(static_cast<uint8_t>(c.firmware)));
    }

    velk_driver_open(drv);

    EXPECT_EQ(b.ok, 0);
    EXPECT_EQ(b.status, c.status);
    EXPECT_EQ(b.hw_version, c.hw_version);
    EXPECT_EQ(b.memory_depth, c.depth);
    // The LED goes on first and stays on; the firmware is asked only of a
    // version inside the family.
    std::vector<uint8_t> expected = {0x06};
    for (std::size_t i = 0; i < c.version_answers.size(); ++i) expected.push_back(0x40);
    if (c.firmware >= 0) expected.push_back(0x80);
    EXPECT_EQ(pic_bytes(backend.writes_to(kBase)), expected);
    EXPECT_EQ(backend.writes_to(kBase).front(), 0);  // the port is quieted first
  }
}

// ---- test command ----

TEST_F(DriverCommands, TestCommandLed) {
  opened(7);
  cb.test_mode = 0;
  cb.test_value = -1;
  cb.ok = 5;
  backend.set_fixed_read(0x08);
  velk_driver_test(d);
  cb.test_value = 0;
  velk_driver_test(d);
  EXPECT_EQ(pic_bytes(data_writes()), (std::vector<uint8_t>{0x06, 0x02}));
  EXPECT_EQ(cb.ok, 5);

  backend.clear();
  cb.test_mode = 2;
  velk_driver_test(d);
  EXPECT_TRUE(backend.log().empty());
  EXPECT_EQ(cb.ok, 5);
}

// The four-channel unit sets address bits 0 and 1 on every write; its
// loopback expects them back.
TEST_F(DriverCommands, TestCommandLoopbackPatternPerVersion) {
  struct Case {
    uint8_t hw;
    uint16_t answer;
    int16_t ok;
  } const cases[] = {{7, 5460, 1}, {7, 5463, 0}, {10, 5463, 1}, {10, 5460, 0}, {9, 5460, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "version " << int{c.hw} << " answers " << c.answer);
    opened(c.hw);
    cb.test_mode = 1;
    backend.script_reads(trace_answer(c.answer));
    velk_driver_test(d);
    EXPECT_EQ(cb.ok, c.ok);
  }
}

// ---- run ----

// Runs on a version-7 block whose logic array answers the reload check
// (1444 read back): what goes to the microcontroller, by rapid state.
TEST_F(DriverCommands, RunProgramsTheFrontEndUnlessRapidIsArmed) {
  struct Case {
    const char* legend;
    uint8_t rapid_before, rapid_after;
    bool programs;
  } const cases[] = {
      {"off: every run programs", 0, 0, true},
      {"requested: programs and arms", 1, 2, true},
      {"armed: holds front end, LED and generator", 2, 2, false},
      {"any other value counts as off", 7, 7, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.legend);
    opened(7);
    settled(3, 2);
    cb.range[0] = 3;
    cb.range[1] = 4;
    cb.dc[0] = 1;
    cb.dc[1] = 0;
    cb.signal_mode = 17;
    cb.signal_divider = 20;
    cb.rapid = c.rapid_before;
    cb.running = 0;
    backend.set_fixed_read(0x08);
    backend.script_reads(trace_answer(1444));

    velk_driver_run(d);

    EXPECT_EQ(cb.ok, 1);
    EXPECT_EQ(cb.running, 1);
    EXPECT_EQ(cb.rapid, c.rapid_after);
    EXPECT_EQ(cb.trigger_address, 15162u);  // 49152 - 1000 - 35 - (1500 >> 3), mod 32768
    EXPECT_EQ(cb.read_offset, -1024);
    const std::vector<uint8_t> front_end = {0x00, 0x50, 0x04, 0x19, 0x08, 0xF8, 0x06, 17, 20};
    EXPECT_EQ(pic_bytes(data_writes()), c.programs ? front_end : std::vector<uint8_t>{});
    EXPECT_TRUE(has_threshold_trailer(data_writes()));
  }
}

// A logic array that never takes its stream: run reports 0, starts nothing
// and sends nothing beyond the load attempts.
TEST_F(DriverCommands, RunAfterAFailedLoadStartsNothing) {
  for (uint8_t running : {0, 1}) {
    SCOPED_TRACE(int{running});
    opened(7);
    settled(3, 2);
    cb.lca_timebase = 255;  // as an open leaves it: a reload is due
    cb.running = running;
    cb.rapid = 1;
    backend.set_fixed_read(0x08);  // every answer 255: the load never confirms

    velk_driver_run(d);

    EXPECT_EQ(cb.ok, 0);
    EXPECT_EQ(cb.running, running);
    EXPECT_EQ(cb.rapid, 1);
    const std::vector<uint8_t> attempt = {128, 16, 32, 32};
    std::vector<uint8_t> expected;
    for (int i = 0; i < 3; ++i) expected.insert(expected.end(), attempt.begin(), attempt.end());
    EXPECT_EQ(pic_bytes(data_writes()), expected);
    EXPECT_FALSE(has_threshold_trailer(data_writes()));
  }
}

// ---- ready, stop, close ----

TEST_F(DriverCommands, ReadyReportsStatusBitSeven) {
  opened(7);
  for (uint8_t status : {0x80, 0xFF, 0x7F, 0x00}) {
    backend.script_reads({status});
    velk_driver_ready(d);
    EXPECT_EQ(cb.ok, status >> 7) << int{status};
  }
}

TEST_F(DriverCommands, StopRecordsTheAddressAndSwitchesTheLedOffUnlessArmed) {
  for (uint8_t rapid : {0, 1, 2}) {
    SCOPED_TRACE(int{rapid});
    opened(7);
    cb.running = 1;
    cb.rapid = rapid;
    backend.set_fixed_read(0x08);
    backend.script_reads(trace_answer(0x1234));
    velk_driver_stop(d);
    const std::vector<uint8_t> w = data_writes();
    ASSERT_GE(w.size(), 2u);
    EXPECT_EQ(w[0], 192);
    EXPECT_EQ(w[1], 64);
    EXPECT_EQ(cb.stop_address, 0x1234u);
    EXPECT_EQ(cb.running, 0);
    EXPECT_EQ(pic_bytes(w), rapid == 2 ? std::vector<uint8_t>{} : std::vector<uint8_t>{0x02});
  }
}

TEST_F(DriverCommands, CloseWithoutACaptureWritesOnlyZero) {
  opened(7);
  cb.running = 0;
  velk_driver_close(d);
  ASSERT_EQ(backend.log().size(), 1u);
  EXPECT_EQ(backend.log()[0], (PortAccess{PortAccess::kWrite, kBase, 0}));
}

TEST_F(DriverCommands, CloseDuringACaptureStopsItFirst) {
  opened(7);
  cb.running = 1;
  backend.set_fixed_read(0x08);
  backend.script_reads(trace_answer(77));
  velk_driver_close(d);
  const std::vector<uint8_t> w = data_writes();
  EXPECT_EQ(w.front(), 192);
  EXPECT_EQ(w.back(), 0);
  EXPECT_EQ(pic_bytes(w), std::vector<uint8_t>{0x02});
  EXPECT_EQ(cb.stop_address, 77u);
  EXPECT_EQ(cb.running, 0);
}

// A block never opened, or one whose open failed, names a port the daemon
// does not hold: nothing reaches the hardware, and nothing hangs.
TEST_F(DriverCommands, CommandsOnAPortNotGrantedReachNoRegister) {
  cb.port_base = kBase;
  cb.status_port = kStatus;
  cb.running = 1;  // whatever a hostile block says
  velk_driver_close(d);
  velk_driver_ready(d);
  velk_driver_stop(d);
  EXPECT_TRUE(backend.log().empty());
  EXPECT_GT(port.refused_accesses(), 0u);
  EXPECT_EQ(cb.running, 0);
}

}  // namespace
}  // namespace velk
