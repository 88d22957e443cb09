// What differs between the hardware versions, as the daemon speaks to them:
// one row per version, and every per-version choice of the wire protocols,
// the images, the calibration record and the readout is a column of it.
// Code reads a column; it does not test the version number. The rows are
// in hw_table.cpp.
#pragma once

#include <cstdint>

#include "driver.h"

namespace velk {

// The versions the microcontroller of a known unit reports.
inline constexpr unsigned kLowestHwVersion = 3;
inline constexpr unsigned kHighestHwVersion = 12;

// How the readout turns memory words into samples.
enum class Family : uint8_t {
  kEightBit,     // two 8-bit samples per word (A low byte, B high byte), slot corrections
  kTwelveBit,    // one sign-extended 12-bit sample per word
  kSixteenBit,   // one signed 16-bit sample per word
  kFourChannel,  // not read back by this daemon
};

// Product codes reported in the control block's `product`, one per family
// of products.
inline constexpr uint8_t kProductBase = 1;         // versions 3 to 7 and 12
inline constexpr uint8_t kProductTwelveBit = 2;    // versions 8 and 11
inline constexpr uint8_t kProductSixteenBit = 3;   // version 9
inline constexpr uint8_t kProductFourChannel = 4;  // version 10

// What write_trace_address does to an address before it sends it.
enum class AddressFix : uint8_t {
  kNone,
  kEvenForTwoWords,  // bit 0 cleared when a sample takes two words: a sample starts on an even word
  kLowBitsSet,       // bits 0 and 1 set on every address (the four-channel unit)
};

// How the front-end word reaches the microcontroller.
enum class FrontEndForm : uint8_t {
  kNone,        // no table for this version: nothing is sent
  kWord,        // the word's two low bytes (commands 4 and 8)
  kRelaySteps,  // bits 16-31 three times with a strobe of bit 23, then the two low bytes
  kFlagByte,    // a flag byte (command 0) carrying bits 16, 29 and DC coupling, then the low bytes
  kRawSetup,    // the ten raw bytes pic_setup_a, pic_setup_b, as they stand
};

struct FrontEndTables {
  const uint32_t* modes;  // null: the version has no channel selection
  const uint32_t* cha32;
  const uint32_t* chb32;
  const uint16_t* cha16;  // the oldest units keep 16-bit entries
  const uint16_t* chb16;
};

// Builds the 1854-byte configuration stream from the block's settings;
// false, with nothing built, when an image it needs may not be used.
using BuildFn = bool (*)(Driver&, uint8_t* stream);

// A version's builder and the images it builds from (one bit per image, in
// the order of lca_format.h): the open refuses a unit whose images are not
// all installed before it sends the logic array anything.
struct LcaBuilder {
  BuildFn build;
  uint8_t images;
};

struct HwVersion {
  Family family;
  uint8_t product;

  // Trace memory.
  uint32_t memory_depth;
  uint16_t delay_step;
  uint16_t trigger_lag;

  // Logic-array registers: the trace address is written with this many
  // bits and read back with one more, of which `address_read_mask` keeps
  // the meaningful ones.
  uint8_t address_write_bits;
  uint8_t address_read_bits;
  uint16_t address_read_mask;
  AddressFix address_fix;
  // The trigger level goes out as bits 7..1 of the raw level shifted right
  // by this much, complemented where the array compares against the
  // complement.
  uint8_t threshold_shift;
  bool threshold_complemented;
  // Bits of a memory word that carry data; a 12-bit word is sign-extended
  // from its bit 11 (the fourth nibble line carries no sample bits).
  uint8_t word_bits;

  // Patterns that each survive the version's address form unchanged: the
  // open's loopback, the test command's, and the loader's check that the
  // array still holds a configuration.
  uint16_t open_pattern;
  uint16_t test_pattern;
  uint16_t configured_pattern;

  // Calibration EEPROM: address bits of a read command (6: 64 words, 8: 256).
  uint8_t eeprom_address_bits;

  // Front end.
  FrontEndForm front_end;
  FrontEndTables tables;

  // The logic-array image builder and the default calibration record.
  LcaBuilder lca;
  const uint8_t* default_record;

  // Readout corrections: the plain and the averaging form of the 8-bit
  // families, the one form of the 12- and 16-bit units (null where not used).
  CorrectFn correct_value;
  CorrectFn correct_value_oversample;
  WideCorrectFn correct_wide;
};

// The row for any byte a block may hold. A version outside 3 to 12 (a
// failed identification, a block never opened) takes the behaviour of
// versions 3 to 5, with no front-end table.
const HwVersion& hw_info(unsigned hw_version);

}  // namespace velk
