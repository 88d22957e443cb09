// The simulated EEPROM and the records it is filled with.
#include <gtest/gtest.h>

#include <vector>

#include "sim/records.h"
#include "test_sim_wire.h"

namespace velk::sim::test {
namespace {

// Words are stored low byte first: bytes 0xA5, 0xC3 give 0xC3A5. The caller keeps i within the
// record, as nothing is checked here.
uint16_t word_of(const Record& r, unsigned i) { return static_cast<uint16_t>(r[2 * i] | r[2 * i + 1] << 8); }

// ee_read(5) on version 3, as documented: 8, 0, start bit 0, 4, the bits of
// 0x85, then seventeen samples each followed by 0, 4, then 8. The first
// sample is the dummy 0.
TEST(SimEeprom, DocumentedReadSequence) {
  Wire w(3);
  // 0xC3A5 is 1100 0011 1010 0101, which has no symmetry that would hide a reversed bit order.
  w.unit->eeprom_words()[5] = 0xC3A5;
  w.control(8);
  w.control(0);
  // Bit 1 carries the data inverted and bit 2 is the clock, so 0, 4 sends a 1 and 2, 6 sends a 0.
  // After the start bit the pairs spell 1000 0101: opcode 10, then address 5 in six bits.
  for (uint8_t v : {0, 4, 0, 4, 2, 6, 2, 6, 2, 6, 2, 6, 0, 4, 2, 6, 0, 4}) w.control(v);
  std::vector<int> samples;
  for (int i = 0; i < 17; ++i) {
    // The line is sampled before the pulse because the dummy is already out once the last address
    // bit is clocked in.
    samples.push_back(w.bit3());
    w.control(0);
    w.control(4);
  }
  w.control(8);
  EXPECT_EQ(samples, (std::vector<int>{0, 1, 1, 0, 0, 0, 0, 1, 1, 1, 0, 1, 0, 0, 1, 0, 1}));
  EXPECT_FALSE(w.unit->eeprom().driving());
}

TEST(SimEeprom, AddressWidthByVersion) {
  struct Case {
    // Versions 3 and 7 take six address bits, version 11 takes eight. Address 63 is the last of 64
    // words, and 200 would not fit in six bits.
    unsigned hw, address, words;
  } const cases[] = {{3, 5, 64}, {7, 63, 64}, {11, 5, 256}, {11, 200, 256}};
  for (const auto& c : cases) {
    Wire w(c.hw);
    ASSERT_EQ(w.unit->eeprom_words().size(), c.words);
    // The value is derived from the address, so a read from the wrong cell shows up: address 200
    // holds 0x10C8.
    w.unit->eeprom_words()[c.address] = static_cast<uint16_t>(0x1000 + c.address);
    EXPECT_EQ(w.ee_read(c.address), 0x1000 + c.address) << c.hw << " @" << c.address;
    EXPECT_EQ(w.unit->eeprom().last_address(), c.address);
  }
}

// Status bit 3 is the EEPROM's only while a read shifts out; otherwise the
// microcontroller's, which answers across an EEPROM read.
TEST(SimEeprom, DrivesStatusBit3OnlyWhileShifting) {
  Wire w(7);
  // All ones, so the first data bit differs from the dummy 0 and from the idle line.
  w.unit->eeprom_words()[0] = 0xFFFF;
  w.control(8);
  w.control(0);
  // Start bit and opcode 10; the loop below adds six zeros for address 0.
  for (uint8_t v : {0, 4, 0, 4, 2, 6}) w.control(v);
  for (int i = 0; i < 6; ++i) {
    w.control(2);
    w.control(6);
  }
  EXPECT_TRUE(w.unit->eeprom().driving());
  EXPECT_FALSE(w.bit3()) << "dummy 0";
  w.control(0);
  w.control(4);
  EXPECT_TRUE(w.bit3());
  w.control(8);
  EXPECT_FALSE(w.bit3()) << "deselected: the idle microcontroller line";
  EXPECT_EQ(w.pic_query(0x40), 7);
}

TEST(SimRecords, Checksum) {
  Record r{};
  EXPECT_EQ(record_checksum(r.data(), 128), 0xDEAD);
  r[40] = 0x80;
  // Bytes are added as signed values: 0x80 counts as -128, giving 0xDEAD - 0x80 = 0xDE2D, where an
  // unsigned sum would give 0xDF2D. The largest positive byte, 0x7F, gives 0xDF2C.
  EXPECT_EQ(record_checksum(r.data(), 128), 0xDE2D);
  r[40] = 0x7F;
  EXPECT_EQ(record_checksum(r.data(), 128), 0xDF2C);
  r[0] = r[1] = 0x55;  // the checksum's own bytes do not count
  EXPECT_EQ(record_checksum(r.data(), 128), 0xDF2C);
}

TEST(SimRecords, OwnRecordOfEveryVersion) {
  bool some_interleave = false;
  for (unsigned v = 3; v <= 12; ++v) {
    SCOPED_TRACE(v);
    const Record r = own_record(v);
    EXPECT_EQ(word_of(r, 0), record_checksum(r.data(), 128));
    EXPECT_EQ(r[4], 3);
    EXPECT_EQ(word_of(r, 50), v <= 5 ? 8 : 32);
    EXPECT_EQ(word_of(r, 57), unit_min_period_ns(v));
    EXPECT_EQ(r[113], v == 9 ? 16 : (v == 8 || v == 10 || v == 11) ? 12 : 8);
    EXPECT_EQ(r[6], v == 10 ? 4 : 2);
    EXPECT_EQ(r[116], 3);
    // Two channels of eleven ranges make 22 entries: offsets in words 6 to 27, gains in words 28
    // to 49, with the memory size following in word 50.
    for (unsigned k = 0; k < 22; ++k) {
      // Offsets are signed, so the cast matters: a stored -5 would otherwise read as 65531 and
      // miss the range around zero.
      const int16_t off = static_cast<int16_t>(word_of(r, 6 + k));
      const uint16_t gain = word_of(r, 28 + k);
      EXPECT_GT(gain, 16000) << k;
      EXPECT_LT(gain, 35000) << k;
      // Offsets of 8-bit units centre on 2048; those of the other units lie near zero but must not
      // be zero.
      if (r[113] == 8) {
        EXPECT_NEAR(off, 2048, 40) << k;
      } else {
        EXPECT_NE(off, 0) << k;
        EXPECT_NEAR(off, 0, 64) << k;
      }
    }
    // Version 6 is left out because it has its own check below; a single further 8-bit unit with
    // byte 5 set is enough.
    some_interleave |= v != 6 && r[113] == 8 && r[5] != 0;
  }
  EXPECT_EQ(own_record(6)[5], 1) << "brisk interleaves";
  EXPECT_TRUE(some_interleave) << "another 8-bit unit interleaves too";
  EXPECT_EQ(unit_min_period_ns(3), 50u);
  EXPECT_EQ(unit_min_period_ns(12), 10u);
  EXPECT_EQ(unit_min_period_ns(8), 800u);
  EXPECT_EQ(unit_min_period_ns(9), 3000u);
  EXPECT_EQ(unit_min_period_ns(11), 333u);
}

TEST(SimRecords, EepromContents) {
  const Record own = own_record(5);
  const Record old = old_record(5);
  const auto words = [](EepromContent c) { return eeprom_words(5, c); };

  const std::vector<uint16_t> w_own = words(EepromContent::kOwn);
  ASSERT_EQ(w_own.size(), 64u);
  for (unsigned i = 0; i < 64; ++i) EXPECT_EQ(w_own[i], word_of(own, i));

  // Older layout: format 2, rate 20 (50 ns), ranges 2..10 of both channels.
  EXPECT_EQ(old[4], 2);
  EXPECT_EQ(word_of(old, 0), record_checksum(old.data(), 128));
  EXPECT_EQ(word_of(old, 6), 20);
  // With nine ranges per channel, offsets A start at word 7, offsets B at 16 and gains A at 25.
  // Range 2 comes first, so range r of A is at 7 + r - 2, against 6 + r in the newer record.
  EXPECT_EQ(word_of(old, 7), word_of(own, 6 + 2)) << "offset A, range 2";
  EXPECT_EQ(word_of(old, 16 + 8), word_of(own, 6 + 11 + 10)) << "offset B, range 10";
  EXPECT_EQ(word_of(old, 25), word_of(own, 28 + 2)) << "gain A, range 2";
  EXPECT_EQ(word_of(old, 43), word_of(own, 50)) << "memory size";
  EXPECT_EQ(old[96], own[110]);
  EXPECT_EQ(words(EepromContent::kOld)[6], 20);

  const std::vector<uint16_t> bad = words(EepromContent::kBadSum);
  Record r{};
  // Undoes the packing into words, low byte first, so the checksum can be computed over bytes
  // again.
  for (unsigned i = 0; i < 64; ++i) {
    r[2 * i] = static_cast<uint8_t>(bad[i]);
    r[2 * i + 1] = static_cast<uint8_t>(bad[i] >> 8);
  }
  // The format byte is still the current one, so the checksum is what tells this content from a
  // good record.
  EXPECT_EQ(r[4], 3);
  EXPECT_NE(word_of(r, 0), record_checksum(r.data(), 128));

  for (uint16_t x : words(EepromContent::kErased)) EXPECT_EQ(x, 0xFFFF);
  const std::vector<uint16_t> big = eeprom_words(11, EepromContent::kOwn);
  ASSERT_EQ(big.size(), 256u);
  // The 128-byte record fills words 0 to 63 of the 256; word 64 reads as erased.
  EXPECT_EQ(big[64], 0xFFFF) << "past the record";
}

}  // namespace
}  // namespace velk::sim::test
