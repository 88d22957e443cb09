// The signals at the unit's inputs: pure functions of time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace velk::sim {

struct Signal {
  enum class Shape : uint8_t { kDc, kSine, kSquare, kTriangle, kNoise, kGenerator };
  Shape shape = Shape::kDc;
  double amplitude_v = 0.0;  // peak
  double offset_v = 0.0;
  double frequency_hz = 0.0;  // ignored for DC; for kGenerator taken from the unit's generator
};

// "dc/LEVEL", "sine/AMP[/FREQ[/OFFSET]]", "square/...", "triangle/...",
// "noise/AMP[/OFFSET]", "gen[/AMP[/OFFSET]]" (the unit's own generator).
// Volts and hertz.
std::optional<Signal> parse_signal(const std::string& text, std::string* error);

// The input voltage at time t (ns since an arbitrary origin). generator_hz is
// the unit's signal generator frequency (0 = off) for kGenerator.
double signal_voltage(const Signal& s, uint64_t t_ns, double generator_hz);

}  // namespace velk::sim
