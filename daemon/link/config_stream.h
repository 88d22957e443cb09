// The logic array's configuration stream: the microcontroller handshake
// that clears the array and asks whether it is ready, then the 1854-byte
// bitstream on the data register, one configuration bit per clock.
#pragma once

#include <cstdint>

#include "driver.h"

namespace velk {

inline constexpr unsigned kLcaStreamBytes = 1854;

// One attempt: 1 when the array took the whole stream and started up, 0
// when it did not come out of its clearing or rejected the stream.
int lca_write_config(Driver& d, const uint8_t* stream);

}  // namespace velk
