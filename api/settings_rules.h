// What the settings calls derive from the control block, as functions of a
// block that write nothing: velk_set_timebase and velk_max_samples apply
// them to the current block, velk_list_timebases to a copy of it.
#pragma once

#include <cstdint>

#include "velk_block.h"

namespace velk::api {

struct TimebaseChoice {
  // Memory words per sample instant for the block's channels and trigger;
  // velk_set_timebase stores this even when it refuses the timebase.
  uint8_t words_per_sample = 0;
  bool accepted = false;
  // The rest only when accepted: the fields to store and the interval.
  uint8_t mux = 0;
  uint8_t timebase = 0;  // the logic array's timebase index
  uint32_t interval_ns = 0;  // 32-bit wrapping arithmetic, as the call reports it
  uint64_t exact_interval_ns = 0;  // the same sums without the wrap
};

// The timebase `timebase` (the call's 16-bit argument) under the block's
// channels, trigger, oversampling and calibration record.
TimebaseChoice choose_timebase(const ControlBlock& cb, uint16_t timebase);

// Writes what velk_set_timebase writes for this choice.
void store_timebase(ControlBlock& cb, const TimebaseChoice& choice);

// The most samples per channel one capture can hold under the block's
// settings (velk_max_samples).
int32_t max_samples(const ControlBlock& cb);

// The most values per channel one readout can copy: the sample buffer is
// shared by two channels.
uint32_t buffer_limit(uint8_t channels);

}  // namespace velk::api
