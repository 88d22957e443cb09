// The commands, on the library's calls. Each opens the unit, does its
// work, closes the unit and returns the process's exit code; messages go to
// standard error, results to standard output or the files asked for.
#pragma once

#include <cstdint>

#include "cli.h"

namespace velkcap {

int run_info(const Request& r);
int run_capture(const Request& r);
int run_single(const Request& r);
int run_generator(const Request& r);
int run_scan(const Request& r);

}  // namespace velkcap
