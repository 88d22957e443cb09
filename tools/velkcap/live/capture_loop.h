// The capture thread: the one thread that calls the library. It maps the
// settings the viewers ask for onto the unit through the client layer (the
// timebase and sample count that fill the screen, the trigger threshold for
// the level), takes frames one after another in the trigger mode asked for,
// and hands them to the hub. A change of settings ends the frame in
// progress, so that the next frame shows it.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "acquisition.h"
#include "front_end.h"
#include "hub.h"
#include "unit_description.h"

namespace velkcap::live {

class CaptureLoop {
 public:
  CaptureLoop(Hub& hub, const UnitInfo& unit);
  // Applies the hub's starting settings to the unit; why they were
  // refused, or nullopt.
  std::optional<std::string> prepare();
  // Takes frames until `should_stop` says so or the hub is stopped, after
  // prepare() when it was not called; returns what prepare() refused. A
  // daemon lost ends it with DaemonLost, after telling the viewers.
  std::optional<std::string> run(const std::function<bool()>& should_stop);

  // The unit as the page's status line names it.
  static nlohmann::json describe_unit(const UnitInfo& unit);

 private:
  // The settings put in force on the unit, or why they were refused.
  std::optional<std::string> apply(const LiveSettings& s, std::optional<Applied>& applied, nlohmann::json& on_unit);
  enum class Outcome { kFrame, kAbandoned, kFailed };
  Outcome take_frame(Frame& f, const std::function<bool()>& should_stop);
  // Takes the settings asked for, if any; false when starting settings
  // were refused (*refused says why).
  bool take_settings(std::optional<std::string>* refused);

  Hub& hub_;
  UnitInfo unit_;
  LiveSettings settings_;
  uint64_t seq_ = 0;
  std::optional<Applied> applied_;
  int generator_running_hz_ = 0;  // what the unit's generator runs at, 0 while unknown
};

// A refusal of the client layer as the page names the setting.
std::string refusal_text(const Refusal& refusal);

}  // namespace velkcap::live
