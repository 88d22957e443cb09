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

// Waits for idle. `restart_ends`: whether a daemon restarted since the last
// look ends the wait (a command's wait: its result would be the new
// daemon's start-up idle, not the command's), or is simply taken in (a
// wait before touching the block: idle is idle, whoever wrote it).
int32_t wait_idle(LibraryState& s, ControlBlock& cb, bool restart_ends) {
  uint16_t command = load_command(cb);
  if (command == kCmdIdle) return 0;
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
  LibraryState& s = state();
  if (const int32_t why = wait_idle(s, cb, true)) return why;
  return after_idle(s);
}

int32_t wait_for_idle(ControlBlock& cb) {
  LibraryState& s = state();
  if (load_command(cb) == kCmdIdle) return 0;
  if (const int32_t why = before_command(s)) return why;
  return wait_idle(s, cb, false);
}

bool issue_command(ControlBlock& cb, uint16_t code) {
  LibraryState& s = state();
  int32_t why = before_command(s);
  if (why == 0 && code != kCmdOpen) why = session_check(s, cb);
  if (why == 0) {
    store_command(cb, code);
    wake_command_waiters(cb);
    why = access_driver(cb);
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
