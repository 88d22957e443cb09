// The readout and the single reading against the recording port, with the
// trace memory's words scripted onto the status lines.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "port/clock.h"
#include "port/port.h"
#include "recording.h"
#include "commands/commands.h"
#include "commands/geometry.h"
#include "link/hw_version.h"
#include "calibration/nvr.h"

namespace velk {
namespace {

constexpr uint16_t kBase = 0x378;

// The four status reads of get_data_value for one word: read r carries bit
// 4k + 3 - r of the word on status bit 4 + k.
void push_word(std::vector<uint8_t>& reads, uint16_t w) {
  for (int r = 0; r < 4; ++r) {
    uint8_t s = 0;
    for (int k = 0; k < 4; ++k)
      if (w >> (4 * k + 3 - r) & 1) s |= static_cast<uint8_t>(0x10u << k);
    reads.push_back(s);
  }
}

uint16_t bytes(uint8_t high, uint8_t low) { return static_cast<uint16_t>(high << 8 | low); }

class DriverReadout : public ::testing::Test {
 protected:
  VirtualClock clock;
  RecordingBackend backend;
  Port port{backend};
  std::unique_ptr<Segment> seg = std::make_unique<Segment>();
  ControlBlock& cb = seg->block;
  Driver d{*seg, port, clock};

  // An opened unit of `hw` with gain 1.0 everywhere and offsets chosen per
  // channel (A: 2048 + range, B: 1024 + range) so a wrong range or channel
  // shows in the value.
  void unit(uint8_t hw) {
    ASSERT_TRUE(port.grant(kBase));
    cb.port_base = kBase;
    cb.status_port = kBase + 1;
    cb.control_port = kBase + 2;
    cb.hw_version = hw;
    const HwVersion& row = hw_info(hw);
    cb.memory_depth = row.memory_depth;
    const bool wide = row.family != Family::kEightBit;
    for (unsigned r = 0; r <= 10; ++r) {
      put_u16(&cb.nvr[nvr::gain_at(0, r)], 16384);
      put_u16(&cb.nvr[nvr::gain_at(1, r)], 16384);
      put_u16(&cb.nvr[nvr::offset_at(0, r)], static_cast<uint16_t>(wide ? r : 2048 + r));
      put_u16(&cb.nvr[nvr::offset_at(1, r)], static_cast<uint16_t>(wide ? 100 + r : 1024 + r));
    }
    cb.range[0] = 0;
    cb.range[1] = 0;
    cb.oversample = 1;
    cb.words_per_sample = 1;
    cb.mux = 0;
    cb.running = 0;
    cb.stop_address = 100;
    cb.read_offset = -35;
    for (auto& v : seg->buffer) v = 0x5555;
  }

  void script(const std::vector<uint16_t>& words) {
    std::vector<uint8_t> reads;
    for (uint16_t w : words) push_word(reads, w);
    backend.script_reads(reads);
  }

  std::vector<int16_t> buf(std::size_t from, std::size_t n) const {
    return {seg->buffer + from, seg->buffer + from + n};
  }
};

// One readout per family and mode. Words are scripted; expected values are
// worked by hand from the corrections (gain 1.0; offsets A 2048 + range,
// B 1024 + range on the 8-bit units, A range, B 100 + range on the others).
TEST_F(DriverReadout, FamiliesAndModes) {
  struct Case {
    const char* legend;
    uint8_t hw, channels, mux, wps;
    uint16_t os;
    int8_t skew;
    uint32_t count;
    std::vector<uint16_t> words;
    std::vector<int16_t> a, b;  // expected destinations (b from sample_count in mode 2)
    uint16_t overflow;
  };
  const std::vector<Case> cases = {
      {"other, A: low byte, 16r - 2048", 3, 0, 0, 1, 1, 0, 2,
       {bytes(0, 255), bytes(255, 128)}, {2032, 0}, {}, 0},
      {"other, B: high byte, 16r - 1024, clamps at 2048", 4, 1, 0, 1, 1, 0, 2,
       {bytes(0, 0), bytes(255, 0)}, {}, {-1024, 2048}, 2},
      {"brisk, A and B: counts down from 4095", 7, 2, 0, 1, 1, 0, 2,
       {bytes(0, 0), bytes(255, 255)}, {2047, -2033}, {2048, -1009}, 2},
      {"brisk, A interleaved: high byte first, low byte with offset + skew", 6, 0, 1, 1, 1, 5, 4,
       {bytes(128, 0), bytes(0, 255)}, {-1, 2042, 2047, -2038}, {}, 0},
      {"brisk, B interleaved: high byte with offset - skew", 12, 1, 1, 1, 1, 5, 2,
       {bytes(100, 200)}, {}, {1476, -129}, 0},
      {"brisk, A and B averaged over 2 words (32-bit sums)", 7, 2, 0, 1, 2, 0, 1,
       {bytes(100, 0), bytes(200, 255)}, {4096 - 2040 - 2048}, {4096 - 2400 - 1024}, 0},
      {"other, A averaged over 3 in 16-bit sums", 5, 0, 0, 1, 3, 0, 1,
       {bytes(9, 30), bytes(9, 60), bytes(9, 90)}, {960 - 2048}, {}, 0},
      {"brisk, A interleaved averaged over 3: S1 = low0 + high0 + low1", 6, 0, 1, 1, 3, 6, 2,
       {bytes(30, 0), bytes(60, 30), bytes(90, 60)},
       // S1 = 0 + 30 + 30 = 60 -> 4096 - 320 - (2048 + 2); S2 = 60 + 60 + 90 -> 4096 - 1120 - 2052
       {4096 - 320 - 2050, 4096 - 1120 - 2052}, {}, 0},
      {"pelk, A with two words per sample: the first of each pair", 8, 0, 0, 2, 1, 0, 2,
       {0x0010, 0x0FFF, 0x0FF0, 0x0001}, {16, -16}, {}, 0},
      {"pelk_hs, A and B: words alternate", 11, 2, 0, 2, 1, 0, 2,
       {0x0100, 0x0200, 0x0800, 0x07FF}, {256, -2047}, {412, 1947}, 1},
      {"tarn, B with two words: the second of each pair, wide clamp", 9, 1, 0, 2, 2, 0, 1,
       {0x7FFF, 0x7FFF, 0x0000, 0x7FFF}, {}, {32767 - 100}, 0},
      {"tarn, B with one word per sample", 9, 1, 0, 1, 1, 0, 2, {0x8000, 0x0064},
       {}, {-32767, 0}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.legend);
    unit(c.hw);
    cb.channels = c.channels;
    cb.mux = c.mux;
    cb.words_per_sample = c.wps;
    cb.oversample = c.os;
    cb.nvr[nvr::kSkew] = static_cast<uint8_t>(c.skew);
    cb.sample_count = c.count;
    cb.overflow = 0xFF;
    backend.clear();
    script(c.words);

    int16_t* dest_a = c.channels == 1 ? nullptr : seg->buffer;
    int16_t* dest_b = c.channels == 0 ? nullptr : c.channels == 1 ? seg->buffer : seg->buffer + c.count;
    velk_driver_get_values(d, dest_a, dest_b, c.count);

    EXPECT_EQ(backend.reads_from(kBase + 1), 4 * c.words.size());
    const std::size_t b_from = c.channels == 2 ? c.count : 0;
    if (c.channels != 1) {
      EXPECT_EQ(buf(0, c.a.size()), c.a);
    }
    if (c.channels != 0) {
      EXPECT_EQ(buf(b_from, c.b.size()), c.b);
    }
    // Nothing beyond what the mode writes.
    const std::size_t written = c.channels == 2 ? 2 * c.count : (c.mux ? 2 * c.count : c.count);
    EXPECT_EQ(seg->buffer[written], 0x5555);
    EXPECT_EQ(cb.overflow, c.overflow);
  }
}

// Where the readout starts, and the data-register writes that prepare the
// memory before the first word.
TEST_F(DriverReadout, StartsAtStopPlusOffsetModuloDepth) {
  unit(7);
  cb.channels = 0;
  cb.stop_address = 10;
  cb.read_offset = -35;
  script({0});
  velk_driver_get_values(d, seg->buffer, nullptr, 1);
  EXPECT_EQ(cb.read_address, 32768u - 25);
  const std::vector<uint8_t> w = backend.writes_to(kBase);
  const std::vector<uint8_t> prepare = {24, 152, 40};
  ASSERT_GE(w.size(), 12u);
  // Trace address write, then 24, 152, 40, then one word's nine writes.
  EXPECT_EQ(std::vector<uint8_t>(w.end() - 12, w.end() - 9), prepare);
}

TEST_F(DriverReadout, StopsARunningCaptureFirst) {
  unit(7);
  cb.channels = 0;
  cb.running = 1;
  cb.rapid = 0;
  backend.set_fixed_read(0x08);
  // The stop's address read (16 bits on status bit 7) answers 1000.
  std::vector<uint8_t> reads;
  for (int bit = 15; bit >= 0; --bit) reads.push_back((1000 >> bit) & 1 ? 0x80 : 0);
  backend.script_reads(reads);
  velk_driver_get_values(d, seg->buffer, nullptr, 0);
  EXPECT_EQ(cb.running, 0);
  EXPECT_EQ(cb.stop_address, 1000u);
  EXPECT_EQ(cb.read_address, 1000u - 35);
  EXPECT_EQ(backend.writes_to(kBase).front(), 192);
}

// The paths that read and write nothing: the destinations keep their
// contents and overflow reads 0.
TEST_F(DriverReadout, ModesThatReadNothing) {
  struct Case {
    const char* legend;
    uint8_t hw, channels, mux;
  } const cases[] = {
      {"two channels interleaved (mode 5)", 7, 2, 1},
      {"12-bit unit interleaved", 8, 0, 1},
      {"16-bit unit interleaved B", 9, 1, 1},
      {"four-channel unit", 10, 2, 0},
      {"a channel mask above 2", 7, 3, 0},
      {"a channel mask above 2, mux set", 7, 200, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.legend);
    unit(c.hw);
    cb.channels = c.channels;
    cb.mux = c.mux;
    cb.overflow = 3;
    backend.clear();
    velk_driver_get_values(d, seg->buffer, seg->buffer + 100, 100);
    EXPECT_EQ(backend.reads_from(kBase + 1), 0u);
    EXPECT_EQ(seg->buffer[0], 0x5555);
    EXPECT_EQ(seg->buffer[100], 0x5555);
    EXPECT_EQ(cb.overflow, 0);
  }
}

// What a hostile or fresh block may hold: each case must stay within the
// destinations and the record, read a bounded number of words, and divide
// by nothing that is 0.
TEST_F(DriverReadout, HostileSettingsStayInBounds) {
  // An odd count interleaved writes its last pair whole inside the sample
  // buffer, but never past a destination outside it.
  unit(7);
  cb.channels = 0;
  cb.mux = 1;
  backend.set_fixed_read(0);
  velk_driver_get_values(d, seg->buffer, nullptr, 3);
  EXPECT_NE(seg->buffer[3], 0x5555);
  EXPECT_EQ(seg->buffer[4], 0x5555);
  int16_t local[4] = {7, 7, 7, 7};
  velk_driver_get_values(d, local, nullptr, 3);
  EXPECT_EQ(local[3], 7);

  // At most 32768 iterations, and never past the buffer's end.
  unit(7);
  cb.channels = 0;
  cb.mux = 1;
  backend.clear();
  backend.set_fixed_read(0);
  velk_driver_get_values(d, seg->buffer, nullptr, 0xFFFFFFFFu);
  EXPECT_EQ(backend.reads_from(kBase + 1), 4u * 32768);
  unit(8);
  cb.channels = 1;
  backend.clear();
  velk_driver_get_values(d, nullptr, seg->buffer + 40000, 40000);
  EXPECT_EQ(backend.reads_from(kBase + 1), 4u * 32768);  // reads all, writes 25536
  velk_driver_get_values(d, nullptr, seg->buffer + kBufferValues, 10);  // room for nothing

  // Oversample 0 reads as 1; a huge factor is held to 16 words per sample.
  unit(3);
  cb.channels = 0;
  cb.oversample = 0;
  backend.clear();
  script({bytes(0, 255)});
  velk_driver_get_values(d, seg->buffer, nullptr, 1);
  EXPECT_EQ(seg->buffer[0], 2032);
  cb.oversample = 60000;
  backend.clear();
  velk_driver_get_values(d, seg->buffer, nullptr, 2);
  EXPECT_EQ(backend.reads_from(kBase + 1), 4u * 2 * 16);

  // A range index past the table uses range 10's calibration.
  unit(3);
  cb.channels = 0;
  cb.range[0] = 200;
  backend.clear();
  script({bytes(0, 255)});
  velk_driver_get_values(d, seg->buffer, nullptr, 1);
  EXPECT_EQ(seg->buffer[0], 4080 - 2058);

  // The block's version chooses the correction: version 7's converters
  // count downwards.
  unit(7);
  cb.channels = 0;
  backend.clear();
  script({bytes(0, 0)});
  velk_driver_get_values(d, seg->buffer, nullptr, 1);
  EXPECT_EQ(seg->buffer[0], 2047);
}

// ---- the single reading ----

class DriverSingle : public DriverReadout {
 protected:
  // A version-8 unit whose logic array and front end already hold what the
  // single reading forces, so it neither reloads nor programs.
  void settled_unit() {
    unit(8);
    cb.lca_timebase = 2;
    cb.lca_channels = cb.pic_channels = 2;
    cb.lca_mux = 0;
    cb.lca_delay_count = 0;
    cb.pic_range[0] = cb.range[0];
    cb.pic_range[1] = cb.range[1];
    cb.pic_dc[0] = cb.dc[0];
    cb.pic_dc[1] = cb.dc[1];
    put_u16(&cb.nvr[nvr::kMinPeriod], 800);
    for (unsigned r = 0; r <= 10; ++r) {
      put_u16(&cb.nvr[nvr::offset_at(0, r)], 0);
      put_u16(&cb.nvr[nvr::offset_at(1, r)], 0);
    }
    cb.mux = 1;
    cb.timebase = 9;
    cb.oversample = 4;
    cb.trigger_enabled = 1;
    backend.clear();
  }

  static void push_trace(std::vector<uint8_t>& reads, uint16_t v) {
    for (int bit = 15; bit >= 0; --bit) reads.push_back((v >> bit) & 1 ? 0x80 : 0);
  }
};

TEST_F(DriverSingle, ForcedSettingsAndTheTruncatedMean) {
  settled_unit();
  std::vector<uint8_t> reads;
  push_trace(reads, 1444);  // the logic array still answers: no reload
  reads.push_back(0x00);    // not done yet
  reads.push_back(0x80);    // done
  push_trace(reads, 5000);  // stop address
  // Channel A sums to -15, channel B to 19 (words alternate A, B).
  const int16_t a[10] = {-15, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  const int16_t b[10] = {10, 9, 0, 0, 0, 0, 0, 0, 0, 0};
  for (int i = 0; i < 10; ++i) {
    push_word(reads, static_cast<uint16_t>(a[i]));
    push_word(reads, static_cast<uint16_t>(b[i]));
  }
  backend.script_reads(reads);

  velk_driver_get_single(d);

  EXPECT_EQ(cb.single_values[0], -1);  // toward zero, not -2
  EXPECT_EQ(cb.single_values[1], 1);
  EXPECT_EQ(cb.ok, 1);
  EXPECT_EQ(cb.running, 0);
  EXPECT_EQ(cb.stop_address, 5000u);
  EXPECT_EQ(cb.read_address, 5000u - 35);
  EXPECT_EQ(cb.trigger_address, 16339u);
  EXPECT_EQ(cb.read_offset, -35);
  EXPECT_EQ(cb.timebase, 2);
  EXPECT_EQ(cb.channels, 2);
  EXPECT_EQ(cb.oversample, 1);
  EXPECT_EQ(cb.words_per_sample, 2);
  EXPECT_EQ(cb.trigger_enabled, 0);
  EXPECT_EQ(cb.delay_count, 0);
  EXPECT_EQ(cb.mux, 1);  // restored
  // Nothing went to the microcontroller: no reload, front end unchanged.
  for (uint8_t v : backend.writes_to(kBase)) EXPECT_NE(v, 4);
}

// A front end last programmed for one channel is programmed again (the
// reading forces both), without a reload of the logic array or the LED.
TEST_F(DriverSingle, ReprogramsAFrontEndSetForOneChannel) {
  settled_unit();
  cb.pic_channels = 0;
  std::vector<uint8_t> reads;
  push_trace(reads, 1444);
  for (int i = 0; i < 6; ++i) reads.push_back(0x08);  // acknowledges of the six bytes
  reads.push_back(0x80);
  push_trace(reads, 0);
  backend.script_reads(reads);
  backend.set_fixed_read(0);
  velk_driver_get_single(d);
  EXPECT_EQ(cb.ok, 1);
  EXPECT_EQ(cb.pic_channels, 2);
  std::size_t requests = 0;
  for (uint8_t v : backend.writes_to(kBase)) requests += v == 4;
  EXPECT_EQ(requests, 6u);  // flag byte, then the two word bytes, each after its command
}

// Ten clamped values average to the clamp.
TEST_F(DriverSingle, ClampedValuesEnterTheMean) {
  settled_unit();
  std::vector<uint8_t> reads;
  push_trace(reads, 1444);
  reads.push_back(0x80);
  push_trace(reads, 0);
  for (int i = 0; i < 10; ++i) {
    push_word(reads, 0x07FF);
    push_word(reads, 0x0800);
  }
  backend.script_reads(reads);
  put_u16(&cb.nvr[nvr::gain_at(0, cb.range[0])], 20000);
  velk_driver_get_single(d);
  EXPECT_EQ(cb.single_values[0], 2048);
  EXPECT_EQ(cb.single_values[1], -2047);
  EXPECT_EQ(cb.overflow, 3);
}

// A unit that never reports the capture complete: the wait ends at its
// bound, by the clock where it moves and by the poll count where it does
// not, and the command reports no reading.
TEST_F(DriverSingle, GivesUpOnAUnitThatNeverFinishes) {
  const SingleWaitBound bound = single_wait_bound(800, 32768);
  EXPECT_EQ(bound.ns, 4ull * 32768 * 3200 + 1'000'000'000);
  for (const bool clock_moves : {true, false}) {
    SCOPED_TRACE(clock_moves ? "clock moves" : "clock frozen");
    settled_unit();
    cb.single_values[0] = cb.single_values[1] = 99;
    std::vector<uint8_t> reads;
    push_trace(reads, 1444);
    backend.script_reads(reads);
    uint64_t status_reads = 0;
    backend.set_read_callback([&](uint16_t) -> uint8_t {
      ++status_reads;
      if (clock_moves) clock.advance_ns(10'000);
      return 0x08;  // bit 7 never comes
    });
    const uint64_t t0 = clock.now_ns();

    velk_driver_get_single(d);

    EXPECT_EQ(cb.ok, 0);
    EXPECT_EQ(cb.running, 0);
    EXPECT_EQ(cb.single_values[0], 0);
    EXPECT_EQ(cb.single_values[1], 0);
    EXPECT_EQ(cb.mux, 1);
    if (clock_moves) {
      EXPECT_GE(clock.now_ns() - t0, bound.ns);
      EXPECT_LT(clock.now_ns() - t0, bound.ns + 1'000'000);
    } else {
      EXPECT_LE(status_reads, bound.polls + 64);
      EXPECT_GE(status_reads, bound.polls);
    }
    backend.set_read_callback(nullptr);
  }
}

// The four-channel unit's readout converts nothing: its reading is 0, 0.
TEST_F(DriverSingle, FourChannelUnitReadsZero) {
  settled_unit();
  cb.hw_version = 10;
  cb.single_values[0] = cb.single_values[1] = 99;
  std::vector<uint8_t> reads;
  push_trace(reads, 1447);  // its loopback pattern carries address bits 0 and 1
  reads.push_back(0x80);
  backend.script_reads(reads);
  backend.set_fixed_read(0x08);
  velk_driver_get_single(d);
  EXPECT_EQ(cb.ok, 1);
  EXPECT_EQ(cb.single_values[0], 0);
  EXPECT_EQ(cb.single_values[1], 0);
}

}  // namespace
}  // namespace velk
