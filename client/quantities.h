// Quantities in the units a person types and reads: volts, seconds, hertz,
// with SI prefixes. The library works in millivolts, nanoseconds and hertz;
// these helpers translate both ways.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velk::client {

// "5V", "500mV", "0.5 V", "2" (volts when no unit is given). Returns volts.
std::optional<double> parse_volts(std::string_view text);

// "20ns", "1.5us", "1µs", "10 ms", "2s", "0.5" (seconds when no unit is
// given). Returns nanoseconds.
std::optional<double> parse_seconds_ns(std::string_view text);

// "1kHz", "440", "2.5 MHz", "1k". Returns hertz.
std::optional<double> parse_hertz(std::string_view text);

// A whole number, optionally signed, with nothing after it.
std::optional<long> parse_integer(std::string_view text);

// "500 mV", "5 V", "20 V".
std::string format_range(int millivolts);

// A value with an SI prefix and three significant digits: "12.8 µs",
// "2.62 ms", "1 kHz", "-500 mV". Zero prints as "0 <unit>".
std::string format_si(double value, std::string_view unit);

// The millivolts nearest `volts` when they are whole to a part in a million
// (0.5 V is 500 mV), else nullopt.
std::optional<int> whole_millivolts(double volts);

}  // namespace velk::client
