/*
 * Checks a one-based port number, then indexes the zero-based printer_ports.
 */
#include "lpt.h"

namespace velk {

uint16_t get_lpt_base(uint16_t port_number) {
  if (port_number < 1 || port_number > 3) return 0;
  return printer_ports[port_number - 1];
}

}  // namespace velk
