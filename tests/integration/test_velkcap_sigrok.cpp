// velkcap's sigrok session files read back by sigrok's own tool: the same
// capture written once as CSV and once as a session (each by a daemon
// started afresh, whose simulated unit on the instant clock takes the same
// samples for the same commands), then `sigrok-cli -i FILE -O csv` must
// give velkcap's values one by one, the channel names and the rate.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "daemon_process.h"
#include "private_segment.h"
#include "velkcap_process.h"

namespace velk::test {
namespace {

constexpr const char* kSigrokCli = "/usr/bin/sigrok-cli";

// Runs velkcap with `args` against a fresh daemon on `sim`.
ProcessResult capture_fresh(const std::string& sim, const std::vector<std::string>& args) {
  PrivateSegment seg;
  auto d = DaemonProcess::serving(seg.key(), {"--sim=" + sim, "--clock=instant"});
  if (!d.serving()) return {};
  std::vector<std::string> all = {"capture", "-q"};
  all.insert(all.end(), args.begin(), args.end());
  return velkcap(seg.key(), all);
}

struct SigrokCsv {
  std::string comments;                   // the "; " lines
  std::vector<std::vector<double>> rows;  // one value per channel
};

// sigrok-cli's CSV: "; " comment lines, a line of units ("V DC,V DC"),
// then a row per sample. Lines with a colon are its per-channel echo of
// the first channel, which this version prints besides.
SigrokCsv parse_sigrok_csv(const std::string& text) {
  SigrokCsv out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(";", 0) == 0) {
      out.comments += line + "\n";
      continue;
    }
    if (line.empty() || line.find(':') != std::string::npos || line.find('V') != std::string::npos) continue;
    std::vector<double> row;
    std::stringstream ls(line);
    for (std::string cell; std::getline(ls, cell, ',');) row.push_back(std::strtod(cell.c_str(), nullptr));
    out.rows.push_back(row);
  }
  return out;
}

TEST(VelkcapSigrok, SigrokCliReadsBackTheValuesOfVelkcapsCsv) {
  if (access(kSigrokCli, X_OK) != 0) GTEST_SKIP() << "sigrok-cli not installed (apt-get install sigrok-cli)";
  struct Case {
    const char* legend;
    std::string sim;
    std::vector<std::string> args;
    std::vector<std::string> columns;  // velkcap's CSV columns, in sigrok's order
    std::string channels_line, rate_line;
    double full_scale_v;               // of the widest range, for the tolerance
  } cases[] = {
      {"both channels of a 12-bit unit on two ranges", "1=8,a=sine/0.8/2000,b=triangle/1.5/700",
       {"-i", "3.2us", "-n", "2000", "--range-a", "1V", "--range-b", "2V"}, {"A_V", "B_V"},
       "; Channels (2/2): A, B", "; Samplerate: 312.5 kHz", 2.0},
      {"channel B alone of an 8-bit unit, triggered", "1=7,b=sine/2/5000",
       {"-c", "b", "-i", "1us", "-n", "1500", "--trigger", "b", "--level", "0.5V"}, {"B_V"},
       "; Channels (1/1): B", "; Samplerate: 781.25 kHz", 5.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.legend);
    OutputDir dir;
    // Setup: the capture as velkcap's CSV, twice to be sure the runs agree,
    // and as a sigrok session.
    std::vector<std::string> csv_args = c.args, again_args = c.args, sr_args = c.args;
    csv_args.insert(csv_args.end(), {"-o", dir.file("x.csv")});
    again_args.insert(again_args.end(), {"-o", dir.file("again.csv")});
    sr_args.insert(sr_args.end(), {"-o", dir.file("x.sr")});
    for (const auto* args : {&csv_args, &again_args, &sr_args}) {
      const ProcessResult r = capture_fresh(c.sim, *args);
      ASSERT_TRUE(r.passed()) << r.describe();
    }
    const Csv csv = parse_csv(read_file(dir.file("x.csv")));
    ASSERT_EQ(csv.columns, parse_csv(read_file(dir.file("again.csv"))).columns)
        << "two fresh daemons took different samples: the comparison below would mean nothing";

    // Exercise: sigrok's own reading of the session.
    ChildProcess tool;
    const std::string sr = dir.file("x.sr");
    tool.start([&] {
      execl(kSigrokCli, kSigrokCli, "-i", sr.c_str(), "-O", "csv", static_cast<char*>(nullptr));
      _exit(127);
    });
    const ProcessResult r = tool.wait(std::chrono::seconds(30));
    ASSERT_TRUE(r.passed()) << r.describe();
    const SigrokCsv got = parse_sigrok_csv(r.out);

    // Verify: names, rate and every value, to float and six-digit precision.
    EXPECT_TRUE(contains(got.comments, c.channels_line)) << got.comments;
    EXPECT_TRUE(contains(got.comments, c.rate_line)) << got.comments;
    const std::size_t n = csv[c.columns[0]].size();
    ASSERT_EQ(got.rows.size(), n);
    std::size_t mismatches = 0;
    for (std::size_t i = 0; i < n; ++i) {
      ASSERT_EQ(got.rows[i].size(), c.columns.size()) << "row " << i;
      for (std::size_t k = 0; k < c.columns.size(); ++k) {
        const double want = csv[c.columns[k]][i];
        if (std::fabs(got.rows[i][k] - want) > 1e-5 * std::fabs(want) + 1e-6 * c.full_scale_v) {
          if (++mismatches < 5) ADD_FAILURE() << "row " << i << " " << c.columns[k] << ": sigrok " << got.rows[i][k] << ", velkcap " << want;
        }
      }
    }
    EXPECT_EQ(mismatches, 0u);
    // Not all alike: the signal is in there.
    const auto& first = csv[c.columns[0]];
    EXPECT_GT(*std::max_element(first.begin(), first.end()) - *std::min_element(first.begin(), first.end()), 1.0);
  }
}

}  // namespace
}  // namespace velk::test
