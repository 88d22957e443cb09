// What differs between the hardware versions 3 to 12, as one constant table
// indexed by the version the microcontroller reports. Other parts of the
// daemon that switch on the version follow this table.
#pragma once

#include <array>
#include <cstdint>

#include "correction.h"
#include "driver.h"

namespace velk {

enum class Variant : uint8_t { kOld, kRelay, kBrisk, kUnified, kPelk, kTarn, kQuad, kPelkHs };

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

inline constexpr unsigned kLowestHwVersion = 3;
inline constexpr unsigned kHighestHwVersion = 12;

struct HwVersionInfo {
  Variant variant;
  Family family;
  uint8_t channels;
  uint8_t product;
  uint32_t memory_depth;
  uint16_t delay_step;
  uint16_t trigger_lag;
  // Written and read back through the trace-address register at open; each
  // survives its version's address form unchanged.
  uint16_t open_pattern;
  // The test command's loopback pattern. Version 10 sets address bits 0 and
  // 1 on every write, so it is tested with 5460 | 3.
  uint16_t test_pattern;
  uint8_t lowest_range;
  // The two readout slots an open fills; null where the readout calls its
  // own functions directly (the slots are then left as they were).
  CorrectFn correct_value;
  CorrectFn correct_value_oversample;
};

namespace hw_detail {

inline constexpr HwVersionInfo kEarly(Variant v) {
  return {v, Family::kEightBit, 2, kProductBase, 8192, 256, 0, 1444, 5460, 2,
          &correct_value_other, &correct_value_oversample_other};
}
inline constexpr HwVersionInfo kLater(Variant v) {
  return {v, Family::kEightBit, 2, kProductBase, 32768, 512, 1500, 23130, 5460, 2,
          &correct_value_brisk, &correct_value_oversample_brisk};
}
inline constexpr HwVersionInfo kWide(Variant v, Family f, uint8_t channels, uint8_t product,
                                     uint16_t open_pattern, uint16_t test_pattern) {
  return {v, f, channels, product, 32768, 512, 1500, open_pattern, test_pattern, 0,
          nullptr, nullptr};
}

}  // namespace hw_detail

// Indexed by hardware version; rows 0 to 2 repeat the row of version 3.
inline constexpr std::array<HwVersionInfo, kHighestHwVersion + 1> kHwVersions = {
    hw_detail::kEarly(Variant::kOld),
    hw_detail::kEarly(Variant::kOld),
    hw_detail::kEarly(Variant::kOld),
    hw_detail::kEarly(Variant::kOld),                                    // 3
    hw_detail::kEarly(Variant::kOld),                                    // 4
    hw_detail::kEarly(Variant::kRelay),                                  // 5
    hw_detail::kLater(Variant::kBrisk),                                  // 6
    hw_detail::kLater(Variant::kUnified),                                // 7
    hw_detail::kWide(Variant::kPelk, Family::kTwelveBit, 2, kProductTwelveBit, 23130, 5460),
    hw_detail::kWide(Variant::kTarn, Family::kSixteenBit, 2, kProductSixteenBit, 23130, 5460),
    hw_detail::kWide(Variant::kQuad, Family::kFourChannel, 4, kProductFourChannel, 23211, 5463),
    hw_detail::kWide(Variant::kPelkHs, Family::kTwelveBit, 2, kProductTwelveBit, 23130, 5460),
    hw_detail::kLater(Variant::kUnified),                                // 12
};

// The row for any byte a block may hold: a version outside 3 to 12 (a
// failed identification, a block never opened) takes the row of version 3.
inline constexpr const HwVersionInfo& hw_info(unsigned hw_version) {
  return hw_version <= kHighestHwVersion ? kHwVersions[hw_version] : kHwVersions[3];
}

}  // namespace velk
