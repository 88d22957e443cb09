#include "logic_array.h"

#include "frontend_tables.h"
#include "hw_version.h"
#include "lines.h"
#include "velkmath.h"

namespace velk {

// Spreads the four bits of a nibble to bits 0, 4, 8 and 12: the four status
// lines each carry one nibble of a memory word, one bit per shift.
const uint16_t lookup[16] = {0x0000, 0x0001, 0x0010, 0x0011, 0x0100, 0x0101, 0x0110, 0x0111,
                             0x1000, 0x1001, 0x1010, 0x1011, 0x1100, 0x1101, 0x1110, 0x1111};

namespace {

// The serial link's frame is set for every bit but the last of a transfer;
// bits are taken on the rising clock. Memory-word strobes: a rising clock
// with the load line loads the next word, with the shift line shifts the
// four nibble lines.
using lines::kLcaClock;
using lines::kLcaData;
using lines::kLcaFrame;
using lines::kNibbleShift;
using lines::kStatusLcaData;
using lines::kWordLoad;
using lines::kWordShift;

constexpr uint8_t kCmdThreshold = 8;
constexpr uint8_t kCmdWriteAddress = 10;
constexpr uint8_t kCmdReadAddress = 11;

constexpr uint16_t kGainUnity = 0x4000;

// Loads the next memory word onto the nibble lines and leaves the shift
// line ready for it.
void load_word(Driver& d, uint16_t data) {
  d.outportb(data, kWordLoad | kLcaFrame);
  d.outportb(data, kLcaClock | kWordLoad | kLcaFrame);
  d.outportb(data, kWordShift | kLcaFrame);
}

}  // namespace

void lca_command(Driver& d, uint8_t code) {
  const uint16_t data = d.cb.port_base;
  for (int bit = 3; bit >= 0; --bit) {
    const uint8_t v = ((code >> bit) & 1) ? kLcaData : 0;
    d.outportb(data, kLcaFrame | v);
    d.outportb(data, kLcaClock | kLcaFrame | v);
  }
}

void lca_write_data(Driver& d, uint16_t value, uint16_t count) {
  if (count == 0) return;
  const uint16_t data = d.cb.port_base;
  for (uint16_t i = 1; i < count; ++i) {
    const uint8_t v = (value & 0x8000) ? kLcaData : 0;
    d.outportb(data, kLcaFrame | v);
    d.outportb(data, kLcaClock | kLcaFrame | v);
    d.outportb(data, kLcaFrame | v);
    value = static_cast<uint16_t>(value << 1);
  }
  // The last bit is clocked with the frame clear, which ends the transfer.
  const uint8_t v = (value & 0x8000) ? kLcaData : 0;
  d.outportb(data, v);
  d.outportb(data, kLcaClock | v);
}

uint16_t lca_read_data(Driver& d, uint16_t count) {
  if (count == 0) return 0;
  const uint16_t data = d.cb.port_base;
  const uint16_t status = status_register(data);
  uint16_t result = 0;
  for (uint16_t i = 1; i < count; ++i) {
    result = static_cast<uint16_t>(result * 2 + ((d.inportb(status) & kStatusLcaData) ? 1 : 0));
    d.outportb(data, kLcaFrame);
    d.outportb(data, kLcaClock | kLcaFrame);
    d.outportb(data, kLcaFrame);
  }
  result = static_cast<uint16_t>(result * 2 + ((d.inportb(status) & kStatusLcaData) ? 1 : 0));
  d.outportb(data, 0);
  d.outportb(data, kLcaClock);
  return result;
}

void write_trace_address(Driver& d, uint32_t address) {
  const HwVersion& row = hw_info(d.cb.hw_version);
  const uint8_t words_per_sample = d.cb.words_per_sample;
  uint16_t a = static_cast<uint16_t>(address);

  lca_command(d, kCmdWriteAddress);
  switch (row.address_fix) {
    case AddressFix::kEvenForTwoWords:
      if (words_per_sample == 2) a &= static_cast<uint16_t>(~1u);
      break;
    case AddressFix::kLowBitsSet:
      a |= 3;
      break;
    case AddressFix::kNone:
      break;
  }
  // Left-aligned: the field's top bit goes first.
  const unsigned bits = row.address_write_bits;
  lca_write_data(d, static_cast<uint16_t>(a << (16 - bits)), static_cast<uint16_t>(bits));
}

uint16_t read_trace_address(Driver& d) {
  const HwVersion& row = hw_info(d.cb.hw_version);
  lca_command(d, kCmdReadAddress);
  return lca_read_data(d, row.address_read_bits) & row.address_read_mask;
}

void write_trigger_threshold(Driver& d) {
  ControlBlock& cb = d.cb;
  const HwVersion& row = hw_info(cb.hw_version);
  const unsigned ch = cb.trigger_channel == 0 ? 0 : 1;
  unsigned range = cb.range[ch];
  const int16_t threshold = cb.trigger_threshold;
  // A range index past the table reads the entries of the highest range,
  // never beyond the record.
  if (range >= kRangeCount) range = kRangeCount - 1;

  const int16_t offset = static_cast<int16_t>(get_u16(&cb.nvr[nvr::offset_at(ch, range)]));
  int16_t gain = static_cast<int16_t>(get_u16(&cb.nvr[nvr::gain_at(ch, range)]));
  // A record without a gain for this range (the oldest default record has
  // none at 10 V and 20 V) compares against the uncorrected level.
  if (gain == 0) gain = kGainUnity;

  // The level taken from calibrated units back to the converter's raw scale.
  const int32_t raw = muldivs32s16(threshold, kGainUnity, gain) + offset;
  const uint32_t v = static_cast<uint32_t>(raw);

  uint32_t level = shru32(v, row.threshold_shift);
  if (row.threshold_complemented) level = ~level;
  lca_command(d, kCmdThreshold);
  lca_write_data(d, static_cast<uint16_t>(shlu32(level, 8)), 7);
  // A frame pulse with the clock low latches the new level.
  d.outportb(cb.port_base, kLcaFrame);
  d.outportb(cb.port_base, 0);
}

void halt_capture(Driver& d) {
  // Clock and data high, then the clock low with the frame clear: no serial
  // frame mistakes this for a bit.
  const uint16_t data = d.cb.port_base;
  d.outportb(data, kLcaClock | kLcaData);
  d.outportb(data, kLcaData);
}

void prepare_readout(Driver& d) { load_word(d, d.cb.port_base); }

uint16_t get_data_value(Driver& d) {
  const uint16_t data = d.cb.port_base;
  const uint16_t status = status_register(data);
  const uint8_t word_bits = hw_info(d.cb.hw_version).word_bits;

  uint16_t w = lookup[d.inportb(status) >> kNibbleShift];
  d.outportb(data, kWordShift | kLcaFrame);
  d.outportb(data, kLcaClock | kWordShift | kLcaFrame);
  w = static_cast<uint16_t>((w << 1) | lookup[d.inportb(status) >> kNibbleShift]);
  d.outportb(data, kWordShift | kLcaFrame);
  d.outportb(data, kLcaClock | kWordShift | kLcaFrame);
  w = static_cast<uint16_t>((w << 1) | lookup[d.inportb(status) >> kNibbleShift]);
  d.outportb(data, kWordShift);
  d.outportb(data, kLcaClock | kWordShift);
  w = static_cast<uint16_t>((w << 1) | lookup[d.inportb(status) >> kNibbleShift]);
  load_word(d, data);

  if (word_bits == 12) {
    w &= 0x0FFF;
    if (w & 0x0800) w |= 0xF000;
  }
  return w;
}

}  // namespace velk
