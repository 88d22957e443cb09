// What a person reads off a trace: levels, amplitude and frequency.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "capture_data.h"

namespace velkcap {

struct TraceStats {
  double min_v = 0.0;
  double max_v = 0.0;
  double mean_v = 0.0;
  double rms_v = 0.0;
  double amplitude_v = 0.0;              // half the peak-to-peak
  std::optional<double> frequency_hz;    // none for a flat trace, under two periods, or noise
  std::optional<double> period_s;        // 1 / frequency, with it
  std::optional<double> duty_cycle;      // 0..1: share of each period above the mid level
  std::optional<double> rise_time_s;     // 10 % to 90 % of the swing, mean over the rising edges
};

// Where a measured frequency lies beyond this share of the sample rate
// (under 2.5 samples per period), the trace may be an alias of a faster
// signal, and its shape is not resolved.
inline constexpr double kAliasingShare = 0.4;

// `volts` sampled every `interval_s`. The frequency comes from the rising
// crossings of the mid level, with a hysteresis of a tenth of the
// peak-to-peak so that noise does not count as crossings; `min_swing_v`
// below which a trace counts as flat.
TraceStats measure(const std::vector<double>& volts, double interval_s, double min_swing_v);

// measure() of one channel of one trace, flat below a fiftieth of its range.
TraceStats channel_stats(const CaptureResult& r, std::size_t trace, int channel);

// Volts of one channel of one trace.
std::vector<double> trace_volts(const CaptureResult& r, std::size_t trace, int channel);

// Notes for channels whose frequency lies near the sampling limit, of the
// first trace: "channel A: 120 kHz is close to the limit of 97.7 kHz that
// sampling every 5.12 us resolves; it may be an alias of a faster signal:
// try a shorter --interval".
std::vector<std::string> aliasing_notes(const CaptureResult& r);

// One line per channel taken, of the first trace:
// "A: frequency 1 kHz, amplitude 2 V (4 Vpp), mean 0 V, min -2 V, max 2 V,
//  rms 1.41 V, period 1 ms, duty 50.0 %, rise 295 µs"
std::string summary_text(const CaptureResult& r);

}  // namespace velkcap
