#include "daemon.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>

#include "command_futex.h"
#include "commands/commands.h"

namespace velk {

GetValuesCall get_values_destinations(Segment& segment, uint8_t channels, uint32_t sample_count) {
  constexpr uint32_t kWhole = static_cast<uint32_t>(kBufferValues);
  int16_t* const buffer = segment.buffer;
  GetValuesCall call;
  switch (channels) {
    case 0:
      call = {true, buffer, nullptr, std::min(sample_count, kWhole)};
      break;
    case 1:
      call = {true, nullptr, buffer, std::min(sample_count, kWhole)};
      break;
    case 2: {
      const uint32_t count = std::min(sample_count, kWhole / 2);
      call = {true, buffer, buffer + count, count};
      break;
    }
    default:
      break;
  }
  return call;
}

Daemon::Daemon(Segment& segment, PortBackend& backend, Clock& clock)
    : segment_(segment), port_(backend), driver_(segment, port_, clock) {}

void Daemon::start() { store_command(segment_.block, kCmdIdle); }

void Daemon::trace_to(TraceWriter* writer) {
  trace_ = writer;
  driver_.delay.set_observer(writer);
}

bool Daemon::serve_one() {
  const uint16_t command = load_command(segment_.block);
  if (command == kCmdIdle) return false;
  if (trace_ != nullptr) trace_->command_started(command);
  access_driver(command);
  if (trace_ != nullptr) {
    trace_->command_ended(command, segment_.block.ok, segment_.block.status);
    trace_->flush();
  }
  woke_a_sleeper_ = false;
  if (finish_command(segment_.block, command)) {
    woke_a_sleeper_ = wake_command_waiters(segment_.block) > 0;
  }
  return true;
}

bool Daemon::opened(uint16_t port) const {
  return port >= 1 && port <= 3 && (opened_ports_ & (1u << (port - 1))) != 0;
}

void Daemon::access_driver(uint16_t command) {
  ControlBlock& cb = segment_.block;
  const uint16_t port = cb.port;
  const bool needs_open = command != kCmdOpen && command != kCmdClose && command <= kCmdClose;
  if (needs_open && !opened(port)) {
    cb.ok = 0;
    cb.status = kStatusNotOpened;
    return;
  }
  switch (command) {
    case kCmdOpen:
      velk_driver_open(driver_);
      // What the open left is read once; a port changed meanwhile by a
      // client that did not wait is no port of this open.
      if (cb.ok == 1 && cb.port == port && port >= 1 && port <= 3) {
        opened_ports_ = static_cast<uint8_t>(opened_ports_ | (1u << (port - 1)));
      }
      break;
    case kCmdTest:
      velk_driver_test(driver_);
      break;
    case kCmdRun:
      velk_driver_run(driver_);
      break;
    case kCmdReady:
      velk_driver_ready(driver_);
      break;
    case kCmdStop:
      velk_driver_stop(driver_);
      break;
    case kCmdGetValues: {
      const uint8_t channels = segment_.block.channels;
      const uint32_t sample_count = segment_.block.sample_count;
      const GetValuesCall call = get_values_destinations(segment_, channels, sample_count);
      if (call.call) velk_driver_get_values(driver_, call.values_a, call.values_b, call.count);
      break;
    }
    case kCmdGetSingle:
      velk_driver_get_single(driver_);
      break;
    case kCmdClose:
      velk_driver_close(driver_);
      break;
    default:
      break;
  }
}

unsigned Daemon::poll_period_us() const {
  if (shmid_ < 0) return kPollMicroseconds;
  shmid_ds ds{};
  if (shmctl(shmid_, IPC_STAT, &ds) != 0) return kPollMicroseconds;
  return ds.shm_nattch > 1 ? kPollMicroseconds : kIdlePollMicroseconds;
}

void Daemon::run() {
  ControlBlock& cb = segment_.block;
  const int64_t spin_ns = spin_budget_ns();
  // A client in a loop (ready after ready, capture after capture) has its
  // next command in the word within microseconds, and the daemon spins for
  // it. Not for a client it had to wake: that one needs a wake-up of its own
  // before it can write anything, and the spin would burn the core through
  // it. Nor for a client that comes back later (one that polls, or waits
  // between commands): after kGiveUp spins in a row that saw no command the
  // daemon sleeps at once after a command, trying a spin again only every
  // kRetry commands, to find a client that sped up.
  constexpr unsigned kGiveUp = 8;
  constexpr unsigned kRetry = 16;
  unsigned missed = 0;
  unsigned served = 0;
  SpinHabit habit;
  for (;;) {
    if (load_command(cb) == kCmdIdle) {
      wait_while_command(cb, kCmdIdle, poll_period_us());
      continue;
    }
    serve_one();
    ++served;
    if (woke_a_sleeper_) continue;
    if (missed < kGiveUp || served % kRetry == 0) {
      missed = spin_while_command(cb, kCmdIdle, spin_ns, &habit) ? 0 : missed + 1;
    }
  }
}

}  // namespace velk
