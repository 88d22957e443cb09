// The example client program, built from examples/capture.c, run as it is
// against the real daemon on a simulated unit of every version: it must
// open, capture and print the inputs in millivolts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "daemon_process.h"
#include "e2e_fixture.h"
#include "test_paths.h"

namespace velk::test::e2e {
namespace {

// Runs the separately built example as a child process against a daemon on a private shared memory
// key, then judges it only by its exit code and printed text. The parameterized test starts a
// simulated unit, hands the key to the child through the environment and parses the printed
// channel lines back into numbers. The last test keeps one daemon for a refused argument and an
// unanswered open, then stops it to see an open that no daemon serves.
std::string example_path() { return std::string(kBinaryDir) + "/examples/velk_example_capture"; }

// Runs the example with `args`, pointed at the daemon on `key`.
ProcessResult run_example(int32_t key, const std::vector<std::string>& args) {
  ChildProcess child;
  const std::string path = example_path();
  child.start([&] {
    // The final 1 replaces any VELK_KEY inherited from the test's own environment.
    setenv("VELK_KEY", std::to_string(key).c_str(), 1);
    std::vector<char*> argv = {const_cast<char*>(path.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    // execv needs the null terminator, and the pointers stay valid because path and args outlive
    // the call.
    argv.push_back(nullptr);
    execv(path.c_str(), argv.data());
    // Reached only when execv fails, since success replaces the process image. The flush is needed
    // because _exit leaves stdio buffers unwritten.
    std::printf("exec %s: %s\n", path.c_str(), std::strerror(errno));
    std::fflush(stdout);
    _exit(127);
  });
  return child.wait(std::chrono::seconds(20));
}

struct ChannelLine {
  bool found = false;
  long min_mv = 0, max_mv = 0, mean_mv = 0;
};

// Parses the line starting with, say, "channel A:"; " min -2000 mV, max 2000 mV, mean 0 mV" after
// it gives -2000, 2000 and 0. found needs all three numbers, and a later line with the same prefix
// overrides an earlier one.
ChannelLine channel_line(const std::string& out, char channel) {
  std::istringstream in(out);
  std::string line;
  const std::string prefix = std::string("channel ") + channel + ":";
  ChannelLine c;
  while (std::getline(in, line)) {
    // With position 0, rfind can match only at the start of the line.
    if (line.rfind(prefix, 0) != 0) continue;
    c.found = std::sscanf(line.c_str() + prefix.size(), " min %ld mV, max %ld mV, mean %ld mV",
                          &c.min_mv, &c.max_mv, &c.mean_mv) == 3;
  }
  return c;
}

class EndToEndExample : public VersionTest {
 protected:
  void SetUp() override {
    if (access(example_path().c_str(), X_OK) != 0) GTEST_SKIP() << "example not built";
  }
};

// A sine of 2 V on A, the unit's own generator (a 1 V square wave at the
// 1 kHz the example sets) on B.
TEST_P(EndToEndExample, PrintsTheInputsInMillivolts) {
  start("a=sine/2/1000,b=gen");
  const ProcessResult r = run_example(seg_.key(), {"1"});
  ASSERT_TRUE(r.passed()) << r.describe();
  EXPECT_NE(r.out.find("unit 1: hardware version " + std::to_string(hw()) + ","),
            std::string::npos)
      << r.out;
  // For versions that deliver no samples, only the clean exit and the version line are checked.
  if (!delivers_samples(hw())) return;
  const ChannelLine a = channel_line(r.out, 'A');
  const ChannelLine b = channel_line(r.out, 'B');
  ASSERT_TRUE(a.found && b.found) << r.out;
  // The tolerance is in millivolts: -2150 to -1850 passes here.
  EXPECT_NEAR(a.min_mv, -2000, 150) << r.out;
  EXPECT_NEAR(a.max_mv, 2000, 150) << r.out;
  EXPECT_NEAR(b.min_mv, -1000, 150) << r.out;
  EXPECT_NEAR(b.max_mv, 1000, 150) << r.out;
  EXPECT_EQ(r.out.find("no trigger"), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Versions, EndToEndExample, testing::ValuesIn(all_versions()),
                         version_name);

TEST(EndToEndExampleErrors, NamesARefusedPortAndAFailedOpen) {
  if (access(example_path().c_str(), X_OK) != 0) GTEST_SKIP() << "example not built";
  PrivateSegment seg;
  // Only unit 1 is simulated, so opening unit 2 below gets no answer.
  DaemonProcess daemon = DaemonProcess::serving(seg.key(), {"--sim=1=7", "--clock=instant"});
  ASSERT_TRUE(daemon.serving()) << daemon.output();

  const ProcessResult bad_port = run_example(seg.key(), {"4"});
  EXPECT_TRUE(bad_port.exited) << bad_port.describe();
  EXPECT_EQ(bad_port.exit_code, 2);
  EXPECT_NE(bad_port.out.find("usage:"), std::string::npos) << bad_port.out;

  const ProcessResult empty_port = run_example(seg.key(), {"2"});
  EXPECT_TRUE(empty_port.exited) << empty_port.describe();
  EXPECT_EQ(empty_port.exit_code, 1);
  EXPECT_EQ(empty_port.out,
            "open of unit 2 failed: status 7, no answer from the microcontroller (nothing on the "
            "port?)\n");

  // Unit 1 was served until now, so the failure below comes from the stopped daemon, not from the
  // port.
  daemon.stop();
  const ProcessResult no_daemon = run_example(seg.key(), {"1"});
  EXPECT_EQ(no_daemon.exit_code, 1) << no_daemon.describe();
  EXPECT_EQ(no_daemon.out,
            "open of unit 1 failed: status 20, Unable to allocate shared memory: no velklnx "
            "daemon serves this key\n");
}

}  // namespace
}  // namespace velk::test::e2e
