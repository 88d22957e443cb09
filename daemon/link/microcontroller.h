// Microcontroller link: clocked serial bytes over data bits 0-2, answered
// on status bit 3; front-end programming and the signal generator.
#pragma once

#include <cstdint>

#include "driver.h"

namespace velk {

void write_to_pic(Driver& d, int16_t byte);
int16_t read_pic(Driver& d);
void set_led(Driver& d, int16_t on);
void write_pic_ports(Driver& d);
void set_signal_generator(Driver& d);

}  // namespace velk
