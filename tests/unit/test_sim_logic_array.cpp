// The simulated logic array driven by hand-written register sequences:
// the configuration stream, the serial register link, the threshold
// trailer, the stop sequence and the memory-word stream.
#include <gtest/gtest.h>

#include <vector>

#include "sim/lca_config.h"
#include "test_sim_wire.h"

namespace velk::sim::test {
namespace {

class SimLogicArray : public ::testing::TestWithParam<unsigned> {
 protected:
  // A configured unit of the version.
  void SetUp() override {
    stream = daemon_stream(hw());
    ASSERT_TRUE(decode_lca_stream(stream, hw())) << "the image should configure this version";
    const auto [before, after] = w.configure(stream);
    ASSERT_NE(before, 0);
    ASSERT_EQ(after, 0);
  }
  unsigned hw() const { return GetParam(); }
  uint32_t mask() const { return hw() >= 6 ? 0x7FFF : 0x1FFF; }

  std::vector<uint8_t> stream;
  Wire w{GetParam()};
};

INSTANTIATE_TEST_SUITE_P(Versions, SimLogicArray, ::testing::Range(3u, 13u));

// Each bit gets exactly one falling edge; the 192 before the first pair
// raises the clock without being a bit. Latching on rising edges would
// turn the header's FF into 7F.
TEST_P(SimLogicArray, StreamLatchesOnFallingEdges) {
  const LogicArray& lca = w.unit->logic_array();
  EXPECT_EQ(lca.received_bits(), kConfigStreamBits);
  EXPECT_EQ(lca.received_stream(), stream);
  EXPECT_EQ(lca.received_stream()[0], 0xFF);
  EXPECT_TRUE(lca.configured());
  EXPECT_TRUE(w.unit->lca_settings());
  EXPECT_EQ(w.unit->load_counters().accepted, 1u);
}

// A rejected stream, a fresh 0x10 and a power-on array all fail the
// loopback: their status lines read all ones.
TEST_P(SimLogicArray, UnconfiguredArrayFailsTheLoopback) {
  const uint16_t ones = hw() >= 6 ? 0xFFFF : 0x3FFF;
  Wire fresh(hw());
  fresh.write_address(1444);
  EXPECT_EQ(fresh.read_address(), ones) << "power-on";

  std::vector<uint8_t> bad = stream;
  bad[0] = 0x7F;
  const auto [before, after] = w.configure(bad);
  EXPECT_NE(before, 0);
  EXPECT_NE(after, 0) << "rejected stream";
  EXPECT_FALSE(w.unit->lca_settings());
  w.write_address(1444);
  EXPECT_EQ(w.read_address(), ones);

  ASSERT_EQ(w.configure(stream).second, 0);
  w.write_address(1444);
  EXPECT_EQ(w.read_address() & mask(), 1444);
  w.pic_write(0x10);
  w.write_address(1444);
  EXPECT_EQ(w.read_address(), ones) << "after 0x10";
}

// Written 13 bits and read 14 on versions 3 to 5; 15 and 16 (the top bit
// reading 1) on the others. The first bit is out before any clock.
TEST_P(SimLogicArray, TraceAddressLoopback) {
  const uint32_t pattern = hw() >= 6 ? (hw() == 10 ? 23211 : 23130) : 1444;
  w.write_address(pattern);
  const uint16_t read = w.read_address();
  if (hw() >= 6) {
    EXPECT_EQ(read, 0x8000 | pattern);
  } else {
    EXPECT_EQ(read, pattern);
  }
  w.lca_command(11);
  EXPECT_EQ(w.bit7(), ((hw() >= 6 ? 0x8000 | pattern : pattern) >> (hw() >= 6 ? 15 : 13)) & 1);
  w.lca_read(hw() >= 6 ? 16 : 14);

  // A write in the other width's form does not fit: nothing changes.
  w.lca_command(10);
  w.lca_write(0x1234, hw() >= 6 ? 13 : 15);
  EXPECT_EQ(w.read_address() & mask(), pattern);
  EXPECT_EQ(w.unit->logic_array().framing_errors(), 1u);
  EXPECT_EQ(w.unit->logic_array().captures_started(), 0u);
}

// The stop sequence's rising edge comes with the frame clear and no frame
// open: no bit, no frame, and the register keeps its value.
TEST_P(SimLogicArray, StopSequenceIsNotADataBit) {
  w.write_address(1444);
  w.stop();
  w.stop();
  EXPECT_EQ(w.read_address() & mask(), 1444u);
  EXPECT_EQ(w.unit->logic_array().framing_errors(), 0u);
  EXPECT_EQ(w.unit->logic_array().captures_stopped(), 2u);
}

// The trailer (0x08, 0x00) starts a capture only right after a threshold.
TEST_P(SimLogicArray, ThresholdTrailerStartsTheCapture) {
  const LogicArray& lca = w.unit->logic_array();
  w.write_address(100);
  w.data({0x08, 0x00});
  EXPECT_EQ(lca.captures_started(), 0u) << "trailer after the address alone";

  w.write_threshold(0x55, false);
  w.write_address(100);
  w.data({0x08, 0x00});
  EXPECT_EQ(lca.captures_started(), 0u) << "another frame came between";

  w.write_address(100);
  w.write_threshold(0x55);
  EXPECT_EQ(lca.threshold(), 0x55);
  EXPECT_EQ(lca.captures_started(), 1u);
  EXPECT_TRUE(w.unit->engine().running());

  w.stop();
  EXPECT_FALSE(w.unit->engine().running());
  const uint32_t stopped = w.unit->engine().address() & mask();
  EXPECT_EQ(w.read_address() & mask(), stopped);
  w.data({0x08, 0x00});
  EXPECT_EQ(lca.captures_started(), 1u) << "the stop ended the threshold's turn";
}

// Memory words: the readout's preamble loads the first word; each word
// needs three shifts, the third with the frame clear, and the closing
// 0x18, 0x98 loads the next. The address wraps at the memory depth.
TEST_P(SimLogicArray, MemoryWordsStreamThroughTheStatusNibbles) {
  std::vector<uint16_t>& mem = w.unit->memory();
  const uint32_t depth = w.unit->memory_depth();
  ASSERT_EQ(mem.size(), depth);
  mem[depth - 2] = 0x1248;
  mem[depth - 1] = 0xFEDC;
  mem[0] = 0x0001;
  mem[1] = 0x8000;
  w.start_readout(depth - 2);
  std::vector<uint8_t> nibbles;
  EXPECT_EQ(w.read_word(&nibbles), 0x1248);
  EXPECT_EQ(nibbles, (std::vector<uint8_t>{0x1, 0x2, 0x4, 0x8}));
  EXPECT_EQ(w.read_word(), 0xFEDC);
  EXPECT_EQ(w.read_word(), 0x0001);
  EXPECT_EQ(w.read_word(), 0x8000);
  EXPECT_EQ(w.unit->logic_array().words_loaded(), 5u) << "four read and the next one loaded";

  // A serial command after the readout works as usual.
  w.write_address(1444);
  EXPECT_EQ(w.read_address() & mask(), 1444u);
  EXPECT_EQ(w.unit->logic_array().framing_errors(), 0u);
}

TEST(SimLogicArrayLoad, DocumentedWriteSequenceOfVersion3) {
  Wire w(3);
  ASSERT_EQ(w.configure(daemon_stream(3)).second, 0);
  // write_trace_address(0x1554): command 10, then bits 1,0,1,... of 13.
  w.data({0x48, 0xC8, 0x08, 0x88, 0x48, 0xC8, 0x08, 0x88});
  for (int i = 0; i < 6; ++i) w.data({0x48, 0xC8, 0x48, 0x08, 0x88, 0x08});
  w.data({0x00, 0x80});
  EXPECT_EQ(w.unit->trace_address(), 0x1554u);
}

TEST(SimLogicArrayLoad, FaultSwitchesAndShortStreams) {
  const std::vector<uint8_t> stream = daemon_stream(7);
  UnitConfig c = unit_config(7);
  c.faults.refuse = 1;
  c.faults.fail = 1;
  Wire w(c);
  EXPECT_EQ(w.configure(stream).first, 0) << "refused: not ready";
  const auto failed = w.configure(stream);
  EXPECT_NE(failed.first, 0);
  EXPECT_NE(failed.second, 0) << "failed: the stream is turned down";
  EXPECT_FALSE(w.unit->lca_settings());
  EXPECT_EQ(w.configure(stream), (std::pair<uint8_t, uint8_t>{1, 0}));

  // Asked before the stream is complete: the attempt ends rejected.
  w.pic_write(0x10);
  ASSERT_NE(w.pic_query(0x20), 0);
  w.send_stream(std::vector<uint8_t>(stream.begin(), stream.begin() + 100));
  EXPECT_NE(w.pic_query(0x20), 0);
  EXPECT_FALSE(w.unit->lca_settings());

  const LoadCounters& n = w.unit->load_counters();
  EXPECT_EQ(n.attempts, 4u);
  EXPECT_EQ(n.refused, 1u);
  EXPECT_EQ(n.streams, 2u);
  EXPECT_EQ(n.accepted, 1u);
  EXPECT_EQ(n.rejected, 2u);
}

}  // namespace
}  // namespace velk::sim::test
