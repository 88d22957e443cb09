// The simulated unit behind the port interface: one unit (or none) on each
// of the printer ports 1 to 3 (0x378, 0x278, 0x3BC). It shares no logic with
// the daemon: it watches the register writes and drives the status lines as
// the hardware would (unit.h and the files it includes say how).
//
// Access: request_access grants the three registers of any of the three
// printer ports (count 1 to 3) and refuses every other base, and the ports
// a description marks `deny`. A port without a unit ignores writes and
// reads 0xFF on every register (lines that stay set: the version query
// answers 255 and the EEPROM reads all ones).
//
// Time: on a VirtualClock every register access costs 1 us (the ISA bus
// cycle), and a status read during a capture that is not done moves the
// clock on to the moment the capture engine says it will be done, or by
// 10 ms when it cannot say (a capture that never triggers stays not done,
// while a wait bounded in clock time still ends). Other clocks are never
// adjusted.
#pragma once

#include <array>
#include <memory>
#include <string>

#include "port/clock.h"
#include "port/port.h"
#include "description.h"
#include "unit.h"

namespace velk::sim {

inline constexpr std::array<uint16_t, 3> kPortBases = {0x378, 0x278, 0x3BC};
inline constexpr uint64_t kBusCycleNs = 1000;
inline constexpr uint64_t kIdleCaptureStepNs = 10'000'000;

class SimBackend : public PortBackend {
 public:
  // All three ports empty.
  explicit SimBackend(Clock& clock);
  SimBackend(const SimDescription& description, Clock& clock);

  bool request_access(uint16_t base, unsigned count) override;
  void release_access(uint16_t base, unsigned count) override;
  void write(uint16_t address, uint8_t value) override;
  uint8_t read(uint16_t address) override;

  // The unit on printer port 1..3, null when the port is empty (or the
  // number is out of range).
  Unit* unit(int port);
  // Puts a new unit (power-on state) on the port, replacing any.
  Unit& install(int port, const UnitConfig& config);
  void remove(int port);
  void deny_access(int port, bool deny);
  // Whether the port's registers are currently granted.
  bool granted(int port) const;

  Clock& clock() { return clock_; }
  uint64_t accesses() const { return accesses_; }

 private:
  int port_of(uint16_t address, unsigned* reg) const;
  void tick() {
    ++accesses_;
    if (virtual_clock_) virtual_clock_->advance_ns(kBusCycleNs);
  }
  void fast_forward(Unit& u);

  Clock& clock_;
  VirtualClock* virtual_clock_;
  std::array<std::unique_ptr<Unit>, 3> units_;
  std::array<bool, 3> denied_{};
  std::array<bool, 3> granted_{};
  uint64_t accesses_ = 0;
};

// Builds the backend from a description of the units per port. Ports are
// separated by ';', a unit's options by ',':
//   "1=7"                                  version 7 on port 1, ports 2, 3 empty
//   "1=8,a=sine/1.5/1000,b=gen;2=empty;3=11,fw=0x3c,eeprom=old"
// A port is PORT=VERSION (3 to 12) or PORT=empty; ports not named are
// empty. Options of a unit:
//   fw=BYTE        answer to the firmware query 0x80, decimal or 0x hex
//                  (default 0x3B on versions 3-5, 0x3C on 6-7, 0x3D on
//                  8-11, 0x3E on 12)
//   eeprom=own|old|badsum|erased
//                  the EEPROM: the unit's record (default), the same
//                  calibration in the older layout, the record with one
//                  byte damaged after its checksum, or erased (all ones)
//   a=SIGNAL b=SIGNAL (c=, d= on version 10)
//                  the input signals (analog.h); default 0 V
//   refuse=N       the next N logic-array configuration attempts answer
//                  "not ready" before the stream
//   fail=N         the next N attempts reject their stream
//   mute           the microcontroller is dead: status bit 3 floats high,
//                  every answer is 255 (mute=float is the same)
//   mute=low       the microcontroller holds status bit 3 low: no
//                  acknowledge, every answer 0
//   deny           the system refuses access to the port (also on an empty
//                  port)
// Returns null and sets *error when the description is not understood.
std::unique_ptr<PortBackend> make_sim_backend(const std::string& description, Clock& clock,
                                              std::string* error);
// The same, typed, for code that inspects the units.
std::unique_ptr<SimBackend> make_sim(const std::string& description, Clock& clock, std::string* error);

}  // namespace velk::sim
