// What every command does around its own work: open the unit the request
// names (and say why when it does not open), set the front end, list the
// timebases the unit takes, close, and talk to the person at the terminal.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "capture_data.h"
#include "cli.h"
#include "timebase.h"

namespace velkcap {

// The library's largest request per channel: the sample buffer holds 65536
// values, shared by two channels.
inline constexpr long kBufferTwoChannels = 32768;
inline constexpr long kBufferOneChannel = 65536;

// "velkcap: ..." on standard error; note() only without --quiet.
void error(const std::string& s);
void note(const Request& r, const std::string& s);

void sleep_for_ms(double ms);

// Another process holds the daemon: "the daemon on key K is in use by PID N".
std::string busy_text();

// Opens the unit of the request; the exit code on failure (the library has
// already sent its close command then), also when a stopping signal came
// while the open ran.
int open_unit(const Request& r, UnitSummary& unit);
void close_unit(int port);

// Ranges and coupling of both channels; kExitRefused when the unit lacks a
// range.
int apply_front_end(const Request& r, const UnitSummary& unit, CaptureSetup& s);

// Sends the trigger of `s` (its channel's range must be set in `s`), or
// switches the trigger off when it is not enabled, and fills in its
// threshold. False, with nothing sent, when the level lies outside the
// channel's range.
bool apply_trigger(CaptureSetup& s);

// Reads the capture of `s` out of the unit: its samples of the channels
// taken and their overflow flags. get-values stops a capture still running
// and reads what the memory holds up to where it stopped.
Trace read_trace(const CaptureSetup& s);

// Every timebase the library accepts with the settings now in the block.
// Tries leave the block's timebase fields changed: the caller sets the one
// it wants afterwards.
std::vector<TimebaseInterval> accepted_timebases();

// The largest capture per channel at `timebase` under the settings now in
// the block, within the sample buffer. Leaves that timebase set.
long largest_capture(int timebase, bool both_channels);

// Right-aligns `s` in `width` columns, counting characters, not bytes ("µ"
// is two).
std::string pad_left(const std::string& s, std::size_t width);

}  // namespace velkcap
