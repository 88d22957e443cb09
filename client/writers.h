// Captures as text: CSV with a commented header, and JSON.
#pragma once

#include <ostream>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "capture_result.h"
#include "measure.h"

namespace velk::client {

// "# " header lines, then a row of column names and one row per sample:
// time_s, then A_V and/or B_V (A_counts/B_counts with `raw`). Rapid mode
// puts a capture column first.
void write_csv(std::ostream& out, const CaptureResult& r, bool raw);

// One object on one line: unit, settings, sample interval, trigger, and per
// capture the samples of each channel taken, in volts or (with `raw`)
// counts, with their summary.
void write_json(std::ostream& out, const CaptureResult& r, bool raw);

// "flat", "periodic", "slow", "irregular".
const char* periodicity_name(Periodicity p);

// The measurements of a trace as JSON keys: periodicity, frequency_Hz ...
nlohmann::ordered_json summary_json(const TraceStats& st);

// A number as CSV wants it: the shortest text that reads back the same.
std::string number_text(double v);

// Volts with eight significant digits: the step of every range, also the
// 16-bit unit's 0.3 uV on 10 mV.
std::string volts_text(double v);

}  // namespace velk::client
