// Where a capture starts in the trace memory, how many delay blocks the
// logic array counts after the trigger, and where the readout later starts
// relative to the address at which the capture stopped.
#pragma once

#include <cstdint>

namespace velk {

struct CaptureSettings {
  uint32_t sample_count;
  uint16_t oversample;
  uint8_t mux;
  uint8_t words_per_sample;
  uint16_t memory_size;  // calibration record, units of 1024 words
  uint32_t memory_depth;
  uint16_t delay_step;
  uint16_t trigger_lag;
  uint8_t timebase;
  uint8_t trigger_enabled;
  int16_t trigger_delay;
};

struct CaptureGeometry {
  uint32_t words;  // capture length in memory words, after the memory limit
  int32_t lag;
  int32_t arming_margin;
  int32_t read_margin;
  uint32_t trigger_address;
  uint8_t delay_count;
  int32_t read_offset;
};

// Pure: the fixed-width helpers' truncations and wrap-arounds are part of
// the result, and no setting can make it fault or loop unboundedly.
CaptureGeometry capture_geometry(const CaptureSettings& s);

// How long the single reading waits for its forced capture (timebase 2, at
// most the whole trace memory) before it gives up: four times the time the
// unit needs to write every word at that timebase, plus one second. The poll
// count bounds the wait too, at one poll per microsecond (a printer-port
// status read takes about that long), so a clock that does not move cannot
// hold the wait open.
struct SingleWaitBound {
  uint64_t ns;
  uint64_t polls;
};
inline constexpr uint8_t kSingleTimebase = 2;
SingleWaitBound single_wait_bound(int16_t min_period_ns, uint32_t memory_depth);

}  // namespace velk
