// What a client program needs to know about each hardware version the
// microcontroller can report: the converter, the inputs, the ranges the
// front end offers and the scale of the calibrated samples. The library,
// velkcap and the tests read this one table; the daemon's own per-version
// table (how each version is spoken to) lives with the daemon.
#pragma once

#include <array>
#include <cstdint>

namespace velk {

inline constexpr unsigned kLowestHwVersion = 3;
inline constexpr unsigned kHighestHwVersion = 12;

// Calibrated samples at full scale: the 8- and 12-bit units clamp to
// -2047..+2048, the 16-bit unit to -32767..+32767.
inline constexpr int16_t kFullScaleNarrow = 2048;
inline constexpr int16_t kFullScaleWide = 32767;

struct HwFacts {
  const char* variant;     // old, relay, brisk, unified, pelk, tarn, quad, pelk_hs
  uint8_t converter_bits;  // 8, 12 or 16
  uint8_t channels;        // analogue inputs
  // The most sensitive range index the front end offers: 10 mV (0) on the
  // 12-bit, 16-bit and four-channel units, 50 mV (2) on the 8-bit ones.
  uint8_t lowest_range;
  int16_t full_scale;      // calibrated counts at full scale
};

inline constexpr std::array<HwFacts, kHighestHwVersion - kLowestHwVersion + 1> kHwFacts = {{
    {"old", 8, 2, 2, kFullScaleNarrow},       // 3
    {"old", 8, 2, 2, kFullScaleNarrow},       // 4
    {"relay", 8, 2, 2, kFullScaleNarrow},     // 5
    {"brisk", 8, 2, 2, kFullScaleNarrow},     // 6
    {"unified", 8, 2, 2, kFullScaleNarrow},   // 7
    {"pelk", 12, 2, 0, kFullScaleNarrow},     // 8
    {"tarn", 16, 2, 0, kFullScaleWide},       // 9
    {"quad", 12, 4, 0, kFullScaleNarrow},     // 10
    {"pelk_hs", 12, 2, 0, kFullScaleNarrow},  // 11
    {"unified", 8, 2, 2, kFullScaleNarrow},   // 12
}};

// The facts of a version, or null for a byte outside 3 to 12 (no unit, or
// one this system does not know).
inline constexpr const HwFacts* hw_facts(unsigned hw_version) {
  if (hw_version < kLowestHwVersion || hw_version > kHighestHwVersion) return nullptr;
  return &kHwFacts[hw_version - kLowestHwVersion];
}

// The lowest range index a block of this version accepts; a block without
// a known version gets the 8-bit units' choice.
inline constexpr unsigned lowest_range(unsigned hw_version) {
  const HwFacts* f = hw_facts(hw_version);
  return f != nullptr ? f->lowest_range : 2;
}

}  // namespace velk
