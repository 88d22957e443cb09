#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "recorded_driver.h"
#include "link/eeprom.h"

namespace {

using velk::test::RecordedDriver;

struct EepromLinkTest : ::testing::Test, RecordedDriver {};

// Control-register writes that clock one bit in: 0, 4 for a 1, 2, 6 for a 0.
void add_bits(std::vector<uint8_t>& w, std::initializer_list<int> bits) {
  // One push_back per write: GCC 12 at -O3 sees an insert of a two-element
  // list as reading past it (-Warray-bounds).
  for (int b : bits) {
    w.push_back(static_cast<uint8_t>(b ? 0 : 2));
    w.push_back(static_cast<uint8_t>(b ? 4 : 6));
  }
}

std::vector<uint8_t> read_frame(std::initializer_list<int> command_bits) {
  std::vector<uint8_t> w = {8, 0};  // deselect, select
  add_bits(w, {1});                 // start bit
  add_bits(w, command_bits);
  for (int i = 0; i < 17; ++i) w.insert(w.end(), {0, 4});
  w.push_back(8);
  return w;
}

TEST_F(EepromLinkTest, ReadSendsStartOpcodeAndAddressOnTheControlRegister) {
  const struct {
    const char* legend;
    uint8_t hw;
    uint16_t address;
    std::vector<uint8_t> writes;
    uint64_t waits;  // in small_delay units: 100 per half clock period
  } cases[] = {
      {"v3, address 5: 0x85 in 8 bits", 3, 5, read_frame({1, 0, 0, 0, 0, 1, 0, 1}), 5400},
      {"v11, address 5: 0x205 in 10 bits", 11, 5, read_frame({1, 0, 0, 0, 0, 0, 0, 1, 0, 1}), 5800},
      {"v7, address 63", 7, 63, read_frame({1, 0, 1, 1, 1, 1, 1, 1}), 5400},
      {"v11, address 255", 11, 255, read_frame({1, 0, 1, 1, 1, 1, 1, 1, 1, 1}), 5800},
      {"v3: an address past 6 bits leaves the opcode alone", 3, 0x45,
       read_frame({1, 0, 0, 0, 0, 1, 0, 1}), 5400},
      {"v11: an address past 8 bits leaves the opcode alone", 11, 0x105,
       read_frame({1, 0, 0, 0, 0, 0, 0, 1, 0, 1}), 5800},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.legend);
    rec.clear();
    cb.hw_version = c.hw;
    const uint64_t t0 = clock.now_ns();
    velk::ee_read(d, c.address);
    EXPECT_EQ(rec.writes_to(kControl), c.writes);
    EXPECT_TRUE(rec.writes_to(kBase).empty());
    EXPECT_EQ(rec.reads_from(kStatus), 17u);
    EXPECT_EQ(clock.now_ns() - t0, c.waits * velk::kDelayUnitNs);
  }
}

TEST_F(EepromLinkTest, ReadSamplesBeforeEachClockAndDropsTheDummyBit) {
  const struct {
    const char* legend;
    std::vector<uint8_t> samples;  // status register at each of the 17 samples
    uint16_t word;
  } cases[] = {
      {"line always set", std::vector<uint8_t>(17, 0x08), 0xFFFF},
      {"dummy 0, then ones", [] {
         std::vector<uint8_t> s(17, 0x08);
         s[0] = 0;
         return s;
       }(), 0xFFFF},
      {"1 at the dummy only", [] {
         std::vector<uint8_t> s(17, 0xF7);  // every line but bit 3
         s[0] = 0x08;
         return s;
       }(), 0x0000},
      {"1 at the second sample: the top data bit", [] {
         std::vector<uint8_t> s(17, 0);
         s[1] = 0x08;
         return s;
       }(), 0x8000},
  };
  cb.hw_version = 3;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.legend);
    rec.clear();
    rec.script_reads(c.samples);
    EXPECT_EQ(velk::ee_read(d, 1), c.word);
  }
  // The first sample follows the last address bit; each later one follows
  // one clock pulse (two writes).
  const auto& log = rec.log();
  const std::size_t first = 2 + 2 + 16;
  ASSERT_GT(log.size(), first + 3);
  EXPECT_EQ(log[first].kind, velk::PortAccess::kRead);
  EXPECT_EQ(log[first + 3].kind, velk::PortAccess::kRead);
}

}  // namespace
