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
};

// `volts` sampled every `interval_s`. The frequency comes from the rising
// crossings of the mid level, with a hysteresis of a tenth of the
// peak-to-peak so that noise does not count as crossings; `min_swing_v`
// below which a trace counts as flat.
TraceStats measure(const std::vector<double>& volts, double interval_s, double min_swing_v);

// Volts of one channel of one trace.
std::vector<double> trace_volts(const CaptureResult& r, std::size_t trace, int channel);

// One line per channel taken, of the first trace:
// "A: frequency 1 kHz, amplitude 2 V (4 Vpp), mean 0 V, min -2 V, max 2 V, rms 1.41 V"
std::string summary_text(const CaptureResult& r);

}  // namespace velkcap
