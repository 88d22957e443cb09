// Turning the current settings into the logic array's 1854-byte
// configuration stream: pick the image, copy its base, apply the patch list
// that each group's setting selects.
#pragma once

#include <cstdint>

#include "link/config_stream.h"
#include "link/driver.h"

namespace velk {

// Copies `count` bytes one at a time in ascending order; a count of 0 or
// below copies nothing.
void copy_memory(void* destination, const void* source, int32_t count);

void apply_new_base(uint8_t* stream, const uint16_t* image);
void apply_new_patches(uint8_t* stream, const uint16_t* image, uint16_t group, uint16_t setting);
// One builder per design; the version table names each version's.
void make_lca_program_default(Driver& d, uint8_t* stream);  // NOMUX or WITHMUX
void make_lca_program_unified(Driver& d, uint8_t* stream);  // FAST or SLOW
void make_lca_program_pelk(Driver& d, uint8_t* stream);
void make_lca_program_pelk_hs(Driver& d, uint8_t* stream);
void make_lca_program_tarn(Driver& d, uint8_t* stream);
void make_lca_program_quad(Driver& d, uint8_t* stream);
// The builder of the block's hardware version.
void make_lca_program(Driver& d, uint8_t* stream);

}  // namespace velk
