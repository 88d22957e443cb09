/*
 * Pins down the exact port traffic of the serial link to the logic array: four-bit commands, trace
 * addresses in both directions, the trigger threshold and the reading of data words. Each test
 * sets fields of the control block, scripts the status bytes where the call reads any, makes one
 * call and compares the recorded writes, reads and result. Most cases turn on the hardware
 * version, which selects bit counts, masks and complements. The recorder is shared by the cases of
 * a test, so it is cleared before each one.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "recorded_driver.h"
#include "link/logic_array.h"

namespace {

using velk::test::RecordedDriver;

// The second base supplies d, cb, clock, rec and data_writes(); gtest makes a new fixture for each
// test, so no state passes between tests.
struct LcaLinkTest : ::testing::Test, RecordedDriver {};

// Two writes per bit, the second adding 0x80 as the clock, with the data in 0x40. Code 8 is binary
// 1000, so only the first pair carries 0x40; 10 is 1010 and 11 is 1011.
const std::vector<uint8_t> kCommand8 = {0x48, 0xC8, 0x08, 0x88, 0x08, 0x88, 0x08, 0x88};
const std::vector<uint8_t> kCommand10 = {0x48, 0xC8, 0x08, 0x88, 0x48, 0xC8, 0x08, 0x88};
const std::vector<uint8_t> kCommand11 = {0x48, 0xC8, 0x08, 0x88, 0x48, 0xC8, 0x48, 0xC8};

std::vector<uint8_t> head(const std::vector<uint8_t>& w, std::size_t n) {
  return {w.begin(), w.begin() + static_cast<std::ptrdiff_t>(std::min(n, w.size()))};
}

// Decodes `count` serial data bits written from w[from] on (groups of
// 0x08|d, 0x88|d, 0x08|d, the last bit d, 0x80|d), most significant first.
// Fails the test unless they are exactly the rest of w.
uint32_t serial_bits(const std::vector<uint8_t>& w, std::size_t from, unsigned count) {
  // Each bit but the last takes three writes and the last takes two, so 7 bits after an 8-write
  // command end at 28. On a mismatch the value returned equals none of the expected ones.
  if (w.size() != from + 3 * (count - 1) + 2) {
    ADD_FAILURE() << "expected " << count << " bits, got " << w.size() - from << " writes";
    return 0xFFFFFFFF;
  }
  uint32_t value = 0;
  std::size_t i = from;
  for (unsigned n = 0; n + 1 < count; ++n, i += 3) {
    const uint8_t v = w[i] & 0x40;
    EXPECT_EQ(w[i], 0x08 | v) << "write " << i;
    EXPECT_EQ(w[i + 1], 0x88 | v) << "write " << i + 1;
    EXPECT_EQ(w[i + 2], 0x08 | v) << "write " << i + 2;
    value = value << 1 | (v ? 1 : 0);
  }
  const uint8_t v = w[i] & 0x40;
  EXPECT_EQ(w[i], v) << "the last bit goes with the frame clear";
  EXPECT_EQ(w[i + 1], 0x80 | v);
  return value << 1 | (v ? 1 : 0);
}

// Entry 10, binary 1010, is 0x1010: bit 1 goes to bit 4 and bit 3 to bit 12.
TEST(LcaLinkLookup, SpreadsNibbleBitsToBits0_4_8_12) {
  for (unsigned i = 0; i < 16; ++i) {
    uint16_t spread = 0;
    for (unsigned k = 0; k < 4; ++k)
      if (i & (1u << k)) spread = static_cast<uint16_t>(spread | 1u << (4 * k));
    EXPECT_EQ(velk::lookup[i], spread) << "entry " << i;
  }
}

TEST_F(LcaLinkTest, CommandSendsFourBitsMostSignificantFirstWithoutDelay) {
  const struct {
    const char* legend;
    uint8_t code;
    const std::vector<uint8_t>& writes;
  } cases[] = {
      {"threshold", 8, kCommand8},
      {"write address", 10, kCommand10},
      {"read address", 11, kCommand11},
      {"only the low four bits of 0x1A", 0x1A, kCommand10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.legend);
    rec.clear();
    const uint64_t t0 = clock.now_ns();
    velk::lca_command(d, c.code);
    EXPECT_EQ(data_writes(), c.writes);
    EXPECT_EQ(clock.now_ns(), t0);
  }
}

TEST_F(LcaLinkTest, WriteTraceAddressVersion3SendsThirteenBits) {
  cb.hw_version = 3;
  // In thirteen bits 0x1554 is 1010101010100, so the first twelve alternate from 1 and the last is
  // 0. The writes are spelled out here, independently of serial_bits.
  velk::write_trace_address(d, 0x1554);
  std::vector<uint8_t> expected = kCommand10;
  for (int i = 0; i < 12; ++i) {
    if (i % 2 == 0)
      expected.insert(expected.end(), {0x48, 0xC8, 0x48});
    else
      expected.insert(expected.end(), {0x08, 0x88, 0x08});
  }
  expected.insert(expected.end(), {0x00, 0x80});
  EXPECT_EQ(data_writes(), expected);
}

// The length check in serial_bits makes the bit count part of each case. Thirteen bits keep 0x1FFF
// of the address, so 0x2ABD is sent as 0x0ABD; fifteen keep 0x7FFF, so 0x8001 is sent as 1.
// Version 10 turns 0x5AA8 into 0x5AAB whatever its low bits were.
TEST_F(LcaLinkTest, WriteTraceAddressUsesEachVersionsAddressForm) {
  const struct {
    const char* legend;
    uint8_t hw, words_per_sample;
    uint32_t address;
    unsigned bits;
    uint32_t sent;
  } cases[] = {
      {"v8, two words per sample: bit 0 cleared", 8, 2, 0x5A5B, 15, 0x5A5A},
      {"v8, one word per sample: kept", 8, 1, 0x5A5B, 15, 0x5A5B},
      {"v9, two words per sample", 9, 2, 0x0003, 15, 0x0002},
      {"v11, two words per sample", 11, 2, 0x7FFF, 15, 0x7FFE},
      {"v10: bits 0 and 1 set", 10, 1, 0x5AA8, 15, 0x5AAB},
      {"v7: bit 15 dropped", 7, 1, 0x8001, 15, 0x0001},
      {"v6", 6, 2, 0x1235, 15, 0x1235},
      {"v12 keeps bit 0 with two words per sample", 12, 2, 0x5A5B, 15, 0x5A5B},
      {"v7: only the low 16 bits of a wider address", 7, 1, 0x12345, 15, 0x2345},
      {"v5: thirteen bits", 5, 1, 0xFFFF, 13, 0x1FFF},
      {"v4: thirteen bits", 4, 2, 0x2ABD, 13, 0x0ABD},
      {"unknown version: the thirteen-bit form", 0, 1, 0x05A4, 13, 0x05A4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.legend);
    rec.clear();
    cb.hw_version = c.hw;
    cb.words_per_sample = c.words_per_sample;
    velk::write_trace_address(d, c.address);
    const auto w = data_writes();
    EXPECT_EQ(head(w, 8), kCommand10);
    EXPECT_EQ(serial_bits(w, 8, c.bits), c.sent);
  }
}

TEST_F(LcaLinkTest, ReadTraceAddressSamplesBeforeEachClock) {
  const struct {
    const char* legend;
    uint8_t hw;
    unsigned bits;
    uint16_t line_pattern;  // status bit 7 at each sample, first sample = top bit
    uint16_t result;
  } cases[] = {
      {"v3, line always set: 14 bits", 3, 14, 0x3FFF, 0x3FFF},
      {"v5, line always set", 5, 14, 0x3FFF, 0x3FFF},
      {"v6, line always set: bit 15 dropped", 6, 16, 0xFFFF, 0x7FFF},
      {"v12, line always set", 12, 16, 0xFFFF, 0x7FFF},
      {"v7, pattern", 7, 16, 0xA5A5, 0x25A5},
      {"v4, pattern", 4, 14, 0x2A5C, 0x2A5C},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.legend);
    rec.clear();
    cb.hw_version = c.hw;
    // 0x80 and 0x7F differ in all eight bits, so code that sampled a status line other than bit 7
    // would get the pattern inverted.
    std::vector<uint8_t> status;
    for (int b = static_cast<int>(c.bits) - 1; b >= 0; --b)
      status.push_back(((c.line_pattern >> b) & 1) ? 0x80 : 0x7F);
    rec.script_reads(status);

    EXPECT_EQ(velk::read_trace_address(d), c.result);

    std::vector<uint8_t> expected = kCommand11;
    for (unsigned i = 1; i < c.bits; ++i) expected.insert(expected.end(), {0x08, 0x88, 0x08});
    expected.insert(expected.end(), {0x00, 0x80});
    EXPECT_EQ(data_writes(), expected);
    // The first sample follows the command at once; each later one follows
    // one clock group.
    const auto& log = rec.log();
    ASSERT_GT(log.size(), 11u);
    // Entries 0 to 7 are the command's writes, 8 the first sample, 9 to 11 one clock group and 12
    // the second sample. Sampling after the clock would shift the result by a bit.
    EXPECT_EQ(log[8].kind, velk::PortAccess::kRead);
    EXPECT_EQ(log[12].kind, velk::PortAccess::kRead);
    EXPECT_EQ(rec.reads_from(kStatus), c.bits);
  }
}

// The raw level is the threshold divided by the gain, with 16384 as unity, plus the offset. 1000 +
// 2048 = 3048, and 3048 >> 5 is 95, or 1011111; version 7 sends the complement, 0100000. A gain of
// 8192 makes 1000 into 2000, which gives 62, or 0111110. Version 9 takes the top seven bits
// instead: -1000 is 0xFC18, and shifted right by 9 it is 126.
TEST_F(LcaLinkTest, TriggerThresholdSendsSevenBitsOfTheRawLevel) {
  struct Entry {
    unsigned ch, range;
    int16_t offset, gain;
  };
  const struct {
    const char* legend;
    uint8_t hw, trigger_channel, range_a, range_b;
    int16_t threshold;
    Entry entry;
    uint32_t bits;  // the seven bits sent, first one on top
  } cases[] = {
      {"v3: 1000 + 2048 = 3048, bits 11-5", 3, 0, 5, 5, 1000, {0, 5, 2048, 16384}, 0b1011111},
      {"v7: the same, complemented", 7, 0, 5, 5, 1000, {0, 5, 2048, 16384}, 0b0100000},
      {"v12: complemented like v7", 12, 0, 5, 5, 0, {0, 5, 0, 16384}, 0b1111111},
      {"v8: -1000 shifts in zeros", 8, 0, 5, 5, -1000, {0, 5, 0, 16384}, 0b1100000},
      {"v9: -1000, bits 15-9", 9, 0, 5, 5, -1000, {0, 5, 0, 16384}, 0b1111110},
      {"v8: zero", 8, 0, 5, 5, 0, {0, 5, 0, 16384}, 0b0000000},
      {"v3: gain 0.5 doubles the raw level", 3, 0, 5, 5, 1000, {0, 5, 0, 8192}, 0b0111110},
      {"v3: channel B at its own range", 3, 1, 2, 7, 1000, {1, 7, 2048, 16384}, 0b1011111},
      {"v3: gain 0 counts as unity", 3, 0, 9, 9, 1000, {0, 9, 2048, 0}, 0b1011111},
      {"v3: a range index past the table reads 20 V", 3, 0, 200, 5, 1000, {0, 10, 2048, 16384},
       0b1011111},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.legend);
    rec.clear();
    // Every other entry holds a value that would change the bits sent.
    for (std::size_t i = 0; i < velk::kNvrSize; ++i) cb.nvr[i] = 0x55;
    velk::put_u16(&cb.nvr[velk::nvr::offset_at(c.entry.ch, c.entry.range)],
                  static_cast<uint16_t>(c.entry.offset));
    velk::put_u16(&cb.nvr[velk::nvr::gain_at(c.entry.ch, c.entry.range)],
                  static_cast<uint16_t>(c.entry.gain));
    cb.hw_version = c.hw;
    cb.trigger_channel = c.trigger_channel;
    cb.range[0] = c.range_a;
    cb.range[1] = c.range_b;
    cb.trigger_threshold = c.threshold;

    velk::write_trigger_threshold(d);

    auto w = data_writes();
    // Eight writes of command, 20 for seven bits and two for the latch. The latch is cut off below
    // because serial_bits accepts nothing after the last bit.
    ASSERT_EQ(w.size(), 8u + 20 + 2);
    EXPECT_EQ(head(w, 8), kCommand8);
    EXPECT_EQ(w[28], 0x08) << "latch pulse";
    EXPECT_EQ(w[29], 0x00);
    w.resize(28);
    EXPECT_EQ(serial_bits(w, 8, 7), c.bits);
  }
}

// Each reading supplies one bit to each of the word's four nibbles, highest bit first. On version
// 3 the readings 1, 2, 4 and 8 add 0x0008, 0x0040, 0x0200 and 0x1000, which makes 0x1248. On
// version 8 a set bit 11 fills bits 12-15, so 0x8888 becomes 0xF888.
TEST_F(LcaLinkTest, GetDataValueShiftsFourNibbleLines) {
  const struct {
    const char* legend;
    uint8_t hw;
    uint8_t nibbles[4];  // status bits 4-7 at each reading, in read order
    uint16_t word;
  } cases[] = {
      {"v9: top line only at the first reading", 9, {0xF, 0x0, 0x0, 0x0}, 0x8888},
      {"v8: bit 11 copied upward", 8, {0xF, 0x0, 0x0, 0x0}, 0xF888},
      {"v3: one line per reading", 3, {0x1, 0x2, 0x4, 0x8}, 0x1248},
      {"v8: all ones", 8, {0x7, 0xF, 0xF, 0xF}, 0xFFFF},
      {"v10: the fourth line is dropped", 10, {0x8, 0x0, 0x0, 0x0}, 0x0000},
      {"v11: fourth line dropped, bit 11 clear", 11, {0xA, 0x4, 0x1, 0x8}, 0x0482},
      {"v9: the fourth line is kept", 9, {0x8, 0x0, 0x0, 0x0}, 0x8000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.legend);
    rec.clear();
    cb.hw_version = c.hw;
    // The low four status bits are set in every reading and must not reach the word.
    for (uint8_t n : c.nibbles) rec.script_reads({static_cast<uint8_t>(n << 4 | 0x0F)});
    const uint64_t t0 = clock.now_ns();

    EXPECT_EQ(velk::get_data_value(d), c.word);

    EXPECT_EQ(data_writes(),
              (std::vector<uint8_t>{0x28, 0xA8, 0x28, 0xA8, 0x20, 0xA0, 0x18, 0x98, 0x28}));
    std::vector<velk::PortAccess::Kind> seen;
    for (const auto& a : rec.log()) seen.push_back(a.kind);
    const auto R = velk::PortAccess::kRead, W = velk::PortAccess::kWrite;
    // The first reading comes before any clock, and two writes follow each reading. The one extra
    // write at the end puts back 0x28, the value the sequence began with.
    EXPECT_EQ(seen, (std::vector<velk::PortAccess::Kind>{R, W, W, R, W, W, R, W, W, R, W, W, W}));
    EXPECT_EQ(clock.now_ns(), t0);
  }
}

}  // namespace
