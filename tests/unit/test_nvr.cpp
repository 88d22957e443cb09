/*
 * Checks how the driver obtains its 128-byte calibration record: the checksum rule, the built-in
 * default records and the read from a simulated serial EEPROM. The table tests call the code
 * directly. The others use NvrReadTest, where velk_read_nvr works through a Port: EepromBackend
 * logs each write and hands control-register values to EepromModel, whose output bit comes back in
 * status reads. A test picks a version, which also sets the model's address width, then seals and
 * loads a record before it reads. It then compares cb.nvr, and often the word addresses the model
 * saw, with what it expects.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "recording.h"
#include "calibration/nvr.h"

namespace {

constexpr uint16_t kBase = 0x378;
constexpr uint16_t kStatus = 0x379;
constexpr uint16_t kControl = 0x37A;

using Record = std::array<uint8_t, 128>;

// The sum starts at 0xDEAD and adds the bytes from index 2 as signed 8-bit numbers, kept to 16
// bits. So 0x80 at byte 40 gives 0xDEAD - 0x80 = 0xDE2D, and 0xFF counts as -1, giving 0xDEAC.
// Bytes 0 and 1 hold the result and must stay out of the sum, or storing it would change it.
TEST(NvrChecksum, SumsBytesFromTwoOnAsSignedValues) {
  const struct {
    const char* legend;
    std::size_t at;  // position of the one non-zero byte (0: none)
    uint8_t value;
    uint16_t sum;
  } cases[] = {
      {"all zero", 0, 0, 0xDEAD},
      {"0x80 subtracts 128", 40, 0x80, 0xDE2D},
      {"0x7F adds 127", 127, 0x7F, 0xDF2C},
      {"byte 1 is the checksum itself", 1, 0x7F, 0xDEAD},
      {"byte 2 counts", 2, 0xFF, 0xDEAC},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.legend);
    Record r{};
    r[c.at] = c.value;
    EXPECT_EQ(velk::nvr_checksum(r.data(), 128), static_cast<int16_t>(c.sum));
  }
  // All 126 summed bytes are -1 here. With a length of 2 no byte is left to add, so the bare start
  // value comes back; -8531 is 0xDEAD read as a signed 16-bit number.
  Record ones;
  ones.fill(0xFF);
  EXPECT_EQ(velk::nvr_checksum(ones.data(), 128), static_cast<int16_t>(0xDEAD - 126));
  EXPECT_EQ(velk::nvr_checksum(ones.data(), 2), static_cast<int16_t>(0xDEAD));
  EXPECT_EQ(velk::nvr_checksum(Record{}.data(), 128), -8531);
}

TEST(NvrDefaults, RecordsHoldTheirVersionsCalibration) {
  const struct {
    const char* name;
    const uint8_t* record;
    uint8_t interleave, channel_count;
    uint16_t offset, memory;
    uint8_t relay, resolution;
    uint16_t min_period;
    uint16_t gains[11];
    unsigned model_chars;  // leading characters before the '?' padding
  } cases[] = {
      {"old", velk::default_nvr_old, 0, 2, 2032, 8, 0, 8, 50,
       {20676, 18268, 17899, 18317, 17956, 17948, 18006, 17989, 17997, 0, 0}, 0},
      {"relay", velk::default_nvr_relay, 0, 2, 2048, 8, 0, 8, 50,
       {33947, 16973, 18851, 19562, 18030, 17779, 19120, 19120, 19555, 18022, 18030}, 0},
      {"brisk", velk::default_nvr_brisk, 1, 2, 2064, 32, 1, 8, 10,
       {21626, 18227, 18359, 17793, 17793, 18156, 18563, 18022, 17668, 17104, 17104}, 3},
      {"unified", velk::default_nvr_unified, 0, 2, 2040, 32, 1, 8, 10,
       {22593, 19677, 18379, 18694, 18104, 17121, 19316, 19644, 17340, 17629, 17088}, 3},
      {"pelk", velk::default_nvr_pelk, 0, 2, 0, 32, 1, 12, 800,
       {20660, 20545, 17747, 17760, 17661, 17809, 17825, 17825, 17809, 17825, 17825}, 2},
      {"pelk_hs", velk::default_nvr_pelk_hs, 0, 2, 0, 32, 1, 12, 333,
       {20660, 20545, 17747, 17760, 17661, 17809, 17825, 17825, 17809, 17825, 17825}, 2},
      {"quad", velk::default_nvr_quad, 0, 4, 0, 32, 1, 12, 333,
       {17498, 17399, 17727, 17743, 17645, 17789, 17809, 17809, 17789, 17809, 17809}, 2},
      {"tarn", velk::default_nvr_tarn, 0, 2, 0, 32, 1, 16, 3000,
       {20627, 20144, 19365, 18628, 18776, 17871, 17842, 17825, 17871, 17842, 17825}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const uint8_t* r = c.record;
    Record expected{};
    expected[2] = 'K';
    expected[3] = 'X';
    expected[4] = 3;
    expected[5] = c.interleave;
    expected[6] = c.channel_count;
    // The model characters are copied from the record under test, so the whole-record comparison
    // cannot fail on them; the range check at the end of the loop holds them to capital letters
    // instead. With model_chars 3, bytes 10 and 11 must be '?'.
    for (unsigned i = 0; i < 5; ++i) expected[7 + i] = i < c.model_chars ? r[7 + i] : '?';
    for (unsigned ch = 0; ch < 2; ++ch)
      for (unsigned range = 0; range < 11; ++range) {
        velk::put_u16(&expected[velk::nvr::offset_at(ch, range)], c.offset);
        velk::put_u16(&expected[velk::nvr::gain_at(ch, range)], c.gains[range]);
      }
    velk::put_u16(&expected[velk::nvr::kMemorySize], c.memory);
    expected[velk::nvr::kRelay] = c.relay;
    expected[velk::nvr::kResolution] = c.resolution;
    velk::put_u16(&expected[velk::nvr::kMinPeriod], c.min_period);
    expected[116] = 3;
    Record actual;
    std::memcpy(actual.data(), r, 128);
    EXPECT_EQ(actual, expected);
    for (unsigned i = 0; i < c.model_chars; ++i) {
      EXPECT_GE(r[7 + i], 'A') << "model character " << i;
      EXPECT_LE(r[7 + i], 'Z') << "model character " << i;
    }
  }
}

TEST(NvrDefaults, TableChoosesTheRecordOfEachVersion) {
  const uint8_t* const expected[13] = {
      velk::default_nvr_old,  velk::default_nvr_old,   velk::default_nvr_old,
      velk::default_nvr_old,  velk::default_nvr_old,   velk::default_nvr_relay,
      velk::default_nvr_brisk, velk::default_nvr_unified, velk::default_nvr_pelk,
      velk::default_nvr_tarn, velk::default_nvr_quad,  velk::default_nvr_pelk_hs,
      velk::default_nvr_unified,
  };
  // Compares addresses, not contents, so an equal copy of a record would fail. Versions 7 and 12
  // share one record, as do 0 to 4.
  for (int v = 0; v < 13; ++v) EXPECT_EQ(velk::default_nvr[v], expected[v]) << "version " << v;
}

// A three-wire EEPROM at the bit level: it watches the control register
// (deselect bit 3, clock bit 2, inverted data bit 1), takes a start bit, the
// read opcode 1 0 and the address on rising clocks, then drives status bit 3
// with a dummy 0 and the sixteen data bits, most significant first.
class EepromModel {
 public:
  std::array<uint16_t, 256> words{};
  unsigned address_bits = 6;
  std::vector<unsigned> addresses_read;

  void load(const Record& r) {
    words.fill(0);
    for (unsigned i = 0; i < 64; ++i) words[i] = velk::get_u16(&r[2 * i]);
  }

  // Only a low-to-high clock change while selected moves the state machine. The clock level is
  // stored even while deselected, so selecting the chip with the clock already high is not taken
  // for an edge. Deselecting drops a command or word in progress, and the next read needs a new
  // start bit.
  void control(uint8_t v) {
    const bool clock = (v & 4) != 0;
    if (v & 8) {
      state_ = kIdle;
    } else if (clock && !clock_) {
      rising((v & 2) == 0);
    }
    clock_ = clock;
  }

  // pos_ counts the clocks since the last address bit. At 0 the line gives the dummy 0, at 1 the
  // shift is 15 and bit 15 appears, at 16 the shift is 0 and bit 0 appears. Later clocks read 0,
  // as the model does not run on into the next word.
  uint8_t status() const {
    if (state_ != kOut || pos_ == 0 || pos_ > 16) return 0;
    return (words[address_] >> (16 - pos_)) & 1 ? 0x08 : 0x00;
  }

 private:
  enum State { kIdle, kCommand, kOut } state_ = kIdle;

  void rising(bool bit) {
    switch (state_) {
      case kIdle:
        if (bit) {
          state_ = kCommand;
          command_ = 0;
          count_ = 0;
        }
        break;
      case kCommand:
        // The start bit is not stored, so a complete command is the opcode followed by the
        // address. For address 5 with 6 address bits it is 10 000101, or 0x85: shifted right by 6
        // it gives 2, the read opcode, and its low 6 bits give 5.
        command_ = command_ << 1 | (bit ? 1 : 0);
        if (++count_ == 2 + address_bits) {
          if ((command_ >> address_bits) != 2) {
            ADD_FAILURE() << "not a read command: " << command_;
            state_ = kIdle;
            break;
          }
          address_ = command_ & ((1u << address_bits) - 1);
          addresses_read.push_back(address_);
          state_ = kOut;
          pos_ = 0;
        }
        break;
      case kOut:
        ++pos_;
        break;
    }
  }

  bool clock_ = false;
  unsigned command_ = 0, count_ = 0, address_ = 0, pos_ = 0;
};

// The callback asks the model afresh at each status read, so the bit returned follows the last
// control write. It captures this, so the object must stay where it was built.
class EepromBackend : public velk::RecordingBackend {
 public:
  EepromModel eeprom;
  EepromBackend() {
    set_read_callback([this](uint16_t a) { return a == kStatus ? eeprom.status() : uint8_t{0}; });
  }
  void write(uint16_t address, uint8_t value) override {
    RecordingBackend::write(address, value);
    if (address == kControl) eeprom.control(value);
  }
};

// Member order matters, since members are built top to bottom: the driver needs the segment, port
// and clock above it, and cb is bound to the block inside the segment.
struct NvrReadTest : ::testing::Test {
  EepromBackend rec;
  velk::Port port{rec};
  velk::VirtualClock clock;
  std::unique_ptr<velk::Segment> seg = std::make_unique<velk::Segment>();
  velk::Driver d{*seg, port, clock};
  velk::ControlBlock& cb = seg->block;

  NvrReadTest() {
    port.grant(kBase);
    cb.port_base = kBase;
    cb.status_port = kStatus;
    cb.control_port = kControl;
  }

  // The model must expect as many address bits as the driver sends, or it would end the command at
  // the wrong clock: after 2 + 6 = 8 bits for most versions, after 10 for version 11.
  void use_version(uint8_t hw) {
    cb.hw_version = hw;
    rec.eeprom.address_bits = hw == 11 ? 8 : 6;
  }

  Record nvr() const {
    Record r;
    std::memcpy(r.data(), cb.nvr, 128);
    return r;
  }
  static Record copy(const uint8_t* p) {
    Record r;
    std::memcpy(r.data(), p, 128);
    return r;
  }
  // The checksum skips bytes 0 and 1, so storing it there leaves it valid. A later change to bytes
  // 2 to 127 makes the record a damaged one.
  static void seal(Record& r) {
    velk::put_u16(&r[0], static_cast<uint16_t>(velk::nvr_checksum(r.data(), 128)));
  }
};

Record current_record() {
  Record r;
  // The factor 37 is odd, so this gives 128 different byte values and a shifted or swapped byte
  // shows in the comparison. Byte 4 must then be 3 for the reader to take the record as a current
  // one.
  for (std::size_t i = 0; i < r.size(); ++i) r[i] = static_cast<uint8_t>(i * 37 + 11);
  r[4] = 3;
  return r;
}

// Expected word addresses: the 12-byte header is read as words 0 to 5, then an accepted format is
// read again from word 0, so addresses(6, 64) lists 70 reads.
std::vector<unsigned> addresses(unsigned first_count, unsigned then_count) {
  std::vector<unsigned> a;
  for (unsigned i = 0; i < first_count; ++i) a.push_back(i);
  for (unsigned i = 0; i < then_count; ++i) a.push_back(i);
  return a;
}

TEST_F(NvrReadTest, ValidCurrentRecordIsTakenByteForByte) {
  for (uint8_t hw : {7, 11}) {  // both EEPROM layouts
    SCOPED_TRACE(static_cast<int>(hw));
    use_version(hw);
    rec.eeprom.addresses_read.clear();
    Record stored = current_record();
    seal(stored);
    rec.eeprom.load(stored);

    EXPECT_EQ(velk::velk_read_nvr(d, cb.nvr), 1);
    EXPECT_EQ(nvr(), stored);
    EXPECT_EQ(rec.eeprom.addresses_read, addresses(6, 64));
  }
}

TEST_F(NvrReadTest, DamagedCurrentRecordFallsBackToTheVersionsDefaults) {
  use_version(9);
  // Byte 0 damages the stored checksum, 2 and 127 are the first and last summed bytes, and 57 lies
  // between. Flipping the lowest bit moves the value by one, so the sums cannot agree. Byte 4 is
  // left alone to keep the format at 3.
  for (std::size_t at : {0, 2, 57, 127}) {
    SCOPED_TRACE(at);
    Record stored = current_record();
    seal(stored);
    stored[at] ^= 0x01;
    rec.eeprom.load(stored);

    EXPECT_EQ(velk::velk_read_nvr(d, cb.nvr), 0);
    EXPECT_EQ(nvr(), copy(velk::default_nvr_tarn));
  }
}

TEST_F(NvrReadTest, NoRecordFormatGivesTheDefaults) {
  const struct {
    const char* legend;
    uint8_t hw, format;
    const uint8_t* defaults;
  } cases[] = {
      {"format 0", 6, 0, velk::default_nvr_brisk},
      {"format 4", 8, 4, velk::default_nvr_pelk},
      {"erased EEPROM reads 0xFF", 12, 0xFF, velk::default_nvr_unified},
      {"a version past 12 takes the oldest defaults", 200, 0, velk::default_nvr_old},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.legend);
    use_version(c.hw);
    rec.eeprom.addresses_read.clear();
    Record stored;
    stored.fill(c.format);
    seal(stored);  // a matching checksum does not make it a record
    rec.eeprom.load(stored);

    EXPECT_EQ(velk::velk_read_nvr(d, cb.nvr), 0);
    EXPECT_EQ(nvr(), copy(c.defaults));
    EXPECT_EQ(rec.eeprom.addresses_read, addresses(6, 0)) << "only the header is read";
  }
}

// An older-layout record: rate at 12, nine offsets and gains per channel for
// ranges 2 to 10, then memory size, eight carried bytes, relay flag, skew.
Record old_record(uint8_t format, int16_t rate) {
  Record r;
  for (std::size_t i = 0; i < r.size(); ++i) r[i] = static_cast<uint8_t>(0xC0 + i);
  r[2] = 'K';
  r[3] = 'X';
  r[4] = format;
  velk::put_u16(&r[12], static_cast<uint16_t>(rate));
  // Offsets fill bytes 14 to 31 for channel 0 and 32 to 49 for channel 1; gains follow at 50 to 67
  // and 68 to 85. Each block has its own number range, so a mix-up of channel, range or kind
  // shows.
  for (unsigned k = 0; k < 9; ++k) {
    velk::put_u16(&r[14 + 2 * k], static_cast<uint16_t>(2000 + k));
    velk::put_u16(&r[32 + 2 * k], static_cast<uint16_t>(-100 - static_cast<int>(k)));
    velk::put_u16(&r[50 + 2 * k], static_cast<uint16_t>(17000 + k));
    velk::put_u16(&r[68 + 2 * k], static_cast<uint16_t>(18000 + k));
  }
  velk::put_u16(&r[86], 16);
  for (unsigned k = 0; k < 8; ++k) r[88 + k] = static_cast<uint8_t>(0xA0 + k);
  r[96] = 0;  // relay flag
  r[97] = static_cast<uint8_t>(-3);
  return r;
}

TEST_F(NvrReadTest, OlderRecordIsConvertedOverTheDefaults) {
  use_version(9);  // defaults that differ from every converted field
  Record stored = old_record(2, 20);
  NvrReadTest::seal(stored);
  rec.eeprom.load(stored);
  rec.eeprom.addresses_read.clear();

  EXPECT_EQ(velk::velk_read_nvr(d, cb.nvr), 1);

  Record expected = copy(velk::default_nvr_tarn);  // ranges 0, 1 and 118-127 stay
  // Bytes 2 to 11 come from the stored header, so byte 4 still says format 2 although the fields
  // now sit in the current layout.
  std::memcpy(&expected[2], &stored[2], 10);
  for (unsigned k = 0; k < 9; ++k) {
    velk::put_u16(&expected[velk::nvr::offset_at(0, k + 2)], static_cast<uint16_t>(2000 + k));
    velk::put_u16(&expected[velk::nvr::offset_at(1, k + 2)],
                  static_cast<uint16_t>(-100 - static_cast<int>(k)));
    velk::put_u16(&expected[velk::nvr::gain_at(0, k + 2)], static_cast<uint16_t>(17000 + k));
    velk::put_u16(&expected[velk::nvr::gain_at(1, k + 2)], static_cast<uint16_t>(18000 + k));
  }
  velk::put_u16(&expected[velk::nvr::kMemorySize], 16);
  for (unsigned k = 0; k < 8; ++k) expected[102 + k] = static_cast<uint8_t>(0xA0 + k);
  expected[velk::nvr::kRelay] = 0;
  expected[velk::nvr::kSkew] = static_cast<uint8_t>(-3);
  expected[112] = 0;
  expected[velk::nvr::kResolution] = 8;
  velk::put_u16(&expected[velk::nvr::kMinPeriod], 50);  // 1000 / 20
  expected[116] = 3;
  expected[117] = 0;
  EXPECT_EQ(nvr(), expected);
  EXPECT_EQ(velk::get_u16(cb.nvr), 0) << "a converted record carries the default checksum";
  EXPECT_EQ(rec.eeprom.addresses_read, addresses(6, 64));
}

// The period is 1000 / rate in whole numbers and replaces the default only when it is at least 1:
// 1000 / 3 gives 333, but 1000 / 2000 gives 0, so the 800 of version 8's record stays. Rate 0
// cannot be divided by and a negative rate gives no usable period, so both keep the default too.
TEST_F(NvrReadTest, OlderRecordRateGivesTheShortestPeriod) {
  const struct {
    const char* legend;
    uint8_t format;
    int16_t rate;
    uint16_t period;
  } cases[] = {
      {"20 per us", 2, 20, 50},
      {"3 per us: truncated", 1, 3, 333},
      {"1000 per us", 2, 1000, 1},
      {"rate 0 keeps the default period", 2, 0, 800},
      {"a negative rate keeps the default", 1, -5, 800},
      {"a rate past 1000 keeps the default", 2, 2000, 800},
  };
  use_version(8);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.legend);
    Record stored = old_record(c.format, c.rate);
    seal(stored);
    rec.eeprom.load(stored);

    EXPECT_EQ(velk::velk_read_nvr(d, cb.nvr), 1);
    EXPECT_EQ(velk::get_u16(&cb.nvr[velk::nvr::kMinPeriod]), c.period);
    EXPECT_EQ(cb.nvr[4], c.format);
  }
}

TEST_F(NvrReadTest, DamagedOlderRecordKeepsItsHeaderOverThePreviousRecord) {
  use_version(3);
  // Version 3's own default is a different record, so starting from the relay record tells "left
  // as it was" apart from "reset to defaults". Unlike a damaged current record, this one leaves
  // its first 12 bytes, checksum and format included, over the old contents.
  velk::velk_set_nvr(d, velk::default_nvr_relay);  // as the open leaves it
  Record stored = old_record(1, 20);
  seal(stored);
  stored[60] ^= 0x10;
  rec.eeprom.load(stored);

  EXPECT_EQ(velk::velk_read_nvr(d, cb.nvr), 0);

  Record expected = copy(velk::default_nvr_relay);
  std::memcpy(&expected[0], &stored[0], 12);
  EXPECT_EQ(nvr(), expected);
}

}  // namespace
