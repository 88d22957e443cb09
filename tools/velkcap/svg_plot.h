// A capture drawn like a scope screen: ten by eight divisions, each channel
// in its own colour on its own volt scale, time along the bottom and the
// trigger point marked.
#pragma once

#include <ostream>

#include "capture_data.h"

namespace velkcap {

void write_svg(std::ostream& out, const CaptureResult& r);

}  // namespace velkcap
