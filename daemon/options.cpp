/*
 * Turns the command line into a filled DaemonOptions, or into an exit code that ends the process.
 * parse_options loops over getopt_long and handles each option as it is met, so a later option
 * overrides an earlier one that sets the same field, and the first refusal ends the loop. Long
 * options pass an extra check that their name was written in full before their value is used.
 * Values with a fixed vocabulary go through small parsers that report failure by returning false,
 * and the loop prints the message. The version and image directory compiled in here are also used
 * by main.
 */
#include "options.h"

#include <getopt.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "backends/ppdev.h"
#include "velk_version.h"

namespace velk {

// The extern declaration in options.h gives this constant external linkage; a namespace-scope
// const defined without it would be local to its source file, and main could not link to it. The
// same holds for kDefaultImageDir.
const char* const kDaemonVersion = VELK_VERSION;

#ifdef VELK_DEFAULT_IMAGE_DIR
const char* const kDefaultImageDir = VELK_DEFAULT_IMAGE_DIR;
#else
const char* const kDefaultImageDir = "/usr/local/lib/velk/lca";
#endif

namespace {

// Long options have no short letter: "p:k:" stays exactly what it always was.
enum LongOption : int {
  // Numbering starts at 256, above any plain ASCII option letter, so 'k' or 'p' can never equal a
  // long option's value. The tests against kOptHelp in parse_options treat everything from here up
  // as long, so this must stay the smallest entry.
  kOptHelp = 256,
  kOptVersion,
  kOptBackend,
  kOptSim,
  kOptClock,
  kOptTrace,
  kOptGroup,
  kOptPpdevMap,
  kOptImages,
  kOptCheckImages,
};

// With a null flag pointer, getopt_long returns the row's last field, so rows are tied to the
// switch by that value and not by their order. The index it reports is the row's position here,
// which exact_long_option uses to find the full name. The row of zeros ends the table and must
// stay last.
const option kLongOptions[] = {
    {"help", no_argument, nullptr, kOptHelp},
    {"version", no_argument, nullptr, kOptVersion},
    {"backend", required_argument, nullptr, kOptBackend},
    {"sim", required_argument, nullptr, kOptSim},
    {"clock", required_argument, nullptr, kOptClock},
    {"trace", required_argument, nullptr, kOptTrace},
    {"group", required_argument, nullptr, kOptGroup},
    {"ppdev-map", required_argument, nullptr, kOptPpdevMap},
    {"images", required_argument, nullptr, kOptImages},
    {"check-images", required_argument, nullptr, kOptCheckImages},
    {nullptr, 0, nullptr, 0},
};

// getopt_long also takes an unambiguous prefix (--back=sim). The option
// just read is argv[optind - 1], or argv[optind - 2] when its value came as
// the next argument.
bool exact_long_option(int argc, char** argv, int index) {
  if (index < 0) return false;
  int at = optind - 1;
  // This compares pointers, not text. For "--sim 1=7" optarg is the argument argv[at] itself, so
  // the name is one place earlier; for "--sim=1=7" it points past the first '=' inside argv[at],
  // and at already names the option.
  if (optarg != nullptr && at >= 1 && at < argc && optarg == argv[at]) --at;
  if (at < 1 || at >= argc) return false;
  const char* text = argv[at];
  if (std::strncmp(text, "--", 2) != 0) return false;
  const char* name = text + 2;
  // The name ends at the first '=' or at the end of the text: "sim=1=7" gives length 3.
  const std::size_t length = std::strcspn(name, "=");
  // Both tests are needed: "back=sim" gives length 4 against 7 for "backend" and fails here,
  // though its four letters do match.
  return length == std::strlen(kLongOptions[index].name) &&
         std::strncmp(name, kLongOptions[index].name, length) == 0;
}

// On false nothing in options has been changed.
bool parse_backend(const char* text, DaemonOptions& options) {
  BackendKind& kind = options.backend;
  // "replay:run.txt" stores "run.txt". A bare "replay:" matches no later name either, so it is
  // refused like an unknown backend.
  if (std::strncmp(text, "replay:", 7) == 0 && text[7] != '\0') {
    kind = BackendKind::kReplay;
    options.replay_path = text + 7;
  } else if (std::strcmp(text, "ioport") == 0) {
    kind = BackendKind::kIoport;
  } else if (std::strcmp(text, "sim") == 0) {
    kind = BackendKind::kSim;
  } else if (std::strcmp(text, "ppdev") == 0) {
    kind = BackendKind::kPpdev;
  } else {
    return false;
  }
  return true;
}

bool parse_clock(const char* text, ClockKind& kind) {
  if (std::strcmp(text, "real") == 0) {
    kind = ClockKind::kReal;
  } else if (std::strcmp(text, "instant") == 0) {
    kind = ClockKind::kInstant;
  } else {
    return false;
  }
  return true;
}

}  // namespace

// The text is a printf format whose single %s takes kDefaultImageDir, so a literal percent sign
// added to it must be doubled. The other defaults are written out by hand and do not follow a
// change to their constants.
void print_usage(std::FILE* out) {
  std::fprintf(out, 
      "Usage: velklnx [-k KEY] [-p PORT] [OPTION]...\n"
      "Serve velk printer-port oscilloscopes through a System V shared-memory\n"
      "segment; clients reach it with the velkapi library.\n"
      "\n"
      "  -k KEY             shared-memory key, a number > 0 (default 8976; the\n"
      "                     library uses 8976 unless VELK_KEY says otherwise)\n"
      "  -p PORT            printer port 1 to 3; checked only, since every open\n"
      "                     names the port of its unit\n"
      "  --backend=NAME     how the printer port is reached: ioport (default,\n"
      "                     needs the privilege for I/O ports), ppdev (the\n"
      "                     kernel's /dev/parportN, needs access to the device\n"
      "                     file only), sim, or replay:FILE: answer from a\n"
      "                     trace recorded with --trace and stop at the first\n"
      "                     access that differs from it (best with\n"
      "                     --clock=instant)\n"
      "  --ppdev-map=MAP    the device of each port base for ppdev; implies\n"
      "                     --backend=ppdev. Default:\n"
      "                     \"0x378=/dev/parport0,0x278=/dev/parport1,0x3BC=/dev/parport2\"\n"
      "  --sim=UNITS        simulated units instead of the printer ports; implies\n"
      "                     --backend=sim. UNITS names the unit on each port,\n"
      "                     ports separated by ';', a unit's options by ',',\n"
      "                     e.g. \"1=7\" or \"1=8,a=sine/1.5/1000,b=gen;2=empty;3=11\"\n"
      "                     (--backend=sim alone: \"1=7\")\n"
      "  --clock=NAME       real (default) or instant: a virtual clock shared by\n"
      "                     the delay loop and the simulated unit, so that the\n"
      "                     wire protocols take no wall time\n"
      "  --trace=FILE       write every port access, wait and command to FILE,\n"
      "                     each line with its time in ns since the start\n"
      "  --group=NAME       the group whose members may use the segment\n"
      "                     (default: the daemon's own group); the segment is\n"
      "                     made mode 0660\n"
      "  --images=DIR       the directory the logic array's configuration images\n"
      "                     are installed in (default for a real port:\n"
      "                     %s; the simulated unit and replays\n"
      "                     use the generated placeholders unless this is given)\n"
      "  --check-images=DIR check the eight images in DIR, print a line for each\n"
      "                     and exit: 0 when all are installed and good, else 1\n"
      "  --help             show this text and exit\n"
      "  --version          show the version and exit\n"
      "\n"
      "Long options are spelt out in full. Exit codes: 99 bad or unknown option,\n"
      "1 another velklnx serves the key, or the segment or its semaphore set\n"
      "could not be created or found, 2 the segment could not be attached,\n"
      "3 an installed image was refused. Once attached the daemon serves until\n"
      "a signal ends it.\n",
      kDefaultImageDir);
}

// Fields are written straight into the caller's options, so those set before a refusal stay set;
// main returns on any result but kParseContinue before it reads them.
int parse_options(int argc, char** argv, DaemonOptions& options, std::FILE* out) {
  optind = 0;  // full re-initialisation, so the parser can run more than once
  for (;;) {
    int index = -1;
    const int c = getopt_long(argc, argv, "p:k:", kLongOptions, &index);
    if (c == -1) break;
    // optopt tells the cases apart: getopt_long leaves 0 for an unknown or ambiguous long name,
    // and the option's own value, 256 or more, when its argument is missing or when one is given
    // to an option that takes none, as in --help=x. A bad short option leaves its letter, below
    // 256, and falls through to the default case.
    if (c == '?' && (optopt == 0 || optopt >= kOptHelp)) {
      // An unknown, ambiguous or valueless long option: the daemon must
      // not guess (--simm=1=7 would otherwise drive the real port).
      print_usage(out);
      return kExitBadOption;
    }
    // This must come before the switch, so that an abbreviation is refused before it can change a
    // field. The message shows the full name from the table, --backend for --back=sim.
    if (c >= kOptHelp && !exact_long_option(argc, argv, index)) {
      std::fprintf(out, "velklnx: Option names are not abbreviated: --%s\n",
                   kLongOptions[index].name);
      print_usage(out);
      return kExitBadOption;
    }
    switch (c) {
      case 'k': {
        const int key = std::atoi(optarg);
        // atoi gives 0 for text that does not begin with a number, so the range test refuses that
        // too.
        if (key <= 0) {
          std::fputs("velklnx: Shared memory key must be > 0\n", out);
          return kExitBadOption;
        }
        options.key = key;
        break;
      }
      case 'p': {
        const int port = std::atoi(optarg);
        // The number is range-checked and then dropped; no field of DaemonOptions holds it.
        if (port <= 0 || port > 3) {
          std::fputs("velklnx: Port must be between 1 and 3\n", out);
          return kExitBadOption;
        }
        break;
      }
      case kOptHelp:
        // Options after --help are never looked at, but a bad value before it has already ended
        // parsing: "-p 9 --help" returns 99 without the usage text.
        print_usage(out);
        return 0;
      case kOptVersion:
        std::fprintf(out, "velklnx %s\n", kDaemonVersion);
        return 0;
      case kOptBackend:
        if (!parse_backend(optarg, options)) {
          std::fprintf(out, "velklnx: Unknown backend %s (ioport, ppdev, sim or replay:FILE)\n", optarg);
          return kExitBadOption;
        }
        break;
      case kOptSim:
        // The last choice of backend wins: "--sim=1=7 --backend=ioport" ends with ioport, and the
        // description stays stored but main does not use it.
        options.backend = BackendKind::kSim;
        options.sim_description = optarg;
        break;
      case kOptClock:
        if (!parse_clock(optarg, options.clock)) {
          std::fprintf(out, "velklnx: Unknown clock %s (real or instant)\n", optarg);
          return kExitBadOption;
        }
        break;
      case kOptTrace:
        // An empty trace_path means no trace to main, so --trace= is refused here and not silently
        // taken as tracing switched off.
        if (*optarg == '\0') {
          std::fputs("velklnx: Trace file name missing\n", out);
          return kExitBadOption;
        }
        options.trace_path = optarg;
        break;
      case kOptPpdevMap: {
        std::vector<PpdevMapping> map;
        std::string error;
        // The parsed map serves only to check the text and is discarded; the text itself is kept
        // for make_ppdev_backend. The backend changes only once the map has been accepted.
        if (!parse_ppdev_map(optarg, map, &error)) {
          std::fprintf(out, "velklnx: Bad ppdev map \"%s\": %s\n", optarg, error.c_str());
          return kExitBadOption;
        }
        options.backend = BackendKind::kPpdev;
        options.ppdev_map = optarg;
        break;
      }
      case kOptImages:
      case kOptCheckImages:
        // Empty is the unset state of both fields: it would select the default images for one, and
        // for the other make the daemon serve when a check was asked for.
        if (*optarg == '\0') {
          std::fputs("velklnx: Image directory missing\n", out);
          return kExitBadOption;
        }
        (c == kOptImages ? options.images_dir : options.check_images_dir) = optarg;
        break;
      case kOptGroup:
        // An empty name would leave main on the daemon's own group, as if the option had not been
        // given.
        if (*optarg == '\0') {
          std::fputs("velklnx: Group name missing\n", out);
          return kExitBadOption;
        }
        options.group = optarg;
        break;
      default:
        // '?' for a short option (unknown letter, missing value): getopt
        // has said so on stderr, and parsing goes on as it always has.
        break;
    }
  }
  return kParseContinue;
}

}  // namespace velk
