// Loading the logic array: when to reload, the microcontroller handshake
// around the configuration stream, retries, and the trace-address check.
#pragma once

#include <cstdint>

#include "link/driver.h"

namespace velk {

int lca_configure_required(Driver& d);
int configure_lca(Driver& d);
int lca_write_config(Driver& d, const uint8_t* stream);
int lca_configured(Driver& d);

}  // namespace velk
