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

}  // namespace velk
