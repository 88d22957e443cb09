/*
 * Turns trace text into a list of accesses and then checks live port traffic against that list,
 * entry by entry. load() streams a file through a TraceParser block by block, while parse_trace()
 * feeds the same parser from memory; both hand the entries over only once the whole text has
 * parsed. During replay the four backend calls each build a TraceEntry and pass it to expect(),
 * which advances next_ on a match. The first mismatch fills failure_, and that text doubles as the
 * stop flag: from then on expect() returns null at once.
 */
#include "replay.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

namespace velk {

namespace {

// Counting the carriage return as a blank lets a trace with CRLF line ends parse like one with
// plain newlines.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// The blank-separated fields of one line (at most `max`; one more means too
// many).
std::size_t split(std::string_view line, std::string_view* fields, std::size_t max) {
  std::size_t n = 0;
  std::size_t pos = 0;
  while (pos < line.size()) {
    while (pos < line.size() && is_blank(line[pos])) ++pos;
    if (pos == line.size()) break;
    const std::size_t start = pos;
    while (pos < line.size() && !is_blank(line[pos])) ++pos;
    // The extra field is reported but not stored; the first `max` fields stay filled, and
    // parse_line() still looks at them.
    if (n == max) return max + 1;
    fields[n++] = line.substr(start, pos - start);
  }
  return n;
}

bool all_decimal(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Shorter forms are accepted, so "378" and "0378" both give 0x378, but a "0x" prefix is not. The
// digit limit also bounds the result: 4 digits fit a uint16_t and 2 fit a uint8_t, which makes the
// casts in parse_line() lossless. On false, `value` may hold a partial result.
bool take_hex(std::string_view s, std::size_t max_digits, unsigned& value) {
  if (s.empty() || s.size() > max_digits) return false;
  value = 0;
  for (char c : s) {
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      return false;
    }
    value = value * 16 + static_cast<unsigned>(d);
  }
  return true;
}

bool take_count(std::string_view s, unsigned& value) {
  // Five digits keep the result at 99999 or below, so the sum below cannot overflow a 32-bit
  // unsigned.
  if (!all_decimal(s) || s.size() > 5) return false;
  value = 0;
  for (char c : s) value = value * 10 + static_cast<unsigned>(c - '0');
  return true;
}

// One line; false when it is malformed. `entry` is filled only for an
// access (`is_access`).
bool parse_line(std::string_view line, TraceEntry& entry, bool& is_access) {
  is_access = false;
  std::string_view f[6];
  std::size_t n = split(line, f, 5);
  if (n == 0 || f[0][0] == '#') return true;
  // The longest access is a grant with its time, "0 G 0378 3 ok", which has five fields, so a
  // sixth rules out every access kind.
  if (n > 5) {
    // Only a wait, command or end line carries free text that long.
    std::size_t k = all_decimal(f[0]) ? 1 : 0;
    return f[k] == "D" || f[k] == "C" || f[k] == "E";
  }
  std::string_view* a = f;
  // The time is only checked for being decimal and then dropped; replay depends on the order of
  // accesses, not on when they happened. A line with nothing after the time is malformed.
  if (all_decimal(f[0])) {
    ++a;
    --n;
    if (n == 0) return false;
  }
  if (a[0].size() != 1) return false;
  // Zeroed so that `count` stays 0 for writes and reads: expect() compares it for every kind, and
  // write() and read() pass 0 there.
  TraceEntry e{};
  unsigned address = 0;
  unsigned value = 0;
  switch (a[0][0]) {
    case 'D':
    case 'C':
    case 'E':
      return true;
    case 'W':
    case 'R':
      if (n != 3 || !take_hex(a[1], 4, address) || !take_hex(a[2], 2, value)) return false;
      e.kind = a[0][0] == 'W' ? TraceEntry::kWrite : TraceEntry::kRead;
      e.value = static_cast<uint8_t>(value);
      break;
    case 'G':
      if (n != 4 || !take_hex(a[1], 4, address) || !take_count(a[2], e.count)) return false;
      if (a[3] == "ok") {
        e.value = 1;
      } else if (a[3] == "refused") {
        e.value = 0;
      } else {
        return false;
      }
      e.kind = TraceEntry::kGrant;
      break;
    case 'X':
      if (n != 3 || !take_hex(a[1], 4, address) || !take_count(a[2], e.count)) return false;
      e.kind = TraceEntry::kRelease;
      break;
    default:
      return false;
  }
  e.address = static_cast<uint16_t>(address);
  entry = e;
  is_access = true;
  return true;
}

constexpr char kHex[] = "0123456789abcdef";

void put_hex(std::string& s, unsigned value, int digits) {
  // Emits the highest digit first and pads with zeros: 0x37a with 4 digits is shifted by 12, 8, 4
  // and 0 and gives "037a".
  for (int i = digits - 1; i >= 0; --i) s += kHex[(value >> (4 * i)) & 0xF];
}

// Takes a trace line by line, however the text arrives.
class TraceParser {
 public:
  // The next line, without its newline. False with *error when it is bad.
  bool take(std::string_view line, std::string* error) {
    // Skipped lines count too, so the number matches what an editor shows for the file.
    ++line_number_;
    if (line.size() > kMaxTraceLineBytes) return long_line(line_number_, line, error);
    TraceEntry e{};
    bool is_access = false;
    if (!parse_line(line, e, is_access)) {
      if (error != nullptr)
        *error = "line " + std::to_string(line_number_) + ": not a trace line: " + quote_trace_line(line);
      return false;
    }
    if (is_access) {
      // parse_line() does not know its position, so the number that mismatch reports quote is
      // filled in here.
      e.line = line_number_;
      entries_.push_back(e);
    }
    return true;
  }

  // The next line has grown past the limit before its end came; `start`
  // is its beginning.
  bool too_long(std::string_view start, std::string* error) const {
    return long_line(line_number_ + 1, start, error);
  }

  std::vector<TraceEntry>& entries() { return entries_; }

  static constexpr std::size_t kQuotedBytes = 60;
  static std::string quote(std::string_view line, bool whole) {
    std::string out = "\"";
    for (std::size_t i = 0; i < line.size() && i < kQuotedBytes; ++i) {
      const unsigned char c = static_cast<unsigned char>(line[i]);
      // The backslash and the quote are escaped as well, so an escape or a closing quote in the
      // output cannot be confused with bytes of the line itself.
      if (c >= 0x20 && c < 0x7F && c != '\\' && c != '"') {
        out += static_cast<char>(c);
      } else {
        out += "\\x";
        put_hex(out, c, 2);
      }
    }
    out += '"';
    if (line.size() > kQuotedBytes) out += whole ? "... (" + std::to_string(line.size()) + " bytes)" : "...";
    return out;
  }

 private:
  // One byte more than quote() prints is passed on, which makes it append the dots. `whole` is
  // false because the line may not have been read to its end, so its length is not known.
  static bool long_line(std::size_t number, std::string_view start, std::string* error) {
    if (error != nullptr)
      *error = "line " + std::to_string(number) + ": longer than " + std::to_string(kMaxTraceLineBytes) +
               " bytes: " + quote(start.substr(0, kQuotedBytes + 1), false);
    return false;
  }

  std::size_t line_number_ = 0;
  std::vector<TraceEntry> entries_;
};

}  // namespace

std::string quote_trace_line(std::string_view line) { return TraceParser::quote(line, true); }

bool parse_trace(std::string_view text, std::vector<TraceEntry>& entries, std::string* error) {
  TraceParser parser;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    // Without a newline `nl` is npos and substr() takes the rest, so an unterminated last line is
    // parsed as well.
    if (!parser.take(text.substr(0, nl), error)) return false;
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
  }
  // Assigned only on success; after a bad line the caller's vector is as it was.
  entries = std::move(parser.entries());
  return true;
}

std::string describe_access(const TraceEntry& e) {
  std::string s;
  switch (e.kind) {
    case TraceEntry::kWrite: s = "W "; break;
    case TraceEntry::kRead: s = "R "; break;
    case TraceEntry::kGrant: s = "G "; break;
    case TraceEntry::kRelease: s = "X "; break;
  }
  put_hex(s, e.address, 4);
  s += ' ';
  if (e.kind == TraceEntry::kWrite || e.kind == TraceEntry::kRead) {
    // expect() cuts a read's last three characters, the blank and these two digits, so both places
    // must change together.
    put_hex(s, e.value, 2);
  } else {
    s += std::to_string(e.count);
    if (e.kind == TraceEntry::kGrant) s += e.value ? " ok" : " refused";
  }
  return s;
}

namespace {

std::string not_regular(mode_t mode) {
  const char* kind = S_ISDIR(mode)    ? " (a directory)"
                     : S_ISFIFO(mode) ? " (a FIFO)"
                     : S_ISCHR(mode)  ? " (a character device)"
                     : S_ISBLK(mode)  ? " (a block device)"
                     : S_ISSOCK(mode) ? " (a socket)"
                                      : "";
  return std::string("not a regular file") + kind;
}

// Streams the file through the parser; the text is never held whole, and a
// line is held only up to the limit.
bool read_trace(int fd, const std::string& path, TraceParser& parser, std::string* error) {
  // Carries the beginning of a line from one block to the next; it is empty whenever a line has
  // just been parsed.
  std::string pending;
  char block[1 << 16];
  for (;;) {
    const ssize_t n = read(fd, block, sizeof block);
    // A signal interrupted the call before any data arrived, so it is simply repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      if (error != nullptr) *error = "cannot read " + path + ": " + std::strerror(errno);
      return false;
    }
    if (n == 0) break;
    std::string_view chunk(block, static_cast<std::size_t>(n));
    while (!chunk.empty()) {
      const std::size_t nl = chunk.find('\n');
      const std::string_view part = chunk.substr(0, nl);
      // Checked before appending, so a file without newlines cannot make `pending` grow with its
      // size. With 4090 bytes pending, a part of 6 still fits and one of 7 ends the load.
      if (pending.size() + part.size() > kMaxTraceLineBytes) {
        // Adds only what the quotation may need, in case `pending` is still short or empty.
        pending.append(part.substr(0, TraceParser::kQuotedBytes + 1));
        return parser.too_long(pending, error);
      }
      pending.append(part);
      // The line goes on in the next block, so it must stay in `pending` unparsed.
      if (nl == std::string_view::npos) break;
      if (!parser.take(pending, error)) return false;
      pending.clear();
      chunk.remove_prefix(nl + 1);
    }
  }
  // Whatever is left at the end of the file is a last line without a newline.
  return pending.empty() || parser.take(pending, error);
}

}  // namespace

std::unique_ptr<ReplayBackend> ReplayBackend::load(const std::string& path, std::string* error,
                                                   std::FILE* report) {
  // Not blocking: opening a FIFO must not wait for a writer.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    if (error != nullptr) *error = "cannot read " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  struct stat st {};
  // Asks about the open descriptor rather than the path, so the answer holds for the very file
  // that is read below.
  bool good = fstat(fd, &st) == 0;
  if (!good) {
    if (error != nullptr) *error = "cannot read " + path + ": " + std::strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    if (error != nullptr) *error = not_regular(st.st_mode);
    good = false;
  }
  TraceParser parser;
  // The entry list grows with the file, so running out of memory is reported as a failed load
  // instead of leaving as an exception.
  try {
    good = good && read_trace(fd, path, parser, error);
  } catch (const std::bad_alloc&) {
    if (error != nullptr) *error = path + " holds more accesses than fit in memory";
    good = false;
  }
  // The failures above clear `good` instead of returning, so that the descriptor is closed here
  // for them too.
  close(fd);
  if (!good) return nullptr;
  return std::make_unique<ReplayBackend>(std::move(parser.entries()), report);
}

const TraceEntry* ReplayBackend::expect(const TraceEntry& made, bool compare_value) {
  if (failed()) return nullptr;
  std::string got = describe_access(made);
  // With its placeholder value a read is "R 0379 00"; cutting three characters leaves "R 0379".
  if (made.kind == TraceEntry::kRead) got.resize(got.size() - 3);  // a read has no value yet
  // The placeholder 0 would print as "refused", so "G 0378 3 refused" is cut at its last blank to
  // "G 0378 3".
  if (made.kind == TraceEntry::kGrant) got.resize(got.rfind(' '));  // nor a grant its result
  if (next_ == entries_.size()) {
    failure_ = "after line " + std::to_string(entries_.empty() ? 0 : entries_.back().line) +
               ": the trace has ended, got " + got;
  } else {
    const TraceEntry& e = entries_[next_];
    const bool same = e.kind == made.kind && e.address == made.address &&
                      e.count == made.count && (!compare_value || e.value == made.value);
    if (same) {
      ++next_;
      // Points into entries_, which is not changed during replay, so the callers can read the
      // recorded value from it.
      return &e;
    }
    failure_ = "line " + std::to_string(e.line) + ": expected " + describe_access(e) + ", got " + got;
  }
  // Reached once at most, since failed() returns early from then on. The flush makes the line
  // visible while the daemon keeps running.
  if (report_ != nullptr) {
    std::fprintf(report_, "replay %s\n", failure_.c_str());
    std::fflush(report_);
  }
  return nullptr;
}

bool ReplayBackend::request_access(uint16_t base, unsigned count) {
  // The recorded result is the answer here and not something to compare, hence the false.
  const TraceEntry* e = expect({TraceEntry::kGrant, base, 0, count}, false);
  return e != nullptr && e->value != 0;
}

void ReplayBackend::release_access(uint16_t base, unsigned count) {
  expect({TraceEntry::kRelease, base, 0, count}, false);
}

void ReplayBackend::write(uint16_t address, uint8_t value) {
  expect({TraceEntry::kWrite, address, value, 0}, true);
}

uint8_t ReplayBackend::read(uint16_t address) {
  const TraceEntry* e = expect({TraceEntry::kRead, address, 0, 0}, false);
  return e != nullptr ? e->value : 0xFF;
}

}  // namespace velk
