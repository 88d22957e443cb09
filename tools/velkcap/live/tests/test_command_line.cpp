// `velkcap live` on the command line: its own options, the capture options
// it takes as starting settings, and what it refuses before a unit is
// asked.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli.h"

namespace velkcap {
namespace {

// Runs argument lists through parse_command_line and checks either the Request it fills or the
// exit code and message of a refusal. The helper puts the program's name in front and points argv
// into its own copy of the strings, so args must not grow once the pointers are taken. The closing
// null follows the C convention for argv and is left out of the count, which is args.size(). The
// tests read request only after has_value, since a refusal leaves it empty.
ParseResult parse(std::vector<std::string> args) {
  args.insert(args.begin(), "velkcap");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return parse_command_line(static_cast<int>(args.size()), argv.data());
}

TEST(LiveCommandLine, TakesItsOptionsAndTheCaptureOptions) {
  const ParseResult plain = parse({"live"});
  ASSERT_TRUE(plain.request.has_value()) << plain.message;
  EXPECT_EQ(plain.request->command, CommandKind::kLive);
  EXPECT_EQ(plain.request->listen, "127.0.0.1:8080");
  EXPECT_FALSE(plain.request->open_browser);
  EXPECT_FALSE(plain.request->max_connections.has_value());  // the server's own defaults
  EXPECT_FALSE(plain.request->max_per_peer.has_value());

  // The bracketed IPv6 address with port 0 comes through as typed, while channel letters become
  // indexes: --trigger b gives trigger_channel 1, and --coupling-b ac clears dc[1].
  const ParseResult full = parse({"-p", "2", "live", "--listen", "[::1]:0", "--open", "--trigger", "b",
                                  "--level", "-0.5V", "--range-a", "2V", "--coupling-b", "ac", "-d", "5ms",
                                  "--oversample", "4", "--generator", "1kHz", "--max-connections", "200",
                                  "--max-per-peer", "4"});
  ASSERT_TRUE(full.request.has_value()) << full.message;
  const Request& r = *full.request;
  EXPECT_EQ(r.port, 2);
  EXPECT_EQ(r.listen, "[::1]:0");
  EXPECT_TRUE(r.open_browser);
  EXPECT_TRUE(r.trigger);
  EXPECT_EQ(r.trigger_channel, 1);
  EXPECT_DOUBLE_EQ(r.level_v, -0.5);
  EXPECT_DOUBLE_EQ(r.range_v[0], 2.0);
  EXPECT_FALSE(r.dc[1]);
  EXPECT_EQ(r.oversample, 4);
  EXPECT_EQ(r.max_connections, 200);
  EXPECT_EQ(r.max_per_peer, 4);
}

// The exit code tells two kinds of refusal apart: kExitUsage for a command line that is malformed
// or names an option the command does not take, kExitRefused for a number that parses but is out
// of bounds, as --max-connections 0 is.
TEST(LiveCommandLine, RefusesWhatDoesNotApply) {
  struct Case {
    const char* legend;
    std::vector<std::string> args;
    int exit_code;
    const char* message;
  } cases[] = {
      {"--listen without a port", {"live", "--listen", "localhost"}, kExitUsage, "ADDRESS:PORT"},
      {"--listen on capture", {"capture", "--listen", "127.0.0.1:1"}, kExitUsage, "does not apply"},
      {"--open on info", {"info", "--open"}, kExitUsage, "does not apply"},
      {"capture's outputs", {"live", "--svg", "x.svg"}, kExitUsage, "does not apply"},
      {"rapid mode", {"live", "--rapid", "5"}, kExitUsage, "does not apply"},
      {"a timebase instead of a time per division", {"live", "-t", "3"}, kExitUsage, "does not apply"},
      {"a stray word", {"live", "now"}, kExitUsage, "unexpected argument"},
      {"a trigger position beyond 1000 %", {"live", "--position", "2000"}, kExitRefused, "position"},
      {"no connection at all", {"live", "--max-connections", "0"}, kExitRefused, "at least 1 connection"},
      {"a cap that is not a number", {"live", "--max-per-peer", "many"}, kExitUsage, "not a number"},
      {"a cap on capture", {"capture", "--max-per-peer", "2"}, kExitUsage, "does not apply"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.legend);
    const ParseResult p = parse(c.args);
    EXPECT_FALSE(p.request.has_value());
    EXPECT_EQ(p.exit_code, c.exit_code);
    // Only a fragment of the message is matched, so the wording around it may change.
    EXPECT_NE(p.message.find(c.message), std::string::npos) << p.message;
  }
}

}  // namespace
}  // namespace velkcap
