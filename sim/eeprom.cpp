/*
 * Acts out a serial memory chip: each control register write may clock one bit into a state
 * machine that gathers a command and then shifts a stored word out. Deselecting returns it to
 * waiting from any state.
 */
#include "eeprom.h"

#include <utility>

namespace velk::sim {

namespace {
constexpr uint8_t kDataIn = 0x02;  // inverted at the chip
constexpr uint8_t kClock = 0x04;
constexpr uint8_t kDeselect = 0x08;
constexpr unsigned kReadOpcode = 0b10;
}  // namespace

Eeprom::Eeprom(unsigned address_bits, std::vector<uint16_t> words)
    : address_bits_(address_bits), words_(std::move(words)) {
  // Pads missing words with 0xFFFF and cuts surplus ones, so that every address of address_bits_
  // bits has a word.
  words_.resize(std::size_t{1} << address_bits_, 0xFFFF);
}

void Eeprom::control(uint8_t value) {
  const uint8_t before = control_;
  control_ = value;
  if (value & kDeselect) {
    state_ = State::kWaitStart;
    out_ = false;
    return;
  }
  if (!(value & kClock) || (before & kClock)) return;

  const unsigned in = (value & kDataIn) ? 0u : 1u;
  switch (state_) {
    case State::kWaitStart:
      if (in) {
        state_ = State::kCommand;
        count_ = 0;
        command_ = 0;
      }
      break;
    case State::kCommand:
      command_ = command_ << 1 | in;
      // With 6 address bits the command is complete after 8 bits: 0x85 splits into opcode 0b10 and
      // address 5.
      if (++count_ == 2 + address_bits_) {
        address_ = command_ & ((1u << address_bits_) - 1);
        if ((command_ >> address_bits_) == kReadOpcode) {
          ++reads_;
          state_ = State::kShifting;
          out_ = false;  // the dummy 0
          next_bit_ = 15;
        } else {
          // Writes and erases need an enable this unit never gets.
          state_ = State::kIgnore;
        }
      }
      break;
    case State::kShifting:
      if (next_bit_ < 0) {
        state_ = State::kIgnore;
        out_ = false;
      } else {
        out_ = (words_[address_] >> next_bit_) & 1u;
        --next_bit_;
      }
      break;
    case State::kIgnore:
      break;
  }
}

}  // namespace velk::sim
