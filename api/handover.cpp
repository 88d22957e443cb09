// The hand-over of a command: the command word written last, a wake for the
// daemon, and the wait until the daemon writes idle again, with a look at
// the daemon's token at a bounded rate so that the wait ends when the
// daemon has, and at the command timeout when the caller set one.
#include <cstdint>

#include "command_futex.h"
#include "core.h"
#include "liveness.h"
#include "velkapi.h"

namespace velk::api {

namespace {

// The library's look period at the command word, for a daemon that writes
// idle and wakes nobody.
constexpr unsigned kLookMicroseconds = 1000;

// A get-values command up to this many samples per channel ends within the
// spin on a fast unit; a longer readout is slept through.
constexpr uint32_t kShortReadout = 4096;

// Commands that usually end within microseconds of the daemon taking them:
// the wait spins for them before it sleeps. Open, run and close program
// the unit and take milliseconds.
bool short_command(uint16_t code, uint32_t sample_count) {
  switch (code) {
    case kCmdTest:
    case kCmdReady:
    case kCmdStop:
    case kCmdGetSingle:
      return true;
    case kCmdGetValues:
      return sample_count <= kShortReadout;
    default:
      return false;
  }
}

// Waits for idle. `restart_ends`: whether a daemon restarted since the last
// look ends the wait (a command's wait: its result would be the new
// daemon's start-up idle, not the command's), or is simply taken in (a
// wait before touching the block: idle is idle, whoever wrote it).
int32_t wait_idle(LibraryState& s, ControlBlock& cb, bool restart_ends, bool spin, bool* spun) {
  uint16_t command = load_command(cb);
  if (command == kCmdIdle) return 0;
  if (spin && spin_while_command(cb, command, spin_budget_ns(), &s.spin_habit)) {
    command = load_command(cb);
    if (command == kCmdIdle) {
      if (spun != nullptr) *spun = true;
      return 0;
    }
  }
  const int64_t start = monotonic_ns();
  const int64_t deadline =
      s.command_timeout_ms == 0 ? 0 : start + static_cast<int64_t>(s.command_timeout_ms) * 1'000'000;
  int64_t next_check = start + s.liveness_period_ns;
  do {
    wait_while_command(cb, command, kLookMicroseconds);
    if (deadline == 0 && s.semid < 0) continue;
    const int64_t now = monotonic_ns();
    if (deadline != 0 && now >= deadline && load_command(cb) != kCmdIdle) {
      return VELK_STATUS_TIMED_OUT;
    }
    if (s.semid < 0 || now < next_check) continue;
    int32_t lost = while_waiting(s);
    if (lost == VELK_STATUS_DAEMON_RESTARTED && !restart_ends) lost = before_command(s);
    if (lost != 0) return lost;
    next_check = now + s.liveness_period_ns;
  } while ((command = load_command(cb)) != kCmdIdle);
  return 0;
}

// Whether to spin for `code`: a short command, unless the last kGiveUp
// spins for it in a row ended before it did (here it is no short command,
// and the spin would only hold a core the daemon may need), then again
// every kRetry commands, to see whether it has become short.
bool worth_spinning(const LibraryState& s, uint16_t code, uint32_t sample_count) {
  constexpr uint8_t kGiveUp = 4;
  constexpr uint32_t kRetry = 16;
  if (!short_command(code, sample_count)) return false;
  return s.spin_misses[code] < kGiveUp || s.commands_sent % kRetry == 0;
}

// A command for a unit this process opened under a daemon that is no longer
// the one serving: that daemon's session is over. The look behind
// s.generation may be up to one liveness period old; a restart within it
// is refused by the new daemon itself (status 12) and reported by
// after_idle.
int32_t session_check(const LibraryState& s, const ControlBlock& cb) {
  if (s.semid < 0) return 0;
  const uint16_t port = cb.port;
  if (port < 1 || port > 3) return 0;
  const int opened_under = s.unit_generation[port - 1];
  return opened_under != kNotOpened && opened_under != s.generation ? VELK_STATUS_DAEMON_RESTARTED
                                                                    : 0;
}

}  // namespace

int32_t access_driver(ControlBlock& cb) {
  return access_driver(cb, false);
}

int32_t access_driver(ControlBlock& cb, bool spin, bool* spun) {
  LibraryState& s = state();
  if (const int32_t why = wait_idle(s, cb, true, spin, spun)) return why;
  return after_idle(s);
}

int32_t wait_for_idle(ControlBlock& cb) {
  LibraryState& s = state();
  if (load_command(cb) == kCmdIdle) return 0;
  if (const int32_t why = before_command(s)) return why;
  return wait_idle(s, cb, false, false, nullptr);
}

bool issue_command(ControlBlock& cb, uint16_t code) {
  LibraryState& s = state();
  int32_t why = before_command(s);
  if (why == 0 && code != kCmdOpen) why = session_check(s, cb);
  if (why == 0) {
    ++s.commands_sent;
    const bool spin = worth_spinning(s, code, cb.sample_count);
    bool spun = false;
    store_command(cb, code);
    wake_command_waiters(cb);
    why = access_driver(cb, spin, &spun);
    if (spin && why == 0) {
      uint8_t& misses = s.spin_misses[code];
      misses = spun ? 0 : static_cast<uint8_t>(misses < 255 ? misses + 1 : misses);
    }
  }
  s.own_status = why;
  return why == 0;
}

}  // namespace velk::api

// A timeout of 0 waits as long as the daemon lives (the default). A command
// that outlasts the timeout still belongs to the daemon: the call fails
// with TIMED_OUT, and the next call that touches the block first waits for
// the daemon's idle, under the same timeout.
VELK_API int32_t velk_set_command_timeout(uint32_t ms) {
  velk::api::state().command_timeout_ms = ms;
  return 1;
}
