// Printer-port numbers and their registers' addresses.
#pragma once

#include <cstdint>

namespace velk {

// Base addresses of the PC's printer ports 1 to 3 (data register; status is
// base + 1, control base + 2).
inline constexpr uint16_t printer_ports[3] = {0x378, 0x278, 0x3BC};

// The base address of printer port 1..3; 0 for any other number, so a
// caller that forgot its range check gets an address that no grant covers.
uint16_t get_lpt_base(uint16_t port_number);

}  // namespace velk
