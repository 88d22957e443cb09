// What the live screen is set to, as the page and the command line give it:
// the settings a person turns on a scope (volts and time per division,
// trigger, run/stop), read from JSON and checked before the capture thread
// maps them onto the unit.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "acquisition.h"
#include "front_end.h"
#include "screen.h"

namespace velkcap::live {

enum class TriggerMode { kAuto, kNormal, kSingle };

struct LiveSettings {
  int channels = 2;  // the library's channel modes: 0 A, 1 B, 2 both
  // What a person sets per channel: volts per division, where zero sits
  // (divisions above the screen's centre) and whether the trace is drawn
  // upside down. The range behind them the capture thread chooses
  // (range_for_screen), so range_mv follows volts_per_div; a patch of
  // range_mv sets volts_per_div to that range's step.
  std::array<double, 2> volts_per_div{1.0, 1.0};
  std::array<double, 2> offset_div{0.0, 0.0};
  std::array<bool, 2> invert{false, false};
  std::array<int, 2> range_mv{5000, 5000};
  std::array<bool, 2> dc{true, true};
  double time_per_div_s = 100e-6;
  int trigger_channel = -1;  // 0 A, 1 B, -1 none (free running)
  bool falling = false;
  double level_v = 0.0;
  int position = -50;  // percent of the capture, as velk_set_trigger takes it
  TriggerMode mode = TriggerMode::kAuto;
  bool running = true;
  int generator_hz = -1;  // -1 left as the unit has it, 0 off
  int oversample = 1;

  bool operator==(const LiveSettings&) const = default;
};

// The starting settings from the capture options of the command line: time
// per division from the duration, or from the interval and the samples (a
// tenth of the capture), snapped to 1-2-5.
LiveSettings settings_from_wish(const CaptureWish& w);

// The capture the settings ask the unit for: a screen of ten divisions.
CaptureWish wish_of(const LiveSettings& s);

// The ranges behind the volts per division and offsets, from the unit's.
void choose_ranges(LiveSettings& s, const std::vector<int>& unit_ranges_mv);

inline constexpr double kOffsetMaxDiv = 8.0;  // zero may sit this far from the centre, either way

// Applies the fields present in `patch` (a JSON object) to `s`. Returns the
// message for the first field that is unknown, of the wrong type or out of
// bounds; `s` is then unchanged.
std::optional<std::string> apply_patch(LiveSettings& s, const nlohmann::json& patch);

// The settings as the page reads them (the same keys apply_patch takes).
nlohmann::json to_json(const LiveSettings& s);

const char* mode_name(TriggerMode m);

}  // namespace velkcap::live
