// A capture as a person asks for it (ranges in volts, an interval, a
// duration or a time per division, a trigger level in volts and a position
// in percent, the generator in hertz), turned into the settings the unit
// applies, or into a refusal that names what the unit accepts.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "capture_result.h"
#include "unit_description.h"

namespace velk::client {

struct TriggerWish {
  int channel = 0;      // 0 A, 1 B
  bool falling = false;
  double level_v = 0.0;
  int position = -50;   // percent of the capture; negative: that share lies before the trigger
};

// How the timebase is found: `timebase` as given; else the one nearest
// `interval_ns`; else the one that fills a screen of ten `time_per_div_s`
// (with the samples that fill it); else the one nearest 1 us (the unit's
// nearest where it has none so short), slowed down until `duration_ns`
// fits the memory. The samples: `samples`, or those of `duration_ns`, or
// 1000.
struct CaptureWish {
  int channels = 2;  // the library's channel modes: 0 A, 1 B, 2 both
  std::array<double, 2> range_v{5.0, 5.0};
  std::array<bool, 2> dc{true, true};
  std::optional<int> timebase;
  std::optional<double> interval_ns;
  std::optional<double> time_per_div_s;
  std::optional<double> duration_ns;
  std::optional<long> samples;
  int oversample = 1;
  std::optional<TriggerWish> trigger;
  std::optional<double> generator_hz;  // 0: off; unset: left as the unit has it
};

inline constexpr double kDefaultIntervalNs = 1000.0;
inline constexpr long kDefaultSamples = 1000;
// A screen is filled with the timebase that puts about this many samples on
// it, and never with fewer than kFewestScreenSamples.
inline constexpr double kSamplesPerScreen = 1000.0;
inline constexpr uint32_t kFewestScreenSamples = 10;

// Which wish a refusal is about; front ends name it their own way.
enum class Setting {
  kNone,        // the settings as a whole
  kRange,       // of `channel`
  kChannels,
  kOversample,
  kTriggerLevel,
  kTriggerPosition,
  kTimebase,
  kInterval,
  kTimePerDiv,
  kSamples,
  kDuration,
  kGenerator,
};

struct Refusal {
  Setting setting = Setting::kNone;
  int channel = 0;
  std::string message;  // the value asked for and what the unit takes: "10 mV: not a range of ..."
};

struct Applied {
  CaptureSetup setup;
  std::vector<std::string> notes;  // where the unit gave something near the wish
  // With a trigger: the same screen free running, for auto mode (a capture
  // that sees no trigger is taken again without one). Its trigger names
  // the one it stands in for; it is taken without.
  std::optional<CaptureSetup> free_running;
};

// Puts the wish into the block of the open unit: ranges, coupling,
// channels, oversampling, trigger, timebase (last: it derives the interval
// from the others) and the generator. A refusal may leave some settings
// changed; apply the settings wanted afterwards again.
std::variant<Applied, Refusal> apply_wish(const UnitInfo& unit, const CaptureWish& wish);

// The trigger level as a threshold on the calibrated scale of a range;
// nullopt when the level lies outside the range.
std::optional<int16_t> level_to_threshold(double volts, int range_mv, int full_scale);

}  // namespace velk::client
