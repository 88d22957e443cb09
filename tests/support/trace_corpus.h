// The recorded wire traces in tests/traces/: what each one is a recording
// of, and how a test plays it again. A case is a simulated setup and a list
// of commands, each issued on a block whose settings fields the case writes
// itself (as a client would), so that the block the daemon acts on does not
// depend on the library.
//
// For each case the corpus holds NAME.trace.gz (the port trace, as
// `velklnx --trace` writes it) and NAME.expect (the control block and the
// first samples of the buffer after the last command). velk_record_traces
// (scripts/record-traces) writes both from the simulated unit; the replay
// tests play the trace through the daemon and compare the block.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "velk_block.h"

namespace velk::test {

struct CorpusStep {
  uint16_t command;
  // Writes the fields the command reads, before the command word.
  std::function<void(ControlBlock&)> setup;
  // Issue the command again while it leaves `ok` at 0, up to this many
  // times (the ready poll of a capture).
  unsigned repeat_until_ok = 1;
};

struct CorpusCase {
  std::string name;         // file stem in tests/traces/
  std::string sim;          // the simulated units it was recorded from
  std::string description;  // one line for the trace's header
  std::vector<CorpusStep> steps;
};

std::vector<CorpusCase> trace_corpus();

// GoogleTest names a case by its file stem.
inline void PrintTo(const CorpusCase& c, std::ostream* os) { *os << c.name; }

// Plays the steps on `segment` (a fresh, zero-filled one): `issue` hands one
// command to a daemon and returns when the block is idle again (false: it
// did not come back, and the case stops).
bool play_case(const CorpusCase& c, Segment& segment,
               const std::function<bool(Segment&, uint16_t)>& issue);

// The .expect text: every field of the control block, one per line, and
// the first values of the sample buffer.
std::string block_report(const Segment& segment);

// Where the corpus lives in the source tree.
std::string corpus_dir();
// The text of a file, or of a gzip file; false when it cannot be read.
bool read_file(const std::string& path, std::string& text);

}  // namespace velk::test
