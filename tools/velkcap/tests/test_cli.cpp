// The command line: what each form of an option becomes, and what is refused
// before a unit is asked.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "cli.h"

namespace velkcap {
namespace {

ParseResult parse(std::vector<std::string> args) {
  args.insert(args.begin(), "velkcap");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return parse_command_line(static_cast<int>(args.size()), argv.data());
}

TEST(VelkcapCli, CaptureOptionsBecomeLibrarySettings) {
  struct Case {
    const char* legend;
    std::vector<std::string> args;
    std::function<void(const Request&)> check;
  } cases[] = {
      {"defaults", {"capture"},
       [](const Request& r) {
         EXPECT_EQ(r.port, 1);
         EXPECT_EQ(r.channels, 2);
         EXPECT_DOUBLE_EQ(r.range_v[0], 5.0);
         EXPECT_TRUE(r.dc[1]);
         EXPECT_FALSE(r.trigger);
         EXPECT_EQ(r.position, -50);
         EXPECT_EQ(r.format, Format::kCsv);
         EXPECT_TRUE(r.data_to_stdout());
       }},
      {"options before and after the command, short and long",
       {"-p", "2", "capture", "-c", "b", "--range-a", "500mV", "--range-b=20V", "-n", "4000"},
       [](const Request& r) {
         EXPECT_EQ(r.port, 2);
         EXPECT_EQ(r.channels, 1);
         EXPECT_DOUBLE_EQ(r.range_v[0], 0.5);
         EXPECT_DOUBLE_EQ(r.range_v[1], 20.0);
         EXPECT_EQ(r.samples, 4000);
       }},
      {"--range sets both, a later --range-b overrides one",
       {"capture", "--range", "2V", "--range-b", "10mV", "--coupling", "ac", "--coupling-b", "dc"},
       [](const Request& r) {
         EXPECT_DOUBLE_EQ(r.range_v[0], 2.0);
         EXPECT_DOUBLE_EQ(r.range_v[1], 0.01);
         EXPECT_FALSE(r.dc[0]);
         EXPECT_TRUE(r.dc[1]);
       }},
      {"trigger: falling edge on B, level in millivolts, position with a percent sign",
       {"capture", "--trigger", "b", "--edge", "falling", "--level", "-250mV", "--position", "-10%"},
       [](const Request& r) {
         EXPECT_TRUE(r.trigger);
         EXPECT_EQ(r.trigger_channel, 1);
         EXPECT_TRUE(r.falling);
         EXPECT_DOUBLE_EQ(r.level_v, -0.25);
         EXPECT_EQ(r.position, -10);
       }},
      {"time in a person's units",
       {"capture", "-i", "2.5us", "-d", "10ms", "--timeout", "3s"},
       [](const Request& r) {
         EXPECT_DOUBLE_EQ(*r.interval_ns, 2500.0);
         EXPECT_DOUBLE_EQ(*r.duration_ns, 1e7);
         EXPECT_DOUBLE_EQ(*r.timeout_s, 3.0);
       }},
      {"an output file ending in .json chooses JSON; --svg alone writes no samples",
       {"capture", "-o", "run.json"},
       [](const Request& r) {
         EXPECT_EQ(r.format, Format::kJson);
         EXPECT_FALSE(r.data_to_stdout());
       }},
      {"--svg and --summary alone keep the samples off standard output",
       {"capture", "--svg", "s.svg", "--summary"},
       [](const Request& r) { EXPECT_FALSE(r.data_to_stdout()); }},
      {"-o - puts them back", {"capture", "--svg", "s.svg", "-o", "-"},
       [](const Request& r) { EXPECT_TRUE(r.data_to_stdout()); }},
      {"an output file ending in .sr chooses a sigrok session",
       {"capture", "-o", "scope.sr"},
       [](const Request& r) { EXPECT_EQ(r.format, Format::kSigrok); }},
      {"key in hex and rapid mode", {"--key", "0x2310", "capture", "--rapid", "5", "--generator", "1kHz"},
       [](const Request& r) {
         EXPECT_EQ(*r.key, 8976);
         EXPECT_EQ(r.rapid, 5);
         EXPECT_DOUBLE_EQ(*r.generator_hz, 1000.0);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.legend);
    const ParseResult p = parse(c.args);
    ASSERT_TRUE(p.request) << p.message;
    EXPECT_EQ(p.request->command, CommandKind::kCapture);
    c.check(*p.request);
  }
}

TEST(VelkcapCli, OtherCommands) {
  auto g = parse({"generator", "440Hz"});
  ASSERT_TRUE(g.request) << g.message;
  EXPECT_EQ(g.request->command, CommandKind::kGenerator);
  EXPECT_DOUBLE_EQ(*g.request->generator_hz, 440.0);
  auto off = parse({"gen", "off"});
  ASSERT_TRUE(off.request);
  EXPECT_DOUBLE_EQ(*off.request->generator_hz, 0.0);

  auto s = parse({"single", "--range-a", "1V", "-f", "json"});
  ASSERT_TRUE(s.request) << s.message;
  EXPECT_EQ(s.request->command, CommandKind::kSingle);
  EXPECT_EQ(s.request->format, Format::kJson);
  EXPECT_EQ(parse({"single"}).request->format, Format::kText);

  EXPECT_EQ(parse({"info", "-p", "3"}).request->port, 3);
  EXPECT_EQ(parse({"info", "-f", "json"}).request->format, Format::kJson);
  EXPECT_EQ(parse({"scan"}).request->command, CommandKind::kScan);
  EXPECT_EQ(parse({"scan"}).request->format, Format::kText);

  auto logger = parse({"single", "--every", "1s", "--count", "10", "-f", "csv", "-o", "log.csv"});
  ASSERT_TRUE(logger.request) << logger.message;
  EXPECT_DOUBLE_EQ(*logger.request->every_s, 1.0);
  EXPECT_EQ(*logger.request->count, 10);
  EXPECT_EQ(logger.request->output, "log.csv");
  EXPECT_EQ(parse({"capture", "--help"}).request->command, CommandKind::kHelp);
  EXPECT_EQ(parse({"-V"}).request->command, CommandKind::kVersion);
}

TEST(VelkcapCli, RefusedAndMalformedCommandLinesSayWhat) {
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    const char* message_part;
  } cases[] = {
      {{}, kExitUsage, "no command given"},
      {{"plot"}, kExitUsage, "unknown command \"plot\""},
      {{"capture", "--bogus"}, kExitUsage, "unknown option --bogus"},
      {{"capture", "-x"}, kExitUsage, "unknown option -x"},
      {{"capture", "--samples"}, kExitUsage, "needs a value"},
      {{"capture", "--range", "-5V"}, kExitRefused, "above 0 V"},
      {{"capture", "--range", "five"}, kExitUsage, "not a voltage"},
      {{"capture", "-p", "4"}, kExitRefused, "ports are 1 to 3"},
      {{"capture", "--oversample", "17"}, kExitRefused, "1 to 16"},
      {{"capture", "--oversample", "0"}, kExitRefused, "1 to 16"},
      {{"capture", "-c", "c"}, kExitUsage, "a, b or ab"},
      {{"capture", "-n", "0"}, kExitRefused, "at least 1"},
      {{"capture", "--trigger", "b", "--position", "-101"}, kExitRefused, "-100 %"},
      {{"capture", "--level", "1V"}, kExitUsage, "need --trigger"},
      {{"capture", "-i", "1us", "-t", "3"}, kExitUsage, "either --interval or --timebase"},
      {{"capture", "-n", "10", "-d", "1ms"}, kExitUsage, "either --samples or --duration"},
      {{"capture", "--generator", "300kHz"}, kExitRefused, "3 Hz to 250 kHz"},
      {{"capture", "-f", "text"}, kExitUsage, "csv, json or sr"},
      {{"capture", "--svg", "-", "-o", "-"}, kExitUsage, "cannot both go to standard output"},
      {{"info", "--samples", "10"}, kExitUsage, "does not apply to `velkcap info`"},
      {{"single", "--trigger", "a"}, kExitUsage, "does not apply to `velkcap single`"},
      {{"generator"}, kExitUsage, "one frequency"},
      {{"generator", "1kHz", "2kHz"}, kExitUsage, "one frequency"},
      {{"info", "extra"}, kExitUsage, "unexpected argument"},
      {{"--key", "0", "info"}, kExitRefused, "1 to 2147483647"},
      {{"capture", "-o", "x.svg", "--svg", "x.svg"}, kExitUsage, "name the same file"},
      {{"capture", "-f", "sr"}, kExitUsage, "give it a name with -o FILE.sr"},
      {{"capture", "-o", "x.sr", "--rapid", "3"}, kExitUsage, "holds one capture"},
      {{"capture", "-o", "x.sr", "--raw"}, kExitUsage, "hold volts"},
      {{"info", "-f", "csv"}, kExitUsage, "text or json"},
      {{"single", "--count", "3"}, kExitUsage, "--count needs --every"},
      {{"single", "--every", "10ms"}, kExitRefused, "at most every 100 ms"},
      {{"capture", "--every", "1s"}, kExitUsage, "does not apply to `velkcap capture`"},
  };
  for (const auto& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    const ParseResult p = parse(c.args);
    EXPECT_FALSE(p.request) << joined;
    EXPECT_EQ(p.exit_code, c.exit_code) << joined << ": " << p.message;
    EXPECT_NE(p.message.find(c.message_part), std::string::npos) << joined << ": " << p.message;
  }
}

TEST(VelkcapCli, HelpNamesEveryLongOption) {
  const std::string help = usage_text();
  for (const char* name :
       {"--port", "--key", "--quiet", "--range", "--range-a", "--range-b", "--coupling", "--coupling-a",
        "--coupling-b", "--channels", "--interval", "--timebase", "--oversample", "--samples",
        "--duration", "--trigger", "--edge", "--level", "--position", "--timeout", "--rapid",
        "--generator", "--output", "--format", "--raw", "--svg", "--summary", "--every", "--count",
        "--help", "--version"}) {
    EXPECT_NE(help.find(name), std::string::npos) << name;
  }
}

}  // namespace
}  // namespace velkcap
