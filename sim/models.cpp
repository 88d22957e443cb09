/*
 * Holds one constant row of board properties for each hardware version from 3 to 12 and hands out
 * references to them. A row carries no version number, so its position is the key and the rows
 * must stay in version order without gaps. The table has static storage, so a returned reference
 * stays valid.
 */
#include "models.h"

#include <array>

namespace velk::sim {

namespace {

using C = Converter;
using F = FrontEndKind;
using D = Designs;
using R = RecordKind;

// clang-format off
// converter, inputs, memory K words, later generation, designs, front end,
// lowest range, EEPROM address bits, firmware, record, resolution, minimum
// period, interleaves, relays, skew
constexpr std::array<UnitModel, 10> kModels = {{
    {C::kOld,     2,  8, false, D::kFirst,   F::kOld,     2, 6, 0x3B, R::kOld,     8,   50, false, false,  0},  // 3
    {C::kOld,     2,  8, false, D::kFirst,   F::kOld,     2, 6, 0x3B, R::kOld,     8,   50, true,  false, -3},  // 4
    {C::kOld,     2,  8, false, D::kFirst,   F::kRelay,   2, 6, 0x3B, R::kRelay,   8,   50, false, true,   0},  // 5
    {C::kBrisk,   2, 32, true,  D::kUnified, F::kBrisk,   2, 6, 0x3C, R::kBrisk,   8,   10, true,  true,   5},  // 6
    {C::kBrisk,   2, 32, true,  D::kUnified, F::kUnified, 2, 6, 0x3C, R::kUnified, 8,   10, true,  true,   2},  // 7
    {C::kTwelve,  2, 32, true,  D::kPelk,    F::kPelk,    0, 6, 0x3D, R::kPelk,    12, 800, false, true,   0},  // 8
    {C::kSixteen, 2, 32, true,  D::kTarn,    F::kTarn,    0, 6, 0x3D, R::kTarn,    16, 3000, false, true,  0},  // 9
    {C::kTwelve,  4, 32, true,  D::kQuad,    F::kPelk,    0, 6, 0x3D, R::kQuad,    12, 333, false, true,   0},  // 10
    {C::kTwelve,  2, 32, true,  D::kPelkHs,  F::kPelk,    0, 8, 0x3D, R::kPelkHs,  12, 333, false, true,   0},  // 11
    {C::kBrisk,   2, 32, true,  D::kUnified, F::kFixed,   2, 6, 0x3E, R::kUnified, 8,   10, false, true,   0},  // 12
}};
// clang-format on

}  // namespace

// Version 5 reads kModels[2] and version 12 the last row, kModels[9]. The range test must come
// first, because for versions 0 to 2 the unsigned subtraction would wrap to a huge index.
const UnitModel& unit_model(unsigned hw_version) {
  if (hw_version < 3 || hw_version > 12) return kModels[0];
  return kModels[hw_version - 3];
}

}  // namespace velk::sim
