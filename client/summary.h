// The measurements of a capture's channels as velkcap and the live page
// report them.
#pragma once

#include <string>
#include <vector>

#include "capture_result.h"
#include "measure.h"

namespace velk::client {

// measure() of one channel of one trace, flat below a fiftieth of its range.
TraceStats channel_stats(const CaptureResult& r, std::size_t trace, int channel);

// Volts of one channel of one trace.
std::vector<double> trace_volts(const CaptureResult& r, std::size_t trace, int channel);

// Notes for channels whose frequency lies near the sampling limit, of the
// first trace: "channel A: 120 kHz is close to the limit of 97.7 kHz that
// sampling every 5.12 us resolves; it may be an alias of a faster signal:
// try a shorter sample interval".
std::vector<std::string> aliasing_notes(const CaptureResult& r);

// One line per channel taken, of the first trace:
// "A: frequency 1 kHz, amplitude 2 V (4 Vpp), mean 0 V, min -2 V, max 2 V,
//  rms 1.41 V, period 1 ms, duty 50.0 %, rise 295 µs"
std::string summary_text(const CaptureResult& r);

}  // namespace velk::client
