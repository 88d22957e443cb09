// The description of the simulated units, one per printer port, and its
// parser. The syntax is documented with make_sim_backend (sim_backend.h).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "analog.h"
#include "records.h"

namespace velk::sim {

enum class Mute : uint8_t {
  kNone,
  // The microcontroller is dead and leaves status bit 3 to its pull-up: it
  // reads 1, so every answer is 255 and no write ever waits.
  kFloating,
  // The microcontroller holds status bit 3 low: no acknowledge ever comes
  // (the daemon's wait runs out) and every answer is 0.
  kLow,
};

// Fault switches; the unit counts refuse and fail down as it uses them, and
// a test may change them at any time.
struct Faults {
  // The next N configuration attempts (command 0x10) answer 0 to the state
  // query before the stream: the logic array is not ready.
  unsigned refuse = 0;
  // The next N attempts that are not refused reject their stream: the state
  // query after it answers non-zero and the logic array stays unconfigured.
  unsigned fail = 0;
  Mute mute = Mute::kNone;
};

struct UnitConfig {
  unsigned hw_version = 7;
  // The answer to 0x80; empty: the version's usual firmware.
  std::optional<uint8_t> firmware;
  EepromContent eeprom = EepromContent::kOwn;
  std::array<Signal, 4> inputs{};  // channels A, B, C, D
  Faults faults;
};

struct PortConfig {
  std::optional<UnitConfig> unit;  // empty: nothing on the port
  // The system refuses access to this port's registers.
  bool deny_access = false;
};

struct SimDescription {
  std::array<PortConfig, 3> ports;  // printer ports 1, 2, 3
};

// Firmware answers 0x3B to 0x3E by generation.
uint8_t default_firmware(unsigned hw_version);

// Parses a description; on failure returns nothing and sets *error to a
// message that names the offending text.
std::optional<SimDescription> parse_sim_description(const std::string& text, std::string* error);

}  // namespace velk::sim
