// velkcap's command line: a command word and GNU-style options, read with
// getopt_long. Parsing checks what can be checked without a unit (syntax,
// units, table values); what the unit accepts is checked once it is open.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "acquisition.h"

namespace velkcap {

enum class CommandKind { kHelp, kVersion, kInfo, kCapture, kSingle, kGenerator, kScan, kLive };
enum class Format { kAuto, kCsv, kJson, kText, kSigrok };

// Exit codes, shared by every command.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;      // the unit or the daemon failed, or output could not be written
inline constexpr int kExitUsage = 2;        // the command line is not understood
inline constexpr int kExitRefused = 3;      // a setting the unit or library does not accept
inline constexpr int kExitNoTrigger = 4;    // no trigger within the timeout (what was taken is written)
inline constexpr int kExitNoDaemon = 5;     // no daemon serves the key
inline constexpr int kExitInterrupted = 130;  // Ctrl-C (what was taken is written)

struct Request {
  CommandKind command = CommandKind::kHelp;
  std::optional<int32_t> key;  // --key; otherwise VELK_KEY or 8976
  int port = 1;
  bool quiet = false;

  // Channels: 0 A only, 1 B only, 2 both (the library's channel modes).
  int channels = 2;
  std::array<double, 2> range_v{5.0, 5.0};
  std::array<bool, 2> dc{true, true};

  std::optional<double> interval_ns;
  std::optional<int> timebase;
  int oversample = 1;
  std::optional<long> samples;
  std::optional<double> duration_ns;

  bool trigger = false;
  int trigger_channel = 0;
  bool falling = false;
  double level_v = 0.0;
  int position = -50;
  std::optional<double> timeout_s;
  int daemon_timeout_s = 60;  // the limit for one library command
  int rapid = 0;

  std::optional<double> generator_hz;  // 0: off

  // single as a logger: a reading every `every_s` seconds, `count` of them
  // (none: until Ctrl-C).
  std::optional<double> every_s;
  std::optional<long> count;

  std::string output;  // empty: see data_to_stdout; "-": standard output
  Format format = Format::kAuto;
  bool raw = false;
  std::string svg;
  bool summary = false;

  // live: where the page is served, and whether to start a browser on it.
  std::string listen = "127.0.0.1:8080";
  bool open_browser = false;
  // Connections the page's server takes, in all and from one address
  // (unset: its defaults).
  std::optional<long> max_connections;
  std::optional<long> max_per_peer;

  // Whether capture writes its samples to standard output: with "-o -", or
  // when no other output (-o, --svg, --summary) was asked for.
  bool data_to_stdout() const {
    return output == "-" || (output.empty() && svg.empty() && !summary);
  }

  // The capture options as the client layer takes them.
  velk::client::CaptureWish capture_wish() const;
};

struct ParseResult {
  std::optional<Request> request;  // set when parsing succeeded
  int exit_code = kExitOk;         // kExitUsage or kExitRefused otherwise
  std::string message;             // what was wrong, without the program name
};

ParseResult parse_command_line(int argc, char** argv);

// The whole --help text.
const char* usage_text();

// The package's version, as the build states it.
extern const char* const kVersion;

// How the command line names a setting the unit refused: "--range-a",
// "--interval"; empty for the settings as a whole.
std::string option_for(velk::client::Setting setting, int channel);

}  // namespace velkcap
