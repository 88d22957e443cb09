// The driver operations behind the command codes of the control block.
#pragma once

#include <cstdint>

#include "link/driver.h"

namespace velk {

// Past the block-size check, even a failed open refills product and memory geometry, from the
// block's previous version if the unit was never identified.
void velk_driver_open(Driver& d);                                    // 0
// Mode 1 sets ok by whether the trace-address register echoes the version's pattern; mode 0 only
// sets the LED, leaving ok unchanged.
void velk_driver_test(Driver& d);                                    // 1
void velk_driver_run(Driver& d);                                     // 2
void velk_driver_ready(Driver& d);                                   // 3
void velk_driver_stop(Driver& d);                                    // 4
void velk_driver_get_values(Driver& d, int16_t* values_a, int16_t* values_b,
                            uint32_t count);                         // 5
void velk_driver_get_single(Driver& d);                              // 6
void velk_driver_close(Driver& d);                                   // 7

}  // namespace velk
