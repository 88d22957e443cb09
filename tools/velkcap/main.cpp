// velkcap: the command-line tool for velk oscilloscopes.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "cli.h"
#include "commands.h"
#include "console.h"
#include "guard.h"
#include "live/live.h"

int main(int argc, char** argv) {
  using namespace velkcap;
  // Printed output away from a terminal goes out in one piece at the end,
  // where a failing write is met and told with its reason (the logger
  // flushes each row).
  static char out_buffer[1 << 18];
  if (!isatty(STDOUT_FILENO)) std::setvbuf(stdout, out_buffer, _IOFBF, sizeof out_buffer);
  const ParseResult parsed = parse_command_line(argc, argv);
  if (!parsed.request) {
    std::fprintf(stderr, "velkcap: %s\n", parsed.message.c_str());
    if (parsed.exit_code == kExitUsage) std::fprintf(stderr, "Try 'velkcap --help'.\n");
    return parsed.exit_code;
  }
  const Request& r = *parsed.request;
  if (r.command == CommandKind::kHelp) {
    std::fputs(usage_text(), stdout);
    return stdout_written("the help");
  }
  if (r.command == CommandKind::kVersion) {
    std::printf("velkcap %s\n", kVersion);
    return stdout_written("the version");
  }

  // The library reads its key from VELK_KEY: --key goes there.
  if (r.key) setenv("VELK_KEY", std::to_string(*r.key).c_str(), 1);
  std::string problem;
  const auto key = library_key(&problem);
  if (!key) {
    std::fprintf(stderr, "velkcap: %s\n", problem.c_str());
    return kExitUsage;
  }
  install_guards();
  // A daemon that stops answering (stopped, or hung) ends the command
  // after the limit instead of keeping it waiting.
  set_command_timeout(static_cast<uint32_t>(r.daemon_timeout_s) * 1000u);
  set_daemon_timeout_for_messages(r.daemon_timeout_s);

  try {
    switch (r.command) {
      case CommandKind::kInfo: return run_info(r);
      case CommandKind::kCapture: return run_capture(r);
      case CommandKind::kSingle: return run_single(r);
      case CommandKind::kGenerator: return run_generator(r);
      case CommandKind::kScan: return run_scan(r);
      case CommandKind::kLive: return run_live(r);
      default: return kExitUsage;
    }
  } catch (const DaemonLost& lost) {
    std::fprintf(stderr, "\nvelkcap: %s\n", lost_text(lost).c_str());
    return kExitFailure;
  }
}
