// The port trace: one line per port access, per wait and per command
// boundary, for following a session with a unit, checking its timing, or
// keeping it as a fixture:
//
//   # free text of the header (hardware version, firmware, date)
//          0 G 0378 3 ok        grant of 3 ports from 0x378 (or "refused")
//       1200 W 037a 04          write of 0x04 to 0x37A
//       2200 R 0379 88          read of 0x379 that returned 0x88
//      31000 D 20 95360         small_delay(20), which lasted 95360 ns
//      40000 C 0 open           command 0 (open) starts
//    2040000 E 0 ok=1 status=0  command 0 ended with ok 1 and status 0
//   ...      X 0378 3           release of 3 ports from 0x378
//
// The first field is the time the line's event began, in ns since the
// writer was made (the daemon's start), on the daemon's monotonic clock:
// virtual time on the virtual clock. A writer without a clock leaves the
// field out, as traces before the time field did. Addresses are 4 hex
// digits, values 2; lines are written through stdio's buffer with no
// allocation per line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "clock.h"
#include "port.h"

namespace velk {

class TraceWriter : public WaitObserver {
 public:
  // `out` may be null: then nothing is written. `clock` null: no time field.
  TraceWriter(std::FILE* out, Clock* clock);
  TraceWriter(const TraceWriter&) = delete;
  TraceWriter& operator=(const TraceWriter&) = delete;

  // `text` as comment lines, each prefixed with "# ".
  void header(std::string_view text);
  // Each stamped with the time it is called.
  void grant(uint16_t base, unsigned count, bool ok);
  void release(uint16_t base, unsigned count);
  void write(uint16_t address, uint8_t value);
  // A read is stamped with `at`, taken by stamp() before it was made: its
  // line can only be written once the value is known.
  void read(uint16_t address, uint8_t value, uint64_t at);
  void command_started(uint16_t code);
  void command_ended(uint16_t code, int16_t ok, int16_t status);
  // A wait, stamped with its start (monotonic ns of the same clock).
  void waited(uint64_t start_ns, uint16_t n, uint64_t measured_ns) override;
  void flush();

  // The time field for an event happening now.
  uint64_t stamp() const;

 private:
  char* begin_line(char* p, uint64_t stamp) const;
  void emit(const char* line, const char* end);

  std::FILE* out_;
  Clock* clock_;
  uint64_t origin_ = 0;
};

// A port backend that forwards to another one and traces every access.
class TraceBackend : public PortBackend {
 public:
  TraceBackend(PortBackend& inner, TraceWriter& writer) : inner_(inner), writer_(&writer) {}
  // Lines without the time field into `out` (may be null: only forwards).
  TraceBackend(PortBackend& inner, std::FILE* out) : inner_(inner), own_(out, nullptr), writer_(&own_) {}
  TraceBackend(const TraceBackend&) = delete;
  TraceBackend& operator=(const TraceBackend&) = delete;

  bool request_access(uint16_t base, unsigned count) override;
  void release_access(uint16_t base, unsigned count) override;
  void write(uint16_t address, uint8_t value) override;
  uint8_t read(uint16_t address) override;
  bool reaches_hardware() const override { return inner_.reaches_hardware(); }

  void write_header(std::string_view text) { writer_->header(text); }
  void flush() { writer_->flush(); }

  PortBackend& inner() { return inner_; }
  TraceWriter& writer() { return *writer_; }

 private:
  PortBackend& inner_;
  TraceWriter own_{nullptr, nullptr};
  TraceWriter* writer_;
};

// The name a command line gives a command code ("get_values"; "unknown"
// for a code that is no command).
const char* command_name(uint16_t code);

// The daemon's traces open with the header line "# velklnx VERSION, backend
// ...": the program's name follows the comment mark. The daemon empties an
// existing file for a new trace only when it begins so (or is empty), so a
// mistyped --trace cannot wipe a file that is no trace.
inline constexpr std::string_view kDaemonTraceName = "velklnx ";
bool begins_as_daemon_trace(std::string_view head);
// How many of a file's first bytes begins_as_daemon_trace needs to decide.
inline constexpr std::size_t kDaemonTraceMarkBytes = 2 + kDaemonTraceName.size();

}  // namespace velk
