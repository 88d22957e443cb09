// The command line: what each form of an option becomes, and what is refused
// before a unit is asked.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "cli.h"

namespace velkcap {
namespace {

// Takes the arguments without the program name and adds it in front, as a shell would. The
// pointers are collected only after the insert, which may move the strings, and they stay valid
// for the call because args is this function's own copy. argv ends in a null pointer that argc
// does not count.
ParseResult parse(std::vector<std::string> args) {
  args.insert(args.begin(), "velkcap");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return parse_command_line(static_cast<int>(args.size()), argv.data());
}

// Each case gives a whole command line and a check on the Request it becomes. The checks also pin
// the units of the fields, which differ between options.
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
         // Index 0 is channel A and index 1 channel B in range_v and dc, as the --range-a and
         // --range-b cases below show.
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
         // -p stands before the command word and the rest after it. --range-a takes its value from
         // the next argument and --range-b from behind an equals sign; 500mV is stored as 0.5 V.
         EXPECT_EQ(r.port, 2);
         EXPECT_EQ(r.channels, 1);
         EXPECT_DOUBLE_EQ(r.range_v[0], 0.5);
         EXPECT_DOUBLE_EQ(r.range_v[1], 20.0);
         EXPECT_EQ(r.samples, 4000);
       }},
      {"--range sets both, a later --range-b overrides one",
       {"capture", "--range", "2V", "--range-b", "10mV", "--coupling", "ac", "--coupling-b", "dc"},
       [](const Request& r) {
         // --range 2V fills both entries, then --range-b 10mV replaces the second with 0.01 V.
         // --coupling ac and --coupling-b dc work the same way and leave A on AC and B on DC.
         EXPECT_DOUBLE_EQ(r.range_v[0], 2.0);
         EXPECT_DOUBLE_EQ(r.range_v[1], 0.01);
         EXPECT_FALSE(r.dc[0]);
         EXPECT_TRUE(r.dc[1]);
       }},
      {"trigger: falling edge on B, level in millivolts, position with a percent sign",
       {"capture", "--trigger", "b", "--edge", "falling", "--level", "-250mV", "--position", "-10%"},
       [](const Request& r) {
         // The values -250mV and -10% start with a dash, so they must be read as the values of the
         // options before them and not as options of their own.
         EXPECT_TRUE(r.trigger);
         EXPECT_EQ(r.trigger_channel, 1);
         EXPECT_TRUE(r.falling);
         EXPECT_DOUBLE_EQ(r.level_v, -0.25);
         EXPECT_EQ(r.position, -10);
       }},
      {"time in a person's units",
       {"capture", "-i", "2.5us", "-d", "10ms", "--timeout", "3s"},
       [](const Request& r) {
         // Interval and duration are kept in nanoseconds but the timeout in seconds: 2.5us becomes
         // 2500, 10ms becomes 1e7, and 3s stays 3.
         EXPECT_DOUBLE_EQ(*r.interval_ns, 2500.0);
         EXPECT_DOUBLE_EQ(*r.duration_ns, 1e7);
         EXPECT_DOUBLE_EQ(*r.timeout_s, 3.0);
       }},
      {"an output file ending in .json chooses JSON; --svg alone writes no samples",
       {"capture", "-o", "run.json"},
       [](const Request& r) {
         // No -f is given here, so the format can only come from the file name's ending; without
         // -o the first case gets CSV.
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
         // 0x2310 is 2*4096 + 3*256 + 16 = 8976. The request holds the number, not its spelling,
         // and main() writes it to VELK_KEY in decimal.
         EXPECT_EQ(*r.key, 8976);
         EXPECT_EQ(r.rapid, 5);
         EXPECT_DOUBLE_EQ(*r.generator_hz, 1000.0);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.legend);
    const ParseResult p = parse(c.args);
    // An ASSERT because the lines below dereference the request. It leaves the whole test, so the
    // cases after a refused one do not run; the trace names the case that stopped it.
    ASSERT_TRUE(p.request) << p.message;
    EXPECT_EQ(p.request->command, CommandKind::kCapture);
    c.check(*p.request);
  }
}

// Covers the commands other than capture: their own default formats, the options they share with
// it, and how help and version become requests too.
TEST(VelkcapCli, OtherCommands) {
  auto g = parse({"generator", "440Hz"});
  ASSERT_TRUE(g.request) << g.message;
  EXPECT_EQ(g.request->command, CommandKind::kGenerator);
  EXPECT_DOUBLE_EQ(*g.request->generator_hz, 440.0);
  // "gen" is accepted for "generator". "off" is stored as a frequency of 0, which keeps it
  // distinct from a request where no frequency was given and the optional is empty.
  auto off = parse({"gen", "off"});
  ASSERT_TRUE(off.request);
  EXPECT_DOUBLE_EQ(*off.request->generator_hz, 0.0);

  auto s = parse({"single", "--range-a", "1V", "-f", "json"});
  ASSERT_TRUE(s.request) << s.message;
  EXPECT_EQ(s.request->command, CommandKind::kSingle);
  EXPECT_EQ(s.request->format, Format::kJson);
  // With no -f, single and scan answer in text, where capture's default is CSV.
  EXPECT_EQ(parse({"single"}).request->format, Format::kText);

  EXPECT_EQ(parse({"info", "-p", "3"}).request->port, 3);
  EXPECT_EQ(parse({"info", "-f", "json"}).request->format, Format::kJson);
  EXPECT_EQ(parse({"scan"}).request->command, CommandKind::kScan);
  EXPECT_EQ(parse({"scan"}).request->format, Format::kText);

  auto logger = parse({"single", "--every", "1s", "--count", "10", "-f", "csv", "-o", "log.csv"});
  ASSERT_TRUE(logger.request) << logger.message;
  // The pause between readings is kept in seconds, unlike the interval between samples, which is
  // in nanoseconds.
  EXPECT_DOUBLE_EQ(*logger.request->every_s, 1.0);
  EXPECT_EQ(*logger.request->count, 10);
  EXPECT_EQ(logger.request->output, "log.csv");
  // --help wins over the command it follows: the request turns into kHelp and not kCapture. main()
  // answers help and version before it looks at the key, so both work when VELK_KEY is malformed.
  EXPECT_EQ(parse({"capture", "--help"}).request->command, CommandKind::kHelp);
  EXPECT_EQ(parse({"-V"}).request->command, CommandKind::kVersion);
}

// Two exit codes are told apart. kExitRefused goes with a value that can be read but is out of
// range, such as port 4; kExitUsage goes with text that cannot be read, names that are unknown,
// and options that do not belong together. main() adds its hint about --help only for kExitUsage,
// so a changed code also changes what is printed.
TEST(VelkcapCli, RefusedAndMalformedCommandLinesSayWhat) {
  struct Case {
    // The program name is left out, since parse() adds it; the empty list is therefore a bare
    // `velkcap`.
    std::vector<std::string> args;
    int exit_code;
    // Only a part of the message, so the words around it can change without breaking the case.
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
      {{"capture", "-n", "1.5k"}, kExitUsage, "not a number (e.g. 2000, 10k)"},
      {{"capture", "-n", "k"}, kExitUsage, "not a number"},
      {{"capture", "-n", "99999999999999999M"}, kExitUsage, "not a number"},
      {{"capture", "--trigger", "b", "--position", "-101"}, kExitRefused, "-100 %"},
      {{"capture", "--level", "1V"}, kExitUsage, "need --trigger"},
      {{"capture", "-i", "1us", "-t", "3"}, kExitUsage, "one of --interval, --rate and --timebase"},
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
      // Times beyond reach, and times that are none.
      {{"capture", "--duration", "1e300"}, kExitRefused, "at most 1000000 s"},
      {{"capture", "--duration", "inf"}, kExitRefused, "at most 1000000 s"},
      {{"capture", "--duration", "nan"}, kExitUsage, "not a time"},
      {{"capture", "--duration", "2e6"}, kExitRefused, "at most 1000000 s"},
      {{"capture", "--timeout", "2e9ms"}, kExitRefused, "at most 1000000 s"},
      {{"single", "--every", "1e7s"}, kExitRefused, "at most 1000000 s"},
      {{"single", "--every", "inf"}, kExitRefused, "at most 1000000 s"},
      {{"capture", "-i", "1e400"}, kExitRefused, "at most 1000000 s"},
      {{"info", "--daemon-timeout", "1e300"}, kExitRefused, "1 s to 1 h"},
      {{"capture", "--time", "100"}, kExitUsage, "give a unit: 100ms or 100s"},
      {{"capture", "--time", "0s"}, kExitRefused, "above 0"},
      {{"capture", "-r", "0"}, kExitRefused, "above 0 Hz"},
      {{"capture", "-r", "1us"}, kExitUsage, "not a sample rate"},
      {{"capture", "-i", "fast"}, kExitUsage, "not a time or a rate"},
      {{"capture", "-i", "1e-7Hz"}, kExitRefused, "at most 1000000 s"},
      {{"capture", "-r", "1M", "-i", "1us"}, kExitUsage, "one of --interval, --rate and --timebase"},
      {{"capture", "-r", "1M", "-t", "3"}, kExitUsage, "one of --interval, --rate and --timebase"},
      {{"capture", "--time", "1ms", "-n", "3"}, kExitUsage, "either --samples or --duration"},
      {{"single", "--every", "20Hz"}, kExitRefused, "at most every 100 ms (10 Hz)"},
      {{"info", "-r", "1M"}, kExitUsage, "does not apply to `velkcap info`"},
  };
  // Limits apply to the value after conversion: -i 1e-7Hz is a period of 1e7 s, beyond 1000000 s,
  // and --every 20Hz is 50 ms, under the 100 ms minimum. Infinity is refused as too long, while
  // nan is no time at all. A sample count too large for 64 bits, such as 99999999999999999M (about
  // 1e23), is answered as not a number, and so is the fraction in 1.5k.
  for (const auto& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    const ParseResult p = parse(c.args);
    // EXPECT lets the remaining cases run after a failure. That works here because the exit code
    // and message are read from the result itself and the request is not touched.
    EXPECT_FALSE(p.request) << joined;
    EXPECT_EQ(p.exit_code, c.exit_code) << joined << ": " << p.message;
    EXPECT_NE(p.message.find(c.message_part), std::string::npos) << joined << ": " << p.message;
  }
}

// sigrok-cli's names and rates wherever an interval is taken.
TEST(VelkcapCli, SigrokNamesAndRatesMeanWhatTheirUsersExpect) {
  // Rates are turned into the time between samples: 50kHz is 1e9 / 50000 = 20000 ns, and --every
  // 2Hz is 0.5 s. The same "1M" gives 1000 ns after -r but 1e6 ns after -i. Two cases sit exactly
  // on a limit and must pass: 10 Hz for --every, which is the 100 ms minimum, and 1000000s for
  // --duration, the longest time allowed.
  struct Case {
    std::vector<std::string> args;
    std::function<void(const Request&)> check;
  } cases[] = {
      {{"capture", "--samples", "500"}, [](const Request& r) { EXPECT_EQ(r.samples, 500); }},
      {{"capture", "--samples", "10k"}, [](const Request& r) { EXPECT_EQ(r.samples, 10000); }},
      {{"capture", "-n", "2M"}, [](const Request& r) { EXPECT_EQ(r.samples, 2000000); }},
      {{"capture", "--time", "100ms"}, [](const Request& r) { EXPECT_DOUBLE_EQ(*r.duration_ns, 1e8); }},
      {{"capture", "--time=2s"}, [](const Request& r) { EXPECT_DOUBLE_EQ(*r.duration_ns, 2e9); }},
      // -r reads M as mega, as sigrok-cli's samplerate does.
      {{"capture", "-r", "1M"}, [](const Request& r) { EXPECT_DOUBLE_EQ(*r.interval_ns, 1000.0); }},
      {{"capture", "--rate", "50kHz"}, [](const Request& r) { EXPECT_DOUBLE_EQ(*r.interval_ns, 20000.0); }},
      {{"capture", "--interval", "1MHz"}, [](const Request& r) { EXPECT_DOUBLE_EQ(*r.interval_ns, 1000.0); }},
      {{"capture", "-i", "2.5 us"}, [](const Request& r) { EXPECT_DOUBLE_EQ(*r.interval_ns, 2500.0); }},
      // Without "Hz" an M after an interval stays milli.
      {{"capture", "-i", "1M"}, [](const Request& r) { EXPECT_DOUBLE_EQ(*r.interval_ns, 1e6); }},
      {{"live", "-r", "250k"}, [](const Request& r) { EXPECT_DOUBLE_EQ(*r.interval_ns, 4000.0); }},
      {{"single", "--every", "2Hz"}, [](const Request& r) { EXPECT_DOUBLE_EQ(*r.every_s, 0.5); }},
      {{"single", "--every", "10 Hz"}, [](const Request& r) { EXPECT_DOUBLE_EQ(*r.every_s, 0.1); }},
      {{"capture", "--duration", "1000000s"}, [](const Request& r) { EXPECT_DOUBLE_EQ(*r.duration_ns, 1e15); }},
  };
  for (const auto& c : cases) {
    // Names the option and its value, so each list needs at least two entries. For --time=2s both
    // are the same string, and it appears twice.
    SCOPED_TRACE(c.args[1] + " " + c.args.back());
    const ParseResult p = parse(c.args);
    ASSERT_TRUE(p.request) << p.message;
    c.check(*p.request);
  }
}

// What an unknown option is answered with: the whole message, so that a
// suggestion that drifts to a worse one shows.
TEST(VelkcapCli, UnknownOptionsAreAnsweredWithTheNearestOrVelkcapsOwn) {
  // The cases cover near misses, prefixes that fit several options, and habits from sigrok-cli. A
  // suggestion needs a close name: --durtion gets one, while --trigger-level and --zzz get none.
  // Among commands, "sacn" is near enough to scan, but "plot" gets the whole list.
  const struct {
    // -c, -d and -t exist in velkcap with another meaning than in sigrok-cli, so those cases are
    // answered as bad values with the difference explained, not as unknown options.
    std::vector<std::string> args;
    // sigrok-cli settings are translated where velkcap has a counterpart. limit_time=20 becomes
    // --time 20ms: the unit is spelled out because --time refuses a bare number above 0.
    // probe_factor has no counterpart and gets the general list of options.
    const char* message;
  } cases[] = {
      {{"capture", "--durtion", "1ms"}, "unknown option --durtion: did you mean --duration?"},
      {{"capture", "--samles", "5"}, "unknown option --samles: did you mean --samples?"},
      {{"capture", "--trigger-level", "1V"}, "unknown option --trigger-level"},
      {{"capture", "--intreval=1us"}, "unknown option --intreval: did you mean --interval?"},
      {{"capture", "--oversampel", "2"}, "unknown option --oversampel: did you mean --oversample?"},
      {{"capture", "--zzz"}, "unknown option --zzz"},
      {{"capture", "--ra", "1"},
       "--ra is short for more than one option: --range, --range-a, --range-b, --rate, --rapid, --raw"},
      {{"--scan"}, "unknown option --scan: to list what answers on every port, run `velkcap scan`"},
      {{"capture", "-O", "csv"}, "unknown option -O: the format is -f/--format csv|json|sr"},
      {{"capture", "--output-format", "csv"}, "unknown option --output-format: the format is -f/--format csv|json|sr"},
      {{"capture", "--config", "samplerate=1M"}, "unknown option --config: try -r 1M"},
      {{"capture", "--config=limit_samples=100"}, "unknown option --config: try --samples 100"},
      {{"capture", "--config", "limit_time=20"}, "unknown option --config: try --time 20ms"},
      {{"capture", "--config", "probe_factor=10"},
       "unknown option --config: velkcap takes each setting as an option of its own: -r/--rate, -n/--samples, "
       "--time, --range, --coupling, --trigger (see velkcap --help)"},
      {{"capture", "-c", "samplerate=1M"},
       "--channels samplerate=1M: channels are a, b or ab; for sigrok-cli's -c KEY=VALUE, try -r 1M"},
      {{"capture", "--driver", "x"},
       "unknown option --driver: velkcap drives the units of a velklnx daemon: choose the unit with -p/--port and "
       "the daemon with -k/--key"},
      {{"capture", "-w"}, "unknown option -w: the trigger is --trigger a|b with --level and --edge"},
      {{"capture", "-d", "demo"},
       "--duration demo: not a time (e.g. 1ms, 2s): velkcap's -d is the duration, not sigrok-cli's driver"},
      {{"capture", "-t", "A=r"},
       "--timebase A=r: not a number: velkcap's -t is the timebase; the trigger is --trigger a|b with --level and "
       "--edge"},
      {{"capure"}, "unknown command \"capure\": did you mean capture?"},
      {{"sacn"}, "unknown command \"sacn\": did you mean scan?"},
      {{"plot"}, "unknown command \"plot\": info, scan, capture, single, generator or live"},
  };
  for (const auto& c : cases) {
    const ParseResult p = parse(c.args);
    EXPECT_FALSE(p.request) << c.message;
    EXPECT_EQ(p.exit_code, kExitUsage) << c.message;
    // Compares the full text, so a change to any of these messages has to be made here as well.
    EXPECT_EQ(p.message, c.message);
  }
}

// -o and --svg that reach one file by any path: the plot would overwrite
// the samples. Paths to different files are let by.
TEST(VelkcapCli, OutputsThatAreOneFileAreRefusedHoweverTheyAreNamed) {
  // An array and not a pointer to a literal, because mkdtemp() writes the generated name over the
  // X characters.
  char dir_name[] = "/tmp/velkcap-cli-XXXXXX";
  // Stops here on failure, since the steps below would otherwise work on a directory that was
  // never made.
  ASSERT_NE(mkdtemp(dir_name), nullptr);
  const std::filesystem::path dir(dir_name);
  // The temporary stream closes at the end of this statement, so old.csv exists when the hard link
  // is made; a hard link needs an existing file.
  std::ofstream(dir / "old.csv") << "x\n";
  // A link's target is read relative to the link's own directory. The test never creates new.csv,
  // so this link points at a file that does not exist yet.
  std::filesystem::create_symlink("new.csv", dir / "dangling.csv");
  std::filesystem::create_symlink("old.csv", dir / "link.csv");
  std::filesystem::create_hard_link(dir / "old.csv", dir / "hard.csv");
  std::filesystem::create_directory(dir / "sub");
  // Relative to sub, ".." is the test directory, so sub/up/new.csv leads back to new.csv beside
  // old.csv.
  std::filesystem::create_symlink("..", dir / "sub" / "up");
  const std::string d = dir.string() + "/";
  // The pairs need different ways of comparing. hard.csv is a second name for old.csv with no link
  // to follow, so only the identity of the file gives it away. new.csv does not exist and has no
  // identity, so there the resolved paths have to match. sub/old.csv shares just its last name
  // with old.csv and is let by.
  const struct {
    const char* output;
    const char* svg;
    bool refused;
  } cases[] = {
      {"new.csv", "dangling.csv", true},  // a link to a file not yet made
      {"dangling.csv", "new.csv", true},
      {"old.csv", "link.csv", true},
      {"old.csv", "hard.csv", true},
      {"new.csv", "sub/up/new.csv", true},  // through a link in a directory
      {"new.csv", "sub/../new.csv", true},
      {"new.csv", "other.csv", false},
      {"old.csv", "sub/old.csv", false},
  };
  for (const auto& c : cases) {
    const ParseResult p = parse({"capture", "-o", d + c.output, "--svg", d + c.svg});
    // request is empty exactly when the command line was refused, so one comparison serves both
    // kinds of case.
    EXPECT_EQ(!p.request, c.refused) << c.output << " " << c.svg << ": " << p.message;
    if (c.refused) {
      // Checks the reason as well, so that a refusal on other grounds does not pass for this one.
      EXPECT_NE(p.message.find("name the same file"), std::string::npos) << p.message;
    }
  }
  // The loop uses EXPECT and not ASSERT, so a failing case still reaches this cleanup.
  // remove_all() deletes links without following them, so sub/up does not lead it back up the
  // tree.
  std::filesystem::remove_all(dir);
}

// The list is kept by hand and does not come from the parser: a new long option is checked here
// only once its name is added.
TEST(VelkcapCli, HelpNamesEveryLongOption) {
  const std::string help = usage_text();
  for (const char* name :
       {"--port", "--key", "--quiet", "--range", "--range-a", "--range-b", "--coupling", "--coupling-a",
        "--coupling-b", "--channels", "--interval", "--timebase", "--oversample", "--samples",
        "--duration", "--trigger", "--edge", "--level", "--position", "--timeout", "--rapid",
        "--generator", "--output", "--format", "--raw", "--svg", "--summary", "--every", "--count",
        "--help", "--version", "--time", "--rate"}) {
    EXPECT_NE(help.find(name), std::string::npos) << name;
  }
}

}  // namespace
}  // namespace velkcap
