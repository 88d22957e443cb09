// The printer port's lines as the unit uses them: which register and bit
// carries each, which of them the PC's port hardware inverts between the
// register and the connector, and the protocol that drives it. Every
// protocol constant of the wire links is defined from this map.
//
// All values here are the raw register bits the port instructions write and
// read, and the protocols are written in those terms: on a line the port
// inverts, the register holds the complement of the level at the pin, and
// nothing in the daemon undoes that.
#pragma once

#include <array>
#include <cstdint>

namespace velk::lines {

enum class Register : uint8_t { kData, kStatus, kControl };

struct Line {
  Register reg;
  uint8_t bit;
  const char* pin;  // the connector signal of the standard printer port
  bool inverted;    // by the port hardware, between register and connector
  const char* use;
};

inline constexpr std::array<Line, 17> kMap = {{
    {Register::kData, 0, "D0", false, "microcontroller clock"},
    {Register::kData, 1, "D1", false, "microcontroller data in, complemented; held set while reading"},
    {Register::kData, 2, "D2", false, "microcontroller request"},
    {Register::kData, 3, "D3", false, "logic-array frame; memory-word strobe"},
    {Register::kData, 4, "D4", false, "memory-word load"},
    {Register::kData, 5, "D5", false, "memory-word shift"},
    {Register::kData, 6, "D6", false, "logic-array serial data; configuration data, complemented"},
    {Register::kData, 7, "D7", false, "logic-array clock; configuration clock"},
    {Register::kStatus, 3, "nERROR", false,
     "microcontroller acknowledge and data out; EEPROM data out"},
    {Register::kStatus, 4, "SELECT", false, "memory-word nibble line: word bits 3-0"},
    {Register::kStatus, 5, "PAPER-OUT", false, "memory-word nibble line: word bits 7-4"},
    {Register::kStatus, 6, "nACK", false, "memory-word nibble line: word bits 11-8"},
    {Register::kStatus, 7, "BUSY", true,
     "logic-array serial data out; capture complete; nibble line: word bits 15-12"},
    {Register::kControl, 0, "nSTROBE", true, "unused"},
    {Register::kControl, 1, "nAUTOFEED", true, "EEPROM data in, complemented"},
    {Register::kControl, 2, "nINIT", false, "EEPROM clock"},
    {Register::kControl, 3, "nSELECT-IN", true, "EEPROM deselect"},
}};

constexpr uint8_t bit_of(Register reg, uint8_t bit) {
  for (const Line& l : kMap)
    if (l.reg == reg && l.bit == bit) return static_cast<uint8_t>(1u << bit);
  throw "line not in the map";  // a compile-time error in a constant expression
}
constexpr uint8_t data(uint8_t bit) { return bit_of(Register::kData, bit); }
constexpr uint8_t status(uint8_t bit) { return bit_of(Register::kStatus, bit); }
constexpr uint8_t control(uint8_t bit) { return bit_of(Register::kControl, bit); }

// Microcontroller link.
inline constexpr uint8_t kPicClock = data(0);
inline constexpr uint8_t kPicDataLow = data(1);
inline constexpr uint8_t kPicRequest = data(2);
inline constexpr uint8_t kStatusPicData = status(3);

// Logic-array serial link and memory words.
inline constexpr uint8_t kLcaFrame = data(3);
inline constexpr uint8_t kWordLoad = data(4);
inline constexpr uint8_t kWordShift = data(5);
inline constexpr uint8_t kLcaData = data(6);
inline constexpr uint8_t kLcaClock = data(7);
inline constexpr uint8_t kStatusLcaData = status(7);
inline constexpr unsigned kNibbleShift = 4;  // status bits 4-7 carry the four nibble lines
inline constexpr unsigned kCaptureDoneShift = 7;

// Configuration stream: clock and the complement of the bit, on the same
// lines as the serial link.
inline constexpr uint8_t kConfigClock = data(7);
inline constexpr uint8_t kConfigDataLow = data(6);

// EEPROM.
inline constexpr uint8_t kEeDataLow = control(1);
inline constexpr uint8_t kEeClock = control(2);
inline constexpr uint8_t kEeDeselect = control(3);
inline constexpr uint8_t kStatusEeData = status(3);

}  // namespace velk::lines
