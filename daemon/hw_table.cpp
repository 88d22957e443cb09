#include "link/hw_version.h"

#include <array>

#include "commands/correction.h"
#include "frontend_tables.h"
#include "images/builders.h"
#include "calibration/nvr.h"

namespace velk {

namespace {

constexpr FrontEndTables kOldTables = {channel_modes_other, nullptr, nullptr, cha_gain_settings,
                                       chb_gain_settings};
constexpr FrontEndTables kRelayTables = {channel_modes_other, relay_cha_gain_settings,
                                         relay_chb_gain_settings, nullptr, nullptr};
constexpr FrontEndTables kBriskTables = {channel_modes_brisk, brisk_cha_gain_settings,
                                         brisk_chb_gain_settings, nullptr, nullptr};
constexpr FrontEndTables kUnifiedTables = {channel_modes_unified, unified_cha_gain_settings,
                                           unified_chb_gain_settings, nullptr, nullptr};
constexpr FrontEndTables kPelkTables = {nullptr, pelk_cha_gain_settings, pelk_chb_gain_settings,
                                        nullptr, nullptr};
constexpr FrontEndTables kTarnTables = {nullptr, tarn_cha_gain_settings, tarn_chb_gain_settings,
                                        nullptr, nullptr};
constexpr FrontEndTables kNoTables = {nullptr, nullptr, nullptr, nullptr, nullptr};

// The two trace-address forms: 13 bits written and 14 read on the oldest
// units; 15 written and 16 read, the top one meaningless, on the others.
constexpr uint8_t kNarrowWrite = 13, kNarrowRead = 14;
constexpr uint16_t kNarrowMask = 0x3FFF;
constexpr uint8_t kWideWrite = 15, kWideRead = 16;
constexpr uint16_t kWideMask = 0x7FFF;

// clang-format off
// Columns: family, product, memory depth, delay step, trigger lag,
//   address bits written / read / kept, address fix, threshold shift, complemented,
//   word bits, open / test / configured pattern, EEPROM address bits,
//   front end, tables, builder, default record, corrections.
constexpr HwVersion kOld = {
    Family::kEightBit, kProductBase, 8192, 256, 0,
    kNarrowWrite, kNarrowRead, kNarrowMask, AddressFix::kNone, 4, false,
    16, 1444, 5460, 1444, 6,
    FrontEndForm::kWord, kOldTables, kLcaDefault, default_nvr_old,
    correct_value_other, correct_value_oversample_other, nullptr};

constexpr std::array<HwVersion, kHighestHwVersion - kLowestHwVersion + 1> kRows = {{
    kOld,  // 3
    kOld,  // 4
    {Family::kEightBit, kProductBase, 8192, 256, 0,  // 5
     kNarrowWrite, kNarrowRead, kNarrowMask, AddressFix::kNone, 4, false,
     16, 1444, 5460, 1444, 6,
     FrontEndForm::kRelaySteps, kRelayTables, kLcaDefault, default_nvr_relay,
     correct_value_other, correct_value_oversample_other, nullptr},
    {Family::kEightBit, kProductBase, 32768, 512, 1500,  // 6
     kWideWrite, kWideRead, kWideMask, AddressFix::kNone, 4, true,
     16, 23130, 5460, 1444, 6,
     FrontEndForm::kFlagByte, kBriskTables, kLcaUnified, default_nvr_brisk,
     correct_value_brisk, correct_value_oversample_brisk, nullptr},
    {Family::kEightBit, kProductBase, 32768, 512, 1500,  // 7
     kWideWrite, kWideRead, kWideMask, AddressFix::kNone, 4, true,
     16, 23130, 5460, 1444, 6,
     FrontEndForm::kFlagByte, kUnifiedTables, kLcaUnified, default_nvr_unified,
     correct_value_brisk, correct_value_oversample_brisk, nullptr},
    {Family::kTwelveBit, kProductTwelveBit, 32768, 512, 1500,  // 8
     kWideWrite, kWideRead, kWideMask, AddressFix::kEvenForTwoWords, 4, false,
     12, 23130, 5460, 1444, 6,
     FrontEndForm::kFlagByte, kPelkTables, kLcaPelk, default_nvr_pelk,
     nullptr, nullptr, correct_value_oversample_pelk},
    {Family::kSixteenBit, kProductSixteenBit, 32768, 512, 1500,  // 9
     kWideWrite, kWideRead, kWideMask, AddressFix::kEvenForTwoWords, 8, false,
     16, 23130, 5460, 1444, 6,
     FrontEndForm::kFlagByte, kTarnTables, kLcaTarn, default_nvr_tarn,
     nullptr, nullptr, correct_value_oversample_tarn},
    // The four-channel unit sets address bits 0 and 1 on every write, so
    // each of its patterns has them set already.
    {Family::kFourChannel, kProductFourChannel, 32768, 512, 1500,  // 10
     kWideWrite, kWideRead, kWideMask, AddressFix::kLowBitsSet, 4, false,
     12, 23211, 5463, 1447, 6,
     FrontEndForm::kFlagByte, kPelkTables, kLcaQuad, default_nvr_quad,
     nullptr, nullptr, nullptr},
    {Family::kTwelveBit, kProductTwelveBit, 32768, 512, 1500,  // 11
     kWideWrite, kWideRead, kWideMask, AddressFix::kEvenForTwoWords, 4, false,
     12, 23130, 5460, 1444, 8,
     FrontEndForm::kFlagByte, kPelkTables, kLcaPelkHs, default_nvr_pelk_hs,
     nullptr, nullptr, correct_value_oversample_pelk},
    {Family::kEightBit, kProductBase, 32768, 512, 1500,  // 12
     kWideWrite, kWideRead, kWideMask, AddressFix::kNone, 4, true,
     16, 23130, 5460, 1444, 6,
     FrontEndForm::kRawSetup, kNoTables, kLcaUnified, default_nvr_unified,
     correct_value_brisk, correct_value_oversample_brisk, nullptr},
}};
// clang-format on

// Any other version byte: spoken to as versions 3 and 4, but with no
// front-end table, so a block whose open failed programs no front end.
constexpr HwVersion kUnknown = [] {
  HwVersion row = kOld;
  row.front_end = FrontEndForm::kNone;
  row.tables = kNoTables;
  return row;
}();

// Each pattern must come back unchanged through its version's address form.
constexpr bool survives(const HwVersion& row, uint16_t pattern) {
  if (pattern >= (1u << row.address_write_bits)) return false;
  switch (row.address_fix) {
    case AddressFix::kNone: return true;
    case AddressFix::kEvenForTwoWords: return (pattern & 1u) == 0;
    case AddressFix::kLowBitsSet: return (pattern & 3u) == 3u;
  }
  return false;
}

constexpr bool rows_consistent() {
  for (const HwVersion& row : kRows) {
    if (!survives(row, row.open_pattern) || !survives(row, row.test_pattern) ||
        !survives(row, row.configured_pattern))
      return false;
    // The open checks these images before it loads anything.
    if (row.lca.images == 0) return false;
    // (Which correction columns a family fills is not checked here: a
    // function's address is no constant under every build's options.)
    const bool eight_bit = row.family == Family::kEightBit;
    const uint8_t product = eight_bit                              ? kProductBase
                            : row.family == Family::kTwelveBit     ? kProductTwelveBit
                            : row.family == Family::kSixteenBit    ? kProductSixteenBit
                                                                   : kProductFourChannel;
    if (row.product != product) return false;
  }
  return true;
}

static_assert(rows_consistent());
static_assert(kProductBase != kProductTwelveBit && kProductBase != kProductSixteenBit &&
              kProductBase != kProductFourChannel && kProductTwelveBit != kProductSixteenBit &&
              kProductTwelveBit != kProductFourChannel && kProductSixteenBit != kProductFourChannel);

}  // namespace

const HwVersion& hw_info(unsigned hw_version) {
  if (hw_version < kLowestHwVersion || hw_version > kHighestHwVersion) return kUnknown;
  return kRows[hw_version - kLowestHwVersion];
}

}  // namespace velk
