#include "replay.h"

#include <fstream>
#include <sstream>

namespace velk {

namespace {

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
  if (n > 5) {
    // Only a wait, command or end line carries free text that long.
    std::size_t k = all_decimal(f[0]) ? 1 : 0;
    return f[k] == "D" || f[k] == "C" || f[k] == "E";
  }
  std::string_view* a = f;
  if (all_decimal(f[0])) {
    ++a;
    --n;
    if (n == 0) return false;
  }
  if (a[0].size() != 1) return false;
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
  for (int i = digits - 1; i >= 0; --i) s += kHex[(value >> (4 * i)) & 0xF];
}

}  // namespace

bool parse_trace(std::string_view text, std::vector<TraceEntry>& entries, std::string* error) {
  std::vector<TraceEntry> out;
  std::size_t line_number = 0;
  while (!text.empty()) {
    ++line_number;
    const std::size_t nl = text.find('\n');
    const std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    TraceEntry e{};
    bool is_access = false;
    if (!parse_line(line, e, is_access)) {
      if (error != nullptr)
        *error = "line " + std::to_string(line_number) + ": not a trace line: " + std::string(line);
      return false;
    }
    if (is_access) {
      e.line = line_number;
      out.push_back(e);
    }
  }
  entries = std::move(out);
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
    put_hex(s, e.value, 2);
  } else {
    s += std::to_string(e.count);
    if (e.kind == TraceEntry::kGrant) s += e.value ? " ok" : " refused";
  }
  return s;
}

std::unique_ptr<ReplayBackend> ReplayBackend::load(const std::string& path, std::string* error,
                                                   std::FILE* report) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (error != nullptr) *error = "cannot read " + path;
    return nullptr;
  }
  std::ostringstream text;
  text << in.rdbuf();
  std::vector<TraceEntry> entries;
  if (!parse_trace(text.str(), entries, error)) return nullptr;
  return std::make_unique<ReplayBackend>(std::move(entries), report);
}

const TraceEntry* ReplayBackend::expect(const TraceEntry& made, bool compare_value) {
  if (failed()) return nullptr;
  std::string got = describe_access(made);
  if (made.kind == TraceEntry::kRead) got.resize(got.size() - 3);  // a read has no value yet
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
      return &e;
    }
    failure_ = "line " + std::to_string(e.line) + ": expected " + describe_access(e) + ", got " + got;
  }
  if (report_ != nullptr) {
    std::fprintf(report_, "replay %s\n", failure_.c_str());
    std::fflush(report_);
  }
  return nullptr;
}

bool ReplayBackend::request_access(uint16_t base, unsigned count) {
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
