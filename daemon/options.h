// The daemon's command line. -k and -p keep the meaning and the messages
// that every velklnx installation has had; the long options choose how the
// daemon reaches the printer port and who may use its segment.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "velk_block.h"

namespace velk {

enum class BackendKind { kIoport, kSim, kPpdev, kReplay };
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
  std::string replay_path; // the recorded trace of --backend=replay:FILE
  std::string group;       // empty: the daemon's own group
  // Where the logic array's configuration images are installed; empty: the
  // build's default directory for a real port, the generated placeholders
  // for the simulated unit and replays.
  std::string images_dir;
  // --check-images=DIR: check the images in DIR, print a line for each and
  // end (empty: serve).
  std::string check_images_dir;
};

// The directory the images are installed in unless --images names another
// (the build's VELK_IMAGE_DIR under its prefix).
extern const char* const kDefaultImageDir;

// The exit code of a command line that names a bad value.
inline constexpr int kExitBadOption = 99;
// The exit code of a daemon that found an installed image it must refuse.
inline constexpr int kExitBadImage = 3;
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
