// Loading the logic array: when to reload, building and sending the stream
// (link/config_stream.h) with retries, and the trace-address check.
#pragma once

#include <cstdint>

#include "link/config_stream.h"
#include "link/driver.h"

namespace velk {

int lca_configure_required(Driver& d);
int configure_lca(Driver& d);
int lca_configured(Driver& d);

}  // namespace velk
