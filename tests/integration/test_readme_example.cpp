// The C program in README.md, taken from the file as it stands, compiled
// with the system's C compiler against the header and the shared library of
// this build and run against a daemon that has just started: the first
// client a new user meets, on a block no earlier client has set up.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "daemon_process.h"
#include "e2e_fixture.h"
#include "test_paths.h"

namespace velk::test::e2e {
namespace {

// The first ```c block of README.md (its info string may go on: "```c file:readme.c").
std::string readme_program() {
  std::ifstream in(std::string(kSourceDir) + "/README.md");
  std::stringstream all;
  all << in.rdbuf();
  const std::string text = all.str();
  std::size_t open = text.find("```c\n");
  const std::size_t named = text.find("```c ");
  if (named < open) open = named;
  if (open == std::string::npos) return {};
  const std::size_t body = text.find('\n', open) + 1;
  const std::size_t close = text.find("\n```", body);
  return close == std::string::npos ? std::string() : text.substr(body, close - body + 1);
}

class ReadmeExample : public VersionTest {
 protected:
  static void SetUpTestSuite() {
    char dir[] = "/tmp/velk-readme-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    const std::string program = readme_program();
    ASSERT_NE(program.find("int main"), std::string::npos) << "no whole C program in README.md";
    std::ofstream(dir_ + "/readme.c") << program;
    const char* cc = std::getenv("CC");
    const std::string command = std::string(cc && *cc ? cc : "cc") +
                                " -std=c99 -Wall -Wextra -Werror " + kClientCflags + " -I" + kSourceDir +
                                "/api/include " +
                                dir_ + "/readme.c -o " + dir_ + "/readme -L" + kBinaryDir +
                                " -Wl,-rpath," + kBinaryDir + " -lvelkapi > " + dir_ +
                                "/cc.log 2>&1";
    compiled_ = std::system(command.c_str()) == 0;
  }
  static void TearDownTestSuite() { std::system(("rm -rf " + dir_).c_str()); }

  ProcessResult run_program() {
    ChildProcess child;
    const std::string path = dir_ + "/readme";
    const int32_t key = seg_.key();
    child.start([&] {
      setenv("VELK_KEY", std::to_string(key).c_str(), 1);
      execl(path.c_str(), path.c_str(), static_cast<char*>(nullptr));
      std::printf("exec %s: %s\n", path.c_str(), std::strerror(errno));
      std::fflush(stdout);
      _exit(127);
    });
    return child.wait(std::chrono::seconds(20));
  }

  static std::string log() {
    std::ifstream in(dir_ + "/cc.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  static inline std::string dir_;
  static inline bool compiled_ = false;
};

// A 2 V sine on A, five periods in the program's capture of 1000 samples at
// timebase 5; the program must report the unit's real interval and the
// sine's peaks.
TEST_P(ReadmeExample, CapturesOnAFreshDaemon) {
  ASSERT_TRUE(compiled_) << log();
  const uint32_t interval = expected_interval(hw(), 5, 2, 1);
  const double hz = 5.0 / (1000.0 * interval * 1e-9);
  start("a=sine/2/" + std::to_string(hz));
  const ProcessResult r = run_program();
  ASSERT_TRUE(r.passed()) << r.describe();
  unsigned ns = 0;
  long lo = 0, hi = 0, b = 0;
  ASSERT_EQ(std::sscanf(r.out.c_str(), "interval %u ns, A from %ld to %ld mV, B[500] %ld mV", &ns, &lo,
                        &hi, &b),
            4)
      << r.out;
  EXPECT_EQ(ns, interval);
  if (!delivers_samples(hw())) return;
  EXPECT_NEAR(lo, -2000, 150) << r.out;
  EXPECT_NEAR(hi, 2000, 150) << r.out;
  EXPECT_NEAR(b, 0, 60) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Versions, ReadmeExample, testing::Values(3u, 7u, 8u, 9u, 12u), version_name);

}  // namespace
}  // namespace velk::test::e2e
