/*
 * Logs port traffic as text and parses it back. Each port operation goes to the inner backend
 * first; then its line (kind, four hex digits of address, value or count) is built in a stack
 * buffer and handed to emit, which drops it when there is no output file. The parser takes the
 * same four kinds of line and rejects the rest, header lines among them, since they begin with
 * '#'.
 */
#include "trace.h"

namespace velk {

namespace {

constexpr char kHex[] = "0123456789abcdef";

char* put_hex(char* p, unsigned value, int digits) {
  for (int i = digits - 1; i >= 0; --i) *p++ = kHex[(value >> (4 * i)) & 0xF];
  return p;
}

// Remainders come out lowest digit first, so they are collected in a buffer and copied backwards.
// The do loop makes 0 print as one digit.
char* put_decimal(char* p, unsigned value) {
  char digits[12];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n > 0) *p++ = digits[--n];
  return p;
}

// "K AAAA" into p; returns the end.
char* put_head(char* p, char kind, uint16_t address) {
  *p++ = kind;
  *p++ = ' ';
  return put_hex(p, address, 4);
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Exactly `digits` hex digits at s[pos...].
bool take_hex(std::string_view s, std::size_t& pos, int digits, unsigned& value) {
  if (s.size() < pos + static_cast<std::size_t>(digits)) return false;
  value = 0;
  for (int i = 0; i < digits; ++i) {
    const int d = hex_digit(s[pos++]);
    if (d < 0) return false;
    value = value * 16 + static_cast<unsigned>(d);
  }
  return true;
}

bool take_decimal(std::string_view s, std::size_t& pos, unsigned& value) {
  const std::size_t start = pos;
  value = 0;
  while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
    // Checked before the multiplication, so value cannot overflow: the largest that passes,
    // 16777215, grows to at most 167772159.
    if (value > 0xFFFFFFu) return false;
    value = value * 10 + static_cast<unsigned>(s[pos++] - '0');
  }
  return pos > start;
}

bool take_char(std::string_view s, std::size_t& pos, char c) {
  if (pos >= s.size() || s[pos] != c) return false;
  ++pos;
  return true;
}

}  // namespace

void TraceBackend::emit(const char* line, std::size_t length) {
  if (out_ != nullptr) std::fwrite(line, 1, length, out_);
}

bool TraceBackend::request_access(uint16_t base, unsigned count) {
  const bool ok = inner_.request_access(base, count);
  // The longest line, a refused grant with a ten-digit count, takes 26 characters. No terminator
  // is needed, as emit is given the length.
  char line[40];
  char* p = put_head(line, 'G', base);
  *p++ = ' ';
  p = put_decimal(p, count);
  const std::string_view result = ok ? " ok\n" : " refused\n";
  for (char c : result) *p++ = c;
  emit(line, static_cast<std::size_t>(p - line));
  return ok;
}

void TraceBackend::release_access(uint16_t base, unsigned count) {
  inner_.release_access(base, count);
  char line[32];
  char* p = put_head(line, 'X', base);
  *p++ = ' ';
  p = put_decimal(p, count);
  *p++ = '\n';
  emit(line, static_cast<std::size_t>(p - line));
}

void TraceBackend::write(uint16_t address, uint8_t value) {
  inner_.write(address, value);
  char line[16];
  char* p = put_head(line, 'W', address);
  *p++ = ' ';
  p = put_hex(p, value, 2);
  *p++ = '\n';
  emit(line, static_cast<std::size_t>(p - line));
}

uint8_t TraceBackend::read(uint16_t address) {
  const uint8_t value = inner_.read(address);
  char line[16];
  char* p = put_head(line, 'R', address);
  *p++ = ' ';
  p = put_hex(p, value, 2);
  *p++ = '\n';
  emit(line, static_cast<std::size_t>(p - line));
  return value;
}

void TraceBackend::write_header(std::string_view text) {
  if (out_ == nullptr) return;
  while (true) {
    const std::size_t nl = text.find('\n');
    // Without a newline nl is npos, and substr then takes all that is left.
    const std::string_view one = text.substr(0, nl);
    std::fputs("# ", out_);
    std::fwrite(one.data(), 1, one.size(), out_);
    std::fputc('\n', out_);
    // A newline at the very end closes the last line and adds no empty one: "a\nb\n" gives two
    // header lines. Empty text still gives one.
    if (nl == std::string_view::npos || nl + 1 == text.size()) break;
    text.remove_prefix(nl + 1);
  }
}

void TraceBackend::flush() {
  if (out_ != nullptr) std::fflush(out_);
}

bool parse_trace_line(std::string_view line, TraceEntry& entry) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.size() < 2) return false;
  // Filled apart from the caller's entry, which stays unchanged when the line is rejected.
  TraceEntry e{};
  switch (line[0]) {
    case 'W': e.kind = TraceEntry::kWrite; break;
    case 'R': e.kind = TraceEntry::kRead; break;
    case 'G': e.kind = TraceEntry::kGrant; break;
    case 'X': e.kind = TraceEntry::kRelease; break;
    default: return false;
  }
  std::size_t pos = 1;
  unsigned address = 0;
  if (!take_char(line, pos, ' ') || !take_hex(line, pos, 4, address) || !take_char(line, pos, ' '))
    return false;
  e.address = static_cast<uint16_t>(address);
  if (e.kind == TraceEntry::kWrite || e.kind == TraceEntry::kRead) {
    unsigned value = 0;
    if (!take_hex(line, pos, 2, value)) return false;
    e.value = static_cast<uint8_t>(value);
  } else {
    if (!take_decimal(line, pos, e.count)) return false;
    // A grant carries its outcome as a word, kept in value as 1 or 0; a release ends after the
    // count.
    if (e.kind == TraceEntry::kGrant) {
      if (!take_char(line, pos, ' ')) return false;
      const std::string_view rest = line.substr(pos);
      if (rest == "ok") {
        e.value = 1;
      } else if (rest == "refused") {
        e.value = 0;
      } else {
        return false;
      }
      pos = line.size();
    }
  }
  // Anything left over rejects the line: "W 0378 ff" parses, "W 0378 ff0" does not.
  if (pos != line.size()) return false;
  entry = e;
  return true;
}

}  // namespace velk
