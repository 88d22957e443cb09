// The simulated unit behind the port interface: one unit (or none) on each
// of the printer ports 1 to 3 (0x378, 0x278, 0x3BC).
#pragma once

#include <memory>
#include <string>

#include "../daemon/port/clock.h"
#include "../daemon/port/port.h"

namespace velk::sim {

// Builds the backend from a description of the units per port, for example
// "1=7" or "1=8,2=empty,3=11:fw=0x3c:eeprom=old". Returns null and sets
// *error when the description is not understood.
std::unique_ptr<PortBackend> make_sim_backend(const std::string& spec, Clock& clock,
                                              std::string* error);

}  // namespace velk::sim
