// Quantities in the units a person types and reads: volts, seconds, hertz,
// with SI prefixes. The library works in millivolts, nanoseconds and hertz
// on fixed tables; these helpers translate both ways.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velkcap {

// Full scale of each range index in millivolts, as the library numbers them.
inline constexpr std::array<int, 11> kRangeMillivolts = {10,   20,   50,   100,   200,  500,
                                                         1000, 2000, 5000, 10000, 20000};

// "5V", "500mV", "0.5 V", "2" (volts when no unit is given). Returns volts.
std::optional<double> parse_volts(std::string_view text);

// "20ns", "1.5us", "1µs", "10 ms", "2s", "0.5" (seconds when no unit is
// given). Returns nanoseconds.
std::optional<double> parse_seconds_ns(std::string_view text);

// "1kHz", "440", "2.5 MHz", "1k". Returns hertz.
std::optional<double> parse_hertz(std::string_view text);

// A whole number, optionally signed, with nothing after it.
std::optional<long> parse_integer(std::string_view text);

// The range index whose full scale is exactly `volts`, or nullopt.
std::optional<int> range_index_for_volts(double volts);

// "500 mV", "5 V", "20 V".
std::string format_range(int millivolts);

// A value with an SI prefix and three significant digits: "12.8 µs",
// "2.62 ms", "1 kHz", "-500 mV". Zero prints as "0 <unit>".
std::string format_si(double value, std::string_view unit);

// The ranges this hardware version accepts: 10 mV and 20 mV only on
// versions 8 to 11.
int lowest_range_index(int hw_version);
// "50 mV, 100 mV, ..., 20 V".
std::string accepted_ranges(int hw_version);

// The calibrated full-scale count: samples run from -count to +count over
// the range (the 16-bit unit, version 9, is scaled to 32767, the others to
// 2048).
int full_scale_counts(int hw_version);

// Trigger level in volts on a range, as a threshold on the calibrated scale;
// nullopt when the level lies outside the range.
std::optional<int16_t> level_to_threshold(double volts, int range_mv, int hw_version);

double counts_to_volts(int counts, int range_mv, int hw_version);

}  // namespace velkcap
