// A driver on an in-memory segment whose port is the recording backend,
// granted at the first printer port: the fixture of the byte-exact protocol
// tests. small_delay(n) costs n * kDelayUnitNs of the virtual clock and
// nothing else does, so elapsed time counts the delay units an operation
// waited.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "recording.h"
#include "link/driver.h"

namespace velk::test {

struct RecordedDriver {
  static constexpr uint16_t kBase = 0x378;
  static constexpr uint16_t kStatus = 0x379;
  static constexpr uint16_t kControl = 0x37A;

  RecordingBackend rec;
  Port port{rec};
  VirtualClock clock;
  std::unique_ptr<Segment> seg = std::make_unique<Segment>();
  Driver d{*seg, port, clock};
  ControlBlock& cb = seg->block;

  RecordedDriver() {
    port.grant(kBase);
    rec.clear();
    cb.port_base = kBase;
    cb.status_port = kStatus;
    cb.control_port = kControl;
    d.delay.set_us_factor(16);
    clock.set_ps_per_pass(1000);
  }

  std::vector<uint8_t> data_writes() const { return rec.writes_to(kBase); }
  std::vector<uint8_t> control_writes() const { return rec.writes_to(kControl); }
};

}  // namespace velk::test
