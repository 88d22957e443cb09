// The configuration images as installed data, through the real daemon:
// --check-images and its exit codes, a refused image ending the start, an
// open without its version's images ending with status 13 as the library,
// velk_image_dir and velkcap say it, and the simulated unit served from an
// image directory.
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "daemon_process.h"
#include "e2e_fixture.h"
#include "images/image_set.h"
#include "installed_images.h"
#include "lca_format.h"
#include "options.h"
#include "private_segment.h"
#include "velkapi.h"
#include "velkcap_process.h"

namespace velk::test {
namespace {

namespace F = lca_format;

// An image directory of the test's own with some of the generated images.
class ImageDir {
 public:
  ImageDir() {
    char path[] = "/tmp/velk-lca-XXXXXX";
    if (mkdtemp(path) != nullptr) path_ = path;
  }
  ~ImageDir() {
    for (const auto& f : F::kFormats) unlink((path_ + "/" + f.name).c_str());
    rmdir(path_.c_str());
  }
  const std::string& path() const { return path_; }
  void install_all() {
    for (unsigned i = 0; i < F::kImageCount; ++i)
      EXPECT_TRUE(install_generated_image(path_, static_cast<F::ImageIndex>(i)));
  }
  void install(F::ImageIndex index, const std::vector<uint16_t>& words) {
    EXPECT_TRUE(write_file(path_ + "/" + F::kFormats[index].name, binary_image(words)));
  }

 private:
  std::string path_;
};

std::vector<uint16_t> generated(F::ImageIndex index) { return placeholder_images().find(index)->words; }

ProcessResult check_images(const std::string& dir) {
  DaemonProcess d({"--check-images=" + dir});
  return d.wait_for_exit();
}

std::size_t lines_ending(const std::string& text, const std::string& tail) {
  std::size_t n = 0, start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    const std::string line = text.substr(start, end - start);
    if (line.size() >= tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0) ++n;
    start = end == std::string::npos ? text.size() : end + 1;
  }
  return n;
}

TEST(Images, CheckImagesExitsZeroOnlyWhenAllEightAreGood) {
  ImageDir empty, full, one_bad;
  full.install_all();
  one_bad.install_all();
  std::vector<uint16_t> quad = generated(F::kQuad);
  quad[quad[1]] = static_cast<uint16_t>(quad[quad[1] + 1]);  // setting 0 takes setting 1's list
  one_bad.install(F::kQuad, quad);

  const ProcessResult all = check_images(full.path());
  EXPECT_EQ(all.exit_code, 0) << all.describe();
  EXPECT_EQ(lines_ending(all.out, ": ok"), 8u) << all.out;

  const ProcessResult none = check_images(empty.path());
  EXPECT_EQ(none.exit_code, 1) << none.describe();
  EXPECT_EQ(lines_ending(none.out, ")"), 8u) << none.out;
  EXPECT_NE(none.out.find("NOMUX: not installed (" + empty.path() + "/NOMUX)\n"), std::string::npos) << none.out;

  const ProcessResult bad = check_images(one_bad.path());
  EXPECT_EQ(bad.exit_code, 1) << bad.describe();
  EXPECT_EQ(lines_ending(bad.out, ": ok"), 7u) << bad.out;
  EXPECT_NE(bad.out.find("QUAD: 5262 bytes, 4 groups, settings 22: refused (" + one_bad.path() +
                         "/QUAD): gap-free layout at word "),
            std::string::npos)
      << bad.out;

  const ProcessResult missing = check_images("/nonexistent/velk-lca");
  EXPECT_EQ(missing.exit_code, 1) << missing.describe();
}

// An image that is there but broken is meant to be used: the daemon does not
// start (exit code 3), names the file, rule and word, and leaves nothing on
// its key. Images that are merely missing do not stop it.
TEST(Images, ARefusedImageEndsTheStart) {
  ImageDir dir;
  std::vector<uint16_t> slow = generated(F::kSlow);
  slow[slow[slow[1]] + 1] |= 0x8000;  // setting 0's first patch, far beyond the stream
  dir.install(F::kFast, generated(F::kNomux));  // NOMUX's words under FAST's name
  dir.install(F::kSlow, slow);
  PrivateSegment seg;
  DaemonProcess d({"-k", std::to_string(seg.key()), "--sim=1=7", "--images=" + dir.path()});
  const ProcessResult r = d.wait_for_exit();
  EXPECT_EQ(r.exit_code, kExitBadImage) << r.describe();
  EXPECT_EQ(r.out.rfind("velklnx: Image " + dir.path() + "/FAST refused: size at word 1910: 3820 bytes, FAST has 4422\n"
                        "velklnx: Image " + dir.path() + "/SLOW refused: patch byte at word ",
                        0),
            0u)
      << r.out;
  EXPECT_FALSE(seg.exists());
  EXPECT_FALSE(seg.has_token_set());
}

// The path a relative directory takes from this process's working directory.
std::string relative_from_here(const std::string& absolute) {
  char cwd[PATH_MAX];
  EXPECT_NE(getcwd(cwd, sizeof cwd), nullptr);
  std::string up;
  for (const char* c = cwd; *c != '\0'; ++c)
    if (*c == '/' && c[1] != '\0') up += "../";
  return up + absolute.substr(1);
}

std::string real(const std::string& path) {
  char out[PATH_MAX];
  return realpath(path.c_str(), out) != nullptr ? out : path;
}

// --images with the simulated unit: a directory without the version's images
// gives status 13 after the identification, and the library names the
// directory the daemon was given, made absolute; without --images (and with
// no daemon) it names the build's default.
TEST(Images, AnOpenWithoutItsImagesEndsWithStatus13AndTheDirectoryIsNamed) {
  ImageDir dir;
  dir.install(F::kFast, generated(F::kFast));  // version 7 needs SLOW as well
  for (const std::string& given : {dir.path(), relative_from_here(dir.path())}) {
    SCOPED_TRACE(given);
    PrivateSegment seg;
    auto d = DaemonProcess::serving(seg.key(), {"--sim=1=7", "--clock=instant", "--images", given});
    ASSERT_TRUE(d.serving()) << d.output();
    const std::string expected = real(dir.path());
    const ProcessResult r = run_client(seg.key(), [&] {
      EXPECT_EQ(velk_open_unit(1), 0);
      EXPECT_EQ(velk_get_status(), VELK_STATUS_NO_IMAGES);
      EXPECT_EQ(velk_get_hw_version(), 7);
      EXPECT_EQ(real(velk_image_dir()), expected);
      EXPECT_STREQ(velk_status_text(VELK_STATUS_NO_IMAGES),
                   "the logic array's configuration data for the unit's hardware version is not installed");
    });
    EXPECT_TRUE(r.passed()) << r.describe();
  }

  PrivateSegment seg;
  const ProcessResult before = run_client(seg.key(), [] { EXPECT_STREQ(velk_image_dir(), kDefaultImageDir); });
  EXPECT_TRUE(before.passed()) << before.describe();
  auto d = DaemonProcess::serving(seg.key(), {"--sim=1=7", "--clock=instant"});
  ASSERT_TRUE(d.serving()) << d.output();
  const ProcessResult plain = run_client(seg.key(), [] {
    EXPECT_EQ(velk_open_unit(1), 1) << "the simulated unit takes the placeholders";
    EXPECT_STREQ(velk_image_dir(), kDefaultImageDir);
  });
  EXPECT_TRUE(plain.passed()) << plain.describe();
}

TEST(Images, VelkcapSaysStatus13InWordsWithTheDirectory) {
  ImageDir dir;
  PrivateSegment seg;
  auto d = DaemonProcess::serving(seg.key(), {"--sim=1=9", "--clock=instant", "--images=" + dir.path()});
  ASSERT_TRUE(d.serving()) << d.output();
  const std::string words =
      "the logic array's configuration data for the unit's hardware version is not installed (hardware "
      "version 9; the daemon looks in " + dir.path() + ")";
  const ProcessResult info = velkcap(seg.key(), {"info"});
  EXPECT_NE(info.exit_code, 0) << info.describe();
  EXPECT_NE(info.out.find("  status 13: " + words + "\n"), std::string::npos) << info.out;
  const ProcessResult single = velkcap(seg.key(), {"single"});
  EXPECT_NE(single.exit_code, 0) << single.describe();
  EXPECT_NE(single.err.find("did not open: status 13, " + words + "\n"), std::string::npos) << single.err;
}

// The simulated unit served from a directory: the generated images written
// there capture as the built-in ones do, and an image of a design the unit
// does not know (as a real unit's data would be) is taken whole, the unit
// then capturing its inputs free running.
TEST(Images, TheSimulatedUnitCapturesFromInstalledImages) {
  ImageDir generated_dir, foreign_dir;
  generated_dir.install_all();
  foreign_dir.install_all();
  for (F::ImageIndex index : {F::kFast, F::kSlow}) {
    std::vector<uint16_t> words = generated(index);
    const std::size_t design_word = F::kFormats[index].groups + 1 + 3;  // stream bytes 6 and 7
    words[design_word] = static_cast<uint16_t>((words[design_word] & 0xFF00) | 0xFF);
    foreign_dir.install(index, words);
  }
  for (const ImageDir* dir : {&generated_dir, &foreign_dir}) {
    SCOPED_TRACE(dir->path());
    PrivateSegment seg;
    auto d = DaemonProcess::serving(
        seg.key(), {"--sim=1=7,a=dc/1.5,b=dc/-2", "--clock=instant", "--images=" + dir->path()});
    ASSERT_TRUE(d.serving()) << d.output();
    const ProcessResult r = run_client(seg.key(), [] {
      ASSERT_TRUE(e2e::open_unit(1, 7));
      velk_set_range(0, 5000);
      velk_set_range(1, 5000);
      velk_set_dc(0, 1);
      velk_set_dc(1, 1);
      velk_set_channels(2);
      velk_set_oversample(1);
      velk_set_trigger(0, 0, 0, 0, 0);
      uint32_t interval = 0;
      uint8_t second = 0;
      ASSERT_EQ(velk_set_timebase(&interval, &second, 6), 1);
      std::vector<int16_t> a(500), b(500);
      ASSERT_TRUE(e2e::capture(500, a.data(), b.data()));
      EXPECT_NEAR(e2e::mean(a), 1.5 / 5 * 2048, 20);
      EXPECT_NEAR(e2e::mean(b), -2.0 / 5 * 2048, 20);
    });
    EXPECT_TRUE(r.passed()) << r.describe();
  }
}

}  // namespace
}  // namespace velk::test
