// `velkcap live`: opens the unit once, serves the live scope page and
// streams captures to every page that is open until Ctrl-C.
#pragma once

#include "cli.h"

namespace velkcap {

int run_live(const Request& r);

}  // namespace velkcap
