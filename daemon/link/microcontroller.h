// Microcontroller link: clocked serial bytes over data bits 0-2, answered
// on status bit 3; front-end programming and the signal generator.
#pragma once

#include <cstdint>

#include "driver.h"

namespace velk {

// The command bytes the microcontroller takes.
namespace pic {
inline constexpr int16_t kQueryHwVersion = 0x40;  // read_pic then answers the hardware version
inline constexpr int16_t kQueryFirmware = 0x80;   // ... its own version
inline constexpr int16_t kLedOn = 0x06;
inline constexpr int16_t kLedOff = 0x02;
inline constexpr int16_t kFrontEndFlags = 0x00;   // a flag byte follows
inline constexpr int16_t kFrontEndLow = 0x04;     // word bits 0-7 follow (relay steps: 16-23)
inline constexpr int16_t kFrontEndHigh = 0x08;    // word bits 8-15 follow (relay steps: 24-31)
inline constexpr int16_t kBeginConfig = 0x10;     // clear the logic array for a configuration
inline constexpr int16_t kConfigState = 0x20;     // read_pic then answers the configuration state
}  // namespace pic

void write_to_pic(Driver& d, int16_t byte);
int16_t read_pic(Driver& d);
void set_led(Driver& d, int16_t on);
void write_pic_ports(Driver& d);
void set_signal_generator(Driver& d);

}  // namespace velk
