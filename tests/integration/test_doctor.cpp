// `velkcap doctor` as a person runs it at first contact with a unit: the
// binary against velklnx on a simulated unit, and against set-ups that are
// broken the ways a real one is (no daemon, a daemon another program
// holds, a missing device node, no images installed, an erased EEPROM),
// each step's verdict and advice read back from what it prints. Its
// --report bundle is read back, and the trace in it replayed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "daemon_process.h"
#include "private_segment.h"
#include "velkapi.h"
#include "velkcap_process.h"

namespace velk::test {
namespace {

// The lines of one step: its verdict line and the indented lines under it.
std::string step(const std::string& out, const std::string& name) {
  std::istringstream in(out);
  std::string block;
  bool inside = false;
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string verdict, named;
    fields >> verdict >> named;
    if (!line.empty() && line[0] != ' ') inside = named == name && verdict != "velkcap";
    if (inside) block += line + "\n";
  }
  return block;
}

std::string verdict_of(const std::string& out, const std::string& name) {
  const std::string block = step(out, name);
  return block.substr(0, block.find(' '));
}

// The entries of a zip file by name.
std::map<std::string, std::string> read_zip(const std::string& path) {
  std::map<std::string, std::string> entries;
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
  if (archive == nullptr) return entries;
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st);
    zip_file_t* f = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
    std::string text(st.size, '\0');
    zip_fread(f, text.data(), st.size);
    zip_fclose(f);
    entries[st.name] = text;
  }
  zip_close(archive);
  return entries;
}

const char* const kSteps[] = {"daemon", "port", "images", "open", "calibration", "capture", "loopback"};

TEST(Doctor, EveryStepIsOkOnTheSimulatedUnitWithTheGeneratorLoopedBack) {
  PrivateSegment seg;
  auto d = DaemonProcess::serving(seg.key(), {"--sim=1=7,a=noise/0.005,b=gen", "--clock=instant"});
  ASSERT_TRUE(d.serving()) << d.output();

  const ProcessResult r = velkcap(seg.key(), {"doctor", "--loopback"});
  EXPECT_EQ(r.exit_code, 0) << r.describe();
  for (const char* name : kSteps) EXPECT_EQ(verdict_of(r.out, name), "ok") << name << "\n" << r.out;
  EXPECT_TRUE(contains(step(r.out, "open"), "hardware version 7")) << r.out;
  EXPECT_TRUE(contains(step(r.out, "loopback"), "1 kHz")) << r.out;
  EXPECT_TRUE(contains(r.out, "every step ok")) << r.out;
}

// A program that holds the daemon (it opened a unit and keeps it) until
// the test ends.
ChildProcess hold_the_daemon(int32_t key, const std::string& marker) {
  ChildProcess holder = start_client(key, [marker] {
    ASSERT_EQ(velk_open_unit(1), 1);
    std::ofstream(marker) << "open\n";
    for (;;) pause();
  });
  for (int i = 0; i < 500 && !std::filesystem::exists(marker); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return holder;
}

TEST(Doctor, EachBrokenSetUpFailsItsStepWithWhatToDo) {
  OutputDir dir;
  const std::string empty_images = dir.file("images");
  std::filesystem::create_directory(empty_images);
  struct Case {
    const char* legend;
    std::vector<std::string> daemon;  // empty: no daemon at all
    bool held;                        // another program holds the daemon
    const char* step;
    const char* text;    // in the step's lines
    const char* advice;  // in its "what to do"
    const char* then_skipped;  // a later step that is skipped, or null
  } cases[] = {
      {"no daemon serves the key", {}, false, "daemon", "no velklnx daemon serves key", "velklnx", "open"},
      {"another program holds the daemon", {"--sim=1=7", "--clock=instant"}, true, "daemon", "in use by",
       "end that program", "open"},
      {"the ppdev device node does not exist",
       {"--ppdev-map=0x378=" + dir.file("parport0"), "--images=" + empty_images}, false, "port",
       "No such file or directory", "modprobe parport_pc ppdev", "calibration"},
      {"the same set-up: the open is refused the port", {"--ppdev-map=0x378=" + dir.file("parport0")}, false,
       "open", "status 11", "the port step above says why", "capture"},
      {"no image installed in the daemon's directory", {"--sim=1=7", "--clock=instant", "--images=" + empty_images},
       false, "images", "0 of 8 images", "install the maker's configuration images", nullptr},
      {"the same set-up: the open ends with status 13", {"--sim=1=7", "--clock=instant", "--images=" + empty_images},
       false, "open", "status 13", empty_images.c_str(), "capture"},
      {"an erased calibration EEPROM", {"--sim=1=7,eeprom=erased", "--clock=instant"}, false, "calibration",
       "failed its checksum", "EEPROM is erased or damaged", nullptr},
      {"the loopback asked for, nothing at input B", {"--sim=1=7,a=noise/0.005,b=dc/0", "--clock=instant"}, false,
       "loopback", "input B shows none", "wired to input B", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.legend);
    PrivateSegment seg;
    std::optional<DaemonProcess> d;
    if (!c.daemon.empty()) {
      d.emplace(DaemonProcess::serving(seg.key(), c.daemon));
      ASSERT_TRUE(d->serving()) << d->output();
    }
    ChildProcess holder;
    if (c.held) holder = hold_the_daemon(seg.key(), dir.file("held"));
    std::vector<std::string> args = {"doctor"};
    if (std::string(c.step) == "loopback") args.push_back("--loopback");

    const ProcessResult r = velkcap(seg.key(), args);
    const std::string lines = step(r.out, c.step);
    EXPECT_EQ(r.exit_code, 1) << r.describe();
    EXPECT_EQ(verdict_of(r.out, c.step), "FAIL") << r.out;
    EXPECT_TRUE(contains(lines, c.text)) << r.out;
    EXPECT_TRUE(contains(lines, std::string("what to do: ")) && contains(lines, c.advice)) << r.out;
    if (c.then_skipped) {
      EXPECT_EQ(verdict_of(r.out, c.then_skipped), "skip") << r.out;
    }
  }
}

TEST(Doctor, TheReportBundleHoldsTheStepsAndATraceThatReplaysAsARegressionCase) {
  OutputDir dir;
  const std::string trace = dir.file("daemon.trace");
  const std::string bundle = dir.file("report.zip");
  {
    PrivateSegment seg;
    auto d = DaemonProcess::serving(
        seg.key(), {"--sim=1=8,a=noise/0.005,b=noise/0.005", "--clock=instant", "--trace=" + trace});
    ASSERT_TRUE(d.serving()) << d.output();
    // A session of another program before the doctor's: not the doctor's
    // to send.
    ASSERT_TRUE(run_client(seg.key(), [] {
                  ASSERT_EQ(velk_open_unit(1), 1);
                  velk_close_unit(1);
                }).passed());
    const ProcessResult r = velkcap(seg.key(), {"doctor", "--report", bundle});
    ASSERT_EQ(r.exit_code, 0) << r.describe();
    EXPECT_TRUE(contains(r.out, "report: " + bundle)) << r.out;
  }

  const auto entries = read_zip(bundle);
  ASSERT_EQ(entries.count("report.txt"), 1u) << bundle;
  const std::string& report = entries.at("report.txt");
  for (const char* line : {"velkcap ", "kernel Linux", "backend sim", "--trace=", "ok    open"}) {
    EXPECT_TRUE(contains(report, line)) << line << "\n" << report;
  }
  ASSERT_EQ(entries.count("port.trace"), 1u);
  const std::string& sent = entries.at("port.trace");
  EXPECT_EQ(sent.rfind("# velklnx ", 0), 0u) << sent.substr(0, 200);
  // Exactly the doctor's one open and its close: the other program's
  // session before it is left out.
  std::size_t opens = 0, closes = 0;
  std::istringstream lines(sent);
  for (std::string line; std::getline(lines, line);) {
    opens += contains(line, " C 0 open");
    closes += contains(line, " C 7 close");
  }
  EXPECT_EQ(opens, 1u);
  EXPECT_EQ(closes, 1u);

  // Replayed, the trace answers the same doctor access by access.
  const std::string replayed = dir.file("port.trace");
  std::ofstream(replayed) << sent;
  PrivateSegment seg;
  auto replay = DaemonProcess::serving(seg.key(), {"--backend=replay:" + replayed, "--clock=instant"});
  ASSERT_TRUE(replay.serving()) << replay.output();
  const ProcessResult again = velkcap(seg.key(), {"doctor"});
  EXPECT_EQ(again.exit_code, 0) << again.describe();
  EXPECT_TRUE(contains(step(again.out, "open"), "hardware version 8")) << again.out;
  const ProcessResult ended = replay.stop();
  EXPECT_FALSE(contains(ended.err + ended.out, "replay line")) << ended.err << ended.out;
}

TEST(Doctor, AReportWithoutADaemonTraceSaysHowToRestartTheDaemonWithOne) {
  OutputDir dir;
  const std::string bundle = dir.file("report.zip");
  PrivateSegment seg;
  auto d = DaemonProcess::serving(seg.key(), {"--sim=1=7,a=noise/0.005,b=noise/0.005", "--clock=instant"});
  ASSERT_TRUE(d.serving()) << d.output();
  const ProcessResult r = velkcap(seg.key(), {"doctor", "--report", bundle});
  EXPECT_EQ(r.exit_code, 0) << r.describe();
  const auto entries = read_zip(bundle);
  ASSERT_EQ(entries.count("report.txt"), 1u);
  EXPECT_EQ(entries.count("port.trace"), 0u);
  EXPECT_TRUE(contains(entries.at("report.txt"), "--sim=1=7,a=noise/0.005,b=noise/0.005 --clock=instant --trace="))
      << entries.at("report.txt");
}

}  // namespace
}  // namespace velk::test
