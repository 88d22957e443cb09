#include "trace.h"

namespace velk {

namespace {

constexpr char kHex[] = "0123456789abcdef";

char* put_hex(char* p, unsigned value, int digits) {
  for (int i = digits - 1; i >= 0; --i) *p++ = kHex[(value >> (4 * i)) & 0xF];
  return p;
}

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

}  // namespace

void TraceBackend::emit(const char* line, std::size_t length) {
  if (out_ != nullptr) std::fwrite(line, 1, length, out_);
}

bool TraceBackend::request_access(uint16_t base, unsigned count) {
  const bool ok = inner_.request_access(base, count);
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
    const std::string_view one = text.substr(0, nl);
    std::fputs("# ", out_);
    std::fwrite(one.data(), 1, one.size(), out_);
    std::fputc('\n', out_);
    if (nl == std::string_view::npos || nl + 1 == text.size()) break;
    text.remove_prefix(nl + 1);
  }
}

void TraceBackend::flush() {
  if (out_ != nullptr) std::fflush(out_);
}

}  // namespace velk
