// Logic-array register interface: 4-bit commands and serial data on data
// bits 3, 6, 7, answers on status bit 7; memory words over status bits 4-7.
#pragma once

#include <cstdint>

#include "driver.h"

namespace velk {

extern const uint16_t lookup[16];

void lca_command(Driver& d, uint8_t code);
void lca_write_data(Driver& d, uint16_t value, uint16_t count);
uint16_t lca_read_data(Driver& d, uint16_t count);
void write_trace_address(Driver& d, uint32_t address);
uint16_t read_trace_address(Driver& d);
void write_trigger_threshold(Driver& d);
// Stops a running capture (0xC0, 0x40 on the data register).
void halt_capture(Driver& d);
// Before the first get_data_value of a readout: 0x18, 0x98, 0x28.
void prepare_readout(Driver& d);
uint16_t get_data_value(Driver& d);

}  // namespace velk
