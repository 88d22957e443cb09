// What a person reads off a trace: levels, amplitude, frequency and the
// timing of its edges. measure() is a pure function over the samples, with
// a flat C face of its own (velkclient.h) for programs in other languages.
#pragma once

#include <optional>
#include <string>
#include <vector>


namespace velk::client {

enum class Periodicity {
  kFlat,       // swings less than the flat limit: no frequency to speak of
  kPeriodic,   // a frequency from the whole periods the trace holds
  kSlow,       // moves, but holds too few crossings for a period
  kIrregular,  // crossings that keep no period (noise), or one each way of an uneven wave
};

struct TraceStats {
  double min_v = 0.0;
  double max_v = 0.0;
  double mean_v = 0.0;
  double rms_v = 0.0;
  double amplitude_v = 0.0;              // half the peak-to-peak
  Periodicity periodicity = Periodicity::kFlat;
  std::optional<double> frequency_hz;    // with kPeriodic
  std::optional<double> period_s;        // 1 / frequency, with it
  std::optional<double> duty_cycle;      // 0..1: share of each whole period above the mid level
  std::optional<double> rise_time_s;     // 10 % to 90 % of the swing, mean over the rising edges
  double below_hz = 0.0;                 // with kSlow: two periods per trace, which it is slower than
};

// Where a measured frequency lies beyond this share of the sample rate
// (under 2.5 samples per period), the trace may be an alias of a faster
// signal, and its shape is not resolved.
inline constexpr double kAliasingShare = 0.4;

// `volts` sampled every `interval_s`. The frequency comes from the whole
// periods between mid-level crossings in the same direction, rising and
// falling, with a hysteresis of a tenth of the peak-to-peak so that noise
// does not count as crossings; a trace that swings less than
// `flat_below_v` is flat.
TraceStats measure(const std::vector<double>& volts, double interval_s, double flat_below_v);

// "1 kHz", "none" (flat), "below 1.56 kHz (under two periods)", "irregular".
std::string frequency_text(const TraceStats& st);

}  // namespace velk::client
