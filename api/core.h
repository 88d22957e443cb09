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

  // The daemon's semaphore set; -1 for a block that a program put in place
  // itself (no daemon to watch, no other client to keep out).
  int semid = -1;
  bool claimed = false;     // this process holds the daemon
  uint8_t open_units = 0;   // bit p-1 for each port opened and not yet closed
  int generation = 0;       // the daemon's generation when the last command went out
  int64_t looked_ns = 0;    // when the set last showed this generation serving
  // How often a wait looks at the set, and how long a look stands for the
  // daemon before the next command (see liveness.h).
  int64_t liveness_period_ns = 50'000'000;
  int32_t own_status = 0;   // the library's status of the last call, 0 for none
  int32_t busy_pid = 0;     // the claim's holder after a BUSY open
  // The block as this process left it at its last close, when it gave the
  // daemon up: what the readers report until it holds the daemon again.
  bool has_released_block = false;
  ControlBlock released_block{};
};

LibraryState& state();

// The control block, or null while no segment is attached.
inline ControlBlock* block() {
  Segment* s = state().asp;
  return s ? &s->block : nullptr;
}

// The block for a call that writes it or sends a command: null when no
// segment is attached, or when another process holds the daemon (the call
// then fails with BUSY). Takes the claim again after a last close.
ControlBlock* held_block();

// The block for a call that only reads it: after the last close, the copy
// this process kept, since the segment may be another process's by now.
const ControlBlock* read_block();

// Wait until the command word holds idle (10), sleeping 1 ms between looks,
// while the daemon lives. 0 when the daemon wrote idle, else the library
// status that ended the wait.
int32_t access_driver(ControlBlock& cb);
// Write `code` as the last write of a call, then wait for the daemon. False
// when no daemon performed it; the library's status says why.
bool issue_command(ControlBlock& cb, uint16_t code);

}  // namespace velk::api
