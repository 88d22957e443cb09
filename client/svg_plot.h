// A capture drawn like a scope screen: ten by eight divisions, each channel
// in its own colour on its own 1-2-5 volt scale (the live screen's), time
// along the bottom and the trigger point marked.
#pragma once

#include <ostream>

#include "capture_result.h"
#include "screen.h"

namespace velk::client {

void write_svg(std::ostream& out, const CaptureResult& r);

// The screen's time axis for a trace from `t0_s` lasting `span_s`: its left
// edge on a whole multiple of the step, ten divisions wide, holding the
// trace but for at most a hundredth of the screen at either edge.
struct TimeAxis {
  double left_s = 0.0;
  double per_division_s = 0.0;
};
TimeAxis time_axis(double t0_s, double span_s);

}  // namespace velk::client
