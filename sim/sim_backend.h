// The simulated unit behind the port interface: one unit (or none) on each
// of the printer ports 1 to 3 (0x378, 0x278, 0x3BC).
#pragma once

#include <memory>
#include <string>

#include "../daemon/port/clock.h"
#include "../daemon/port/port.h"

namespace velk::sim {

// Builds the backend from a description of the units per port. Ports are
// separated by ';', a unit's options by ',':
//   "1=7"                                  version 7 on port 1, ports 2, 3 empty
//   "1=8,a=sine/1.5/1000,b=gen;2=empty;3=11,fw=0x3c,eeprom=old"
// Options: fw=BYTE (firmware answer to 0x80), eeprom=own|old|badsum|erased,
// a=SIGNAL b=SIGNAL (c=, d= on the four-channel unit; see analog.h), and the
// fault switches documented in the implementation. Returns null and sets
// *error when the description is not understood.
std::unique_ptr<PortBackend> make_sim_backend(const std::string& spec, Clock& clock,
                                              std::string* error);

}  // namespace velk::sim
