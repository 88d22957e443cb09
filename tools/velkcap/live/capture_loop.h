// The capture thread: the one thread that calls the library. It maps the
// settings the viewers ask for onto the unit (the timebase and sample count
// nearest to the time per division, the trigger threshold for the level),
// takes frames one after another in the trigger mode asked for, and hands
// them to the hub. A change of settings ends the frame in progress, so that
// the next frame shows it.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "capture_data.h"
#include "hub.h"

namespace velkcap::live {

// Samples aimed at per frame: the screen's time per division is met with
// the timebase whose interval puts about this many samples on the screen.
inline constexpr double kSamplesPerScreen = 1000.0;
// In auto mode a frame that sees no trigger within its own length plus this
// is taken free running, as a scope's auto trigger does.
inline constexpr double kAutoWaitS = 0.1;

struct Placement {
  int timebase = 0;
  double interval_ns = 0.0;
  uint32_t samples = 0;
};

// The timebase among `intervals` (timebase, ns) and the sample count for a
// screen of ten divisions of `time_per_div_s`, at most `limit` samples: the
// interval nearest to the screen's length over kSamplesPerScreen (on a
// logarithmic scale), the fastest or slowest one where the wish lies beyond
// them, and as many samples as fill the screen. nullopt when no timebase is
// accepted or the memory holds no capture.
std::optional<Placement> place_screen(const std::vector<std::pair<int, double>>& intervals,
                                      double time_per_div_s, long limit);

class CaptureLoop {
 public:
  CaptureLoop(Hub& hub, const UnitSummary& unit);
  // Applies the hub's starting settings to the unit; why they were
  // refused, or nullopt.
  std::optional<std::string> prepare();
  // Takes frames until `should_stop` says so or the hub is stopped, after
  // prepare() when it was not called; returns what prepare() refused.
  std::optional<std::string> run(const std::function<bool()>& should_stop);

  // The unit as the page's status line names it.
  static nlohmann::json describe_unit(const UnitSummary& unit);

 private:
  std::optional<std::string> apply(const LiveSettings& s, CaptureSetup& setup, nlohmann::json& on_unit);
  enum class Outcome { kFrame, kAbandoned, kFailed };
  Outcome take_frame(Frame& f, const std::function<bool()>& should_stop);
  // Takes the settings asked for, if any; false when starting settings
  // were refused (*refused says why).
  bool take_settings(std::optional<std::string>* refused);

  Hub& hub_;
  UnitSummary unit_;
  LiveSettings settings_;
  uint64_t seq_ = 0;
  CaptureSetup setup_;
  bool ready_ = false;
};

}  // namespace velkcap::live
