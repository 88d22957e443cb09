// The signals at the unit's inputs: pure functions of time.
#pragma once

#include <array>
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
//
// FREQ defaults to 1000 Hz and OFFSET to 0 V; the generator's output
// defaults to 1 V peak about 0 V. Amplitudes must not be negative and
// frequencies must be above 0. A DC level is held in offset_v.
std::optional<Signal> parse_signal(const std::string& text, std::string* error);

// The input voltage at time t (ns since an arbitrary origin). generator_hz is
// the unit's signal generator frequency (0 = off) for kGenerator.
//
// One period, phase p = frac(f * t) from 0 to 1:
//   sine      offset + amp * sin(2 pi p)
//   square    offset + amp for p < 1/2, offset - amp after (so also gen)
//   triangle  offset - amp at p = 0, rising to offset + amp at p = 1/2, back
//   noise     offset + amp * u, u uniform in [-1, 1), a hash of t alone
// The generator switched off rests at its offset.
double signal_voltage(const Signal& s, uint64_t t_ns, double generator_hz);

// The signal's mean over time: what AC coupling takes away.
double signal_mean(const Signal& s);

// True when the signal never changes (so a trigger on it never fires).
bool signal_is_constant(const Signal& s, double generator_hz);

// Full scale of each range index in millivolts.
inline constexpr std::array<uint32_t, 11> kRangeMillivolts = {
    10, 20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000};

}  // namespace velk::sim
