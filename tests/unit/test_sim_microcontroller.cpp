// The simulated microcontroller driven by hand-written register sequences:
// the byte link edge by edge, identification, LED, front end and signal
// generator.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "sim/microcontroller.h"
#include "test_sim_wire.h"

namespace velk::sim::test {
namespace {

TEST(SimMicrocontroller, AnswersVersionAndFirmwareOnEveryVersion) {
  for (unsigned v = 3; v <= 12; ++v) {
    SCOPED_TRACE(v);
    Wire w(v);
    EXPECT_EQ(w.pic_query(0x40), v);
    EXPECT_EQ(w.pic_query(0x80), default_firmware(v));
    EXPECT_GE(default_firmware(v), 0x3B);
    EXPECT_LE(default_firmware(v), 0x3E);
  }
  UnitConfig c = unit_config(7);
  c.firmware = 0x3A;
  Wire w(c);
  EXPECT_EQ(w.pic_query(0x80), 0x3A);
}

// write_to_pic(0xA5) as documented: request, then 1,0 / 3,2 per bit from
// the least significant, then the closing pulse.
TEST(SimMicrocontroller, WriteTakesComplementedBitsLsbFirstAndActsOnTheClosingPulse) {
  Wire w(7);
  EXPECT_FALSE(w.bit3());
  w.data(4);
  EXPECT_TRUE(w.bit3()) << "acknowledge after the request";
  w.data({1, 0, 3, 2, 1, 0, 3, 2, 3, 2, 1, 0, 3, 2, 1, 0});
  EXPECT_EQ(w.unit->microcontroller().bytes_received(), 0u) << "no byte before the closing pulse";
  w.data({1, 0});
  EXPECT_EQ(w.unit->microcontroller().bytes_received(), 1u);
  EXPECT_EQ(w.unit->microcontroller().last_byte(), 0xA5);

  // A byte cut short is dropped when the next request comes.
  w.data({4, 1, 0, 3, 2});
  w.pic_write(0x06);
  EXPECT_EQ(w.unit->microcontroller().last_byte(), 0x06);
  EXPECT_TRUE(w.unit->led());
}

// The first sample is taken after 6 -> 3 with no falling edge; each later
// sample follows exactly one falling edge of bit 0. A unit that shifted on
// rising edges would present 1, 0, 1, 0, ... one step early.
TEST(SimMicrocontroller, ReadShiftsOnFallingEdgesOnly) {
  UnitConfig c = unit_config(7);
  c.firmware = 0xB2;  // 1011 0010
  Wire w(c);
  w.pic_write(0x80);
  w.data(6);
  EXPECT_TRUE(w.bit3());
  w.data(3);  // rising edge: nothing moves
  std::vector<int> bits;
  for (int i = 0; i < 8; ++i) {
    bits.push_back(w.bit3());
    w.data(3);
    EXPECT_EQ(w.bit3(), bits.back()) << "3 -> 3 is no edge";
    w.data(2);
  }
  EXPECT_EQ(bits, (std::vector<int>{1, 0, 1, 1, 0, 0, 1, 0}));
  w.data({3, 2});
  EXPECT_FALSE(w.bit3()) << "line released after the byte";
  EXPECT_EQ(w.pic_read(), 0xB2) << "an answer lasts until the next command";
}

TEST(SimMicrocontroller, Led) {
  Wire w(3);
  EXPECT_FALSE(w.unit->led());
  w.pic_write(0x06);
  EXPECT_TRUE(w.unit->led());
  w.pic_write(0x02);
  EXPECT_FALSE(w.unit->led());
}

// The documented front-end sequences, decoded back into the setting.
TEST(SimMicrocontroller, FrontEndFromTheDocumentedByteSequences) {
  struct Case {
    const char* legend;
    unsigned hw;
    std::vector<uint8_t> bytes;
    uint32_t word;
    FrontEndSetting setting;
  } const cases[] = {
      {"v7 mux 0, ranges 3/4, dc A", 7, {0x00, 0x50, 0x04, 0x19, 0x08, 0xF8}, 0x0001F819,
       {{3, 4}, {true, false}, 2}},
      {"v5 relay: steps with the strobe, A only, ranges 6/2, dc both", 5,
       {0x08, 0xE0, 0x04, 0x01, 0x08, 0xE0, 0x04, 0x81, 0x08, 0xE0, 0x04, 0x01, 0x04, 0x13, 0x08, 0xD8},
       0xE001D813, {{6, 2}, {true, true}, 0}},
      {"v5 without relay bits: AC", 5,
       {0x08, 0x20, 0x04, 0x01, 0x08, 0x20, 0x04, 0x81, 0x08, 0x20, 0x04, 0x01, 0x04, 0x13, 0x08, 0xD8},
       0x2001D813, {{6, 2}, {false, false}, 0}},
      {"v3: B range 0 shares its entry with 2, the lowest v3 has", 3, {0x04, 0x1D, 0x08, 0xB0},
       0xB01D, {{8, 2}, {true, true}, 2}},
      {"v9 ranges 0/0", 9, {0x00, 0x10, 0x04, 0x05, 0x08, 0xC0}, 0x0001C005,
       {{0, 0}, {false, false}, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.legend);
    Wire w(c.hw);
    EXPECT_FALSE(w.unit->front_end().programmed);
    for (uint8_t b : c.bytes) w.pic_write(b);
    const Microcontroller& m = w.unit->microcontroller();
    EXPECT_EQ(m.front_end_word(), c.word);
    ASSERT_TRUE(m.front_end_valid());
    const FrontEnd& fe = w.unit->front_end();
    EXPECT_TRUE(fe.programmed);
    EXPECT_EQ(fe.range, c.setting.range);
    EXPECT_EQ(fe.dc, c.setting.dc);
    EXPECT_EQ(fe.mode_index, c.setting.mode_index);
  }
}

TEST(SimMicrocontroller, DecodingRefusesWordsNoTableMakes) {
  EXPECT_FALSE(decode_front_end(3, 0xB01D | 0x80, 0)) << "bit 7 belongs to no table";
  EXPECT_FALSE(decode_front_end(7, 0x0001F819 & ~0x1800u, 0)) << "no channel mode";
  EXPECT_FALSE(decode_front_end(12, 0, 0));
  EXPECT_TRUE(decode_front_end(8, 0x00012004, 0)) << "ranges 0/0 exist on version 8";
}

// Version 12 keeps its power-on front end; the ten setup bytes are only
// kept.
TEST(SimMicrocontroller, Version12KeepsItsFrontEndAndTheSetupBytes) {
  Wire w(12);
  const std::vector<uint8_t> setup = {0, 0, 0, 0, 0, 0x41, 0x42, 0x43, 0x44, 0x45};
  for (uint8_t b : setup) w.pic_write(b);
  const FrontEnd& fe = w.unit->front_end();
  EXPECT_TRUE(fe.programmed);
  EXPECT_EQ(fe.range, (std::array<uint8_t, 2>{8, 8}));
  EXPECT_EQ(fe.dc, (std::array<bool, 2>{true, true}));
  EXPECT_EQ(fe.mode_index, 2);
  EXPECT_EQ(w.unit->microcontroller().setup_bytes(), setup);
  EXPECT_EQ(w.pic_query(0x40), 12) << "commands still work between setup bytes";
}

TEST(SimMicrocontroller, SignalGenerator) {
  struct Case {
    std::vector<uint8_t> bytes;
    double hz;
  } const cases[] = {
      {{3}, 250000.0},      {{5, 125}, 1000.0},     {{9, 227}, 1e6 / 2270},
      {{17, 20}, 500.0},    {{33, 100}, 10.0},      {{33, 255}, 1e6 / 255000},
      {{5, 1}, 125000.0},   {{5, 0}, 0.0},
  };
  for (const auto& c : cases) {
    Wire w(8);
    for (uint8_t b : c.bytes) w.pic_write(b);
    EXPECT_DOUBLE_EQ(w.unit->generator_hz(), c.hz) << int(c.bytes[0]);
  }
  // A divider on its own is no command: the generator keeps its output.
  Wire w(8);
  w.pic_write(17);
  w.pic_write(20);
  w.pic_write(125);
  EXPECT_DOUBLE_EQ(w.unit->generator_hz(), 500.0);
  EXPECT_EQ(w.unit->microcontroller().unknown_bytes(), 1u);
}

TEST(SimMicrocontroller, MuteSwitches) {
  UnitConfig c = unit_config(7);
  c.faults.mute = Mute::kFloating;
  Wire floating(c);
  EXPECT_EQ(floating.pic_query(0x40), 255);
  floating.pic_write(0x06);
  EXPECT_FALSE(floating.unit->led());

  c.faults.mute = Mute::kLow;
  Wire low(c);
  low.data(4);
  EXPECT_FALSE(low.bit3()) << "no acknowledge";
  EXPECT_EQ(low.pic_query(0x40), 0);
}

}  // namespace
}  // namespace velk::sim::test
