// The daemon's command line, run as the real program: what it prints, how it
// ends, and on which key it serves.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cctype>
#include <string>
#include <vector>

#include "daemon_process.h"
#include "private_segment.h"

namespace velk::test {
namespace {

// A test name from a case's legend: letters and digits, words joined by '_'.
std::string case_name(const char* legend) {
  std::string name;
  for (const char* c = legend; *c != '\0'; ++c) {
    if (std::isalnum(static_cast<unsigned char>(*c))) {
      name += *c;
    } else if (!name.empty() && name.back() != '_') {
      name += '_';
    }
  }
  return name;
}

const char* const kKeyMessage = "velklnx: Shared memory key must be > 0\n";
const char* const kPortMessage = "velklnx: Port must be between 1 and 3\n";

struct RefusedCase {
  const char* legend;
  std::vector<std::string> args;  // after "-k KEY"
  int exit_code;
  const char* message;  // all of stdout; null: only checked to be non-empty
};

class DaemonCliRefused : public testing::TestWithParam<RefusedCase> {};

std::string usage_text() {
  static const std::string text = [] {
    DaemonProcess help({"--help"});
    return help.wait_for_exit().out;
  }();
  return text;
}

// Every refusal happens before the segment is touched: nothing may be left
// on the key the command line named first.
TEST_P(DaemonCliRefused, PrintsMessageAndEndsWithoutSegment) {
  const RefusedCase& c = GetParam();
  PrivateSegment seg;
  std::vector<std::string> args = {"-k", std::to_string(seg.key())};
  args.insert(args.end(), c.args.begin(), c.args.end());

  DaemonProcess d(args);
  const ProcessResult r = d.wait_for_exit();

  EXPECT_TRUE(r.exited) << r.describe();
  EXPECT_EQ(r.exit_code, c.exit_code) << r.describe();
  if (c.message != nullptr) {
    // "USAGE" stands for the daemon's usage text.
    std::string expected = c.message;
    if (const auto at = expected.find("USAGE"); at != std::string::npos) {
      expected.replace(at, 5, usage_text());
    }
    EXPECT_EQ(r.out, expected);
  } else {
    EXPECT_NE(r.out, "");
  }
  EXPECT_FALSE(seg.exists());
  EXPECT_FALSE(seg.has_token_set());
}

INSTANTIATE_TEST_SUITE_P(
    Table, DaemonCliRefused,
    testing::Values(
        RefusedCase{"key zero", {"-k", "0"}, 99, kKeyMessage},
        RefusedCase{"negative key", {"-k", "-5"}, 99, kKeyMessage},
        RefusedCase{"key text that atoi reads as 0", {"-k", "abc"}, 99, kKeyMessage},
        RefusedCase{"port zero", {"-p", "0"}, 99, kPortMessage},
        RefusedCase{"port above 3", {"-p", "4"}, 99, kPortMessage},
        RefusedCase{"good key, then bad port", {"-k", "5", "-p", "9"}, 99, kPortMessage},
        RefusedCase{"first bad value ends parsing: key", {"-k", "0", "-p", "9"}, 99,
                    kKeyMessage},
        RefusedCase{"first bad value ends parsing: port", {"-p", "9", "-k", "0"}, 99,
                    kPortMessage},
        RefusedCase{"unknown backend", {"--backend=parallel"}, 99,
                    "velklnx: Unknown backend parallel (ioport, ppdev, sim or replay:FILE)\n"},
        RefusedCase{"ppdev map without a device", {"--ppdev-map=0x378"}, 99, nullptr},
        RefusedCase{"unknown clock", {"--clock=slow"}, 99,
                    "velklnx: Unknown clock slow (real or instant)\n"},
        RefusedCase{"unknown group", {"--group=no-such-group-velk"}, 99,
                    "velklnx: Unknown group no-such-group-velk\n"},
        RefusedCase{"simulated unit description not understood", {"--sim=1=zz"}, 99, nullptr},
        RefusedCase{"replay of a trace that is not there", {"--backend=replay:/nonexistent/t"}, 99,
                    "velklnx: Bad trace /nonexistent/t: cannot read /nonexistent/t: No such file or "
                    "directory\n"},
        RefusedCase{"trace file that cannot be created", {"--trace=/nonexistent/dir/trace"}, 99,
                    "velklnx: Unable to open trace file /nonexistent/dir/trace: No such file or "
                    "directory\n"},
        RefusedCase{"image directory without its name", {"--images="}, 99,
                    "velklnx: Image directory missing\n"},
        RefusedCase{"misspelt long option", {"--simm=1=7"}, 99, "USAGE"},
        RefusedCase{"abbreviated long option", {"--back=sim"}, 99,
                    "velklnx: Option names are not abbreviated: --backend\nUSAGE"},
        RefusedCase{"long option that takes no value", {"--help=1"}, 99, "USAGE"},
        RefusedCase{"long option without its value", {"--sim=1=7", "--trace"}, 99, "USAGE"}),
    [](const testing::TestParamInfo<RefusedCase>& p) { return case_name(p.param.legend); });

TEST(DaemonCli, HelpAndVersionPrintAndEndWithZero) {
  PrivateSegment seg;
  DaemonProcess help({"-k", std::to_string(seg.key()), "--help"});
  const ProcessResult h = help.wait_for_exit();
  EXPECT_TRUE(h.passed()) << h.describe();
  EXPECT_EQ(h.out.rfind("Usage: velklnx", 0), 0u) << h.out;
  for (const char* option : {"-k KEY", "-p PORT", "--backend=", "--sim=", "--clock=", "--trace=",
                             "--group=", "--images=", "--check-images=", "--help", "--version"}) {
    EXPECT_NE(h.out.find(option), std::string::npos) << option;
  }

  DaemonProcess version({"--version"});
  const ProcessResult v = version.wait_for_exit();
  EXPECT_TRUE(v.passed()) << v.describe();
  EXPECT_EQ(v.out.rfind("velklnx ", 0), 0u) << v.out;
  EXPECT_FALSE(seg.exists());
}

// A segment on the key that is too small for block and buffer cannot be
// taken over: the message names its owner, mode and size, and the refused
// daemon takes its semaphore sets with it.
TEST(DaemonCli, SegmentThatCannotBeFoundEndsWithCode1) {
  PrivateSegment seg;
  seg.create_sized(100, 0604);
  DaemonProcess d({"-k", std::to_string(seg.key())});
  const ProcessResult r = d.wait_for_exit();
  EXPECT_TRUE(r.exited) << r.describe();
  EXPECT_EQ(r.exit_code, 1);
  const std::string key = std::to_string(seg.key());
  const passwd* me = getpwuid(geteuid());
  ASSERT_NE(me, nullptr);
  EXPECT_EQ(r.out, "velklnx: Shared memory on key " + key + " has 100 bytes, not 131348: "
                   "another program's (owner user " + std::to_string(geteuid()) + " (" +
                   me->pw_name + "), mode 0604); remove it (ipcrm -M " + key +
                   ") and start velklnx again\n");
  EXPECT_FALSE(seg.has_token_set());
}

struct ServingCase {
  const char* legend;
  // "KEY" stands for the test's key, "OTHER" for a second private key that
  // must stay unused.
  std::vector<std::string> args;
  const char* stderr_part;  // getopt's diagnostic, or null for none
};

class DaemonCliServing : public testing::TestWithParam<ServingCase> {};

TEST_P(DaemonCliServing, ServesOnTheKeyItWasGiven) {
  const ServingCase& c = GetParam();
  PrivateSegment seg;
  PrivateSegment other;
  std::vector<std::string> args;
  for (const std::string& a : c.args) {
    args.push_back(a == "KEY"     ? std::to_string(seg.key())
                   : a == "OTHER" ? std::to_string(other.key())
                                  : a);
  }

  DaemonProcess d(args);
  ASSERT_TRUE(d.wait_until_serving(seg.key())) << d.output();
  EXPECT_FALSE(other.exists());
  const ProcessResult r = d.stop();
  EXPECT_EQ(r.out, "");
  if (c.stderr_part != nullptr) {
    EXPECT_NE(r.err.find(c.stderr_part), std::string::npos) << r.err;
  } else {
    EXPECT_EQ(r.err, "");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, DaemonCliServing,
    testing::Values(ServingCase{"plain key", {"-k", "KEY"}, nullptr},
                    ServingCase{"port 3 is accepted", {"-k", "KEY", "-p", "3"}, nullptr},
                    ServingCase{"the later key wins", {"-k", "OTHER", "-k", "KEY"}, nullptr},
                    ServingCase{"unknown option letter", {"-x", "-k", "KEY"}, "invalid option"},
                    ServingCase{"option without its value", {"-k", "KEY", "-p"},
                                "requires an argument"},
                    ServingCase{"non-option arguments", {"serve", "-k", "KEY", "now"}, nullptr}),
    [](const testing::TestParamInfo<ServingCase>& p) { return case_name(p.param.legend); });

// Without options the daemon serves the default key. That key may belong
// to a daemon that is really in use on this machine: the test runs only
// when nothing is there, and removes only the segment its own daemon made.
TEST(DaemonCli, NoOptionsServesKey8976) {
  PrivateSegment probe(kDefaultKey);
  if (probe.exists() || probe.has_token_set()) {
    probe.disown();
    GTEST_SKIP() << "a segment on key 8976 is in use";
  }
  DaemonProcess d({});
  const bool served = d.wait_until_serving(kDefaultKey);
  const pid_t daemon_pid = d.pid();
  d.stop();
  EXPECT_TRUE(served) << d.output();
  if (!probe.exists() || probe.stat().shm_cpid != daemon_pid) {
    probe.disown();
  }
}

}  // namespace
}  // namespace velk::test
