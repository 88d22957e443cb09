// Printer-port numbers and their registers' addresses.
#pragma once

#include <cstdint>

#include "printer_ports.h"

namespace velk {


// The base address of printer port 1..3; 0 for any other number, so a
// caller that forgot its range check gets an address that no grant covers.
uint16_t get_lpt_base(uint16_t port_number);

}  // namespace velk
