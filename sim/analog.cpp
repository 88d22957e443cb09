/*
 * Turns a slash-separated description into a Signal and evaluates that signal as a voltage at a
 * given nanosecond. parse_signal picks the shape from the first field, checks the field count
 * against it, and only then converts and assigns the numbers. The evaluation keeps no state
 * between calls, noise included, so callers may ask for instants in whatever order they like and
 * get the same voltage again.
 */
#include "analog.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <vector>

namespace velk::sim {
namespace {

constexpr double kDefaultFrequencyHz = 1000.0;
constexpr double kGeneratorAmplitudeV = 1.0;

// Empty fields are kept: "sine//5" gives "sine", "" and "5". Even an empty text gives one part, so
// parse_signal may read parts[0] unchecked.
std::vector<std::string> split(const std::string& text) {
  std::vector<std::string> parts;
  std::string::size_type from = 0;
  for (;;) {
    const auto at = text.find('/', from);
    parts.push_back(text.substr(from, at == std::string::npos ? std::string::npos : at - from));
    if (at == std::string::npos) return parts;
    from = at + 1;
  }
}

bool to_number(const std::string& field, double* out) {
  // Without this test an empty field would pass as 0, since strtod's end pointer would then equal
  // the end of the field.
  if (field.empty()) return false;
  char* end = nullptr;
  // strtod sets errno on a range error but does not clear it on success, so a stale value would
  // reject a good number.
  errno = 0;
  const double v = std::strtod(field.c_str(), &end);
  // The whole field must be consumed, so "5x" fails, and isfinite turns away the "inf" and "nan"
  // that strtod accepts.
  if (errno != 0 || end != field.c_str() + field.size() || !std::isfinite(v)) return false;
  *out = v;
  return true;
}

std::optional<Signal> fail(std::string* error, const std::string& message) {
  if (error) *error = message;
  return std::nullopt;
}

// splitmix64: a well-mixed hash, so neighbouring instants get unrelated values.
uint64_t mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// The fraction of the current cycle, in [0, 1): 1000 Hz at 1250000 ns is 1.25 cycles, so phase
// 0.25.
double phase_of(double frequency_hz, uint64_t t_ns) {
  const double cycles = frequency_hz * (static_cast<double>(t_ns) * 1e-9);
  return cycles - std::floor(cycles);
}

double square(double amp, double offset, double phase) { return phase < 0.5 ? offset + amp : offset - amp; }

}  // namespace

std::optional<Signal> parse_signal(const std::string& text, std::string* error) {
  const std::vector<std::string> parts = split(text);
  const std::string& name = parts[0];
  Signal s;
  std::size_t min_fields = 1;
  std::size_t max_fields = 1;
  std::string usage;
  if (name == "dc") {
    s.shape = Signal::Shape::kDc;
    min_fields = max_fields = 2;
    usage = "dc/LEVEL";
  } else if (name == "sine" || name == "square" || name == "triangle") {
    s.shape = name == "sine" ? Signal::Shape::kSine
              : name == "square" ? Signal::Shape::kSquare
                                 : Signal::Shape::kTriangle;
    min_fields = 2;
    max_fields = 4;
    usage = name + "/AMP[/FREQ[/OFFSET]]";
  } else if (name == "noise") {
    s.shape = Signal::Shape::kNoise;
    min_fields = 2;
    max_fields = 3;
    usage = "noise/AMP[/OFFSET]";
  } else if (name == "gen") {
    s.shape = Signal::Shape::kGenerator;
    // min_fields stays 1 here, so a bare "gen" is accepted.
    max_fields = 3;
    usage = "gen[/AMP[/OFFSET]]";
  } else {
    return fail(error, "unknown signal shape '" + name + "' in '" + text + "'");
  }
  // The values[0] reads below rely on this check; the generator alone may arrive with no values.
  if (parts.size() < min_fields || parts.size() > max_fields) {
    return fail(error, "signal '" + text + "' does not match " + usage);
  }
  std::vector<double> values;
  for (std::size_t i = 1; i < parts.size(); ++i) {
    double v = 0.0;
    if (!to_number(parts[i], &v)) return fail(error, "bad number '" + parts[i] + "' in signal '" + text + "'");
    values.push_back(v);
  }

  // Returns before the amplitude check, so a DC level may be negative.
  if (s.shape == Signal::Shape::kDc) {
    s.offset_v = values[0];
    return s;
  }
  if (s.shape == Signal::Shape::kGenerator) {
    s.amplitude_v = values.size() > 0 ? values[0] : kGeneratorAmplitudeV;
    s.offset_v = values.size() > 1 ? values[1] : 0.0;
  } else if (s.shape == Signal::Shape::kNoise) {
    s.amplitude_v = values[0];
    s.offset_v = values.size() > 1 ? values[1] : 0.0;
  } else {
    s.amplitude_v = values[0];
    s.frequency_hz = values.size() > 1 ? values[1] : kDefaultFrequencyHz;
    s.offset_v = values.size() > 2 ? values[2] : 0.0;
    if (!(s.frequency_hz > 0.0)) return fail(error, "frequency must be above 0 in signal '" + text + "'");
  }
  if (s.amplitude_v < 0.0) return fail(error, "amplitude must not be negative in signal '" + text + "'");
  return s;
}

double signal_voltage(const Signal& s, uint64_t t_ns, double generator_hz) {
  switch (s.shape) {
    case Signal::Shape::kDc:
      return s.offset_v;
    case Signal::Shape::kSine:
      return s.offset_v + s.amplitude_v * std::sin(2.0 * std::numbers::pi * phase_of(s.frequency_hz, t_ns));
    case Signal::Shape::kSquare:
      return square(s.amplitude_v, s.offset_v, phase_of(s.frequency_hz, t_ns));
    case Signal::Shape::kTriangle: {
      const double p = phase_of(s.frequency_hz, t_ns);
      // Runs from -1 to 1 and back: p = 0 gives -1, 0.25 gives 0, 0.5 gives 1 and 0.75 gives 0
      // again.
      const double rise = p < 0.5 ? 4.0 * p - 1.0 : 3.0 - 4.0 * p;
      return s.offset_v + s.amplitude_v * rise;
    }
    case Signal::Shape::kNoise: {
      // The shift leaves 53 bits, which a double holds exactly, so u cannot round up to 1.
      const double u = static_cast<double>(mix(t_ns) >> 11) * 0x1.0p-53;  // [0, 1)
      return s.offset_v + s.amplitude_v * (2.0 * u - 1.0);
    }
    case Signal::Shape::kGenerator:
      // signal_is_constant applies the same test; the two must agree, or a trigger search would
      // skip a changing signal.
      if (!(generator_hz > 0.0)) return s.offset_v;
      return square(s.amplitude_v, s.offset_v, phase_of(generator_hz, t_ns));
  }
  return s.offset_v;
}

// The periodic shapes swing equally far to both sides of the offset, so the offset is their mean.
double signal_mean(const Signal& s) { return s.offset_v; }

bool signal_is_constant(const Signal& s, double generator_hz) {
  if (s.shape == Signal::Shape::kDc || s.amplitude_v == 0.0) return true;
  if (s.shape == Signal::Shape::kGenerator) return !(generator_hz > 0.0);
  return false;
}

}  // namespace velk::sim
