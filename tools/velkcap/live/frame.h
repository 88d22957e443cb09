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

// Frames per second over the last `window` of frame times: the frames that
// ended within it, over the time they span; with fewer than two in it, one
// over the time between the last two frames. A slow rate reads as it is,
// a change shows within the window, and the time a frame takes to come is
// not hidden behind an average of earlier ones.
class RateMeter {
 public:
  explicit RateMeter(double window_s = 2.0) : window_s_(window_s) {}
  // A frame ended at `t_s` (seconds on a steady clock); the rate then.
  double add(double t_s);
  double rate() const { return rate_; }

 private:
  double window_s_;
  double times_[64] = {};
  std::size_t count_ = 0;  // frame times held, at most 64 (the newest)
  std::size_t next_ = 0;
  double rate_ = 0.0;
};

// The readouts of one channel of a frame: frequency (with what kind of
// trace it is, and the bound of a slow one), period, Vpp, mean, rms, min,
// max, duty cycle (null where a trace has none).
nlohmann::json channel_readouts(const Frame& f, int channel);

// The whole message. `fps` is the frame rate the capture thread measures.
std::string encode_frame(const Frame& f, double fps);

}  // namespace velkcap::live
