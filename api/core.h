// The library's process-wide state and its one piece of protocol machinery:
// hand a command to the daemon and wait until it writes idle again.
#pragma once

#include <cstdint>

#include "velk_block.h"

// The C calls exported from the shared library; everything else stays
// hidden. Their C linkage comes from the declarations in velkapi.h.
#define VELK_API __attribute__((visibility("default")))

namespace velk::api {

struct LibraryState {
  int32_t key = kDefaultKey;
  int32_t sm = -1;
  Segment* asp = nullptr;  // the attached segment; null while not attached
  uint8_t velk_units[3][kBlockSize] = {};
};

LibraryState& state();

// The control block, or null while no segment is attached.
inline ControlBlock* block() {
  Segment* s = state().asp;
  return s ? &s->block : nullptr;
}

// Wait until the command word holds idle (10): asleep on the word, woken by
// a daemon that wakes, looking again at least every 1 ms for one that only
// writes.
void access_driver(ControlBlock& cb);
// Write `code` as the last write of a call, wake the daemon, then wait for it.
void issue_command(ControlBlock& cb, uint16_t code);

}  // namespace velk::api
