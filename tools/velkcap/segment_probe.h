// Looks at the shared segment without the library: whether a daemon serves
// it, and what the control block says about the current unit. The library
// says as much in a status, but the tool's own words say what to do about it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "unit_facts.h"

namespace velkcap {

// The key the library will use: VELK_KEY when set (decimal, > 0), else 8976.
// nullopt (and *error set) when VELK_KEY holds something the library would
// refuse.
std::optional<int32_t> library_key(std::string* error);

enum class SegmentState {
  kServed,        // a segment of the right size, attached by someone
  kMissing,       // no segment on the key
  kUnattached,    // a segment nobody has attached: its daemon has ended
  kNoPermission,  // a segment this user may not use
  kTooSmall,      // a segment on the key that is not a velk segment
  kError,
};

struct SegmentCheck {
  SegmentState state = SegmentState::kError;
  int attached = 0;  // processes attached, when known
};

SegmentCheck check_segment(int32_t key);

// The message for a state other than kServed, with what to do about it.
std::string segment_problem(const SegmentCheck& check, int32_t key);

// Processes attached to the segment on `key` now, or -1.
int attach_count(int32_t key);

struct BlockSnapshot {
  RecordBytes record{};
  int pic_version = 0;
  uint32_t memory_depth = 0;
};

// Attaches the segment read-only for a moment and copies what `info`
// shows; nullopt when it cannot. Call it only between library commands,
// when the block holds the current unit and the daemon is not writing it.
std::optional<BlockSnapshot> read_block(int32_t key);

}  // namespace velkcap
