// Connecting to the daemon and managing up to three units, one on each
// printer port, through the one control block of the shared segment.
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core.h"
#include "velk_key.h"
#include "velkapi.h"

namespace velk::api {

namespace {

// Segment permissions: the daemon keeps the segment to its group, so a
// client that creates it first must not open it to everyone either.
constexpr int kSegmentMode = 0660;

// VELK_KEY (decimal, > 0) points the library at a daemon started with that
// -k; several setups can then run side by side. Without it the key is 8976.
int32_t key_from_environment(int32_t fallback) {
  const char* text = std::getenv(kKeyVariable);
  if (text == nullptr) return fallback;
  const std::optional<int32_t> key = parse_key(text);
  if (!key) {
    std::printf("velk: VELK_KEY must be a decimal number > 0\n");
    std::exit(1);
  }
  return *key;
}

void attach_segment() {
  LibraryState& s = state();
  s.key = key_from_environment(s.key);
  s.sm = shmget(s.key, kSegmentSize, IPC_CREAT | kSegmentMode);
  if (s.sm < 0) {
    std::printf("velk: Unable to allocate shared memory\n");
    std::exit(1);
  }
  void* address = shmat(s.sm, nullptr, 0);
  if (address == reinterpret_cast<void*>(-1)) {
    std::printf("velk: Unable to attach shared memory %d %X\n", s.sm,
                static_cast<unsigned>(reinterpret_cast<uintptr_t>(address)));
    std::exit(2);
  }
  s.asp = static_cast<Segment*>(address);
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

void access_driver(ControlBlock& cb) {
  while (load_command(cb) != kCmdIdle) usleep(1000);
}

void issue_command(ControlBlock& cb, uint16_t code) {
  store_command(cb, code);
  access_driver(cb);
}

}  // namespace velk::api

using velk::ControlBlock;
using velk::api::block;
using velk::api::state;

VELK_API int32_t velk_set_unit(int32_t unit_arg) {
  const auto unit = static_cast<int16_t>(unit_arg);
  if (unit < 1 || unit > 3) return 0;
  ControlBlock* cb = block();
  if (cb == nullptr) return 1;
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

VELK_API void velk_close_unit(int32_t unit) {
  if (block() == nullptr) return;
  if (velk_set_unit(unit) != 1) return;
  velk::api::issue_command(*block(), velk::kCmdClose);
}

VELK_API int32_t velk_open_unit(int32_t port_arg) {
  const auto port = static_cast<int16_t>(port_arg);
  if (port < 1 || port > 3) return 0;
  velk_set_unit(port);
  if (state().sm < 0) velk::api::attach_segment();
  ControlBlock& cb = *block();
  cb.reserved = 0;
  cb.block_size = velk::kBlockSize;
  cb.port = static_cast<uint16_t>(port);
  velk::api::issue_command(cb, velk::kCmdOpen);
  const int16_t ok = cb.ok;
  if (ok == 0) velk_close_unit(port);
  return static_cast<uint8_t>(ok);
}

VELK_API int32_t velk_get_status(void) {
  const ControlBlock* cb = block();
  return cb ? cb->status : 1;
}

VELK_API int32_t velk_get_product(void) {
  const ControlBlock* cb = block();
  return cb ? cb->product : 0;
}

VELK_API int32_t velk_get_hw_version(void) {
  const ControlBlock* cb = block();
  return cb ? cb->hw_version : 0;
}

VELK_API int32_t velk_test(int32_t mode, int32_t value) {
  ControlBlock* cb = block();
  if (cb == nullptr) return 0;
  cb->test_mode = static_cast<uint16_t>(mode);
  cb->test_value = static_cast<int16_t>(value);
  velk::api::issue_command(*cb, velk::kCmdTest);
  return cb->ok;
}

VELK_API int32_t velk_has_relays(void) {
  const ControlBlock* cb = block();
  if (cb == nullptr) return 0;
  const auto flag = static_cast<int8_t>(cb->nvr[velk::nvr::kRelay]);
  return static_cast<uint16_t>(static_cast<int16_t>(flag));
}

VELK_API void velk_apply_fix(int32_t index_arg, int32_t value) {
  ControlBlock* cb = block();
  if (cb == nullptr) return;
  const auto index = static_cast<int16_t>(index_arg);
  if (index < 0 || index > 9) return;
  cb->fixes[index] = static_cast<int16_t>(value);
}
