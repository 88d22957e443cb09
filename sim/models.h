// The simulated unit's own knowledge of each hardware version: how the board
// of that version is built (converters, inputs, trace memory, the logic
// array's registers and designs, the front end, the EEPROM, the firmware and
// what its calibration record says). One row per version; the parts of the
// unit read their column. Written from the hardware's side, independently
// of the daemon's table of how to speak to each version.
#pragma once

#include <cstdint>

namespace velk::sim {

// The converters behind the trace memory.
enum class Converter : uint8_t {
  kOld,      // 8-bit, counting up with the voltage
  kBrisk,    // 8-bit, counting down
  kTwelve,   // 12-bit two's complement
  kSixteen,  // 16-bit two's complement
};

// The microcontroller's front-end decoder.
enum class FrontEndKind : uint8_t {
  kOld,      // two word bytes, DC coupling fixed
  kRelay,    // three steps of bits 16-31 with the DC relays, then the word bytes
  kBrisk,    // flag byte with DC coupling, then the word bytes
  kUnified,  // the same with the unified tables
  kPelk,     // flag byte, no channel selection
  kTarn,     // flag byte, tarn tables
  kFixed,    // takes ten raw setup bytes; the front end stays as built
};

// The logic-array designs a board can take.
enum class Designs : uint8_t { kFirst, kUnified, kPelk, kPelkHs, kTarn, kQuad };

// The calibration of each kind of board (nominal gains and offsets).
enum class RecordKind : uint8_t { kOld, kRelay, kBrisk, kUnified, kPelk, kTarn, kQuad, kPelkHs };

struct UnitModel {
  Converter converter;
  unsigned inputs;          // analogue inputs (4 only on the four-channel board)
  unsigned memory_kwords;   // trace memory, 1024 words each
  bool later_generation;    // 15-bit trace address, delay counted in 512-word steps, trigger lag
  Designs designs;
  FrontEndKind front_end;
  unsigned lowest_range;    // the most sensitive range index the front end decodes
  unsigned eeprom_address_bits;
  uint8_t firmware;         // the microcontroller's answer to 0x80
  RecordKind record;
  unsigned resolution;      // converter bits, as the record states them
  unsigned min_period_ns;   // shortest sample period
  bool interleaves;         // both converters can sample one channel in turn
  bool relays;              // coupling relays
  int8_t skew;              // interleave skew of the converters
};

// The row of a version 3 to 12 (the descriptions refuse any other); any
// other byte gets the row of version 3.
const UnitModel& unit_model(unsigned hw_version);

}  // namespace velk::sim
