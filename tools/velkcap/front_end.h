// velkcap and its live screen are front ends on the client layer: its names
// are theirs.
#pragma once

namespace velk::client {}

namespace velkcap {
using namespace velk::client;
}  // namespace velkcap
