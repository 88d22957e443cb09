// The library's process-wide state and its one piece of protocol machinery:
// hand a command to the daemon and wait until it writes idle again.
#pragma once

#include <cstdint>

#include "command_futex.h"
#include "velk_block.h"

// The C calls exported from the shared library; everything else stays
// hidden. Their C linkage comes from the declarations in velkapi.h.
#define VELK_API __attribute__((visibility("default")))

namespace velk::api {

// A unit's entry in unit_generation while this process has no open of it.
inline constexpr int kNotOpened = -1;

struct LibraryState {
  int32_t key = kDefaultKey;
  int32_t sm = -1;
  Segment* asp = nullptr;  // the attached segment; null while not attached
  uint8_t velk_units[3][kBlockSize] = {};

  // The daemon's token set and claim set (daemon_token.h); -1 for a block
  // that a program put in place itself (no daemon to watch, no other client
  // to keep out).
  int semid = -1;
  int claim_semid = -1;
  bool claimed = false;     // this process holds the daemon
  // Set in the child of a fork: the attachment, the claim and the opens
  // are the parent's, and the child must open again to use a unit.
  bool other_process = false;
  uint8_t open_units = 0;   // bit p-1 for each port opened and not yet closed
  int generation = 0;       // the daemon's generation at the last look
  // The generation under which each unit was opened by this process: a
  // daemon started since then never opened it, and the session is over.
  int unit_generation[3] = {kNotOpened, kNotOpened, kNotOpened};
  int64_t looked_ns = 0;    // when the set last showed this generation serving
  // How often a wait looks at the set, and how long a look stands for the
  // daemon before the next command (see liveness.h).
  int64_t liveness_period_ns = 50'000'000;
  // The longest a wait for the daemon lasts (velk_set_command_timeout), 0
  // for as long as the daemon lives.
  uint32_t command_timeout_ms = 0;
  SpinHabit spin_habit;  // whether the daemon seems to share this core
  // Per command code, the spins in a row that ended before the command
  // did; and the commands sent, which time the tries after giving up.
  uint8_t spin_misses[kCmdClose + 1] = {};
  uint32_t commands_sent = 0;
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
// segment is attached, when another process holds the daemon (the call
// then fails with BUSY), in the child of a fork (OTHER_PROCESS), or when
// the command word does not come back to idle (the status of that wait).
// Takes the claim again after a last close. The block is handed out only
// while the command word is idle: a command still in it belongs to the
// daemon, whether this process gave up waiting for it or the claim's
// previous holder died while it ran.
ControlBlock* held_block();

// The block for a call that only reads it: after the last close, the copy
// this process kept, since the segment may be another process's by now.
const ControlBlock* read_block();

// Wait until the command word holds idle (10), while the daemon lives:
// asleep on the word, woken by a daemon that wakes, looking again at least
// every 1 ms for one that only writes. 0 when the daemon wrote idle, else the library
// status that ended the wait.
int32_t access_driver(ControlBlock& cb);
// The same, spinning on the word first for a command that is likely to end
// within microseconds; `*spun` (when given) tells whether the spin saw the
// end.
int32_t access_driver(ControlBlock& cb, bool spin, bool* spun = nullptr);
// Wait until the command word holds idle before this process touches the
// block: the same looks as access_driver, but a daemon that restarted
// meanwhile does not end it (its start-up write of idle does). 0 once idle,
// else DAEMON_GONE or TIMED_OUT.
int32_t wait_for_idle(ControlBlock& cb);
// Write `code` as the last write of a call, wake the daemon, then wait for it. False
// when no daemon performed it; the library's status says why.
bool issue_command(ControlBlock& cb, uint16_t code);

}  // namespace velk::api
