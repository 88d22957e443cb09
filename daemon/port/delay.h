// The calibrated busy wait that paces the microcontroller and EEPROM links.
// After calibration one unit of small_delay lasts about 4.768 us.
#pragma once

#include <cstdint>

#include "clock.h"

namespace velk {

class DelayLoop {
 public:
  explicit DelayLoop(Clock& clock) : clock_(clock) {}

  void small_delay(uint16_t n);
  // The wall clock's microseconds modulo 65536 ((s mod 3600) * 1e6 + us).
  uint16_t get_timer();
  // Sets the factor and returns the shortest of ten small_delay(1000) calls
  // in units of 2.384 us.
  int32_t time_small_delay(uint32_t factor);
  void calibrate_small_delay();

  uint32_t us_factor() const { return us_factor_; }
  void set_us_factor(uint32_t f) { us_factor_ = f; }
  Clock& clock() { return clock_; }

 private:
  Clock& clock_;
  uint32_t us_factor_ = 0;
};

}  // namespace velk
