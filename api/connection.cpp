// Connecting to the daemon and managing up to three units, one on each
// printer port, through the one control block of the shared segment.
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "command_futex.h"
#include "core.h"
#include "liveness.h"
#include "velk_key.h"
#include "velkapi.h"

namespace velk::api {

namespace {

// VELK_KEY (decimal, > 0) points the library at a daemon started with that
// -k; several setups can then run side by side. Without it the key is 8976.
// A value that is not such a number names no daemon.
bool key_from_environment(int32_t& key) {
  const char* text = std::getenv(kKeyVariable);
  if (text == nullptr) return true;
  const std::optional<int32_t> parsed = parse_key(text);
  if (!parsed) return false;
  key = *parsed;
  return true;
}

// Brings a save slot into the control block. The slot's own command word is
// not copied: a never-filled slot holds 0, the open command, and the daemon
// would take it up before the caller has written the open's fields. The
// block keeps idle, written last.
void load_slot(ControlBlock& cb, const uint8_t* slot) {
  constexpr std::size_t kCommandAt = offsetof(ControlBlock, command);
  constexpr std::size_t kAfterCommand = kCommandAt + sizeof(cb.command);
  auto* bytes = reinterpret_cast<uint8_t*>(&cb);
  std::memcpy(bytes, slot, kCommandAt);
  std::memcpy(bytes + kAfterCommand, slot + kAfterCommand, kBlockSize - kAfterCommand);
  store_command(cb, kCmdIdle);
}

}  // namespace

LibraryState& state() {
  static LibraryState s;
  return s;
}

ControlBlock* held_block() {
  LibraryState& s = state();
  if (s.asp == nullptr) return nullptr;
  if (s.other_process) {
    s.own_status = VELK_STATUS_OTHER_PROCESS;
    return nullptr;
  }
  ControlBlock& cb = s.asp->block;
  const bool taking = !s.claimed && s.semid >= 0;
  if (taking) {
    if (!take_claim(s)) return nullptr;
    // A daemon with nobody attached looks at the word only every 100 ms:
    // the claim taken tells it a client is here.
    wake_command_waiters(cb);
  }
  // (A block that a program put in place itself has no daemon to wait for.)
  if (s.semid >= 0 && load_command(cb) != kCmdIdle) {
    if (const int32_t why = wait_for_idle(cb)) {
      s.own_status = why;
      if (taking) release_claim(s);
      return nullptr;
    }
  }
  // Another process may have used the daemon since this one let it go:
  // the block is this process's own again.
  if (taking && s.has_released_block) {
    load_slot(cb, reinterpret_cast<const uint8_t*>(&s.released_block));
  }
  return &cb;
}

const ControlBlock* read_block() {
  const LibraryState& s = state();
  if (s.asp == nullptr || s.other_process) return nullptr;
  if (s.claimed || s.semid < 0) return &s.asp->block;
  // Not held: the segment's block is another process's business.
  if (!s.has_released_block) return nullptr;
  return &s.released_block;
}

// Gives the daemon up once no unit of this process is open any more.
void release_if_unused() {
  LibraryState& s = state();
  if (s.open_units != 0 || !s.claimed || s.asp == nullptr) return;
  std::memcpy(&s.released_block, &s.asp->block, kBlockSize);
  s.has_released_block = true;
  release_claim(s);
}

void forget_unit(LibraryState& s, int16_t unit) {
  s.open_units &= static_cast<uint8_t>(~(1u << (unit - 1)));
  s.unit_generation[unit - 1] = kNotOpened;
}

}  // namespace velk::api

using velk::ControlBlock;
using velk::api::held_block;
using velk::api::read_block;
using velk::api::state;

VELK_API int32_t velk_set_unit(int32_t unit_arg) {
  const auto unit = static_cast<int16_t>(unit_arg);
  if (unit < 1 || unit > 3) return 0;
  if (state().asp == nullptr) return 1;
  ControlBlock* cb = held_block();
  if (cb == nullptr) return 0;
  const uint16_t current = cb->port;
  if (current == static_cast<uint16_t>(unit)) return 1;
  // A block whose port is 0 (a new segment) or above 3 (written by some other
  // program) names no unit with a slot: it is not kept.
  if (current >= 1 && current <= 3) {
    std::memcpy(state().velk_units[current - 1], cb, velk::kBlockSize);
  }
  velk::api::load_slot(*cb, state().velk_units[unit - 1]);
  return 1;
}

VELK_API void velk_close_unit(int32_t unit_arg) {
  velk::api::LibraryState& s = state();
  if (s.asp == nullptr) return;
  if (s.other_process) {
    // The parent's unit: closing it here would stop the parent's capture.
    s.own_status = VELK_STATUS_OTHER_PROCESS;
    return;
  }
  s.own_status = 0;
  const auto unit = static_cast<int16_t>(unit_arg);
  if (velk_set_unit(unit) != 1) return;
  // A unit whose session a restart ended is not sent to the new daemon;
  // it is simply no longer open.
  if (ControlBlock* cb = held_block()) velk::api::issue_command(*cb, velk::kCmdClose);
  velk::api::forget_unit(s, unit);
  velk::api::release_if_unused();
}

// The open reaches the daemon only through a segment that is the daemon's
// and a claim that no other process holds; either failure is a status of
// the library's own, and nothing is sent.
VELK_API int32_t velk_open_unit(int32_t port_arg) {
  const auto port = static_cast<int16_t>(port_arg);
  if (port < 1 || port > 3) return 0;
  velk::api::LibraryState& s = state();
  s.own_status = 0;
  s.busy_pid = 0;
  // In the child of a fork: the segment stays mapped, but what the parent
  // held and opened is the parent's.
  if (s.other_process) velk::api::forget_parent(s);
  if (velk::api::set_removed(s)) velk::api::detach(s);
  if (s.asp == nullptr) {
    int32_t why = VELK_STATUS_NO_DAEMON;
    if (velk::api::key_from_environment(s.key)) why = velk::api::attach_trusted(s);
    if (why != 0) {
      s.own_status = why;
      return 0;
    }
  }
  if (velk_set_unit(port) != 1) {
    // Another process holds the daemon: its segment is none of ours to
    // keep mapped, unless this process still has units open on it.
    if (!s.claimed && s.open_units == 0) velk::api::detach(s);
    return 0;
  }
  ControlBlock* held = held_block();
  if (held == nullptr) return 0;
  ControlBlock& cb = *held;
  cb.reserved = 0;
  cb.block_size = velk::kBlockSize;
  cb.port = static_cast<uint16_t>(port);
  // Opening again ends the unit's earlier session, whatever this one gives.
  velk::api::forget_unit(s, port);
  if (!velk::api::issue_command(cb, velk::kCmdOpen)) {
    // No daemon to send the close to: the unit is simply not open.
    velk::api::release_if_unused();
    return 0;
  }
  const int16_t ok = cb.ok;
  if (ok == 0) {
    velk_close_unit(port);
    return 0;
  }
  s.open_units = static_cast<uint8_t>(s.open_units | (1u << (port - 1)));
  s.unit_generation[port - 1] = s.generation;
  return static_cast<uint8_t>(ok);
}

VELK_API int32_t velk_get_status(void) {
  if (state().other_process) return VELK_STATUS_OTHER_PROCESS;
  if (state().own_status != 0) return state().own_status;
  const ControlBlock* cb = read_block();
  return cb ? cb->status : 1;
}

VELK_API int32_t velk_busy_pid(void) { return state().busy_pid; }

VELK_API const char* velk_status_text(int32_t status) {
  switch (status) {
    case 0: return "opened";
    case 1: return "bad port number (1 to 3), or no segment attached";
    case 2: return "hardware version outside 3 to 12";
    case 3: return "microcontroller version not accepted";
    case 4: return "logic array could not be loaded";
    case 5: return "trace-address loopback failed";
    case 6: return "calibration record failed its check: defaults in use (unit opened)";
    case 7: return "no answer from the microcontroller (nothing on the port?)";
    case 8: return "control block size mismatch between library and daemon";
    case 11: return "no access to the printer-port registers (permissions)";
    case 12:
      return "this port was not opened by the serving daemon (it was restarted): open the unit "
             "again";
    case VELK_STATUS_NO_IMAGES:
      return "the logic array's configuration data for the unit's hardware version is not installed";
    case VELK_STATUS_NO_DAEMON:
      return "Unable to allocate shared memory: no velklnx daemon serves this key";
    case VELK_STATUS_UNTRUSTED:
      return "Unable to allocate shared memory: the segment on this key is not the daemon's "
             "(its owner or mode is wrong)";
    case VELK_STATUS_NOT_PERMITTED:
      return "Unable to attach shared memory: this user may not use the daemon's segment "
             "(not in its group)";
    case VELK_STATUS_BUSY: return "the daemon is in use by another client process";
    case VELK_STATUS_DAEMON_GONE: return "the daemon ended while the call waited for it";
    case VELK_STATUS_DAEMON_RESTARTED:
      return "the daemon was restarted since the unit was opened; the command did not run: "
             "open the unit again";
    case VELK_STATUS_OTHER_PROCESS:
      return "the unit was opened in another process (this one was forked from it): open it "
             "again";
    case VELK_STATUS_TIMED_OUT:
      return "the daemon did not finish the command within the command timeout";
    default: return "unknown status";
  }
}

VELK_API int32_t velk_get_product(void) {
  const ControlBlock* cb = read_block();
  return cb ? cb->product : 0;
}

VELK_API int32_t velk_get_hw_version(void) {
  const ControlBlock* cb = read_block();
  return cb ? cb->hw_version : 0;
}

VELK_API int32_t velk_test(int32_t mode, int32_t value) {
  if (state().asp == nullptr) return 0;
  state().own_status = 0;
  ControlBlock* cb = held_block();
  if (cb == nullptr) return 0;
  cb->test_mode = static_cast<uint16_t>(mode);
  cb->test_value = static_cast<int16_t>(value);
  if (!velk::api::issue_command(*cb, velk::kCmdTest)) return 0;
  return cb->ok;
}

VELK_API int32_t velk_has_relays(void) {
  const ControlBlock* cb = read_block();
  if (cb == nullptr) return 0;
  const auto flag = static_cast<int8_t>(cb->nvr[velk::nvr::kRelay]);
  return static_cast<uint16_t>(static_cast<int16_t>(flag));
}

VELK_API void velk_apply_fix(int32_t index_arg, int32_t value) {
  const auto index = static_cast<int16_t>(index_arg);
  if (index < 0 || index > 9) return;
  if (state().asp == nullptr) return;
  ControlBlock* cb = held_block();
  if (cb == nullptr) return;
  cb->fixes[index] = static_cast<int16_t>(value);
}
