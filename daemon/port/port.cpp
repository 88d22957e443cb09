/*
 * Passes register reads and writes to the backend while their address is inside the granted range,
 * and counts the others as refused.
 */
#include "port.h"

namespace velk {

bool Port::grant(uint16_t base) {
  // The old range goes first, so a failed grant leaves none held.
  revoke();
  if (static_cast<unsigned>(base) + kRegisterCount > 0x10000u) return false;
  if (!backend_.request_access(base, kRegisterCount)) return false;
  granted_ = true;
  base_ = base;
  return true;
}

void Port::revoke() {
  if (!granted_) return;
  backend_.release_access(base_, kRegisterCount);
  granted_ = false;
  base_ = 0;
}

void Port::out(uint16_t address, uint8_t value) {
  if (!inside(address)) {
    ++refused_;
    return;
  }
  backend_.write(address, value);
}

uint8_t Port::in(uint16_t address) {
  if (!inside(address)) {
    ++refused_;
    return 0xFF;
  }
  return backend_.read(address);
}

}  // namespace velk
