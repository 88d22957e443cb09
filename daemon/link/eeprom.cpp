#include "eeprom.h"

#include "hw_version.h"
#include "lines.h"

namespace velk {

namespace {

// Control-register lines of the EEPROM. Data in is the complement of the bit
// sent; the chip takes it on the rising clock.
using lines::kEeClock;
using lines::kEeDataLow;
using lines::kEeDeselect;
using lines::kStatusEeData;

constexpr uint16_t kEeRead = 0x80;  // opcode 1 0, in the 8-bit layout
constexpr uint16_t kHalfPeriod = 100;

void clock_bit(Driver& d, uint16_t control, bool one) {
  const uint8_t low = one ? 0 : kEeDataLow;
  d.outportb(control, low);
  d.small_delay(kHalfPeriod);
  d.outportb(control, low | kEeClock);
  d.small_delay(kHalfPeriod);
}

}  // namespace

void ee_command(Driver& d, uint16_t opcode, uint16_t address) {
  const uint16_t control = control_register(d.cb.port_base);
  const unsigned address_bits = hw_info(d.cb.hw_version).eeprom_address_bits;

  clock_bit(d, control, true);  // start bit

  // The 2-bit opcode sits right above the address bits; opcodes are given
  // for the 6-bit layout. An address wider than the layout would overwrite
  // the opcode bits.
  const unsigned top = address_bits + 1;
  const uint16_t word = static_cast<uint16_t>((opcode << (address_bits - 6)) |
                                              (address & ((1u << address_bits) - 1)));
  for (int bit = static_cast<int>(top); bit >= 0; --bit) clock_bit(d, control, (word >> bit) & 1);
}

uint16_t ee_read(Driver& d, uint16_t address) {
  const uint16_t base = d.cb.port_base;
  const uint16_t control = control_register(base);
  const uint16_t status = status_register(base);

  // Deselecting first puts the chip back to waiting for a start bit.
  d.outportb(control, kEeDeselect);
  d.small_delay(kHalfPeriod);
  d.outportb(control, 0);
  d.small_delay(kHalfPeriod);

  ee_command(d, kEeRead, address);

  // The chip presents a dummy 0 before its 16 data bits; it is sampled first
  // and shifted out of the top of the result by the sixteen that follow.
  uint16_t result = 0;
  for (int i = 0; i < 17; ++i) {
    result = static_cast<uint16_t>((result << 1) | ((d.inportb(status) & kStatusEeData) ? 1 : 0));
    clock_bit(d, control, true);
  }
  d.outportb(control, kEeDeselect);
  return result;
}

}  // namespace velk
