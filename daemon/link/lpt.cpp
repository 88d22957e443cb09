#include "lpt.h"

namespace velk {

uint16_t get_lpt_base(uint16_t port_number) {
  if (port_number < 1 || port_number > 3) return 0;
  return printer_ports[port_number - 1];
}

void copy_memory(void* destination, const void* source, int32_t count) {
  auto* d = static_cast<unsigned char*>(destination);
  const auto* s = static_cast<const unsigned char*>(source);
  for (int32_t i = 0; i < count; ++i) d[i] = s[i];
}

}  // namespace velk
