#include "image_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace velk {

namespace {

namespace F = lca_format;

// Twice the largest image written as text with room for comments; a file
// above it is no image in either form.
constexpr std::size_t kMaxImageFileBytes = 1 << 20;

struct Token {
  enum Kind { kNumber, kWord, kPunct, kEnd } kind;
  std::string_view text;
  std::size_t line;
};

bool is_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

std::string shown(std::string_view text) {
  std::string out;
  for (unsigned char c : text.substr(0, 40)) {
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char b[8];
      std::snprintf(b, sizeof b, "\\x%02x", c);
      out += b;
    }
  }
  return out;
}

// Tokens with white space and comments skipped.
class Tokenizer {
 public:
  explicit Tokenizer(std::string_view text) : text_(text) {}

  // False with *error on an unterminated comment.
  bool next(Token& t, std::string* error) {
    for (;;) {
      if (pos_ == text_.size()) {
        t = {Token::kEnd, {}, line_};
        return true;
      }
      const char c = text_[pos_];
      if (c == '\n') {
        ++line_;
        ++pos_;
      } else if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
        ++pos_;
      } else if (text_.substr(pos_, 2) == "//") {
        while (pos_ < text_.size() && text_[pos_] != '\n') ++pos_;
      } else if (text_.substr(pos_, 2) == "/*") {
        const std::size_t start_line = line_;
        const std::size_t end = text_.find("*/", pos_ + 2);
        if (end == std::string_view::npos) {
          if (error != nullptr) *error = "line " + std::to_string(start_line) + ": comment without its end";
          return false;
        }
        for (std::size_t i = pos_; i < end; ++i) line_ += text_[i] == '\n' ? 1 : 0;
        pos_ = end + 2;
      } else {
        break;
      }
    }
    const std::size_t start = pos_;
    const char c = text_[pos_];
    if (is_alnum(c)) {
      while (pos_ < text_.size() && is_alnum(text_[pos_])) ++pos_;
      t = {c >= '0' && c <= '9' ? Token::kNumber : Token::kWord, text_.substr(start, pos_ - start), line_};
    } else {
      ++pos_;
      t = {Token::kPunct, text_.substr(start, 1), line_};
    }
    return true;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t line_ = 1;
};

bool parse_number(const Token& t, uint16_t& value, std::string* error) {
  std::string_view s = t.text;
  const auto fail = [&](const std::string& why) {
    if (error != nullptr) *error = "line " + std::to_string(t.line) + ": " + why;
    return false;
  };
  if (!s.empty() && (s.back() == 'u' || s.back() == 'U')) s.remove_suffix(1);
  unsigned base = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  } else if (s.size() > 1 && s[0] == '0' && s[1] >= '0' && s[1] <= '9') {
    return fail(std::string(t.text) + " would be octal in C: write it in decimal without the leading 0, or in hex");
  }
  unsigned long v = 0;
  for (char c : s) {
    unsigned d;
    if (c >= '0' && c <= '9') {
      d = static_cast<unsigned>(c - '0');
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      d = static_cast<unsigned>(c - 'a' + 10);
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      d = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return fail("not a number: " + shown(t.text));
    }
    v = v * base + d;
    if (v > 0xFFFF) return fail(shown(t.text) + " does not fit in 16 bits");
  }
  if (s.empty()) return fail("not a number: " + shown(t.text));
  value = static_cast<uint16_t>(v);
  return true;
}

std::string list_of(const std::vector<unsigned>& values) {
  std::string out;
  for (unsigned v : values) {
    if (!out.empty()) out += ' ';
    out += std::to_string(v);
  }
  return out;
}

}  // namespace

bool parse_image_text(std::string_view text, std::vector<uint16_t>& words, std::vector<std::size_t>* lines,
                      std::string* error) {
  words.clear();
  if (lines != nullptr) lines->clear();
  // With a brace, everything before the first one is a declaration.
  bool braced = false;
  {
    Tokenizer scan(text);
    Token t{};
    do {
      if (!scan.next(t, error)) return false;
      if (t.kind == Token::kPunct && t.text == "{") braced = true;
    } while (!braced && t.kind != Token::kEnd);
  }
  Tokenizer tokens(text);
  Token t{};
  if (braced) {
    do {
      if (!tokens.next(t, error)) return false;
    } while (!(t.kind == Token::kPunct && t.text == "{"));
  }
  int depth = braced ? 1 : 0;
  bool closed = false;  // the outermost brace has closed
  for (;;) {
    if (!tokens.next(t, error)) return false;
    if (t.kind == Token::kEnd) break;
    const auto unexpected = [&] {
      if (error != nullptr)
        *error = "line " + std::to_string(t.line) + ": unexpected " + shown(t.text) +
                 (closed ? " after the closing brace" : "");
      return false;
    };
    if (closed) {
      if (t.kind == Token::kPunct && t.text == ";") continue;
      return unexpected();
    }
    if (t.kind == Token::kNumber) {
      uint16_t value = 0;
      if (!parse_number(t, value, error)) return false;
      words.push_back(value);
      if (lines != nullptr) lines->push_back(t.line);
    } else if (t.kind == Token::kPunct && t.text == ",") {
    } else if (braced && t.kind == Token::kPunct && t.text == "{") {
      ++depth;
    } else if (braced && t.kind == Token::kPunct && t.text == "}") {
      closed = --depth == 0;
    } else {
      return unexpected();
    }
  }
  if (braced && !closed) {
    if (error != nullptr) *error = "line " + std::to_string(t.line) + ": the opening brace is never closed";
    return false;
  }
  return true;
}

ImageFile read_image_file(const std::string& directory, F::ImageIndex index) {
  ImageFile out;
  out.index = index;
  out.path = directory + (directory.empty() || directory.back() == '/' ? "" : "/") + F::kFormats[index].name;
  const auto refuse = [&](std::string why) {
    out.state = ImageFile::State::kRefused;
    out.refusal = std::move(why);
    return out;
  };

  // Not blocking, so that a FIFO in the image's place is refused, not
  // waited on.
  const int fd = open(out.path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    if (errno == ENOENT) return out;
    return refuse(std::string("cannot read: ") + std::strerror(errno));
  }
  std::string bytes;
  std::string failure;
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    failure = std::string("cannot read: ") + std::strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    failure = "not a regular file";
  } else if (static_cast<uint64_t>(st.st_size) > kMaxImageFileBytes) {
    failure = "larger than 1 MiB: no image is";
  } else {
    char block[1 << 14];
    for (;;) {
      const ssize_t n = read(fd, block, sizeof block);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        failure = std::string("cannot read: ") + std::strerror(errno);
        break;
      }
      if (n == 0) break;
      bytes.append(block, static_cast<std::size_t>(n));
      if (bytes.size() > kMaxImageFileBytes) {
        failure = "larger than 1 MiB: no image is";
        break;
      }
    }
  }
  close(fd);
  if (!failure.empty()) return refuse(failure);

  std::vector<uint16_t> words;
  std::vector<std::size_t> lines;
  std::size_t size = 0;
  out.text = bytes.find('\0') == std::string::npos;
  if (out.text) {
    std::string error;
    if (!parse_image_text(bytes, words, &lines, &error)) return refuse("not an image as text: " + error);
    size = 2 * words.size();
  } else {
    words.resize(bytes.size() / 2);
    for (std::size_t i = 0; i < words.size(); ++i) {
      words[i] = static_cast<uint16_t>(static_cast<uint8_t>(bytes[2 * i]) |
                                       static_cast<uint8_t>(bytes[2 * i + 1]) << 8);
    }
    size = bytes.size();
  }

  out.checked = true;
  if (const auto fault = check_image(index, words, size, &out.summary)) {
    std::string where = std::to_string(fault->word);
    if (out.text && fault->word < lines.size()) where += " (line " + std::to_string(lines[fault->word]) + ")";
    return refuse(std::string(fault->rule) + " at word " + where + ": " + fault->detail);
  }
  out.state = ImageFile::State::kGood;
  out.image = ConfigImage{std::move(words), false, out.path};
  return out;
}

bool ImageDirectory::all_good() const {
  for (const ImageFile& f : files)
    if (f.state != ImageFile::State::kGood) return false;
  return true;
}

bool ImageDirectory::any_refused() const {
  for (const ImageFile& f : files)
    if (f.state == ImageFile::State::kRefused) return true;
  return false;
}

ImageDirectory load_image_directory(const std::string& directory) {
  ImageDirectory d;
  d.directory = directory;
  for (unsigned i = 0; i < F::kImageCount; ++i) {
    const auto index = static_cast<F::ImageIndex>(i);
    d.files[i] = read_image_file(directory, index);
    if (d.files[i].state == ImageFile::State::kGood) d.set.put(index, d.files[i].image);
  }
  return d;
}

std::string describe_image_file(const ImageFile& file) {
  std::string line = std::string(F::kFormats[file.index].name) + ": ";
  if (file.state == ImageFile::State::kMissing) return line + "not installed (" + file.path + ")";
  const ImageSummary& s = file.summary;
  if (file.checked) {
    line += std::to_string(s.bytes) + " bytes" + (file.text ? " as text" : "");
    if (s.groups != 0) line += ", " + std::to_string(s.groups) + " groups";
    if (!s.settings.empty()) line += ", settings " + list_of(s.settings);
    if (!s.patches.empty()) line += ", patches " + list_of(s.patches);
    line += ": ";
  }
  if (file.state == ImageFile::State::kGood) return line + "ok";
  return line + "refused (" + file.path + "): " + file.refusal;
}

}  // namespace velk
