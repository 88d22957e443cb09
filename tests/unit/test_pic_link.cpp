/*
 * Checks the bit-level link to the microcontroller and the byte sequences sent over it for the
 * front end, the LED and the signal generator. The fixture's recorded driver logs port accesses,
 * answers reads with fixed or scripted values and runs on a virtual clock. The first tests compare
 * raw writes, reads and delays of write_to_pic and read_pic. Later ones set fields of cb, call the
 * driver and let pic_bytes turn the logged data writes back into bytes. Cases that share one
 * fixture clear the log first, since pic_bytes decodes everything logged so far.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "frontend_tables.h"
#include "recorded_driver.h"
#include "link/microcontroller.h"

namespace {

using velk::test::RecordedDriver;

struct PicLinkTest : ::testing::Test, RecordedDriver {
  // The microcontroller acknowledges at once.
  PicLinkTest() { rec.set_fixed_read(0x08); }
};

// Decodes the data-register writes of consecutive write_to_pic transfers
// back into bytes, failing the test on a malformed frame.
std::vector<int> pic_bytes(const std::vector<uint8_t>& w) {
  std::vector<int> out;
  std::size_t i = 0;
  while (i < w.size()) {
    // One transfer is 19 writes: the request 4, eight pairs for the bits and a closing pair 1, 0.
    // Checking the length here keeps the indexing below inside the vector.
    if (w.size() - i < 19 || w[i] != 4) {
      ADD_FAILURE() << "no transfer starts at write " << i;
      return out;
    }
    ++i;
    int byte = 0;
    for (int bit = 0; bit < 8; ++bit, i += 2) {
      // Bit 1 of the written value carries the complement of the data bit while bit 0 is raised
      // and dropped, so the pair 1, 0 is a one and 3, 2 is a zero.
      if (w[i] == 1 && w[i + 1] == 0)
        byte |= 1 << bit;
      else if (!(w[i] == 3 && w[i + 1] == 2)) {
        ADD_FAILURE() << "malformed bit at write " << i;
        return out;
      }
    }
    if (w[i] != 1 || w[i + 1] != 0) {
      ADD_FAILURE() << "no closing pulse at write " << i;
      return out;
    }
    i += 2;
    out.push_back(byte);
  }
  return out;
}

TEST_F(PicLinkTest, WriteToPicSendsComplementedBitsLeastSignificantFirst) {
  struct Case {
    const char* legend;
    int16_t byte;
    std::vector<uint8_t> writes;
  } cases[] = {
      {"0xA5: bits 1,0,1,0,0,1,0,1",
       0xA5,
       {4, 1, 0, 3, 2, 1, 0, 3, 2, 3, 2, 1, 0, 3, 2, 1, 0, 1, 0}},
      {"0x140: only the low byte 0x40 goes out",
       0x140,
       {4, 3, 2, 3, 2, 3, 2, 3, 2, 3, 2, 3, 2, 1, 0, 3, 2, 1, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.legend);
    rec.clear();
    // The delays alone are expected to move the virtual clock, 500 + 340 = 840 units for a byte,
    // so a missing or extra wait changes the difference.
    const uint64_t t0 = clock.now_ns();
    velk::write_to_pic(d, c.byte);
    EXPECT_EQ(data_writes(), c.writes);
    EXPECT_EQ(rec.reads_from(kStatus), 1u);
    // 500 after the request, 20 after each of the 18 writes but the last.
    EXPECT_EQ(clock.now_ns() - t0, (500u + 17 * 20) * velk::kDelayUnitNs);
  }
}

TEST_F(PicLinkTest, WriteToPicWaitsForTheAcknowledgeOnStatusBit3) {
  // 0xF7 sets all status bits but bit 3 and must not end the wait, so the log has to show the
  // request, three reads and only then the first bit.
  rec.script_reads({0x00, 0xF7, 0x08});  // other status lines do not count
  velk::write_to_pic(d, 0x5A);
  const auto& log = rec.log();
  ASSERT_GE(log.size(), 5u);
  EXPECT_EQ(log[0], (velk::PortAccess{velk::PortAccess::kWrite, kBase, 4}));
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(log[i].kind, velk::PortAccess::kRead);
  EXPECT_EQ(log[4].kind, velk::PortAccess::kWrite);
  EXPECT_EQ(rec.reads_from(kStatus), 3u);
  EXPECT_EQ(pic_bytes(data_writes()), std::vector<int>{0x5A});
}

TEST_F(PicLinkTest, WriteToPicGivesUpWaitingAndSendsAllTheSame) {
  rec.set_fixed_read(0x00);
  velk::write_to_pic(d, 0x5A);
  // The wait is bounded: after 1,000,001 reads with bit 3 clear the whole frame is sent anyway.
  EXPECT_EQ(rec.reads_from(kStatus), 1'000'001u);
  EXPECT_EQ(pic_bytes(data_writes()), std::vector<int>{0x5A});
}

TEST_F(PicLinkTest, ReadPicSamplesMostSignificantBitFirstBeforeEachClock) {
  const uint8_t one = 0x08, zero = 0xF7;  // only status bit 3 carries data
  struct Case {
    const char* legend;
    std::vector<uint8_t> status;
    int16_t value;
  } cases[] = {
      {"line always set", std::vector<uint8_t>(8, 0xFF), 255},
      {"line always clear", std::vector<uint8_t>(8, 0x00), 0},
      {"0xA5 arrives as 1,0,1,0,0,1,0,1", {one, zero, one, zero, zero, one, zero, one}, 0xA5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.legend);
    rec.clear();
    rec.script_reads(c.status);
    const uint64_t t0 = clock.now_ns();
    EXPECT_EQ(velk::read_pic(d), c.value);
    EXPECT_EQ(clock.now_ns() - t0, (40u + 20 + 8 * 40 + 40) * velk::kDelayUnitNs);
  }
  // Write 6, 3; then per bit: sample, 3, 2; then the closing 3, 2.
  std::vector<uint8_t> writes = {6, 3};
  std::vector<velk::PortAccess::Kind> kinds = {velk::PortAccess::kWrite, velk::PortAccess::kWrite};
  for (int i = 0; i < 8; ++i) {
    writes.insert(writes.end(), {3, 2});
    kinds.insert(kinds.end(),
                 {velk::PortAccess::kRead, velk::PortAccess::kWrite, velk::PortAccess::kWrite});
  }
  writes.insert(writes.end(), {3, 2});
  kinds.insert(kinds.end(), {velk::PortAccess::kWrite, velk::PortAccess::kWrite});
  // The log was cleared for each case, so it holds only the last one: 20 writes and 8 reads.
  // Comparing the kinds in order as well proves that each sample is taken before its own clock
  // pair.
  EXPECT_EQ(data_writes(), writes);
  std::vector<velk::PortAccess::Kind> seen;
  for (const auto& a : rec.log()) seen.push_back(a.kind);
  EXPECT_EQ(seen, kinds);
}

TEST_F(PicLinkTest, SetLedSendsSixForAnyNonZeroValue) {
  const struct {
    int16_t on;
    int byte;
  } cases[] = {{1, 6}, {-1, 6}, {0, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.on);
    rec.clear();
    velk::set_led(d, c.on);
    EXPECT_EQ(pic_bytes(data_writes()), std::vector<int>{c.byte});
  }
}

struct FrontEndCase {
  const char* legend;
  uint8_t hw, mux, channels, range_a, range_b, dc_a, dc_b, relay;
  std::vector<int> bytes;
};

// In the cases for versions 6 to 11 the byte after 0x00 gathers word bit 16 as 0x10, channel B's
// DC as 0x20, channel A's DC as 0x40 and word bit 29 as 0x80; 0x04 and 0x08 introduce the word's
// lowest byte and the next one. For 0x0001F819 with DC on A alone that gives 0x10 + 0x40 = 0x50,
// then 0x19 and 0xF8.
TEST_F(PicLinkTest, WritePicPortsSendsEachVersionsSequenceAndRecordsIt) {
  // Version 5 sends the high half 0xE001 three times, the second time with 0x80 added to its low
  // byte (0x01, 0x81, 0x01), and then the low half 0xD813. With the relay flag clear 0xE0 becomes
  // 0x20, because the two coupling bits, 0xC0 together, are left out.
  const FrontEndCase cases[] = {
      {"v7, no mux: both channels, word 0x0001F819", 7, 0, 1, 3, 4, 1, 0, 0,
       {0x00, 0x50, 0x04, 0x19, 0x08, 0xF8}},
      {"v5 relay set: word 0xE001D813 in three strobed steps", 5, 1, 0, 6, 2, 1, 1, 1,
       {0x08, 0xE0, 0x04, 0x01, 0x08, 0xE0, 0x04, 0x81, 0x08, 0xE0, 0x04, 0x01, 0x04, 0x13, 0x08,
        0xD8}},
      {"v5 relay clear: no coupling bits", 5, 1, 0, 6, 2, 1, 1, 0,
       {0x08, 0x20, 0x04, 0x01, 0x08, 0x20, 0x04, 0x81, 0x08, 0x20, 0x04, 0x01, 0x04, 0x13, 0x08,
        0xD8}},
      {"v3, no mux: word 0xB01D", 3, 0, 0, 8, 0, 0, 0, 0, {0x04, 0x1D, 0x08, 0xB0}},
      {"v4, channel B alone: word 0x6006, coupling not sent", 4, 1, 1, 2, 10, 1, 1, 1,
       {0x04, 0x06, 0x08, 0x60}},
      {"v6, channel A alone: word 0x20003004, flags bit 29 and B's DC", 6, 1, 0, 5, 5, 0, 1, 0,
       {0x00, 0xA0, 0x04, 0x04, 0x08, 0x30}},
      {"v8: word 0x2001A015, every flag", 8, 0, 0, 8, 0, 1, 1, 0,
       {0x00, 0xF0, 0x04, 0x15, 0x08, 0xA0}},
      {"v9: word 0x0001C005", 9, 0, 0, 0, 0, 0, 0, 0, {0x00, 0x10, 0x04, 0x05, 0x08, 0xC0}},
      {"v10, channel selection ignored: word 0x00014005", 10, 1, 1, 1, 1, 0, 0, 0,
       {0x00, 0x10, 0x04, 0x05, 0x08, 0x40}},
      {"v11: word 0x20008018", 11, 0, 0, 10, 9, 0, 0, 0, {0x00, 0x80, 0x04, 0x18, 0x08, 0x80}},
      {"v12: the ten setup bytes as they stand", 12, 1, 2, 4, 5, 1, 0, 0,
       {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA}},
  };
  const uint8_t setup_a[5] = {0x11, 0x22, 0x33, 0x44, 0x55};
  const uint8_t setup_b[5] = {0x66, 0x77, 0x88, 0x99, 0xAA};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.legend);
    rec.clear();
    cb.hw_version = c.hw;
    cb.mux = c.mux;
    cb.channels = c.channels;
    cb.range[0] = c.range_a;
    cb.range[1] = c.range_b;
    cb.dc[0] = c.dc_a;
    cb.dc[1] = c.dc_b;
    cb.nvr[velk::nvr::kRelay] = c.relay;
    std::copy(setup_a, setup_a + 5, cb.pic_setup_a);
    std::copy(setup_b, setup_b + 5, cb.pic_setup_b);
    // No case uses 0xEE, so a field that write_pic_ports fails to record shows in the checks
    // below.
    cb.pic_channels = cb.pic_range[0] = cb.pic_range[1] = cb.pic_dc[0] = cb.pic_dc[1] = 0xEE;

    velk::write_pic_ports(d);

    EXPECT_EQ(pic_bytes(data_writes()), c.bytes);
    EXPECT_EQ(cb.pic_channels, c.channels);
    EXPECT_EQ(cb.pic_range[0], c.range_a);
    EXPECT_EQ(cb.pic_range[1], c.range_b);
    EXPECT_EQ(cb.pic_dc[0], c.dc_a);
    EXPECT_EQ(cb.pic_dc[1], c.dc_b);
  }
}

// The pic_ fields stand for what was last sent, so when nothing goes out they must keep their old
// value, here the marker 0xEE.
TEST_F(PicLinkTest, WritePicPortsSendsNothingForAVersionWithoutTables) {
  for (uint8_t hw : {0, 2, 13, 255}) {
    SCOPED_TRACE(static_cast<int>(hw));
    rec.clear();
    cb.hw_version = hw;
    cb.range[0] = 3;
    cb.pic_range[0] = 0xEE;
    velk::write_pic_ports(d);
    EXPECT_TRUE(rec.log().empty());
    EXPECT_EQ(cb.pic_range[0], 0xEE);
  }
}

TEST_F(PicLinkTest, WritePicPortsLimitsIndexesPastTheTables) {
  // Each pair: a hostile setting and the in-range setting it must send as.
  struct Setting {
    uint8_t hw, mux, channels, range_a, range_b;
  };
  const struct {
    const char* legend;
    Setting hostile, limited;
  } cases[] = {
      {"range indexes past 20 V send 20 V", {7, 0, 0, 11, 255}, {7, 0, 0, 10, 10}},
      {"a channel selection past the table selects both", {6, 1, 9, 4, 4}, {6, 1, 2, 4, 4}},
      {"16-bit table of the oldest units", {3, 1, 200, 100, 50}, {3, 1, 2, 10, 10}},
  };
  auto send = [&](const Setting& s) {
    rec.clear();
    cb.hw_version = s.hw;
    cb.mux = s.mux;
    cb.channels = s.channels;
    cb.range[0] = s.range_a;
    cb.range[1] = s.range_b;
    velk::write_pic_ports(d);
    return pic_bytes(data_writes());
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.legend);
    // The limited setting goes first so that the hostile one is sent last and the field checks
    // read what that call left. Limiting applies to the table lookup alone: a range of 255 sends
    // as 10 but is recorded as 255.
    const auto limited = send(c.limited);
    EXPECT_EQ(send(c.hostile), limited);
    EXPECT_EQ(cb.pic_range[0], c.hostile.range_a);  // the fields as found
    EXPECT_EQ(cb.pic_channels, c.hostile.channels);
  }
}

// Within one variant the channel-mode, channel A and channel B entries each
// keep to their own word bits, so that OR-ing them loses nothing.
TEST(PicLinkTables, EachSourceKeepsToItsOwnBits) {
  // These masks split the version 7 word 0x0001F819 into mode 0x1800, channel A 0x8019 and channel
  // B 0x16000, with no bit shared and none left over.
  constexpr uint32_t kModeBits = 0x00001800;
  constexpr uint32_t kABits = 0x20008019, kBBits = 0x00016006;
  constexpr uint32_t kTarnABits = 0x2000E000, kTarnBBits = 0x00010007;
  struct Variant {
    const char* name;
    const uint32_t* modes;
    std::vector<uint32_t> a, b;
    uint32_t a_bits, b_bits;
  };
  // Copies the 11 entries, one for each range index 0 to 10, into 32-bit words so that one loop
  // can check all the tables.
  auto widen = [](const auto& table) { return std::vector<uint32_t>(table, table + 11); };
  const Variant variants[] = {
      {"other", velk::channel_modes_other, widen(velk::cha_gain_settings),
       widen(velk::chb_gain_settings), kABits & 0xFFFF, kBBits & 0xFFFF},
      {"relay", velk::channel_modes_other, widen(velk::relay_cha_gain_settings),
       widen(velk::relay_chb_gain_settings), kABits, kBBits},
      {"brisk", velk::channel_modes_brisk, widen(velk::brisk_cha_gain_settings),
       widen(velk::brisk_chb_gain_settings), kABits, kBBits},
      {"unified", velk::channel_modes_unified, widen(velk::unified_cha_gain_settings),
       widen(velk::unified_chb_gain_settings), kABits, kBBits},
      {"pelk", nullptr, widen(velk::pelk_cha_gain_settings), widen(velk::pelk_chb_gain_settings),
       kABits, kBBits},
      {"tarn", nullptr, widen(velk::tarn_cha_gain_settings), widen(velk::tarn_chb_gain_settings),
       kTarnABits, kTarnBBits},
  };
  for (const auto& v : variants) {
    SCOPED_TRACE(v.name);
    // Once the masks are known to be disjoint, holding each entry to its own mask covers every
    // pairing of ranges, with no need to try the 11 * 11 combinations.
    ASSERT_EQ(v.a_bits & v.b_bits, 0u);
    ASSERT_EQ((v.a_bits | v.b_bits) & kModeBits, 0u);
    if (v.modes != nullptr) {
      for (int m = 0; m < 3; ++m) EXPECT_EQ(v.modes[m] & ~kModeBits, 0u) << "mode " << m;
    }
    for (int r = 0; r < 11; ++r) {
      EXPECT_EQ(v.a[r] & ~v.a_bits, 0u) << "channel A, range " << r;
      EXPECT_EQ(v.b[r] & ~v.b_bits, 0u) << "channel B, range " << r;
    }
  }
}

// The divider depends on the mode: 17 with 20 sends both, 3 with 0 sends the mode alone, and 0
// with 20 sends nothing, since a lone 20 would arrive first, where the mode byte goes.
TEST_F(PicLinkTest, SignalGeneratorSendsTheDividerOnlyAfterAModeByte) {
  const struct {
    const char* legend;
    uint8_t mode, divider;
    std::vector<int> bytes;
  } cases[] = {
      {"square wave: mode alone", 3, 0, {3}},
      {"mode then divider", 17, 20, {17, 20}},
      {"generator off", 0, 0, {}},
      {"off with a divider left from before: nothing", 0, 20, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.legend);
    rec.clear();
    cb.signal_mode = c.mode;
    cb.signal_divider = c.divider;
    velk::set_signal_generator(d);
    EXPECT_EQ(pic_bytes(data_writes()), c.bytes);
  }
}

}  // namespace
