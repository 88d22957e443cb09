// The unit's microcontroller: the clocked byte link on data register bits
// 0 to 2 and status bit 3, and what it does with the bytes it receives.
//
// Link (raw register values):
// - A rising edge of the request line (bit 2) opens a transfer: a write to
//   the microcontroller when the data line (bit 1) is clear, a read from it
//   when it is set.
// - Write: the microcontroller acknowledges by setting status bit 3 until
//   the first clock. Each rising edge of the clock (bit 0) takes one bit,
//   least significant first, as the complement of the data line; the ninth
//   rising edge is the closing pulse, on which the byte is acted on.
// - Read: the most significant bit of the answer is on status bit 3 as soon
//   as the request rises; each falling edge of the clock presents the next
//   bit. After the eighth falling edge the line goes low again; the closing
//   pulse carries nothing.
//
// Front end. The microcontroller has two 8-bit output ports, written by
// 0x04 (port A) and 0x08 (port B) each followed by the byte, and on
// versions 6 to 11 a flag byte written by 0x00 + byte (bit 7: word bit 29,
// bit 4: word bit 16, bit 6: channel A DC, bit 5: channel B DC). Version 5
// adds a relay latch: a rising edge of port A's bit 7 (the strobe, word bit
// 23) copies ports B and A into word bits 31 to 24 and 23 to 16. The ports
// (and latch, and flags) make the front-end word, which the version's
// tables turn back into ranges, coupling and channel mode. Versions 3 and 4
// have no coupling switch: their inputs are DC coupled.
//
// Version 12 has a front end of its own that no byte of the system sets: it
// powers up with both channels on range index 8 (5 V), DC coupled, and keeps
// that. Bytes that are not among its commands (identification, LED,
// configuration, signal generator) are taken as setup bytes and only kept
// for inspection.
//
// Signal generator: 3 selects the fixed 250 kHz output; 5, 9, 17 and 33
// select the divided outputs (entry dividers 8, 10, 100, 1000), and the next
// byte is the divider: the output is 1,000,000 / (entry x divider) Hz, off
// for a divider of 0. No byte turns the generator off otherwise.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "capture.h"
#include "description.h"
#include "models.h"

namespace velk::sim {

class LogicArray;

// A front-end setting as the version's tables give it.
struct FrontEndSetting {
  std::array<uint8_t, 2> range{};
  std::array<bool, 2> dc{};
  int mode_index = 2;
  bool operator==(const FrontEndSetting&) const = default;
};

// The inverse of the version's tables: the setting whose table entries make
// `word` (and, on versions 6 to 11, the flag byte's coupling bits). Where
// several range indexes share an entry, the lowest one the version offers
// is taken. Nothing when the word holds a bit no table uses or a pattern no
// entry has, and on version 12 (no tables).
std::optional<FrontEndSetting> decode_front_end(unsigned hw_version, uint32_t word, uint8_t flags);

// The lowest range index the version offers: 0 on versions 8 to 11, else 2.
unsigned lowest_range(unsigned hw_version);

class Microcontroller {
 public:
  Microcontroller(unsigned hw_version, uint8_t firmware, FrontEnd& front_end, LogicArray& lca,
                  Faults& faults);

  // A write of the data register.
  void data(uint8_t before, uint8_t after);
  // Status bit 3 as the microcontroller leaves it.
  bool line() const {
    if (faults_.mute != Mute::kNone) return faults_.mute == Mute::kFloating;
    return line_;
  }

  uint8_t firmware() const { return firmware_; }
  bool led() const { return led_; }
  // The front-end word the output ports make (versions 3 to 11).
  uint32_t front_end_word() const;
  uint8_t flag_byte() const { return flags_; }
  // Whether the ports now hold a setting of the version's tables.
  bool front_end_valid() const { return valid_; }
  double generator_hz() const { return front_end_.generator_hz; }
  uint8_t generator_mode() const { return generator_mode_; }
  uint8_t generator_divider() const { return generator_divider_; }

  uint64_t bytes_received() const { return bytes_; }
  // Bytes that were neither a command nor the data byte of one.
  uint64_t unknown_bytes() const { return unknown_; }
  uint8_t last_byte() const { return last_byte_; }
  // Version 12: the last setup bytes received (up to ten), oldest first.
  std::vector<uint8_t> setup_bytes() const;
  uint64_t setup_byte_count() const { return setup_count_; }

 private:
  enum class Link : uint8_t { kIdle, kWriting, kReading };
  enum class Pending : uint8_t { kNone, kPortA, kPortB, kFlags, kDivider };

  void received(uint8_t byte);
  void take(Pending what, uint8_t byte);
  void update_front_end();

  const unsigned hw_;
  const FrontEndKind kind_;  // the board's front-end decoder
  const uint8_t firmware_;
  FrontEnd& front_end_;
  LogicArray& lca_;
  Faults& faults_;

  Link link_ = Link::kIdle;
  unsigned bits_ = 0;
  uint8_t shift_ = 0;
  uint8_t answer_ = 0;  // what a read presents
  bool line_ = false;

  Pending pending_ = Pending::kNone;
  uint8_t port_a_ = 0, port_b_ = 0, flags_ = 0;
  uint16_t relay_latch_ = 0;
  bool valid_ = false;
  bool led_ = false;
  uint8_t generator_mode_ = 0, generator_divider_ = 0;
  unsigned divider_entry_ = 0;

  uint64_t bytes_ = 0, unknown_ = 0;
  uint8_t last_byte_ = 0;
  std::array<uint8_t, 10> setup_{};
  uint64_t setup_count_ = 0;
};

}  // namespace velk::sim
