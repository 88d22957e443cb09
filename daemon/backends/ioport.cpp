/*
 * Tracks granted port ranges in a table and lets a register access through only if its address
 * lies in one of them. A grant enters the table once ioperm succeeds; a release must name the same
 * base and count. Without x86 port instructions the table stays empty.
 */
#include "ioport.h"

#if defined(__x86_64__) || defined(__i386__)
#define VELK_HAVE_IOPORTS 1
#include <sys/io.h>
#else
#define VELK_HAVE_IOPORTS 0
#endif

namespace velk {

namespace {

#if VELK_HAVE_IOPORTS
inline void outb_raw(uint16_t port, uint8_t value) {
  asm volatile("outb %0, %1" : : "a"(value), "Nd"(port));
}

inline uint8_t inb_raw(uint16_t port) {
  uint8_t value;
  asm volatile("inb %1, %0" : "=a"(value) : "Nd"(port));
  return value;
}
#endif

}  // namespace

IoPortBackend::~IoPortBackend() {
  while (held_count_ != 0) release_access(held_[held_count_ - 1].base, held_[held_count_ - 1].count);
}

bool IoPortBackend::request_access(uint16_t base, unsigned count) {
  // Base 0xFFFD with count 3 ends at port 0xFFFF and passes; 0xFFFE with 3 is refused.
  if (count == 0 || static_cast<unsigned long>(base) + count > 0x10000ul) return false;
  // A repeated request adds no second entry, so one release ends the grant however often it was
  // requested.
  for (unsigned i = 0; i < held_count_; ++i)
    if (held_[i].base == base && held_[i].count == count) return true;
  if (held_count_ == kMaxRanges) return false;
#if VELK_HAVE_IOPORTS
  if (ioperm(base, count, 1) != 0) return false;
  held_[held_count_++] = {base, count};
  return true;
#else
  return false;
#endif
}

void IoPortBackend::release_access(uint16_t base, unsigned count) {
  for (unsigned i = 0; i < held_count_; ++i) {
    if (held_[i].base != base || held_[i].count != count) continue;
#if VELK_HAVE_IOPORTS
    ioperm(base, count, 0);
#endif
    // Closes the gap, since held() scans just the first held_count_ entries.
    for (unsigned j = i + 1; j < held_count_; ++j) held_[j - 1] = held_[j];
    --held_count_;
    return;
  }
}

void IoPortBackend::write(uint16_t address, uint8_t value) {
  if (!held(address)) return;
#if VELK_HAVE_IOPORTS
  outb_raw(address, value);
#else
  (void)value;
#endif
}

uint8_t IoPortBackend::read(uint16_t address) {
  if (!held(address)) return 0xFF;
#if VELK_HAVE_IOPORTS
  return inb_raw(address);
#else
  return 0xFF;
#endif
}

}  // namespace velk
