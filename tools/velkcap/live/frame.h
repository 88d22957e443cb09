// One capture as the page receives it: a binary WebSocket message holding a
// small JSON header (scales, time base, trigger, readouts) and the
// calibrated counts of each channel as little-endian int16.
//
//   bytes 0-3   header length L (little-endian u32, always even)
//   bytes 4..   the header, UTF-8 JSON padded with spaces to L bytes
//   then        channel A's counts, then channel B's (those taken), each
//               "count" values; "offset" in the header is the index of a
//               channel's first value among the int16 that follow the header
//
// Counts become volts as counts / full_scale * range_v.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "capture_result.h"
#include "front_end.h"
#include "settings.h"

namespace velkcap::live {

enum class FrameState {
  kTriggered,  // the trigger came
  kAuto,       // auto mode: no trigger within the wait, a free-running frame in its place
  kFree,       // no trigger asked for
};

struct Frame {
  uint64_t seq = 0;           // frames since the start, from 1
  uint64_t settings_seq = 0;  // the settings change the frame was taken with
  LiveSettings settings;
  CaptureResult capture;      // one trace; what the CSV and SVG writers take
  FrameState state = FrameState::kFree;
  double frame_s = 0.0;       // from the run to the end of the readout
};

const char* state_name(FrameState s);

// The readouts of one channel of a frame: frequency (with what kind of
// trace it is, and the bound of a slow one), period, Vpp, mean, rms, min,
// max, duty cycle (null where a trace has none).
nlohmann::json channel_readouts(const Frame& f, int channel);

// The whole message. `fps` is the frame rate the capture thread measures.
std::string encode_frame(const Frame& f, double fps);

}  // namespace velkcap::live
