// The daemon's command line. -k and -p keep the meaning and the messages
// that every velklnx installation has had; the long options choose how the
// daemon reaches the printer port and who may use its segment.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "velk_block.h"

namespace velk {

enum class BackendKind { kIoport, kSim, kPpdev };
enum class ClockKind { kReal, kInstant };

// The units the simulated backend carries when --backend=sim is given
// without --sim.
inline constexpr const char* kDefaultSimDescription = "1=7";

struct DaemonOptions {
  int32_t key = kDefaultKey;
  BackendKind backend = BackendKind::kIoport;
  std::string sim_description = kDefaultSimDescription;
  std::string ppdev_map;   // empty: the default map of make_ppdev_backend
  ClockKind clock = ClockKind::kReal;
  std::string trace_path;  // empty: no trace
  std::string group;       // empty: the daemon's own group
};

// The exit code of a command line that names a bad value.
inline constexpr int kExitBadOption = 99;
// parse_options' result when the daemon should go on and serve.
inline constexpr int kParseContinue = -1;

// Reads the options in the order given, as getopt with the option string
// "p:k:" plus the long options. Prints messages to `out` (--help and
// --version too) and returns the exit code the process should end with, or
// kParseContinue. The first bad value ends parsing. Unknown short options
// and short options without their value get getopt's own diagnostic on
// stderr and are otherwise ignored; non-option arguments are ignored. A long
// option must be spelt out exactly and have its value: anything else prints
// the usage and gives kExitBadOption.
int parse_options(int argc, char** argv, DaemonOptions& options, std::FILE* out = stdout);

void print_usage(std::FILE* out);

extern const char* const kDaemonVersion;

}  // namespace velk
