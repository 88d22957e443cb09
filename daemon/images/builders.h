// Turning the current settings into the logic array's 1854-byte
// configuration stream: pick the image, copy its base, apply the patch list
// that each group's setting selects. The images come from the driver's
// image set (image_set.h); a builder whose image may not be used there
// builds nothing and says so.
#pragma once

#include <cstdint>
#include <span>

#include "lca_format.h"
#include "link/config_stream.h"
#include "link/driver.h"
#include "link/hw_version.h"

namespace velk {

// Copies `count` bytes one at a time in ascending order; a count of 0 or
// below copies nothing.
void copy_memory(void* destination, const void* source, int32_t count);

// Both stay inside `image`: a table too short for its own offsets changes
// nothing where it would be read beyond its end.
void apply_new_base(uint8_t* stream, std::span<const uint16_t> image);
void apply_new_patches(uint8_t* stream, std::span<const uint16_t> image, uint16_t group, uint16_t setting);
// One builder per design; the version table names each version's.
bool make_lca_program_default(Driver& d, uint8_t* stream);  // NOMUX or WITHMUX
bool make_lca_program_unified(Driver& d, uint8_t* stream);  // FAST or SLOW
bool make_lca_program_pelk(Driver& d, uint8_t* stream);
bool make_lca_program_pelk_hs(Driver& d, uint8_t* stream);
bool make_lca_program_tarn(Driver& d, uint8_t* stream);
bool make_lca_program_quad(Driver& d, uint8_t* stream);
// The builder of the block's hardware version; false when its image may
// not be used (not installed, or a placeholder on a real port).
bool make_lca_program(Driver& d, uint8_t* stream);

// Each builder with every image it may pick, for the version table.
using lca_format::image_bit;
inline constexpr LcaBuilder kLcaDefault = {make_lca_program_default,
                                           image_bit(lca_format::kNomux) | image_bit(lca_format::kWithmux)};
inline constexpr LcaBuilder kLcaUnified = {make_lca_program_unified,
                                           image_bit(lca_format::kFast) | image_bit(lca_format::kSlow)};
inline constexpr LcaBuilder kLcaPelk = {make_lca_program_pelk, image_bit(lca_format::kPelk)};
inline constexpr LcaBuilder kLcaPelkHs = {make_lca_program_pelk_hs, image_bit(lca_format::kPelkhs)};
inline constexpr LcaBuilder kLcaTarn = {make_lca_program_tarn, image_bit(lca_format::kTarn)};
inline constexpr LcaBuilder kLcaQuad = {make_lca_program_quad, image_bit(lca_format::kQuad)};

}  // namespace velk
