// Captures as sigrok session files (.sr), for PulseView and sigrok-cli: a
// zip container holding "version" (2), "metadata" (an INI-style text with
// the sample rate and the channel names) and, per analog channel, its
// samples as little-endian 32-bit floats in volts ("analog-1-N-1").
#pragma once

#include <string>

#include "capture_result.h"

namespace velk::client {

// Writes the first capture of `r` to `path`. False, with *why, when the
// file could not be written.
bool write_sigrok(const std::string& path, const CaptureResult& r, std::string* why);

// The metadata text, for the tests: sample rate in whole hertz, the
// channels taken in order, and the trigger as keys of velkcap's own
// (sigrok's format has none; its readers pass over keys they do not know).
std::string sigrok_metadata(const CaptureResult& r);

}  // namespace velk::client
