// A capture as the writers see it: the settings that the library applied
// and the calibrated counts it returned, per channel.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace velk::client {

struct UnitInfo;

// The unit a capture was taken on, as the writers name it and scale its
// counts.
struct UnitSummary {
  int port = 1;
  int hw_version = 0;
  int product = 0;
  int status = 0;
  std::string variant;      // empty when the version is not known
  int converter_bits = 0;
  int full_scale = 2048;    // calibrated counts at full scale
  int lowest_count = -2047; // the readout clamps to lowest_count..highest_count
  int highest_count = 2048;
};

UnitSummary summary_of(const UnitInfo& unit);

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

// How a capture ended: by itself (the trigger came, or none was asked
// for), stopped by the person (Ctrl-C), or stopped for want of a trigger
// (the timeout, or a free-running capture in its place in auto mode).
enum class Ending { kComplete, kInterrupted, kNoTrigger };

struct CaptureResult {
  CaptureSetup setup;
  std::vector<Trace> traces;  // one per capture
  Ending ending = Ending::kComplete;
  // Index, within the samples asked for, of the first sample kept: a
  // capture stopped before its end keeps only the samples it took, which
  // begin where it began.
  uint32_t first_sample = 0;
  // Auto mode: no trigger came, and this is a free-running capture taken
  // in its place.
  bool free_running_in_place = false;
};

// What "off" does on these units, for people.
inline constexpr const char* kGeneratorOffText =
    "signal generator: unchanged: the unit has no off setting, so it keeps running at the last "
    "frequency it was given; captures now send it no setting";

inline const char* channel_name(int ch) { return ch == 0 ? "A" : "B"; }

// Whether time is counted from a trigger: one was asked for and came.
bool timed_from_trigger(const CaptureResult& r);

// The sample index (within the samples asked for) at which the trigger
// occurred; negative when the data begins after it. 0 when time is not
// counted from a trigger.
int64_t trigger_index(const CaptureResult& r);

// Seconds from the trigger (or from the first sample, without trigger) to
// sample `i` of a trace.
double sample_time_s(const CaptureResult& r, std::size_t i);

// Number of samples in the traces (every channel taken has as many).
std::size_t trace_length(const CaptureResult& r);

double sample_volts(const CaptureSetup& s, int channel, int16_t counts);

// Whether a count sits at the unit's clamp, where the readout flags
// overflow.
bool at_clamp(const UnitSummary& unit, int16_t counts);

// The overflow flag of a channel's samples kept from a read of `asked`:
// the unit's flag covers the whole read, so for a capture stopped before
// its end (fewer kept than asked) it stands only where a kept sample sits
// at the clamp; the words before them are from earlier.
bool kept_overflow(const UnitSummary& unit, bool flagged, const std::vector<int16_t>& kept,
                   std::size_t asked);

// Lines describing the unit and settings, without comment markers.
std::vector<std::string> describe_setup(const CaptureResult& r);

}  // namespace velk::client
