// Taking captures with applied settings: run, wait for the end (the
// trigger), read back what the capture took, rapid mode, auto mode, the
// single reading and the generator. A capture stopped before its end hands
// back only the samples it took, flagged for overflow only where one of
// them sits at the clamp; in auto mode one that sees no trigger is replaced
// by a free-running capture of the same screen, as a scope's auto trigger
// does.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>

#include "acquisition.h"
#include "capture_result.h"

namespace velk::client {

// In auto mode a capture that sees no trigger within its own length plus
// this is taken free running instead.
inline constexpr double kAutoWaitS = 0.1;

struct WaitRules {
  double timeout_s = std::numeric_limits<double>::infinity();  // for the trigger
  bool auto_trigger = false;
  // Look for the end first when the capture should be done, then a few
  // times per capture length (a command each look), instead of from the
  // start fifty times per length.
  bool first_look_when_due = false;
  std::function<bool()> interrupted;  // stop and keep what was taken (Ctrl-C)
  std::function<bool()> abandon;      // stop and keep nothing (new settings)
  std::function<void(double elapsed_s)> progress;
};

struct Taken {
  bool started = true;     // false: the unit's logic array could not be loaded
  bool abandoned = false;
  CaptureSetup setup;      // what it was taken with (the free-running twin in its place)
  Trace trace;
  Ending ending = Ending::kComplete;
  uint32_t first_sample = 0;  // of the samples asked for, the first kept
  bool free_running_in_place = false;
  double seconds = 0.0;       // from the run to the end of the readout
};

// One capture with `applied`, which apply_wish() put in force.
Taken take_capture(const Applied& applied, const WaitRules& rules);

// Reads the capture of `s` back: the samples it took of the channels taken
// and their overflow flags. A capture still running is stopped where it is.
Trace read_trace(const CaptureSetup& s, uint32_t* first_sample);

// Rapid mode: the next run programs the front end and the generator and
// holds them for the runs after it; off stops the capture.
void hold_front_end(bool hold);

struct SingleReading {
  std::array<int16_t, 2> counts{};
  std::array<bool, 2> overflow{};
};
// One averaged reading of both channels. It leaves the daemon's own capture
// settings in force: apply the wish again before a capture.
SingleReading take_single();

// The generator's frequency reaches the unit with a run: sets it (0: the
// unit keeps the last one, see kGeneratorOffText) and takes a short
// free-running capture on settings every unit takes. The frequency
// achieved, or nullopt when the run did not start.
std::optional<int> send_generator(int hz);

}  // namespace velk::client
