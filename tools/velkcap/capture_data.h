// A capture as the writers see it: the settings that the library applied
// and the calibrated counts it returned, per channel.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace velkcap {

struct UnitSummary {
  int port = 1;
  int hw_version = 0;
  int product = 0;
  int status = 0;
};

struct ChannelSetup {
  bool enabled = true;
  int range_mv = 5000;
  bool dc = true;
};

struct TriggerSetup {
  bool enabled = false;
  int channel = 0;     // 0 A, 1 B
  bool falling = false;
  double level_v = 0.0;
  int position = -50;  // percent of the capture; negative: that share lies before the trigger
  int16_t threshold = 0;
};

struct CaptureSetup {
  UnitSummary unit;
  std::array<ChannelSetup, 2> channel{};
  int timebase = 0;
  double interval_ns = 0.0;
  int oversample = 1;
  uint32_t samples = 0;
  TriggerSetup trigger;
  int rapid = 0;  // captures taken in rapid mode; 0: one plain capture
  int generator_hz = -1;  // set with this capture: the frequency achieved, 0 off; -1 left as it was
};

struct Trace {
  std::array<std::vector<int16_t>, 2> counts;  // empty for a channel not taken
  std::array<bool, 2> overflow{};
};

enum class Ending { kComplete, kInterrupted, kNoTrigger };

struct CaptureResult {
  CaptureSetup setup;
  std::vector<Trace> traces;  // one per capture
  Ending ending = Ending::kComplete;
  // Index, within the samples asked for, of the first sample kept: an
  // interrupted capture without trigger keeps only the part taken.
  uint32_t first_sample = 0;
};

// What "off" does on these units, for people.
inline constexpr const char* kGeneratorOffText =
    "signal generator: unchanged: the unit has no off setting, so it keeps running at the last "
    "frequency it was given; captures now send it no setting";

inline const char* channel_name(int ch) { return ch == 0 ? "A" : "B"; }

// The sample index (within the samples asked for) at which the trigger
// occurred; 0 without trigger, negative when the data begins after it.
int64_t trigger_index(const CaptureSetup& s);

// Seconds from the trigger (or from the first sample, without trigger) to
// sample `i` of a trace.
double sample_time_s(const CaptureResult& r, std::size_t i);

// Number of samples in the traces (every channel taken has as many).
std::size_t trace_length(const CaptureResult& r);

double sample_volts(const CaptureSetup& s, int channel, int16_t counts);

// Samples a free-running capture of `samples` at `interval_ns` has taken
// after `elapsed_s`: what an interrupted capture keeps.
uint32_t samples_taken(double elapsed_s, double interval_ns, uint32_t samples);

// Lines describing the unit and settings, without comment markers.
std::vector<std::string> describe_setup(const CaptureResult& r);

}  // namespace velkcap
