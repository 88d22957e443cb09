/*
 * Keeps the granted bases in an array, oldest first, and passes a register access to the backend
 * only when one of those bases covers it.
 */
#include "port.h"

namespace velk {

bool Port::holds(uint16_t base) const {
  for (unsigned i = 0; i < count_; ++i)
    if (bases_[i] == base) return true;
  return false;
}

bool Port::grant(uint16_t base) {
  if (holds(base)) return true;
  // The last register must still have a 16-bit address: base 0xFFFD ends at 0xFFFF and passes,
  // 0xFFFE does not.
  if (static_cast<unsigned>(base) + kRegisterCount > 0x10000u) return false;
  if (!backend_.request_access(base, kRegisterCount)) return false;
  // The oldest grant goes only after the new request succeeded, so a refusal costs nothing held.
  if (count_ == kMaxGrants) revoke(bases_[0]);
  bases_[count_++] = base;
  return true;
}

void Port::revoke(uint16_t base) {
  for (unsigned i = 0; i < count_; ++i) {
    if (bases_[i] != base) continue;
    backend_.release_access(base, kRegisterCount);
    // Closing the gap in order keeps the oldest grant at index 0.
    for (unsigned j = i + 1; j < count_; ++j) bases_[j - 1] = bases_[j];
    --count_;
    return;
  }
}

void Port::revoke() {
  while (count_ > 0) revoke(bases_[count_ - 1]);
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
