// A port backend that plays a recorded trace back: every grant, write, read
// and release must be the next one the trace holds, each read answers with
// the value recorded, and the first access that differs ends the replay
// with the trace's line number. From then on the port behaves as one with
// nothing on it (grants refused, reads of all ones, writes dropped), so the
// daemon goes on serving and the first difference is the one reported.
//
// The trace is the text the trace decorator writes. A line is an optional
// leading decimal time field, then a kind letter and its fields, separated
// by blanks:
//
//   G 0378 3 ok | G 0378 3 refused     grant of 3 ports from 0x378
//   W 037a 04                          write
//   R 0379 88                          read and the value it returned
//   X 0378 3                           release
//   D ..., C ..., E ...                waits and command marks: skipped
//   # comment                          skipped, as are blank lines
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "port.h"

namespace velk {

// One access of a trace, with the line it came from.
struct TraceEntry {
  enum Kind : uint8_t { kWrite, kRead, kGrant, kRelease } kind;
  uint16_t address;
  uint8_t value;   // written or read value; 1/0 for a grant's result
  unsigned count;  // ports of a grant or release
  std::size_t line = 0;
  bool operator==(const TraceEntry&) const = default;
};

// The longest line a trace may hold. The daemon's own lines are below 100
// bytes; a comment or header may be longer, but nothing near this.
inline constexpr std::size_t kMaxTraceLineBytes = 4096;

// The accesses of a whole trace. False with *error ("line N: ...") at the
// first line that is neither an access, a skipped kind, a comment nor blank,
// or that is longer than kMaxTraceLineBytes; the line is quoted shortened,
// with every byte that is not printable ASCII written as \xHH, so that a
// hostile trace cannot flood or drive the terminal that shows the error.
bool parse_trace(std::string_view text, std::vector<TraceEntry>& entries, std::string* error);

// A line as an error message quotes it: in double quotes, at most 60 of its
// bytes, escaped as parse_trace says, and its length when it is cut.
std::string quote_trace_line(std::string_view line);

// "W 037a 04", the form a trace line takes (without time and newline).
std::string describe_access(const TraceEntry& entry);

class ReplayBackend : public PortBackend {
 public:
  // `report`, when not null, gets one line at the first mismatch.
  explicit ReplayBackend(std::vector<TraceEntry> entries, std::FILE* report = nullptr)
      : entries_(std::move(entries)), report_(report) {}
  // Reads and parses a trace file, a block at a time; null with *error
  // when that fails. Only a regular file is read: a directory, a FIFO or a
  // device (/dev/zero) is refused before anything is read from it, and a
  // read error ends the load with the system's reason.
  static std::unique_ptr<ReplayBackend> load(const std::string& path, std::string* error,
                                             std::FILE* report = nullptr);

  bool request_access(uint16_t base, unsigned count) override;
  void release_access(uint16_t base, unsigned count) override;
  void write(uint16_t address, uint8_t value) override;
  uint8_t read(uint16_t address) override;

  bool failed() const { return !failure_.empty(); }
  // The first mismatch, "line N: expected ..., got ...", or empty.
  const std::string& failure() const { return failure_; }
  // Whether every access of the trace has been played, without a mismatch.
  bool finished() const { return !failed() && next_ == entries_.size(); }
  std::size_t played() const { return next_; }
  std::size_t size() const { return entries_.size(); }

 private:
  // The next entry when it is the access made, else null after recording
  // the mismatch.
  const TraceEntry* expect(const TraceEntry& made, bool compare_value);

  std::vector<TraceEntry> entries_;
  std::size_t next_ = 0;
  std::string failure_;
  std::FILE* report_;
};

}  // namespace velk
