#include "taken.h"

#include <cstdint>

#include "core.h"
#include "liveness.h"

namespace velk::api {

namespace {

// The daemon reads at most this many iterations of words per readout.
constexpr uint32_t kMaxIterations = 32768;

struct CaptureRecord {
  bool ran = false;
  bool done = false;
  int64_t started_ns = 0;  // when run handed the capture to the unit
  int64_t stopped_ns = 0;  // when it was stopped, or 0 while it runs
};

// One record per printer port: the library switches units in and out of
// the one block.
CaptureRecord g_records[3];
int32_t g_taken = 0;

CaptureRecord* record_of(const ControlBlock& cb) {
  const uint16_t port = cb.port;
  return port >= 1 && port <= 3 ? &g_records[port - 1] : nullptr;
}

// Whether the unit has written a whole memory length since the run: then
// every word holds this capture's samples. Measured from the end of the run
// command to the stop, which lies within the unit's own time of the capture.
bool wrapped(const ControlBlock& cb, const CaptureRecord& r, uint32_t depth) {
  const auto period = static_cast<int16_t>(get_u16(&cb.nvr[nvr::kMinPeriod]));
  if (period <= 0) return false;
  const uint8_t timebase = cb.timebase;
  if (timebase > 31) return false;
  // Each memory word takes the minimum period shifted by the timebase, with
  // two samples in it when interleaved.
  const double word_ns = static_cast<double>(period) * static_cast<double>(uint64_t{1} << timebase);
  const int64_t stopped = r.stopped_ns != 0 ? r.stopped_ns : monotonic_ns();
  return static_cast<double>(stopped - r.started_ns) >= word_ns * depth;
}

}  // namespace

void note_run(const ControlBlock& cb) {
  CaptureRecord* r = record_of(cb);
  if (!r) return;
  *r = CaptureRecord{true, false, monotonic_ns(), 0};
}

void note_done(const ControlBlock& cb) {
  if (CaptureRecord* r = record_of(cb)) r->done = true;
}

void note_stop(const ControlBlock& cb) {
  CaptureRecord* r = record_of(cb);
  if (r && r->ran && r->stopped_ns == 0) r->stopped_ns = monotonic_ns();
}

void forget_capture(const ControlBlock& cb) {
  if (CaptureRecord* r = record_of(cb)) *r = CaptureRecord{};
}

bool readout_complete(ControlBlock& cb) {
  CaptureRecord* r = record_of(cb);
  if (!r || !r->ran) return true;  // nothing this process started: as it always read
  if (r->done) return true;
  if (cb.running != 0 && r->stopped_ns == 0) {
    if (issue_command(cb, kCmdReady) && cb.ok == 1) r->done = true;
    if (!r->done) note_stop(cb);  // the readout stops it next
  }
  return r->done;
}

void note_readout(const ControlBlock& cb, uint32_t count, bool complete) {
  g_taken = static_cast<int32_t>(count);
  CaptureRecord* r = record_of(cb);
  if (complete || !r) return;
  const uint32_t depth = cb.memory_depth;
  const uint8_t channels = cb.channels;
  if (depth == 0 || channels > 2 || wrapped(cb, *r, depth)) return;

  const uint32_t first = cb.trigger_address % depth;  // the capture's first word
  const uint32_t last = cb.stop_address % depth;      // its last
  const uint8_t wps = cb.words_per_sample;
  uint32_t read = cb.read_address % depth;
  // Two words per sample instant: the read starts on the even word.
  if (wps == 2) read &= ~1u;
  const uint16_t os = cb.oversample;
  const uint32_t words_per_iteration = (os ? os : 1u) * (wps ? wps : 1u);
  const bool mux = cb.mux != 0;
  uint32_t iterations = mux ? (count + 1) / 2 : count;
  if (iterations > kMaxIterations) iterations = kMaxIterations;
  const uint64_t span = uint64_t{iterations} * words_per_iteration;
  if (span == 0) return;

  const uint32_t written = (last + depth - first) % depth + 1;
  // The read span's last word, counted from the capture's first: within
  // what was written, the words from the first up to it are this capture's.
  const auto end = static_cast<uint32_t>((read + (span - 1) % depth + depth - first) % depth);
  uint64_t taken_words = end < written ? uint64_t{end} + 1 : 0;
  if (taken_words > span) taken_words = span;
  const uint64_t taken_iterations = taken_words / words_per_iteration;
  uint64_t taken = taken_iterations;
  if (mux) {
    // Each iteration gives a pair; an odd count's last value lies past the
    // copy.
    taken = 2 * taken_iterations;
    if (count % 2 && taken > 0) --taken;
  }
  g_taken = static_cast<int32_t>(taken < count ? taken : count);
}

int32_t samples_taken() { return g_taken; }

}  // namespace velk::api
