#include "microcontroller.h"

#include "frontend_tables.h"
#include "hw_version.h"
#include "lines.h"

namespace velk {

namespace {

// The data line carries the complement of the bit sent, and is held set
// while the daemon reads; the status line carries the acknowledge of a
// write, then the bits of a read.
using lines::kPicClock;
using lines::kPicDataLow;
using lines::kPicRequest;
using lines::kStatusPicData;

// The microcontroller may take a while to notice a request; past this many
// reads without an acknowledge the byte goes out regardless.
constexpr uint32_t kAckPolls = 1'000'000;

// Front-end word bits that are not table entries.
constexpr uint32_t kRelayStrobe = 1u << 23;
constexpr uint32_t kRelayDcA = 1u << 30;
constexpr uint32_t kRelayDcB = 1u << 31;
constexpr uint32_t kWordBit16 = 1u << 16;
constexpr uint32_t kWordBit29 = 1u << 29;

// Flag byte of versions 6 to 11.
constexpr uint8_t kFlagBit29 = 0x80;
constexpr uint8_t kFlagDcA = 0x40;
constexpr uint8_t kFlagDcB = 0x20;
constexpr uint8_t kFlagBit16 = 0x10;

constexpr uint8_t kHighestRange = kRangeCount - 1;
constexpr uint8_t kBothChannels = kChannelModeCount - 1;

int16_t byte_of(uint32_t word, unsigned shift) {
  return static_cast<int16_t>((word >> shift) & 0xFF);
}

}  // namespace

void write_to_pic(Driver& d, int16_t byte) {
  const uint16_t data = d.cb.port_base;
  const uint16_t status = status_register(data);
  uint8_t bits = static_cast<uint8_t>(byte);

  d.outportb(data, kPicRequest);
  d.small_delay(500);
  for (uint32_t polls = 0; polls <= kAckPolls; ++polls)
    if (d.inportb(status) & kStatusPicData) break;

  for (int i = 0; i < 8; ++i) {
    const uint8_t low = (bits & 1) ? 0 : kPicDataLow;
    d.outportb(data, low | kPicClock);
    d.small_delay(20);
    d.outportb(data, low);
    d.small_delay(20);
    bits >>= 1;
  }
  d.outportb(data, kPicClock);
  d.small_delay(20);
  d.outportb(data, 0);
}

int16_t read_pic(Driver& d) {
  const uint16_t data = d.cb.port_base;
  const uint16_t status = status_register(data);

  // The request with the data line held set asks the microcontroller to
  // answer; it presents the first bit before the first falling clock edge.
  d.outportb(data, kPicRequest | kPicDataLow);
  d.small_delay(40);
  d.outportb(data, kPicDataLow | kPicClock);
  d.small_delay(20);

  int16_t value = 0;
  for (int i = 0; i < 8; ++i) {
    value = static_cast<int16_t>(value * 2 + ((d.inportb(status) & kStatusPicData) ? 1 : 0));
    d.outportb(data, kPicDataLow | kPicClock);
    d.small_delay(20);
    d.outportb(data, kPicDataLow);
    d.small_delay(20);
  }
  d.outportb(data, kPicDataLow | kPicClock);
  d.small_delay(20);
  d.outportb(data, kPicDataLow);
  d.small_delay(20);
  return value;
}

void set_led(Driver& d, int16_t on) { write_to_pic(d, on != 0 ? pic::kLedOn : pic::kLedOff); }

void write_pic_ports(Driver& d) {
  ControlBlock& cb = d.cb;
  const HwVersion& row = hw_info(cb.hw_version);
  const uint8_t mux = cb.mux;
  const uint8_t channels = cb.channels;
  const uint8_t range_a = cb.range[0];
  const uint8_t range_b = cb.range[1];
  const uint8_t dc_a = cb.dc[0];
  const uint8_t dc_b = cb.dc[1];

  if (row.front_end == FrontEndForm::kNone) return;  // no unit of this version opened: send nothing
  if (row.front_end == FrontEndForm::kRawSetup) {
    // The raw setup bytes go out as they stand, with no command byte.
    uint8_t setup[10];
    for (int i = 0; i < 5; ++i) {
      setup[i] = cb.pic_setup_a[i];
      setup[5 + i] = cb.pic_setup_b[i];
    }
    for (uint8_t b : setup) write_to_pic(d, b);
  } else {
    const FrontEndTables& t = row.tables;
    // A range index past the table selects the least sensitive range, and a
    // channel selection past the table both channels: the settings that
    // cannot overdrive the input.
    const uint8_t ra = range_a > kHighestRange ? kHighestRange : range_a;
    const uint8_t rb = range_b > kHighestRange ? kHighestRange : range_b;
    uint8_t mode = mux != 0 ? channels : kBothChannels;
    if (mode > kBothChannels) mode = kBothChannels;

    uint32_t word = t.modes != nullptr ? t.modes[mode] : 0;
    if (t.cha16 != nullptr)
      word |= static_cast<uint32_t>(t.cha16[ra]) | t.chb16[rb];
    else
      word |= t.cha32[ra] | t.chb32[rb];

    if (row.front_end == FrontEndForm::kRelaySteps) {
      if (cb.nvr[nvr::kRelay] != 0) {
        if (dc_a != 0) word |= kRelayDcA;
        if (dc_b != 0) word |= kRelayDcB;
      }
      // Bits 16-31 go out three times, with a pulse of the strobe bit 23.
      const uint32_t steps[3] = {word, word | kRelayStrobe, word};
      for (uint32_t step : steps) {
        write_to_pic(d, pic::kFrontEndHigh);
        write_to_pic(d, byte_of(step, 24));
        write_to_pic(d, pic::kFrontEndLow);
        write_to_pic(d, byte_of(step, 16));
      }
    } else if (row.front_end == FrontEndForm::kFlagByte) {
      uint8_t flags = 0;
      if (word & kWordBit29) flags |= kFlagBit29;
      if (word & kWordBit16) flags |= kFlagBit16;
      if (dc_a != 0) flags |= kFlagDcA;
      if (dc_b != 0) flags |= kFlagDcB;
      write_to_pic(d, pic::kFrontEndFlags);
      write_to_pic(d, flags);
    }

    write_to_pic(d, pic::kFrontEndLow);
    write_to_pic(d, byte_of(word, 0));
    write_to_pic(d, pic::kFrontEndHigh);
    write_to_pic(d, byte_of(word, 8));
  }

  cb.pic_range[0] = range_a;
  cb.pic_range[1] = range_b;
  cb.pic_dc[0] = dc_a;
  cb.pic_dc[1] = dc_b;
  cb.pic_channels = channels;
}

void set_signal_generator(Driver& d) {
  const uint8_t mode = d.cb.signal_mode;
  const uint8_t divider = d.cb.signal_divider;
  // The microcontroller takes a byte that follows no mode byte as a command
  // of its own, so a divider left over from an earlier setting stays home
  // while the generator is off.
  if (mode == 0) return;
  write_to_pic(d, mode);
  if (divider != 0) write_to_pic(d, divider);
}

}  // namespace velk
