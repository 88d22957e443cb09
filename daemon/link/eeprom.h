// Calibration EEPROM link: three-wire serial reads over control bits 1-3,
// data out on status bit 3.
#pragma once

#include <cstdint>

#include "driver.h"

namespace velk {

void ee_command(Driver& d, uint16_t opcode, uint16_t address);
uint16_t ee_read(Driver& d, uint16_t address);

}  // namespace velk
