// The daemon's state while it serves one segment: the control block it acts
// on, the port it may touch, the delay loop, and the process-wide variables
// of the readout. Every driver operation and wire protocol takes a Driver&.
#pragma once

#include <cstdint>

#include "port/clock.h"
#include "delay.h"
#include "port/port.h"
#include "velk_block.h"

namespace velk {

struct Driver;
class ImageSet;

// Correction of one 8-bit raw value, or of a sum of `oversample` of them,
// for the unit's converter family.
using CorrectFn = int16_t (*)(Driver&, uint32_t value, uint16_t gain, uint16_t offset,
                              uint16_t flag);
// Correction of the 12- and 16-bit units: `sum` is the signed sum of
// `oversample` samples.
using WideCorrectFn = int16_t (*)(Driver&, int32_t sum, uint16_t gain, uint16_t offset,
                                  uint16_t flag);

struct Driver {
  Driver(Segment& segment, Port& port_, Clock& clock)
      : seg(segment), cb(segment.block), port(port_), delay(clock) {}
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;

  Segment& seg;
  ControlBlock& cb;
  Port& port;
  DelayLoop delay;

  uint16_t oversample_divide = 0;
  uint16_t overflow_flags = 0;

  // The configuration images the logic array is loaded from (images/);
  // null: the generated placeholders. Must outlive the driver.
  const ImageSet* images = nullptr;

  void outportb(uint16_t address, uint8_t value) { port.out(address, value); }
  uint8_t inportb(uint16_t address) { return port.in(address); }
  void small_delay(uint16_t n) { delay.small_delay(n); }
};

}  // namespace velk
