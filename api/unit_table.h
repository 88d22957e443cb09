// The library's one table of what a client needs to know about each
// hardware version: what the unit is (converter, inputs, the ranges its
// front end offers, the scale of its calibrated samples) and the rules its
// settings follow (how the timebase index meets the logic array's, how many
// memory words one sample takes, the slowest timebase, how the converters
// pair up on one channel, the channel modes and trigger sources). One row
// per version; the settings calls and the unit's description read columns,
// never the version number. The daemon keeps its own table of how each
// version is spoken to; a test checks that the two agree.
#pragma once

#include <array>
#include <cstdint>

#include "velkapi.h"

namespace velk::api {

inline constexpr unsigned kLowestHwVersion = 3;
inline constexpr unsigned kHighestHwVersion = 12;

// Calibrated samples at full scale: the 8- and 12-bit units clamp to
// -2047..+2048, the 16-bit unit to -32767..+32767.
inline constexpr int16_t kFullScaleNarrow = 2048;
inline constexpr int16_t kLowestNarrow = -2047;
inline constexpr int16_t kFullScaleWide = 32767;
inline constexpr int16_t kLowestWide = -32767;

// How the client's timebase index becomes the logic array's.
enum class TimebaseOffset : uint8_t {
  kNone,
  // One step on the boards whose shortest sample period is 10 or 20 ns:
  // their array's timebase 0 is reached only by interleaving.
  kOneOnFastBoards,
  kOneStep,
};

// Memory words the trace memory stores per sample instant.
enum class WordsRule : uint8_t {
  kKept,            // a version the library does not know: as the block holds it
  kOneWord,         // both channels' 8-bit samples share one word
  kWordPerChannel,  // a word per channel taken: two for both channels, or for a
                    // trigger that watches the channel not recorded
  kFourWords,       // the four-channel unit: always four
};

// How the two converters take turns on one channel, where the calibration
// record allows it.
enum class Pairing : uint8_t {
  // Never: `mux` is left as it is, and the interval counts every word of a
  // sample.
  kNever,
  // The converters pair in the array at timebases 0 and 1; from 2 up the
  // array runs one timebase faster with one converter.
  kBelowTimebase2,
  // Paired at every timebase but the limit, where the array runs one
  // timebase faster with one converter.
  kBelowLimit,
};

struct UnitRow {
  const char* variant;       // old, relay, brisk, unified, pelk, tarn, quad, pelk_hs
  const char* product_name;  // the product family, for people
  uint8_t converter_bits;    // 8, 12 or 16
  uint8_t channels;          // analogue inputs
  int16_t full_scale;        // calibrated counts at full scale, the highest the readout gives
  int16_t lowest_sample;     // the lowest the readout gives
  // Whether the readout converts the unit's samples: the four-channel
  // unit's delivers none.
  bool reads_samples;
  // The most sensitive range index the front end offers: 10 mV (0) on the
  // 12-bit, 16-bit and four-channel units, 50 mV (2) on the 8-bit ones.
  uint8_t lowest_range;
  uint8_t channel_modes;           // velk_set_channels takes 0 to this - 1
  uint8_t highest_trigger_source;  // the logic-array images carry 0 to this
  TimebaseOffset timebase_offset;
  WordsRule words;
  // The slowest array timebase without and with interleaving.
  uint8_t timebase_limit;
  uint8_t interleaved_timebase_limit;
  Pairing pairing;
};

// Channels sampled in channel mode m (0 to 14): the bits set in m + 1. The
// two-channel units' modes 0, 1 and 2 are its first three entries.
inline constexpr std::array<uint8_t, 15> kChannelsInMode = {1, 1, 2, 1, 2, 2, 3, 1,
                                                            2, 2, 3, 2, 3, 3, 4};

// The full scale of each range index in millivolts.
inline constexpr std::array<uint16_t, VELK_RANGE_COUNT> kRangeMillivolts = VELK_RANGES_MV;

namespace detail {
using enum TimebaseOffset;
using enum WordsRule;
using enum Pairing;

// clang-format off
inline constexpr std::array<UnitRow, kHighestHwVersion - kLowestHwVersion + 1> kUnitRows = {{
    {.variant = "old", .product_name = "8-bit unit",  // 3
     .converter_bits = 8, .channels = 2, .full_scale = kFullScaleNarrow,
     .lowest_sample = kLowestNarrow, .reads_samples = true, .lowest_range = 2,
     .channel_modes = 3, .highest_trigger_source = 2, .timebase_offset = kNone,
     .words = kOneWord, .timebase_limit = 18, .interleaved_timebase_limit = 19,
     .pairing = kBelowLimit},
    {.variant = "old", .product_name = "8-bit unit",  // 4
     .converter_bits = 8, .channels = 2, .full_scale = kFullScaleNarrow,
     .lowest_sample = kLowestNarrow, .reads_samples = true, .lowest_range = 2,
     .channel_modes = 3, .highest_trigger_source = 2, .timebase_offset = kNone,
     .words = kOneWord, .timebase_limit = 18, .interleaved_timebase_limit = 19,
     .pairing = kBelowLimit},
    {.variant = "relay", .product_name = "8-bit unit",  // 5
     .converter_bits = 8, .channels = 2, .full_scale = kFullScaleNarrow,
     .lowest_sample = kLowestNarrow, .reads_samples = true, .lowest_range = 2,
     .channel_modes = 3, .highest_trigger_source = 2, .timebase_offset = kOneOnFastBoards,
     .words = kOneWord, .timebase_limit = 18, .interleaved_timebase_limit = 19,
     .pairing = kBelowLimit},
    {.variant = "brisk", .product_name = "8-bit unit",  // 6
     .converter_bits = 8, .channels = 2, .full_scale = kFullScaleNarrow,
     .lowest_sample = kLowestNarrow, .reads_samples = true, .lowest_range = 2,
     .channel_modes = 3, .highest_trigger_source = 2, .timebase_offset = kOneOnFastBoards,
     .words = kOneWord, .timebase_limit = 18, .interleaved_timebase_limit = 19,
     .pairing = kBelowTimebase2},
    {.variant = "unified", .product_name = "8-bit unit",  // 7
     .converter_bits = 8, .channels = 2, .full_scale = kFullScaleNarrow,
     .lowest_sample = kLowestNarrow, .reads_samples = true, .lowest_range = 2,
     .channel_modes = 3, .highest_trigger_source = 2, .timebase_offset = kOneStep,
     .words = kOneWord, .timebase_limit = 18, .interleaved_timebase_limit = 19,
     .pairing = kBelowTimebase2},
    // The logic-array image of the 12-bit unit has no setting beyond
    // timebase 17, interleaved or not.
    {.variant = "pelk", .product_name = "12-bit unit",  // 8
     .converter_bits = 12, .channels = 2, .full_scale = kFullScaleNarrow,
     .lowest_sample = kLowestNarrow, .reads_samples = true, .lowest_range = 0,
     .channel_modes = 3, .highest_trigger_source = 2, .timebase_offset = kNone,
     .words = kWordPerChannel, .timebase_limit = 17, .interleaved_timebase_limit = 17,
     .pairing = kNever},
    {.variant = "tarn", .product_name = "16-bit unit",  // 9
     .converter_bits = 16, .channels = 2, .full_scale = kFullScaleWide,
     .lowest_sample = kLowestWide, .reads_samples = true, .lowest_range = 0,
     .channel_modes = 3, .highest_trigger_source = 2, .timebase_offset = kNone,
     .words = kWordPerChannel, .timebase_limit = 14, .interleaved_timebase_limit = 14,
     .pairing = kNever},
    {.variant = "quad", .product_name = "four-channel unit",  // 10
     .converter_bits = 12, .channels = 4, .full_scale = kFullScaleNarrow,
     .lowest_sample = kLowestNarrow, .reads_samples = false, .lowest_range = 0,
     .channel_modes = 15, .highest_trigger_source = 5, .timebase_offset = kNone,
     .words = kFourWords, .timebase_limit = 18, .interleaved_timebase_limit = 19,
     .pairing = kNever},
    {.variant = "pelk_hs", .product_name = "12-bit unit",  // 11
     .converter_bits = 12, .channels = 2, .full_scale = kFullScaleNarrow,
     .lowest_sample = kLowestNarrow, .reads_samples = true, .lowest_range = 0,
     .channel_modes = 3, .highest_trigger_source = 2, .timebase_offset = kNone,
     .words = kWordPerChannel, .timebase_limit = 18, .interleaved_timebase_limit = 19,
     .pairing = kNever},
    {.variant = "unified", .product_name = "8-bit unit",  // 12
     .converter_bits = 8, .channels = 2, .full_scale = kFullScaleNarrow,
     .lowest_sample = kLowestNarrow, .reads_samples = true, .lowest_range = 2,
     .channel_modes = 3, .highest_trigger_source = 2, .timebase_offset = kOneStep,
     .words = kOneWord, .timebase_limit = 18, .interleaved_timebase_limit = 19,
     .pairing = kBelowTimebase2},
}};

inline constexpr UnitRow kUnknownRow = {
    .variant = "", .product_name = "", .converter_bits = 0, .channels = 2,
    .full_scale = kFullScaleNarrow, .lowest_sample = kLowestNarrow, .reads_samples = false,
    .lowest_range = 2, .channel_modes = 3, .highest_trigger_source = 2,
    .timebase_offset = kNone, .words = kKept, .timebase_limit = 18,
    .interleaved_timebase_limit = 19, .pairing = kBelowLimit};
// clang-format on

constexpr bool rows_sound() {
  for (const UnitRow& row : kUnitRows) {
    if (row.channel_modes > kChannelsInMode.size()) return false;
    if (row.lowest_range >= kRangeMillivolts.size()) return false;
    if (row.timebase_limit > row.interleaved_timebase_limit) return false;
    // Every timebase a row takes fits the list of velk_list_timebases.
    if (row.interleaved_timebase_limit >= VELK_TIMEBASES_MAX) return false;
  }
  return true;
}

}  // namespace detail

// The row of a version 3 to 12, or null for any other byte (no unit, or
// one this library does not know).
constexpr const UnitRow* known_row(unsigned hw_version) {
  if (hw_version < kLowestHwVersion || hw_version > kHighestHwVersion) return nullptr;
  return &detail::kUnitRows[hw_version - kLowestHwVersion];
}

// The row for any byte a block may hold: another version than 3 to 12 (a
// block never opened, a failed identification) gets the rules of the
// oldest units and keeps its words per sample.
constexpr const UnitRow& unit_row(unsigned hw_version) {
  const UnitRow* row = known_row(hw_version);
  return row != nullptr ? *row : detail::kUnknownRow;
}

static_assert(detail::rows_sound());

}  // namespace velk::api
