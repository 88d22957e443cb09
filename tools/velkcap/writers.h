// Captures as text: CSV with a commented header, and JSON.
#pragma once

#include <ostream>
#include <string>

#include "capture_data.h"

namespace velkcap {

// "# " header lines, then a row of column names and one row per sample:
// time_s, then A_V and/or B_V (A_counts/B_counts with `raw`). Rapid mode
// puts a capture column first.
void write_csv(std::ostream& out, const CaptureResult& r, bool raw);

// One object: unit, settings, sample interval, trigger, and per capture the
// samples of each channel taken, in volts or (with `raw`) counts.
void write_json(std::ostream& out, const CaptureResult& r, bool raw);

// A number as JSON and CSV want it: shortest text that reads back the same.
std::string number_text(double v);

// JSON string literal with the quotes.
std::string json_string(const std::string& s);

}  // namespace velkcap
