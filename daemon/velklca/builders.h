// Turning the current settings into the logic array's 1854-byte
// configuration stream: pick the image, copy its base, apply the patch list
// that each group's setting selects.
#pragma once

#include <cstdint>

#include "../velkdrv/driver.h"

namespace velk {

inline constexpr unsigned kLcaStreamBytes = 1854;

void apply_new_base(uint8_t* stream, const uint16_t* image);
void apply_new_patches(uint8_t* stream, const uint16_t* image, uint16_t group, uint16_t setting);
void make_lca_program(Driver& d, uint8_t* stream);

}  // namespace velk
