// The unit's calibration record: checksum, the default records per hardware
// version, and reading (with conversion of the older layout) from the EEPROM.
#pragma once

#include <cstdint>

#include "link/driver.h"

namespace velk {

extern const uint8_t default_nvr_old[128];
extern const uint8_t default_nvr_relay[128];
extern const uint8_t default_nvr_brisk[128];
extern const uint8_t default_nvr_unified[128];
extern const uint8_t default_nvr_pelk[128];
extern const uint8_t default_nvr_pelk_hs[128];
extern const uint8_t default_nvr_quad[128];
extern const uint8_t default_nvr_tarn[128];
extern const uint8_t* const default_nvr[13];

int16_t nvr_checksum(const uint8_t* data, uint16_t length);
void velk_set_nvr(Driver& d, const uint8_t* source);
int velk_read_nvr(Driver& d, uint8_t* record);

}  // namespace velk
