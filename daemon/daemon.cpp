#include "daemon.h"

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
  if (finish_command(segment_.block, command)) wake_command_waiters(segment_.block);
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

void Daemon::run() {
  for (;;) {
    wait_while_command(segment_.block, kCmdIdle, kPollMicroseconds);
    serve_one();
  }
}

}  // namespace velk
