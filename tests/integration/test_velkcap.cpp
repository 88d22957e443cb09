// The velkcap tool as a user runs it: the binary against velklnx on a
// simulated unit, each test on a private key. What it writes is read back
// and checked against the signal the simulated unit was given.
#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <fcntl.h>
#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "daemon_process.h"
#include "private_segment.h"
#include "test_paths.h"
#include "velkcap_process.h"

namespace velk::test {
namespace {

// What analyse derives from one column. The values are in the column's own unit, volts for A_V and
// B_V or counts for A_counts, and frequency stays 0 when fewer than two rising crossings were
// found.
struct Signal {
  double min = 0, max = 0, mean = 0;
  double frequency = 0;  // from the rising mid-level crossings and the time column
};

// The column must not be empty, because the results of min_element and max_element are
// dereferenced unchecked, and time needs an entry for each entry of v, since crossings are looked
// up there by the same index.
Signal analyse(const std::vector<double>& time, const std::vector<double>& v) {
  Signal s;
  s.min = *std::min_element(v.begin(), v.end());
  s.max = *std::max_element(v.begin(), v.end());
  for (double x : v) s.mean += x / static_cast<double>(v.size());
  // The band is a tenth of the peak-to-peak. For a sine from -0.8 V to 0.8 V, mid is 0 and band is
  // 0.16 V, so the signal has to fall below -0.16 V before its next rise through 0 counts.
  const double mid = (s.min + s.max) / 2, band = (s.max - s.min) / 10;
  std::vector<double> rising;
  bool armed = false;
  for (std::size_t i = 1; i < v.size(); ++i) {
    // Arming below the band and disarming at the crossing gives hysteresis: samples that jitter
    // around mid count as one crossing instead of several. A perfectly flat column never goes
    // below mid, so it never arms and its frequency stays 0.
    if (v[i] < mid - band) armed = true;
    if (armed && v[i - 1] < mid && v[i] >= mid) {
      rising.push_back(time[i]);
      armed = false;
    }
  }
  // N crossings enclose N - 1 whole periods. Rises at 0.5, 1.5 and 2.5 ms give 2 / 0.002 s = 1000
  // Hz, and the unfinished periods at both ends of the capture do not enter the result. With a
  // single crossing the divisor would be 0.
  if (rising.size() >= 2) {
    s.frequency = static_cast<double>(rising.size() - 1) / (rising.back() - rising.front());
  }
  return s;
}

// ---------------------------------------------------------------------------

TEST(VelkcapEndToEnd, CsvHoldsTheSignalAtTheInputs) {
  // One run of the tool: sim describes the simulated unit, args follow "capture -q", and column is
  // the CSV column analysed. The mean and its tolerance are in that column's unit, so the 12
  // counts of the --raw case are about 0.03 V on the 5 V range (12 / 2048 x 5 V).
  struct Case {
    const char* legend;
    std::string sim;
    std::vector<std::string> args;
    std::string column;
    double mean, mean_tolerance;  // NAN: not checked
    double amplitude;             // half the peak-to-peak, NAN: not checked
    double frequency;             // 0: flat
  } cases[] = {
      {"8-bit unit, DC levels on both channels", "1=7,a=dc/1.5,b=dc/-2.25",
       {"--range", "5V"}, "A_V", 1.5, 0.03, NAN, 0},
      {"the same capture, channel B", "1=7,a=dc/1.5,b=dc/-2.25",
       {"--range", "5V"}, "B_V", -2.25, 0.03, NAN, 0},
      {"12-bit unit, a 2 kHz sine on the 1 V range", "1=8,a=sine/0.8/2000",
       {"-c", "a", "--range-a", "1V", "-i", "3.2us", "-n", "2000"}, "A_V", 0.0, 0.02, 0.8, 2000},
      {"16-bit unit, 5 mV on the 10 mV range (an index, never the 20 V range)", "1=9,a=dc/0.005",
       {"-c", "a", "--range-a", "10mV", "-i", "3us"}, "A_V", 0.005, 0.0003, NAN, 0},
      {"channel B wired to the unit's generator, set to 1 kHz with the capture", "1=7,a=dc/0,b=gen",
       {"-c", "b", "--generator", "1kHz", "-i", "2us", "-n", "4000", "--range-b", "2V"}, "B_V",
       0.0, 0.05, 1.0, 1000},
      {"calibrated counts with --raw: 2.5 V is half of 2048 on the 5 V range", "1=12,a=dc/2.5",
       {"-c", "a", "--raw"}, "A_counts", 1024, 12, NAN, 0},
  };
  // Each case has its own segment and daemon, so no setting or unit state carries over from the
  // case before. A failed ASSERT returns from the whole test, so the cases after it do not run.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.legend);
    PrivateSegment seg;
    auto d = DaemonProcess::serving(seg.key(), {"--sim=" + c.sim, "--clock=instant"});
    ASSERT_TRUE(d.serving()) << d.output();
    std::vector<std::string> args = {"capture", "-q"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProcessResult r = velkcap(seg.key(), args);
    ASSERT_TRUE(r.passed()) << r.describe();
    const Csv csv = parse_csv(r.out);
    // Checked before the column is used, so that a misnamed or absent column fails here and shows
    // the start of the output, instead of reaching analyse as missing data.
    ASSERT_TRUE(csv.columns.count(c.column)) << r.out.substr(0, 800);
    const Signal s = analyse(csv["time_s"], csv[c.column]);
    if (!std::isnan(c.mean)) {
      EXPECT_NEAR(s.mean, c.mean, c.mean_tolerance);
    }
    // Half the peak-to-peak does not depend on an offset, so amplitude and mean fail
    // independently. The 3 percent is relative: 0.8 V may be off by 0.024 V.
    if (!std::isnan(c.amplitude)) {
      EXPECT_NEAR((s.max - s.min) / 2, c.amplitude, c.amplitude * 0.03);
    }
    if (c.frequency > 0) {
      EXPECT_NEAR(s.frequency, c.frequency, c.frequency * 0.02);
    } else {
      // A flat input has no frequency to compare, so its spread is bounded instead: 12 counts for
      // the raw column, otherwise 5 percent of the mean with a floor of 0.05 V. A mean of -2.25 V
      // allows 0.1125 V, a mean of 1.5 V allows 0.075 V.
      EXPECT_LT(s.max - s.min, c.column == "A_counts" ? 12 : std::max(0.05, std::fabs(c.mean) * 0.05));
    }
  }
}

TEST(VelkcapEndToEnd, TriggeredCaptureCrossesTheLevelAtTimeZero) {
  PrivateSegment seg;
  auto d = DaemonProcess::serving(seg.key(), {"--sim=1=7,a=sine/2/1000", "--clock=instant"});
  ASSERT_TRUE(d.serving()) << d.output();
  // The position is a percentage, and a negative one puts that part of the capture before the
  // trigger: "-30" goes with a share of 0.3 before t = 0. level_v repeats the level text as a
  // number for the comparison.
  struct Case {
    const char* edge;
    const char* level;
    const char* position;
    double level_v;
    double share_before;  // of the capture, before t = 0
  } cases[] = {{"rising", "0.5V", "-30", 0.5, 0.3}, {"falling", "-1V", "-70", -1.0, 0.7}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.edge);
    const ProcessResult r =
        velkcap(seg.key(), {"capture", "-q", "-c", "a", "-i", "2us", "-n", "2000", "--trigger", "a",
                            "--edge", c.edge, "--level", c.level, "--position", c.position});
    ASSERT_TRUE(r.passed()) << r.describe();
    const Csv csv = parse_csv(r.out);
    const auto& t = csv["time_s"];
    const auto& v = csv["A_V"];
    // Index of the sample closest to t = 0, which is also the number of samples before it. With
    // 2000 samples and position -30 it should be near 600, and the tolerance of 0.01 below allows
    // 20 samples either way.
    const auto zero = static_cast<std::size_t>(
        std::min_element(t.begin(), t.end(), [](double a, double b) { return std::fabs(a) < std::fabs(b); }) -
        t.begin());
    EXPECT_NEAR(static_cast<double>(zero) / static_cast<double>(t.size()), c.share_before, 0.01);
    // The trace passes the level around t = 0, going the trigger's way.
    ASSERT_GT(zero, 5u);
    // The sine of 2 V at 1 kHz changes by at most 2 x 2 pi x 1000, about 12.6 V per ms, so 0.15 V
    // corresponds to roughly 12 us around the crossing. The ASSERT before it also keeps zero - 5
    // from wrapping, as the index is unsigned.
    EXPECT_NEAR(v[zero], c.level_v, 0.15);
    // The level alone would also match a crossing in the wrong direction. Comparing samples ten
    // apart shows the slope even where neighbouring samples fall on the same converter step.
    if (std::string(c.edge) == "rising") {
      EXPECT_LT(v[zero - 5], v[zero + 5]);
    } else {
      EXPECT_GT(v[zero - 5], v[zero + 5]);
    }
    // The comments of the CSV have to record the edge as well, so that a saved file tells how it
    // was triggered.
    EXPECT_TRUE(contains(csv.comments, std::string(c.edge) + " edge")) << csv.comments;
  }
}

TEST(VelkcapEndToEnd, RefusedSettingsNameWhatIsAcceptedAndExitNonZero) {
  PrivateSegment seg;
  auto d = DaemonProcess::serving(seg.key(), {"--sim=1=7,a=dc/1", "--clock=instant"});
  ASSERT_TRUE(d.serving()) << d.output();
  // The exit code tells the kinds of refusal apart: 3 for a setting the unit or the tool does not
  // take, 2 for two outputs that are the same file, 1 for a port where no unit opened. The
  // timebase limits in the messages are one doubling per step: 20 ns x 2^17 = 2.62 ms.
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string message_part;
  } cases[] = {
      // 10 mV exists only on the 12- and 16-bit units.
      {{"capture", "--range-a", "10mV"}, 3, "ranges are 50 mV, 100 mV"},
      {{"single", "--range-b", "20mV"}, 3, "not a range of this unit (hardware version 7)"},
      // With both channels the 8-bit unit does not interleave: 0 to 17.
      {{"capture", "-t", "18"}, 3, "timebases 0 to 17 (20 ns to 2.62 ms)"},
      {{"capture", "-i", "5ns"}, 3, "outside what this unit takes"},
      {{"capture", "-n", "40000"}, 3, "at most 32733 samples per channel"},
      {{"capture", "-c", "a", "--trigger", "a", "--position", "100", "-n", "20000"}, 3,
       "at most 15325 samples"},
      {{"capture", "--trigger", "a", "--level", "6V"}, 3, "outside channel A's range of \u00b15 V"},
      {{"capture", "--oversample", "17"}, 3, "oversampling is 1 to 16"},
      // A voltage, too high for any range: said as such, not "not a voltage".
      {{"capture", "--trigger", "a", "--level", "1kV"}, 3, "--level 1 kV: outside channel A's range"},
      {{"capture", "-o", "same.svg", "--svg", "./same.svg"}, 2, "name the same file"},
      // A duration that needs more samples than the interval asked for allows.
      {{"capture", "-i", "1us", "-d", "5s"}, 3, "a longer interval fits more time"},
      {{"-p", "2", "info"}, 1, "status 7: no answer from the microcontroller (nothing on the port?)"},
      {{"-p", "3", "capture"}, 1, "did not open: status 7"},
  };
  // The cases share one daemon, and its --sim describes port 1 alone. That is why the runs with -p
  // 2 and -p 3 are expected to end with status 7.
  for (const auto& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    const ProcessResult r = velkcap(seg.key(), c.args);
    EXPECT_TRUE(r.exited) << joined << r.describe();
    EXPECT_EQ(r.exit_code, c.exit_code) << joined << r.describe();
    // Both streams are searched, so a case checks what the user is told and not which stream
    // carries it.
    EXPECT_TRUE(contains(r.err + r.out, c.message_part)) << joined << r.describe();
  }
}

// Output that does not arrive (a full device here) is an error said with
// the system's reason, whichever command and whichever output it was.
TEST(VelkcapEndToEnd, EveryWriteThatFailsIsToldWithTheSystemsReason) {
  PrivateSegment seg;
  auto d = DaemonProcess::serving(seg.key(), {"--sim=1=7,a=dc/1", "--clock=instant"});
  ASSERT_TRUE(d.serving()) << d.output();
  // The system's text for ENOSPC, which Linux returns for writes to /dev/full. The row with
  // /nowhere/x.csv fails earlier, when the file is opened, and so has a different reason.
  const std::string full = ": No space left on device";
  struct Case {
    std::vector<std::string> args;
    // True puts the child's standard output on /dev/full. Where it is false, the failing target is
    // named in args with -o or --svg.
    bool stdout_full;  // standard output on /dev/full
    std::string message;
  } cases[] = {
      {{"single"}, true, "cannot write the readings to standard output" + full},
      {{"single", "-o", "/dev/full"}, false, "cannot write the readings to /dev/full" + full},
      {{"single", "--every", "100ms", "--count", "2", "-f", "csv", "-o", "/dev/full"}, false,
       "cannot write the readings to /dev/full" + full},
      {{"capture", "-n", "10"}, true, "cannot write the samples to standard output" + full},
      {{"capture", "-n", "10", "-o", "/dev/full"}, false, "cannot write /dev/full" + full},
      {{"capture", "-n", "10", "--svg", "/dev/full"}, false, "cannot write /dev/full" + full},
      {{"capture", "-n", "10", "--svg", "-"}, true, "cannot write the plot to standard output" + full},
      {{"capture", "-n", "10", "-o", "/dev/null", "--summary"}, true,
       "cannot write the summary to standard output" + full},
      {{"capture", "-n", "10", "-o", "/nowhere/x.csv"}, false, "cannot write /nowhere/x.csv: No such file"},
      {{"info"}, true, "cannot write the description to standard output" + full},
      {{"info", "-f", "json"}, true, "cannot write the description to standard output" + full},
      {{"scan"}, true, "cannot write the scan to standard output" + full},
      {{"generator", "1kHz"}, true, "cannot write the setting to standard output" + full},
      {{"--help"}, true, "cannot write the help to standard output" + full},
  };
  for (const auto& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    // The other tests get the tool's standard output back through velkcap(). Here that stream must
    // itself be the full device, so the child is set up by hand and the binary started with execv.
    ChildProcess child;
    child.start([&] {
      if (c.stdout_full) {
        const int fd = open("/dev/full", O_WRONLY);
        // _exit ends the child without running exit handlers or flushing stdio buffers copied from
        // the test process. The codes 126 for a failed redirection and 127 for a failed execv
        // differ from the 1 expected below, so a broken setup cannot pass as the tool's own error.
        if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0) _exit(126);
      }
      std::vector<std::string> all = {kVelkcap, "-q", "-k", std::to_string(seg.key())};
      all.insert(all.end(), c.args.begin(), c.args.end());
      std::vector<char*> argv;
      // The pointers refer to the strings held in all, so all must not change or go out of scope
      // before execv. The list has to end with a null pointer.
      for (auto& a : all) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(kVelkcap.c_str(), argv.data());
      _exit(127);
    });
    const ProcessResult r = child.wait(std::chrono::seconds(30));
    EXPECT_TRUE(r.exited) << r.describe();
    // A lost write has to show in the exit code too, as a script that redirects the output may
    // never look at standard error.
    EXPECT_EQ(r.exit_code, 1) << r.describe();
    EXPECT_TRUE(contains(r.err, "velkcap: " + c.message)) << r.describe();
  }
}

// Durations beyond any capture are refused before the unit is asked, not
// taken as one sample.
TEST(VelkcapEndToEnd, AbsurdDurationsAreRefusedAndWriteNothing) {
  PrivateSegment seg;
  auto d = DaemonProcess::serving(seg.key(), {"--sim=1=7,a=dc/1", "--clock=instant"});
  ASSERT_TRUE(d.serving()) << d.output();
  // The first two durations are over the fixed limit of 1000000 s. The third is exactly at the
  // limit and gets as far as the sample count: 1000000 s / 2.62144 ms = 381469726.6, rounded up to
  // 381469727, far above the 32733 the unit holds.
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"capture", "--duration", "1e300"}, "--duration 1e300: at most 1000000 s"},
      {{"capture", "--time", "inf"}, "--time inf: at most 1000000 s"},
      {{"capture", "-d", "1000000s"}, "needs 381469727 samples at 2.62 ms: at most 32733 samples"},
  };
  for (const auto& c : cases) {
    const ProcessResult r = velkcap(seg.key(), c.args);
    EXPECT_EQ(r.exit_code, 3) << r.describe();
    EXPECT_TRUE(contains(r.err, c.message)) << r.describe();
    // Empty output shows that the refusal came before any sample or header was written, so a
    // redirected file does not hold a partial capture.
    EXPECT_EQ(r.out, "") << r.describe();
  }
}

TEST(VelkcapEndToEnd, NoDaemonIsReportedInsteadOfWaitedFor) {
  // No segment at all.
  PrivateSegment nothing;
  ProcessResult r = velkcap(nothing.key(), {"info"});
  // Ending by itself matters as much as the message: a tool that waited for a daemon to appear
  // would run into the helper's time limit instead of reporting.
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 5) << r.describe();
  EXPECT_TRUE(contains(r.err, "no velklnx daemon serves key " + std::to_string(nothing.key()))) << r.err;
  EXPECT_TRUE(contains(r.err, "start one with `sudo velklnx -k " + std::to_string(nothing.key()))) << r.err;
  // Looking for a daemon must leave no trace. A segment created by the check would be found by the
  // next run, which would then be in the other case of this test, a segment without a daemon.
  EXPECT_FALSE(nothing.exists()) << "the check must not create the segment";

  // A segment left behind by a daemon that has ended.
  PrivateSegment left;
  {
    auto d = DaemonProcess::serving(left.key(), {"--sim=1=7", "--clock=instant"});
    ASSERT_TRUE(d.serving()) << d.output();
    d.stop();
  }
  // Makes sure that the second half tests what it is meant to. Had the segment gone with its
  // daemon, the run below would only repeat the first half.
  ASSERT_TRUE(left.exists());
  r = velkcap(left.key(), {"capture"});
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 5) << r.describe();
  EXPECT_TRUE(contains(r.err, "no velklnx daemon serves key " + std::to_string(left.key()))) << r.err;
}

TEST(VelkcapEndToEnd, SvgPlotIsWellFormedAndHoldsBothTraces) {
  PrivateSegment seg;
  auto d = DaemonProcess::serving(seg.key(), {"--sim=1=7,a=sine/2/1000,b=gen", "--clock=instant"});
  ASSERT_TRUE(d.serving()) << d.output();
  OutputDir dir;
  // With -o the samples go to a file, which leaves standard output to the summary, while --svg
  // writes the plot from the same capture. One run therefore provides the three outputs compared
  // below.
  const ProcessResult r =
      velkcap(seg.key(), {"capture", "-q", "--generator", "1kHz", "--trigger", "a", "-i", "5us",
                          "--svg", dir.file("scope.svg"), "--summary", "-o", dir.file("scope.csv")});
  ASSERT_TRUE(r.passed()) << r.describe();
  const std::string svg = read_file(dir.file("scope.svg"));
  ASSERT_FALSE(svg.empty());
  // xmllint is not on every machine. Without it the test falls back on a weaker check: as many
  // opening as closing angle brackets, and a closing svg tag.
  if (std::system("command -v xmllint >/dev/null 2>&1") == 0) {
    EXPECT_EQ(std::system(("xmllint --noout " + dir.file("scope.svg")).c_str()), 0);
  } else {
    EXPECT_EQ(std::count(svg.begin(), svg.end(), '<'), std::count(svg.begin(), svg.end(), '>'));
    EXPECT_TRUE(contains(svg, "</svg>"));
  }
  for (const char* trace : {"class=\"trace-A\"", "class=\"trace-B\""}) {
    const std::size_t at = svg.find(trace);
    ASSERT_NE(at, std::string::npos) << trace;
    // The 8 is the length of the text points=" so pts is the first character of the list, which
    // then runs to the next quote. The search starts at the class attribute, so points has to
    // follow class within the element.
    const std::size_t pts = svg.find("points=\"", at) + 8;
    const std::string points = svg.substr(pts, svg.find('"', pts) - pts);
    // 5.12 ms on a screen of 10 x 1 ms: the low and high of each of the
    // 410 pixel columns the trace covers.
    EXPECT_GE(std::count(points.begin(), points.end(), ','), 800) << trace;
  }
  EXPECT_TRUE(contains(svg, "class=\"trigger\""));
  // The summary goes to standard output when the samples go to a file, and
  // it is computed from them: the sine and the 1 kHz square.
  EXPECT_TRUE(contains(r.out, "A: frequency 1 kHz, amplitude 2 V")) << r.out;
  EXPECT_TRUE(contains(r.out, "B: frequency 1 kHz")) << r.out;
  // The square wave's timing: 1 ms periods, half of each high, edges
  // faster than a sample.
  EXPECT_TRUE(contains(r.out, "period 1 ms, duty 50")) << r.out;
  EXPECT_TRUE(contains(r.out, "rise < 5.12 \u00b5s")) << r.out;
  // No -n was given, so this is the default count of 1000. At the 5.12 us that the asked-for 5 us
  // becomes, they cover the 5.12 ms used for the plot above.
  EXPECT_EQ(parse_csv(read_file(dir.file("scope.csv")))["A_V"].size(), 1000u);
}

TEST(VelkcapEndToEnd, JsonCarriesTheSamplesAndTheirScale) {
  PrivateSegment seg;
  auto d = DaemonProcess::serving(seg.key(), {"--sim=1=11,a=dc/-0.4,b=dc/0.3", "--clock=instant"});
  ASSERT_TRUE(d.serving()) << d.output();
  // The range is passed once with --range, without a channel. Its 1 V has to come back as range_mV
  // 1000, the scale a reader needs for the values.
  const ProcessResult r = velkcap(seg.key(), {"capture", "-q", "-f", "json", "-n", "64", "--range", "1V"});
  ASSERT_TRUE(r.passed()) << r.describe();
  const auto j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["unit"]["hw_version"], 11);
  EXPECT_EQ(j["channels"]["A"]["range_mV"], 1000);
  EXPECT_EQ(j["samples"], 64);
  const auto& a = j["captures"][0]["A"];
  // The input of -0.4 V lies well inside the 1 V range, so an overflow flag here would be a false
  // one.
  EXPECT_EQ(a["overflow"], false);
  EXPECT_EQ(a["values"].size(), 64u);
  EXPECT_NEAR(a["summary"]["mean_V"].get<double>(), -0.4, 0.02);
}

TEST(VelkcapEndToEnd, InfoSingleAndGenerator) {
  PrivateSegment seg;
  auto d = DaemonProcess::serving(seg.key(), {"--sim=1=8,a=dc/0.75,b=dc/-1.5", "--clock=instant"});
  ASSERT_TRUE(d.serving()) << d.output();

  ProcessResult r = velkcap(seg.key(), {"info"});
  ASSERT_TRUE(r.passed()) << r.describe();
  // Parts are looked for one by one, so the layout of the description can change without breaking
  // the test, while a missing fact is named in the failure.
  for (const char* part : {"status 0: opened", "hardware version 8: pelk, 12-bit converter, 2 channels",
                           "memory 32 K words", "minimum sample period 800 ns", "10 mV ",
                           "ranges: 10 mV, 20 mV", "both channels"}) {
    EXPECT_TRUE(contains(r.out, part)) << part << "\n" << r.out;
  }

  r = velkcap(seg.key(), {"single", "-f", "csv", "--range", "2V"});
  ASSERT_TRUE(r.passed()) << r.describe();
  const Csv csv = parse_csv(r.out);
  // The two inputs differ in sign and size, so swapped channels or a lost sign would show. at()
  // throws on an empty column, which gtest reports as a failure.
  EXPECT_NEAR(csv["A_V"].at(0), 0.75, 0.02);
  EXPECT_NEAR(csv["B_V"].at(0), -1.5, 0.02);

  r = velkcap(seg.key(), {"generator", "3kHz"});
  ASSERT_TRUE(r.passed()) << r.describe();
  // The unit cannot produce exactly 3000 Hz. The tool has to report the frequency really set, 3030
  // Hz, beside the one asked for.
  EXPECT_TRUE(contains(r.out, "signal generator: 3030 Hz (nearest to 3000 Hz)")) << r.out;
  // The unit has no off byte: say that the generator goes on running.
  r = velkcap(seg.key(), {"generator", "off"});
  ASSERT_TRUE(r.passed()) << r.describe();
  EXPECT_TRUE(contains(r.out, "no off setting, so it keeps running")) << r.out;
  EXPECT_FALSE(contains(r.out, "signal generator: off")) << r.out;
}

// What a new user types first works on every unit: the default interval
// of 1 us is not one the 16-bit unit has, and a duration alone needs an
// interval chosen to fit.
TEST(VelkcapEndToEnd, DefaultCaptureAndDurationWorkOnEveryVersion) {
  // Each version gets a fresh daemon, and the unit has no signal described: the test is about the
  // number of samples and their timing, not their values.
  for (int hw : {3, 5, 7, 8, 9, 11, 12}) {
    SCOPED_TRACE("hardware version " + std::to_string(hw));
    PrivateSegment seg;
    auto d = DaemonProcess::serving(seg.key(), {"--sim=1=" + std::to_string(hw), "--clock=instant"});
    ASSERT_TRUE(d.serving()) << d.output();
    ProcessResult r = velkcap(seg.key(), {"capture", "-q"});
    ASSERT_TRUE(r.passed()) << r.describe();
    EXPECT_EQ(parse_csv(r.out)["A_V"].size(), 1000u);

    // The duration has no unit and is taken as seconds, as the 5.0 expected below shows. No
    // interval is given, so the tool has to pick one whose sample count fits in the memory.
    r = velkcap(seg.key(), {"capture", "-q", "-d", "5"});
    ASSERT_TRUE(r.passed()) << r.describe();
    const Csv csv = parse_csv(r.out);
    const auto& t = csv["time_s"];
    ASSERT_GE(t.size(), 2u);
    // Samples times interval is the time covered. Rounding the count up adds less than one
    // interval, and even one of 2.62 ms stays inside the tolerance of 0.01 s. The guard above is
    // needed because t[1] is read.
    EXPECT_NEAR(t.size() * (t[1] - t[0]), 5.0, 0.01);
  }
}

// info's largest capture at each timebase is the one capture accepts
// there: with one channel the interleaving 8-bit unit doubles it only on
// its fastest timebase.
TEST(VelkcapEndToEnd, InfoPromisesTheLargestCaptureThatCaptureAccepts) {
  PrivateSegment seg;
  auto d = DaemonProcess::serving(seg.key(), {"--sim=1=7", "--clock=instant"});
  ASSERT_TRUE(d.serving()) << d.output();
  ProcessResult r = velkcap(seg.key(), {"info"});
  ASSERT_TRUE(r.passed()) << r.describe();
  // "  index  both channels  samples  one channel  samples" rows.
  std::map<int, long> one_channel;
  // Skips everything before the table. If the heading is missing, find returns npos and substr
  // throws, so the test fails here rather than going on with an empty table.
  std::istringstream in(r.out.substr(r.out.find("index  both channels")));
  std::string line;
  std::getline(in, line);
  // The heading has been consumed by the getline before. Table rows begin with two spaces, and the
  // first line that does not ends the table.
  while (std::getline(in, line) && line.rfind("  ", 0) == 0) {
    std::istringstream row(line);
    int index = 0;
    std::string both_value, both_unit, both_max, one_value, one_unit;
    long one_max = 0;
    // A row such as "0  20 ns  32733  10 ns  65466" is split at spaces: value and unit are
    // separate words, and 65466 is stored for index 0. A timebase that both channels cannot use
    // has "-" and no unit, so the unit must not be read there or the later columns would shift;
    // both_max is a string so that it can take a dash as well.
    if (row >> index >> both_value) {
      if (both_value != "-") row >> both_unit;
      row >> both_max >> one_value >> one_unit >> one_max;
      one_channel[index] = one_max;
    }
  }
  // Checked with count, because operator[] on a map would insert a missing index with the value 0
  // and hide that the row was not parsed.
  ASSERT_EQ(one_channel.count(0), 1u) << r.out;
  ASSERT_EQ(one_channel.count(1), 1u) << r.out;
  EXPECT_GT(one_channel[0], one_channel[1]) << r.out;
  // Tests the limit from both sides: the promised count n must be captured, and n + 1 must be
  // refused with a message naming the same n. A promise that is too high fails the first run, one
  // that is too low fails the second.
  for (const int tb : {0, 1}) {
    SCOPED_TRACE("timebase " + std::to_string(tb));
    const std::string n = std::to_string(one_channel[tb]), over = std::to_string(one_channel[tb] + 1);
    r = velkcap(seg.key(), {"capture", "-q", "-c", "a", "-t", std::to_string(tb), "-n", n, "--summary"});
    EXPECT_TRUE(r.passed()) << r.describe();
    r = velkcap(seg.key(), {"capture", "-q", "-c", "a", "-t", std::to_string(tb), "-n", over, "--summary"});
    EXPECT_EQ(r.exit_code, 3) << r.describe();
    EXPECT_TRUE(contains(r.err, "at most " + n + " samples")) << r.err;
  }
}

TEST(VelkcapEndToEnd, ScanAndInfoAsJsonTellWhatIsOnThePorts) {
  PrivateSegment seg;
  // Ports are separated by semicolons. The empty port sits between two units, so the scan has to
  // go on after a port that does not open.
  auto d = DaemonProcess::serving(seg.key(), {"--sim=1=9;2=empty;3=7", "--clock=instant"});
  ASSERT_TRUE(d.serving()) << d.output();
  ProcessResult r = velkcap(seg.key(), {"scan"});
  ASSERT_TRUE(r.passed()) << r.describe();
  for (const char* part : {"port 1 (0x378): hardware version 9 (tarn, 16-bit, 2 channels), product 3, "
                           "microcontroller version 0x",
                           // A port with nothing on it has no unit to describe.
                           "port 2: nothing opened: status 7",
                           "port 3 (0x3BC): hardware version 7 (unified, 8-bit"}) {
    EXPECT_TRUE(contains(r.out, part)) << part << "\n" << r.out;
  }
  r = velkcap(seg.key(), {"scan", "-f", "json"});
  ASSERT_TRUE(r.passed()) << r.describe();
  const auto ports = nlohmann::json::parse(r.out);
  ASSERT_EQ(ports.size(), 3u) << r.out;
  // Compares the whole object, so an extra key such as a variant for the empty port would fail.
  // The status text is taken from the output itself, which leaves its wording free.
  EXPECT_EQ(ports[1], (nlohmann::json{{"port", 2}, {"found", false}, {"status", 7},
                                      {"status_text", ports[1]["status_text"]}}));
  EXPECT_EQ(ports[2]["port_base"], 0x3BC);
  EXPECT_EQ(ports[0]["variant"], "tarn");

  r = velkcap(seg.key(), {"-p", "3", "info", "-f", "json"});
  ASSERT_TRUE(r.passed()) << r.describe();
  const auto info = nlohmann::json::parse(r.out);
  EXPECT_EQ(info["hw_version"], 7);
  EXPECT_EQ(info["variant"], "unified");
  EXPECT_EQ(info["ranges_mV"][0], 50);
  // With one channel the fastest timebase has half the interval and twice the samples: 10 ns
  // instead of 20 ns, and 2 x 32733 = 65466.
  EXPECT_EQ(info["timebases"][0], (nlohmann::json{{"index", 0}, {"both_interval_s", 2e-08}, {"both_max_samples", 32733},
                                                   {"one_interval_s", 1e-08}, {"one_max_samples", 65466}}));
  // Programs read it: Python's parser takes it whole.
  if (access("/usr/bin/python3", X_OK) == 0) {
    OutputDir dir;
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before Python opens it on the next line.
    std::ofstream(dir.file("info.json")) << r.out;
    EXPECT_EQ(std::system(("/usr/bin/python3 -m json.tool " + dir.file("info.json") + " >/dev/null").c_str()), 0);
  }
  r = velkcap(seg.key(), {"-p", "2", "info", "-f", "json"});
  // A port that does not open still yields a JSON description on standard output, while the exit
  // code reports the failure, so a program can read the reason either way.
  EXPECT_EQ(r.exit_code, 1) << r.describe();
  EXPECT_TRUE(contains(r.out, "\"opened\": false,\n  \"status\": 7")) << r.out;
}

TEST(VelkcapEndToEnd, SingleEveryLogsTimestampedRowsAtItsPace) {
  PrivateSegment seg;
  auto d = DaemonProcess::serving(seg.key(), {"--sim=1=8,a=dc/0.75,b=dc/-1.5", "--clock=instant"});
  ASSERT_TRUE(d.serving()) << d.output();
  ProcessResult r = velkcap(seg.key(), {"single", "--every", "150ms", "--count", "4", "-f", "csv", "--range", "2V"});
  ASSERT_TRUE(r.passed()) << r.describe();
  const Csv csv = parse_csv(r.out);
  ASSERT_EQ(csv["elapsed_s"].size(), 4u) << r.out;
  for (std::size_t k = 0; k < 4; ++k) {
    // The rows are expected at 0, 0.15, 0.30 and 0.45 s from the start. The tolerance does not
    // grow with k, so an interval that is a little too long each time would add up and show in the
    // last rows.
    EXPECT_NEAR(csv["elapsed_s"][k], 0.15 * static_cast<double>(k), 0.05) << k;
    EXPECT_NEAR(csv["A_V"][k], 0.75, 0.02);
    EXPECT_NEAR(csv["B_V"][k], -1.5, 0.02);
  }
  // Each row carries its UTC time: "2026-12-18T13:40:01.123Z,".
  std::istringstream rows(r.out);
  std::string header, first;
  std::getline(rows, header);
  std::getline(rows, first);
  EXPECT_EQ(header, "time_utc,elapsed_s,A_V,B_V,overflow");
  // In the format above the date takes characters 0 to 9, T is at 10, the time with milliseconds
  // reaches 22, Z is at 23 and the comma at 24. That makes 25 characters, the least that the
  // checks below need.
  ASSERT_GE(first.size(), 25u);
  EXPECT_EQ(first[10], 'T');
  EXPECT_EQ(first.substr(23, 2), "Z,");

  // JSON lines, until Ctrl-C: each row is whole, and the tool ends with 130.
  OutputDir dir;
  ChildProcess tool = start_velkcap(seg.key(), {"single", "--every", "100ms", "-f", "json", "-o", dir.file("log.json")});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Waits for three complete rows, counted by their newlines, for at most 10 s. so_far starts
  // empty, so the loop sleeps once before it first reads the file.
  for (std::string so_far; std::count(so_far.begin(), so_far.end(), '\n') < 3 &&
                           std::chrono::steady_clock::now() < deadline;
       so_far = read_file(dir.file("log.json"))) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  r = tool.terminate(SIGINT);
  // 130 is the shell's convention for a process ended by SIGINT: 128 + 2.
  EXPECT_EQ(r.exit_code, 130) << r.describe();
  const std::string log = read_file(dir.file("log.json"));
  EXPECT_GE(std::count(log.begin(), log.end(), '\n'), 3);
  // A newline at the very end shows that the interrupt did not cut a row in half.
  EXPECT_EQ(log.back(), '\n');
  const auto first_row = nlohmann::json::parse(log.substr(0, log.find('\n')));
  EXPECT_EQ(first_row["time"].get<std::string>().back(), 'Z') << log;
  EXPECT_NEAR(first_row["A"]["volts"].get<double>(), 0.75, 0.02) << log;
}

TEST(VelkcapEndToEnd, RapidModeWritesEveryCaptureEachTriggered) {
  PrivateSegment seg;
  auto d = DaemonProcess::serving(seg.key(), {"--sim=1=6,a=sine/1/2000", "--clock=instant"});
  ASSERT_TRUE(d.serving()) << d.output();
  const ProcessResult r = velkcap(seg.key(), {"capture", "-q", "-c", "a", "--rapid", "3", "--trigger", "a",
                                              "--level", "0.2V", "-i", "1us", "-n", "400"});
  ASSERT_TRUE(r.passed()) << r.describe();
  const Csv csv = parse_csv(r.out);
  const auto& capture = csv["capture"];
  // The three captures of 400 samples follow each other in the same columns, and the capture
  // column numbers them from 0. Capture 1, for example, fills rows 400 to 799.
  ASSERT_EQ(capture.size(), 1200u);
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    const std::size_t first = static_cast<std::size_t>(k) * 400;
    EXPECT_EQ(capture[first], k);
    EXPECT_EQ(capture[first + 399], k);
    // Each one has the trigger at its middle: sample 200 at t = 0.
    EXPECT_EQ(csv["time_s"][first + 200], 0.0);
    EXPECT_NEAR(csv["A_V"][first + 200], 0.2, 0.1);
  }
  // Rapid mode is switched off again when the tool is done.
  ASSERT_NE(seg.attach(), nullptr);
  EXPECT_EQ(seg.block().rapid, 0);
}

// A trigger that never comes: a flat input below the level.
const std::vector<std::string> kNeverTriggers = {"capture", "-q", "-c", "a", "--trigger", "a", "--level",
                                                 "1V"};

TEST(VelkcapEndToEnd, TriggerThatNeverComesEndsAtTheTimeoutWithWhatTheMemoryHeld) {
  PrivateSegment seg;
  auto d = DaemonProcess::serving(seg.key(), {"--sim=1=7,a=dc/0.2", "--clock=instant"});
  ASSERT_TRUE(d.serving()) << d.output();
  // The shared argument list is const, so the test extends its own copy.
  auto args = kNeverTriggers;
  args.insert(args.end(), {"--timeout", "0.3s"});
  const ProcessResult r = velkcap(seg.key(), args);
  EXPECT_TRUE(r.exited) << r.describe();
  // A timeout has its own exit code, 4, and the samples are written all the same. A script can
  // tell this result from a triggered capture without reading the CSV comments.
  EXPECT_EQ(r.exit_code, 4) << r.describe();
  EXPECT_TRUE(contains(r.err, "no trigger within 300 ms")) << r.err;
  const Csv csv = parse_csv(r.out);
  EXPECT_TRUE(contains(csv.comments, "not triggered")) << csv.comments;
  EXPECT_EQ(csv["A_V"].size(), 1000u);
}

// Waits until the daemon has started the tool's capture.
bool wait_until_running(PrivateSegment& seg) {
  const Segment* s = seg.attach();
  if (!s) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    // An idle command means that the daemon has taken the tool's last command, and running that a
    // capture is under way. Tests that signal the tool wait for both, as an earlier signal would
    // hit the opening or the setup instead of the capture.
    if (load_command(s->block) == kCmdIdle && s->block.running == 1) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

// Ctrl-C, and SIGTERM from kill or a service manager, stop the capture
// and write what was taken.
TEST(VelkcapEndToEnd, CtrlCAndSigtermStopTheCaptureAndWriteWhatWasTaken) {
  // The exit codes are 128 plus the signal number: 130 for SIGINT (2) and 143 for SIGTERM (15).
  // The message has to tell the two apart as well.
  struct Case {
    int sig;
    int exit_code;
    const char* said;
  } cases[] = {{SIGINT, 130, "interrupted: writing what was taken"},
               {SIGTERM, 143, "terminated: writing what was taken"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.said);
    PrivateSegment seg;
    auto d = DaemonProcess::serving(seg.key(), {"--sim=1=7,a=dc/0.2", "--clock=instant"});
    ASSERT_TRUE(d.serving()) << d.output();
    OutputDir dir;
    auto args = kNeverTriggers;
    args.insert(args.end(), {"-o", dir.file("cut.csv")});
    ChildProcess tool = start_velkcap(seg.key(), args);
    ASSERT_TRUE(wait_until_running(seg)) << tool.output();
    const ProcessResult r = tool.terminate(c.sig);
    EXPECT_TRUE(r.exited) << r.describe();
    EXPECT_EQ(r.exit_code, c.exit_code) << r.describe();
    EXPECT_TRUE(contains(r.err, c.said)) << r.err;
    const Csv csv = parse_csv(read_file(dir.file("cut.csv")));
    EXPECT_TRUE(contains(csv.comments, "interrupted")) << csv.comments;
    EXPECT_EQ(csv["A_V"].size(), 1000u);
    // The capture was stopped, not left running in the unit.
    EXPECT_EQ(seg.segment().block.running, 0);
  }
}

// On the real clock, where a capture takes its time: a free-running
// capture stopped after about a second keeps the samples of that second,
// timed from its start.
TEST(VelkcapEndToEnd, InterruptedFreeRunningCaptureIsTimedFromItsStart) {
  PrivateSegment seg;
  // No --clock=instant here: the samples have to arrive in real time for an interruption to leave
  // only part of them.
  auto d = DaemonProcess::serving(seg.key(), {"--sim=1=7,a=sine/1/50"});
  ASSERT_TRUE(d.serving()) << d.output();
  OutputDir dir;
  // 2000 samples at 2.62 ms: 5.2 s.
  ChildProcess tool = start_velkcap(seg.key(), {"capture", "-q", "-i", "2.62ms", "-n", "2000", "-o", dir.file("cut.csv")});
  ASSERT_TRUE(wait_until_running(seg)) << tool.output();
  const auto running = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const ProcessResult r = tool.terminate(SIGINT);
  // Measured after the tool has ended, so it includes the time the stop took and is an upper bound
  // for the samples. The capture may have begun shortly before the poll noticed it, which the
  // extra 0.1 s below covers.
  const double ran_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - running).count();
  EXPECT_EQ(r.exit_code, 130) << r.describe();
  const Csv csv = parse_csv(read_file(dir.file("cut.csv")));
  const auto& t = csv["time_s"];
  // One second at 2.62 ms is about 381 samples, so 100 is a loose floor that also makes front and
  // back valid. The last time must lie between 0.7 s and the measured run, well short of the 5.2 s
  // asked for.
  ASSERT_GE(t.size(), 100u) << csv.comments;
  EXPECT_EQ(t.front(), 0.0);
  EXPECT_LE(t.back(), ran_s + 0.1);
  EXPECT_GE(t.back(), 0.7);
  EXPECT_TRUE(contains(csv.comments, "of 2000 asked for, taken before the capture was stopped")) << csv.comments;
}

// Ctrl-C while the unit opens (2 s of waits on the real clock) ends the
// command once the open is done: nothing captured, nothing written, in
// capture and in single alike.
TEST(VelkcapEndToEnd, CtrlCDuringTheOpenWritesNothing) {
  struct Case {
    std::vector<std::string> args;
  } cases[] = {{{"capture", "-q", "-o", "out.csv"}}, {{"single"}}, {{"single", "--every", "1s"}}};
  PrivateSegment seg;
  auto d = DaemonProcess::serving(seg.key(), {"--sim=1=7,a=dc/1"});
  ASSERT_TRUE(d.serving()) << d.output();
  const Segment* s = seg.attach();
  ASSERT_NE(s, nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args.back());
    // The open of the case before still runs in the daemon: the next tool
    // waits for it before it writes its own, and its open is what this
    // case looks for.
    ASSERT_TRUE(wait_for_command(s->block, kCmdIdle));
    OutputDir dir;
    auto args = c.args;
    // "out.csv" in the table stands for a file in this case's own directory, which does not exist
    // yet when the table is written.
    for (auto& a : args) {
      if (a == "out.csv") a = dir.file("out.csv");
    }
    ChildProcess tool = start_velkcap(seg.key(), args);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Polls every millisecond for the open command to appear in the block. On the real clock the
    // open lasts about 2 s, which leaves ample time to send the signal while it is still pending.
    while (load_command(s->block) != kCmdOpen && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(load_command(s->block), kCmdOpen) << tool.output();
    // The tool waits for the open to end (about 2 s on the real clock, more
    // on a loaded host) before it stops.
    kill(tool.pid(), SIGINT);
    const ProcessResult r = tool.wait(std::chrono::seconds(20));
    EXPECT_EQ(r.exit_code, 130) << r.describe();
    EXPECT_TRUE(contains(r.err, "interrupted while the unit opened")) << r.err;
    EXPECT_EQ(r.out, "");
    // Not even an empty file may be left, so the output must not be created before the unit is
    // open.
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.csv")));
  }
}

TEST(VelkcapEndToEnd, DaemonEndingDuringACaptureIsReportedNotWaitedFor) {
  PrivateSegment seg;
  auto d = DaemonProcess::serving(seg.key(), {"--sim=1=7,a=dc/0.2", "--clock=instant"});
  ASSERT_TRUE(d.serving()) << d.output();
  ChildProcess tool = start_velkcap(seg.key(), kNeverTriggers);
  ASSERT_TRUE(wait_until_running(seg)) << tool.output();
  seg.disown();  // our attachment would count as a daemon
  // A second object for the same key takes over once seg has let go. Both steps come before
  // d.stop(), so the test holds no attachment when the daemon ends.
  PrivateSegment cleanup(seg.key());
  d.stop();
  const ProcessResult r = tool.wait(std::chrono::seconds(10));
  EXPECT_FALSE(r.timed_out) << r.describe();
  // Exit code 1, not the 5 of a daemon that was missing from the start: here the capture had
  // already begun when it was lost.
  EXPECT_EQ(r.exit_code, 1) << r.describe();
  EXPECT_TRUE(contains(r.err, "has gone away")) << r.err;
}

// A stopped daemon still holds its token, so the library keeps waiting for
// it; velkcap's watchdog gives up after --daemon-timeout and says why.
TEST(VelkcapEndToEnd, StoppedDaemonIsReportedAfterTheDaemonTimeout) {
  PrivateSegment seg;
  auto d = DaemonProcess::serving(seg.key(), {"--sim=1=7,a=dc/0.2", "--clock=instant"});
  ASSERT_TRUE(d.serving()) << d.output();
  auto args = kNeverTriggers;
  args.insert(args.end(), {"--daemon-timeout", "1s"});
  ChildProcess tool = start_velkcap(seg.key(), args);
  ASSERT_TRUE(wait_until_running(seg)) << tool.output();
  d.pause();
  // Taken after the pause, so waited covers only the time the tool spent with a daemon that did
  // not answer.
  const auto started = std::chrono::steady_clock::now();
  const ProcessResult r = tool.wait(std::chrono::seconds(10));
  const auto waited = std::chrono::steady_clock::now() - started;
  d.resume();
  EXPECT_FALSE(r.timed_out) << r.describe();
  EXPECT_EQ(r.exit_code, 1) << r.describe();
  EXPECT_TRUE(contains(r.err, "has not answered for 1 s")) << r.err;
  // The lower bound is half the timeout, as the watchdog may count from an answer seen before the
  // pause. An end much sooner would mean that the tool took the paused daemon for one that had
  // ended, the case of the test before.
  EXPECT_GE(waited, std::chrono::milliseconds(500)) << "a stopped daemon is not a gone one";

  // Half a second is below the accepted range of 1 s to 1 h, so it is refused like any other
  // setting, with exit code 3 and the limits in the message.
  const ProcessResult refused = velkcap(seg.key(), {"info", "--daemon-timeout", "0.5s"});
  EXPECT_EQ(refused.exit_code, 3) << refused.describe();
  EXPECT_TRUE(contains(refused.err, "1 s to 1 h")) << refused.err;
}

}  // namespace
}  // namespace velk::test
