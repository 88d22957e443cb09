// The configuration images as installed files: every structural rule of the
// format refused with its name and word offset, both file forms, and images
// loaded from files building the very streams of the built-in ones.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "images/builders.h"
#include "images/image_check.h"
#include "images/image_file.h"
#include "images/image_set.h"
#include "installed_images.h"
#include "link/driver.h"
#include "port/clock.h"
#include "port/port.h"
#include "recording.h"
#include "velk_block.h"

namespace velk {
namespace {

namespace F = lca_format;

// Returns a copy, so a case can damage the words without touching the shared set. The index has to
// be one that set holds, as the result of find is dereferenced unchecked.
std::vector<uint16_t> generated(F::ImageIndex index) { return placeholder_images().find(index)->words; }

// A directory of the test's own, removed with what it holds.
class ScratchDir {
 public:
  ScratchDir() {
    char path[] = "/tmp/velk-images-XXXXXX";
    if (mkdtemp(path) != nullptr) path_ = path;
  }
  ~ScratchDir() {
    // Tries every format name, whether or not the test wrote it, and ignores failures. The rmdir
    // below succeeds only on an empty directory, so a test that makes a subdirectory has to remove
    // it itself.
    for (const auto& f : F::kFormats) unlink((path_ + "/" + f.name).c_str());
    for (const std::string& extra : extras_) unlink(extra.c_str());
    rmdir(path_.c_str());
  }
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) {
    extras_.push_back(path_ + "/" + name);
    return extras_.back();
  }

 private:
  std::string path_;
  std::vector<std::string> extras_;
};

// An image as groups of patch lists, written back without gaps, so that a
// case can move a list or a patch between groups and keep the size.
struct Layout {
  std::vector<uint16_t> head;  // N, the table offsets (rewritten), the base
  std::vector<std::vector<std::vector<uint16_t>>> groups;

  // Cuts an image apart by relying on its gapless order: the lists of a group, then its table,
  // then the lists of the next group. It checks nothing, so w must be an image that keeps the
  // rules.
  static Layout of(const std::vector<uint16_t>& w) {
    Layout l;
    const unsigned n = w[0];
    l.head.assign(w.begin(), w.begin() + F::first_list_word(n));
    for (unsigned g = 0; g < n; ++g) {
      const std::size_t table = w[1 + g];
      // A table carries no length of its own: it ends where the next group's first list begins,
      // and the last one ends with the image. In NOMUX group 0's table starts at word 1602 and
      // group 1's first list at 1621, which gives 19 settings.
      const std::size_t end = g + 1 < n ? w[w[2 + g]] : w.size();
      std::vector<std::vector<uint16_t>> lists;
      for (std::size_t s = table; s < end; ++s) {
        const std::size_t list = w[s];
        lists.emplace_back(w.begin() + static_cast<long>(list) + 1,
                           w.begin() + static_cast<long>(list + 1 + w[list]));
      }
      l.groups.push_back(lists);
    }
    return l;
  }

  // Derives every count and offset afresh, so after a move between groups the image is still
  // consistent and only the ownership of lists or patches is wrong. A table's offset can be set
  // only after the group's lists, which come before it.
  std::vector<uint16_t> words() const {
    std::vector<uint16_t> w = head;
    for (std::size_t g = 0; g < groups.size(); ++g) {
      std::vector<uint16_t> table;
      for (const auto& list : groups[g]) {
        table.push_back(static_cast<uint16_t>(w.size()));
        w.push_back(static_cast<uint16_t>(list.size()));
        w.insert(w.end(), list.begin(), list.end());
      }
      w[1 + g] = static_cast<uint16_t>(w.size());
      w.insert(w.end(), table.begin(), table.end());
    }
    return w;
  }
};

TEST(LcaImageCheck, TheGeneratedImagesKeepEveryRule) {
  for (unsigned i = 0; i < F::kImageCount; ++i) {
    const auto index = static_cast<F::ImageIndex>(i);
    const std::vector<uint16_t> w = generated(index);
    ImageSummary summary;
    const auto fault = check_image(index, w, 2 * w.size(), &summary);
    EXPECT_FALSE(fault) << F::kFormats[i].name << ": " << fault->rule << " " << fault->detail;
    EXPECT_EQ(summary.groups, F::kFormats[i].groups);
    EXPECT_EQ(summary.settings, std::vector<unsigned>(F::kFormats[i].settings,
                                                      F::kFormats[i].settings + F::kFormats[i].groups));
    EXPECT_EQ(summary.patches, std::vector<unsigned>(F::kFormats[i].patches,
                                                     F::kFormats[i].patches + F::kFormats[i].groups));
  }
}

// One corruption per rule of NOMUX (N = 4: the base is words 5..931, group 0's
// first patch list at word 932), each refused with the rule it breaks.
TEST(LcaImageCheck, EachBrokenRuleIsNamedWithItsWord) {
  const std::vector<uint16_t> nomux = generated(F::kNomux);
  const Layout layout = Layout::of(nomux);
  const std::size_t table0 = nomux[1];
  const std::size_t table1 = nomux[2];
  struct Case {
    const char* legend;
    // Words and byte count are changed separately, so a case can claim a length its words do not
    // have, such as 3821 bytes for 1910 words.
    std::function<void(std::vector<uint16_t>&, std::size_t& bytes)> corrupt;
    const char* rule;
    std::size_t word;
  };
  // NOMUX has 1910 words, so losing one is reported at 1909, the first word missing, and an odd
  // byte at 1910, the word it would begin. Damage to a count or an offset is reported where the
  // layout stops adding up: setting 0's count raised by one makes its list overlap the next, so
  // the fault is at setting 1's table entry, table0 + 1. Stream bytes run from 0 to 1853, which
  // makes 1854 the first patch target out of range.
  const Case cases[] = {
      {"one word short", [](auto& w, auto& b) { w.pop_back(), b -= 2; }, image_rule::kSize, 1909},
      {"an odd byte more", [](auto&, auto& b) { b += 1; }, image_rule::kSize, 1910},
      {"five groups", [](auto& w, auto&) { w[0] = 5; }, image_rule::kGroupCount, 0},
      {"group 2's table beyond the end", [](auto& w, auto&) { w[3] = 0xFFFF; }, image_rule::kGroupTable, 3},
      {"group 1's table before group 0's", [&](auto& w, auto&) { w[2] = static_cast<uint16_t>(table0 - 1); },
       image_rule::kGroupTable, 2},
      {"a table inside the base", [](auto& w, auto&) { w[1] = 100; }, image_rule::kGroupTable, 1},
      {"the first header byte lost its top bit", [](auto& w, auto&) { w[5] = static_cast<uint16_t>(w[5] & ~0x80u); },
       image_rule::kHeader, 5},
      {"a list moved from group 0 to group 1",
       [&](auto& w, auto&) {
         // Groups 0 and 1 now have 18 and 4 settings instead of 19 and 3, while the total stays at
         // 3820 bytes and passes the size rule. Group 0's table starts earlier by the moved list's
         // count word and patches, and that new start is the word expected.
         Layout l = layout;
         l.groups[1].insert(l.groups[1].begin(), l.groups[0].back());
         l.groups[0].pop_back();
         w = l.words();
       },
       image_rule::kSettings, table0 - 1 - layout.groups[0].back().size()},
      {"setting 1 takes setting 0's list", [&](auto& w, auto&) { w[table0 + 1] = w[table0]; },
       image_rule::kListUsedTwice, table0 + 1},
      {"setting 1's list one word later", [&](auto& w, auto&) { ++w[table0 + 1]; }, image_rule::kLayout,
       table0 + 1},
      {"a list count one too many", [&](auto& w, auto&) { ++w[w[table0]]; }, image_rule::kLayout, table0 + 1},
      {"the last list of group 1 runs into its table", [&](auto& w, auto&) { ++w[w[table1 + 2]]; },
       image_rule::kLayout, std::size_t{nomux[table1 + 2]}},
      {"a patch of stream byte 1854", [&](auto& w, auto&) { w[w[table0] + 1] = 1854 << 4; },
       image_rule::kPatchByte, std::size_t{nomux[table0]} + 1},
      {"a patch moved from group 0 to group 1",
       [&](auto& w, auto&) {
         // The setting counts stay right here and only the patch totals change, from 651 and 9 to
         // 650 and 10. The fault is reported at word 932, where group 0's first list starts.
         Layout l = layout;
         l.groups[1][2].push_back(l.groups[0][0].back());
         l.groups[0][0].pop_back();
         w = l.words();
       },
       image_rule::kPatches, 932},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.legend);
    std::vector<uint16_t> w = nomux;
    std::size_t bytes = 2 * w.size();
    c.corrupt(w, bytes);
    const auto fault = check_image(F::kNomux, w, bytes);
    ASSERT_TRUE(fault);
    EXPECT_STREQ(fault->rule, c.rule) << fault->detail;
    EXPECT_EQ(fault->word, c.word) << fault->detail;
    EXPECT_FALSE(fault->detail.empty());
  }
}

// Comments, the include line and the declaration before the brace yield no words, so the 4 in the
// array bound is not taken for one. Nested braces are flattened, lines count from 1, and a second
// parse replaces the earlier words.
TEST(LcaImageText, ReadsTheWordsOfACInitializer) {
  std::vector<uint16_t> words;
  std::vector<std::size_t> lines;
  std::string error;
  ASSERT_TRUE(parse_image_text("// NOMUX, as its maker keeps it\n"
                               "#include <stdint.h>\n"
                               "static const uint16_t NOMUX[4] = { /* N */ 0x0004,\n"
                               "  12, 0XFFFFu, { 7 }, };\n",
                               words, &lines, &error))
      << error;
  EXPECT_EQ(words, (std::vector<uint16_t>{4, 12, 0xFFFF, 7}));
  EXPECT_EQ(lines, (std::vector<std::size_t>{3, 4, 4, 4}));
  ASSERT_TRUE(parse_image_text("1 2\n3,,4,", words, nullptr, &error)) << error;
  EXPECT_EQ(words, (std::vector<uint16_t>{1, 2, 3, 4}));

  // Whole messages are compared, line number included. 65536 is the first value past 16 bits, and
  // 0777 is refused because C would read it as 511. The escape byte appears in its message as four
  // printable characters.
  const struct {
    const char* text;
    const char* error;
  } bad[] = {
      {"1, 2, 0777", "line 1: 0777 would be octal in C: write it in decimal without the leading 0, or in hex"},
      {"1,\n65536", "line 2: 65536 does not fit in 16 bits"},
      {"1, 0x", "line 1: not a number: 0x"},
      {"1, 2z", "line 1: not a number: 2z"},
      {"1, two", "line 1: unexpected two"},
      {"{ 1, 2 } 3", "line 1: unexpected 3 after the closing brace"},
      {"{ 1, 2", "line 1: the opening brace is never closed"},
      {"1 /* 2", "line 1: comment without its end"},
      {"1, -2", "line 1: unexpected -"},
      {"1\x1b[2J", "line 1: unexpected \\x1b"},
  };
  for (const auto& b : bad) {
    EXPECT_FALSE(parse_image_text(b.text, words, nullptr, &error)) << b.text;
    EXPECT_EQ(error, b.error) << b.text;
  }
}

// The text form written out from the binary form loads to the same words.
TEST(LcaImageFiles, TextAndBinaryFormsLoadToTheSameWords) {
  ScratchDir binary, text;
  const std::vector<uint16_t> tarn = generated(F::kTarn);
  ASSERT_TRUE(test::install_generated_image(binary.path(), F::kTarn));
  std::string c = "/* TARN */\nconst unsigned short TARN[" + std::to_string(tarn.size()) + "] = {\n";
  for (std::size_t i = 0; i < tarn.size(); ++i) {
    char number[16];
    // One word in three is decimal and the others hex, so both notations mix within a row. For a
    // nonzero word %u writes no leading zero, which the parser would refuse as octal.
    std::snprintf(number, sizeof number, i % 3 == 0 ? "%u" : "0x%04X", tarn[i]);
    c += number;
    c += i % 12 == 11 ? ",  // row\n" : ", ";
  }
  c += "};\n";
  ASSERT_TRUE(test::write_file(text.path() + "/TARN", c));

  const ImageFile from_binary = read_image_file(binary.path(), F::kTarn);
  const ImageFile from_text = read_image_file(text.path(), F::kTarn);
  ASSERT_EQ(from_binary.state, ImageFile::State::kGood) << from_binary.refusal;
  ASSERT_EQ(from_text.state, ImageFile::State::kGood) << from_text.refusal;
  EXPECT_FALSE(from_binary.text);
  EXPECT_TRUE(from_text.text);
  EXPECT_EQ(from_binary.image.words, tarn);
  EXPECT_EQ(from_text.image.words, tarn);
  EXPECT_FALSE(from_text.image.placeholder);
  EXPECT_EQ(describe_image_file(from_text), "TARN: 4650 bytes as text, 5 groups, settings 17 5 4 65 2, patches "
                                            "637 64 36 467 2: ok");

  // A refusal in the text form names the line of the word too: here the
  // word past the end, on the last line.
  const std::string longer = c.substr(0, c.rfind('}')) + "0x0001 };\n";
  ASSERT_TRUE(test::write_file(text.path() + "/TARN", longer));
  const ImageFile refused = read_image_file(text.path(), F::kTarn);
  EXPECT_EQ(refused.state, ImageFile::State::kRefused);
  // Every line, the last included, ends in a newline, so the count of newlines is the number of
  // the last line.
  const std::size_t last_line = static_cast<std::size_t>(std::count(longer.begin(), longer.end(), '\n'));
  EXPECT_EQ(refused.refusal, "size at word 2325 (line " + std::to_string(last_line) +
                                 "): 4652 bytes, TARN has 4650");
}

TEST(LcaImageFiles, WhatIsNoImageFileIsMissingOrRefused) {
  ScratchDir dir;
  ASSERT_EQ(mkdir((dir.path() + "/PELK").c_str(), 0700), 0);
  // Opening a fifo for reading normally waits for a writer, and there is none here, so a loader
  // that did not look at the kind of file first could hang the test.
  ASSERT_EQ(mkfifo((dir.path() + "/QUAD").c_str(), 0600), 0);
  ASSERT_TRUE(test::write_file(dir.path() + "/SLOW", std::string(2 << 20, ' ')));
  std::vector<uint16_t> short_fast = generated(F::kFast);
  short_fast.pop_back();
  ASSERT_TRUE(test::write_file(dir.path() + "/FAST", test::binary_image(short_fast)));
  ASSERT_TRUE(test::install_generated_image(dir.path(), F::kNomux));

  const ImageDirectory d = load_image_directory(dir.path());
  const std::string at = " (" + dir.path() + "/";
  // In the order of ImageIndex, since the loop below indexes want and d.files alike. FAST should
  // have 2211 words; with one gone, the first missing is word 2210.
  const std::string want[] = {
      "NOMUX: 3820 bytes, 4 groups, settings 19 3 33 2, patches 651 9 193 11: ok",
      "WITHMUX: not installed" + at + "WITHMUX)",
      "FAST: 4420 bytes: refused" + at + "FAST): size at word 2210: 4420 bytes, FAST has 4422",
      "SLOW: refused" + at + "SLOW): larger than 1 MiB: no image is",
      "PELK: refused" + at + "PELK): not a regular file",
      "PELKHS: not installed" + at + "PELKHS)",
      "QUAD: refused" + at + "QUAD): not a regular file",
      "TARN: not installed" + at + "TARN)",
  };
  for (unsigned i = 0; i < F::kImageCount; ++i) EXPECT_EQ(describe_image_file(d.files[i]), want[i]);
  EXPECT_FALSE(d.all_good());
  EXPECT_TRUE(d.any_refused());
  EXPECT_NE(d.set.find(F::kNomux), nullptr);
  EXPECT_EQ(d.set.find(F::kFast), nullptr);
  // The destructor's unlink cannot remove a directory, so PELK has to go here or the final rmdir
  // would fail.
  unlink((dir.path() + "/QUAD").c_str());
  rmdir((dir.path() + "/PELK").c_str());
}

// The generated images written to a directory and loaded back are the
// built-in ones as far as the unit can tell: every builder gives the same
// bytes for the same block, over the settings each group selects.
TEST(LcaImageFiles, LoadedImagesBuildTheStreamsOfTheBuiltInOnes) {
  ScratchDir dir;
  for (unsigned i = 0; i < F::kImageCount; ++i)
    ASSERT_TRUE(test::install_generated_image(dir.path(), static_cast<F::ImageIndex>(i)));
  const ImageDirectory loaded = load_image_directory(dir.path());
  ASSERT_TRUE(loaded.all_good());

  auto seg = std::make_unique<Segment>();
  RecordingBackend backend;
  Port port(backend);
  VirtualClock clock;
  Driver d(*seg, port, clock);
  ControlBlock& cb = seg->block;
  std::size_t builds = 0;
  for (uint8_t hw = 3; hw <= 12; ++hw) {
    for (uint8_t tb = 0; tb <= 20; ++tb) {
      // One variant number drives several fields at once: 5 gives mux 1, channels 2, two words per
      // sample, trigger channel 5 and direction 1. The delay count runs from 0 to 65.
      for (uint8_t variant = 0; variant < 6; ++variant) {
        cb.hw_version = hw;
        cb.lca_timebase = tb;
        cb.mux = variant & 1;
        cb.channels = variant % 3;
        cb.words_per_sample = variant < 3 ? 1 : 2;
        cb.lca_trigger_channel = variant;
        cb.lca_trigger_direction = variant & 1;
        cb.lca_delay_count = static_cast<uint16_t>(tb * 3 + variant);
        // The two buffers start with different contents, 0 and 0x5A, so a byte that a builder
        // leaves unwritten shows up as a difference.
        std::vector<uint8_t> built_in(kLcaStreamBytes), from_files(kLcaStreamBytes, 0x5A);
        // Null selects the built-in images. The pointer set further down refers into loaded, which
        // therefore has to outlive the builds.
        d.images = nullptr;
        ASSERT_TRUE(make_lca_program(d, built_in.data()));
        d.images = &loaded.set;
        ASSERT_TRUE(make_lca_program(d, from_files.data()));
        ASSERT_EQ(from_files, built_in) << "version " << int{hw} << " timebase " << int{tb} << " variant "
                                        << int{variant};
        ++builds;
      }
    }
  }
  EXPECT_EQ(builds, 10u * 21 * 6);
}

}  // namespace
}  // namespace velk
