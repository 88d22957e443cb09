// Capture and data calls: start a capture, poll for its end, stop it, copy
// samples, overflow flags and single readings out of the segment, and size a
// capture. Command calls write their argument fields, then the command word,
// and wait for the daemon to write idle again.
//
// Before any open no segment is attached: command calls then send nothing
// and return 0, copies write nothing into the caller's arrays, and the
// queries return 0.

#include <cstdint>

#include "core.h"
#include "settings_rules.h"
#include "taken.h"
#include "velkapi.h"

namespace {

using velk::ControlBlock;

// The block for a call that may send a command: a library status of an
// earlier call is forgotten here, and a BUSY one set when another process
// holds the daemon.
ControlBlock* command_block() {
  if (velk::api::state().asp == nullptr) return nullptr;
  velk::api::state().own_status = 0;
  return velk::api::held_block();
}

void copy_samples(int16_t* dst, const int16_t* src, uint32_t n) {
  if (!dst) return;
  for (uint32_t i = 0; i < n; ++i) dst[i] = src[i];
}

}  // namespace

extern "C" {

VELK_API int32_t velk_run(uint32_t count) {
  ControlBlock* cb = command_block();
  if (!cb) return 0;
  cb->sample_count = count;
  if (!velk::api::issue_command(*cb, velk::kCmdRun)) return 0;
  if (cb->ok == 1) velk::api::note_run(*cb);
  return cb->ok;
}

VELK_API int32_t velk_ready(void) {
  ControlBlock* cb = command_block();
  if (!cb) return 0;
  if (!velk::api::issue_command(*cb, velk::kCmdReady)) return 0;
  if (cb->ok == 1) velk::api::note_done(*cb);
  return cb->ok;
}

VELK_API void velk_stop(void) {
  ControlBlock* cb = command_block();
  if (!cb) return;
  velk::api::note_stop(*cb);
  velk::api::issue_command(*cb, velk::kCmdStop);
}

// A count beyond what the sample buffer holds for the channel mode is cut to
// that limit (32768 per channel with two channels, 65536 with one) both in
// the request to the daemon and in the copy: the caller's arrays receive that
// many values and are not touched beyond them.
VELK_API void velk_get_values(int16_t* values_a, int16_t* values_b, uint32_t count) {
  ControlBlock* held = command_block();
  if (!held) return;
  ControlBlock& cb = *held;
  const velk::Segment* seg = velk::api::state().asp;
  const uint8_t requested_channels = cb.channels;
  const uint32_t limit = velk::api::buffer_limit(requested_channels);
  const uint32_t n = count > limit ? limit : count;
  const bool complete = velk::api::readout_complete(cb);
  cb.sample_count = n;
  if (!velk::api::issue_command(cb, velk::kCmdGetValues)) return;
  velk::api::note_readout(cb, n, complete);

  // The daemon placed the values by channels as it found them; the segment
  // is ours again, and its channels decide the copy.
  const uint8_t channels = cb.channels;
  const int16_t* buf = seg->buffer;
  switch (channels) {
    case 0:
      copy_samples(values_a, buf, n);
      break;
    case 1:
      copy_samples(values_b, buf, n);
      break;
    case 2: {
      const uint32_t half = velk::api::buffer_limit(2);
      const uint32_t per_channel = n > half ? half : n;
      copy_samples(values_a, buf, per_channel);
      copy_samples(values_b, buf + per_channel, per_channel);
      break;
    }
    default:
      // The quad unit's channel sets: the daemon reads nothing for them.
      break;
  }
}

// How many of the samples per channel that the last velk_get_values copied
// the capture before it took: all of them when it ran to its end; when it was
// stopped early, the ones at the end of the arrays that the unit wrote before
// the stop (the others hold what the memory held before the capture).
VELK_API int32_t velk_samples_taken(void) { return velk::api::samples_taken(); }

VELK_API void velk_get_four_values(void) {}

VELK_API void velk_get_single(int16_t* values) {
  ControlBlock* cb = command_block();
  if (!cb) return;
  // The single reading takes a capture of the daemon's own: a readout after
  // it has no run of this process's to judge.
  velk::api::forget_capture(*cb);
  if (!velk::api::issue_command(*cb, velk::kCmdGetSingle)) return;
  if (!values) return;
  values[0] = cb->single_values[0];
  values[1] = cb->single_values[1];
}

VELK_API int32_t velk_get_overflow(int32_t channel) {
  const ControlBlock* cb = velk::api::read_block();
  if (!cb) return 0;
  const uint16_t flags = cb->overflow;
  const unsigned bit = static_cast<int16_t>(channel) == 0 ? 0 : 1;
  return (flags >> bit) & 1;
}

VELK_API int32_t velk_max_samples(void) {
  const ControlBlock* cb = velk::api::read_block();
  return cb ? velk::api::max_samples(*cb) : 0;
}

VELK_API int32_t velk_set_rapid(int32_t enable) {
  ControlBlock* cb = command_block();
  if (!cb) return 0;
  const bool on = static_cast<int16_t>(enable) != 0;
  cb->rapid = on ? 1 : 0;
  // Leaving rapid mode stops the capture and switches the LED off, whether
  // or not a capture is running.
  if (!on) velk_stop();
  return 1;
}

}  // extern "C"
