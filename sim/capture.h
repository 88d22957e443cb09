// The simulated unit's capture engine: trace memory written at the sample
// clock from the trace address, triggering on the decoded channel and edge,
// counting the post-trigger delay, and the done flag.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "analog.h"
#include "lca_config.h"

namespace velk::sim {

// What the microcontroller set the analogue front end to (decoded from the
// front-end bytes by the version's tables).
struct FrontEnd {
  bool programmed = false;
  std::array<uint8_t, 2> range{};  // range index per channel A, B
  std::array<bool, 2> dc{};
  int mode_index = 2;              // 0 A, 1 B, 2 both (channel-mode tables)
  double generator_hz = 0.0;       // 0 = off
};

struct UnitAnalog {
  unsigned hw_version = 0;
  uint32_t memory_depth = 0;        // words
  uint32_t min_period_ns = 0;       // from the unit's own record
  std::array<uint8_t, 128> record{};  // the unit's own calibration record
  std::array<Signal, 4> inputs{};
};

class CaptureEngine {
 public:
  explicit CaptureEngine(const UnitAnalog& unit);

  std::vector<uint16_t>& memory() { return memory_; }
  const std::vector<uint16_t>& memory() const { return memory_; }

  // Run wrote the trace address and then the 7-bit threshold: start.
  void start(uint32_t trace_address, uint8_t threshold7, const LcaSettings& lca,
             const FrontEnd& fe, uint64_t now_ns);
  // Write the samples due up to now.
  void advance(uint64_t now_ns);
  bool running() const;
  // The done flag as status bit 7 shows it.
  bool done(uint64_t now_ns);
  // The stop sequence: freeze the write address.
  void stop(uint64_t now_ns);
  // The address register as read_trace_address reports it.
  uint32_t address() const;
  // For an instant clock: when the capture will be done (ns), or UINT64_MAX
  // when it never will with the current inputs (bounded look-ahead).
  uint64_t done_at(uint64_t now_ns);

 private:
  const UnitAnalog& unit_;
  std::vector<uint16_t> memory_;
  uint32_t address_ = 0;
  bool running_ = false;
};

}  // namespace velk::sim
