// The configuration images as installed data: one file per image in a
// directory, named by the image's table name (NOMUX, WITHMUX, FAST, SLOW,
// PELK, PELKHS, QUAD, TARN), in one of two forms, told apart by their bytes:
//
// - binary: the table's 16-bit words, little-endian, exactly the image's
//   size. Its second byte is 0 (the group count is below 256).
// - text: the words as a C initializer holds them, numbers in hex (0x1F) or
//   decimal (31), with an optional u or U, separated by commas and white
//   space. Braces, comments (/* */ and //), a declaration before the first
//   brace ("static const uint16_t NOMUX[1910] =") and a ';' after the last
//   one are ignored. A number with a leading 0 (octal in C) is refused. A
//   text holds no NUL byte.
//
// Each file is read once, checked against every rule of the format
// (image_check.h) and then only held in memory; nothing is ever written.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "image_check.h"
#include "image_set.h"

namespace velk {

// The words of a text image; false with *error ("line L: ...") when it is
// not one. `lines`, when given, gets the line of each word.
bool parse_image_text(std::string_view text, std::vector<uint16_t>& words, std::vector<std::size_t>* lines,
                      std::string* error);

struct ImageFile {
  enum class State { kMissing, kRefused, kGood };
  State state = State::kMissing;
  lca_format::ImageIndex index{};
  std::string path;
  bool text = false;
  bool checked = false;  // its words were read and checked: `summary` says what they hold
  ImageSummary summary;
  // Why it was refused: "RULE at word W: DETAIL" (with the line of the
  // word in a text image), or why it could not be read as an image.
  std::string refusal;
  ConfigImage image;  // when good
};

// Reads and checks `directory`/NAME. A file that is not there is missing;
// one that cannot be read, is no regular file, is larger than any image can
// be in either form (1 MiB), or breaks a rule is refused.
ImageFile read_image_file(const std::string& directory, lca_format::ImageIndex index);

struct ImageDirectory {
  std::string directory;
  std::array<ImageFile, lca_format::kImageCount> files;
  ImageSet set;  // the good ones, not placeholders
  bool all_good() const;
  bool any_refused() const;
};

ImageDirectory load_image_directory(const std::string& directory);

// The line velklnx --check-images prints for a file: its name, size (and
// form), groups, settings and patches per group, and "ok" or why not.
std::string describe_image_file(const ImageFile& file);

}  // namespace velk
