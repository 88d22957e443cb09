// The pieces that the C face's sources share (velkclient.h): what crosses
// it, made from and into the layer's own types.
#pragma once

#include <optional>

#include "capture_result.h"
#include "measure.h"
#include "velkclient.h"

namespace velk::client {

// A measurement as the C face hands it out: NaN for what was not measured.
velk_measurements c_measurements(const TraceStats& st);

// The capture that a C description holds, or nullopt when it holds none
// (see velk_format_capture).
std::optional<CaptureResult> result_from_c(const velk_capture* c);

}  // namespace velk::client
