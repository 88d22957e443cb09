/*
 * Formats each port event into a small stack buffer and hands the finished line to stdio in one
 * call. The event methods share one path: return when out_ is null, let begin_line() place the
 * optional time, append fields through the put_ helpers, each of which returns the new end, then
 * emit(). Those helpers check no bounds, so each buffer must hold the longest line of its kind.
 * TraceBackend wraps another backend and reports what passes through it. Times count from origin_,
 * read once at construction.
 */
#include "trace.h"

#include <iterator>

namespace velk {

namespace {

constexpr char kHex[] = "0123456789abcdef";

char* put_hex(char* p, unsigned value, int digits) {
  for (int i = digits - 1; i >= 0; --i) *p++ = kHex[(value >> (4 * i)) & 0xF];
  return p;
}

char* put_decimal(char* p, uint64_t value) {
  // The largest uint64_t, 18446744073709551615, has exactly 20 digits.
  char digits[20];
  int n = 0;
  // Digits come out lowest first and are copied back in reverse. Testing at the end makes 0 print
  // as "0" and not as nothing.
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

// A time field: decimal digits, right-aligned in kTimeWidth columns.
constexpr int kTimeWidth = 12;

char* put_time(char* p, uint64_t ns) {
  char digits[20];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + ns % 10);
    ns /= 10;
  } while (ns != 0);
  // A time of 1200 gets 8 blanks. One longer than 12 digits gets none and widens its line, which
  // still parses because fields are split at blanks and not at columns.
  for (int pad = kTimeWidth - n; pad > 0; --pad) *p++ = ' ';
  while (n > 0) *p++ = digits[--n];
  *p++ = ' ';
  return p;
}

char* put_signed(char* p, int16_t value) {
  if (value < 0) *p++ = '-';
  // Negating in 32 bits gives -32768 its magnitude, 32768, which an int16_t cannot hold.
  return put_decimal(p, static_cast<uint64_t>(value < 0 ? -static_cast<int32_t>(value) : value));
}

char* put_text(char* p, std::string_view text) {
  for (char c : text) *p++ = c;
  return p;
}

// The index is the command code, so the order matters: code 5 is "get_values".
constexpr const char* kCommandNames[] = {"open", "test",       "run",        "ready",
                                         "stop", "get_values", "get_single", "close"};

}  // namespace

const char* command_name(uint16_t code) {
  return code < std::size(kCommandNames) ? kCommandNames[code] : "unknown";
}

bool begins_as_daemon_trace(std::string_view head) {
  // The length test comes first; a head too short to decide on counts as no trace.
  return head.size() >= kDaemonTraceMarkBytes && head.substr(0, 2) == "# " &&
         head.substr(2, kDaemonTraceName.size()) == kDaemonTraceName;
}

TraceWriter::TraceWriter(std::FILE* out, Clock* clock)
    : out_(out), clock_(clock), origin_(clock != nullptr ? clock->monotonic_ns() : 0) {}

uint64_t TraceWriter::stamp() const {
  if (clock_ == nullptr) return 0;
  const uint64_t now = clock_->monotonic_ns();
  // The difference is unsigned, so a reading before origin_ would wrap to a huge time; it becomes
  // 0 instead.
  return now >= origin_ ? now - origin_ : 0;
}

char* TraceWriter::begin_line(char* p, uint64_t stamp) const {
  return clock_ != nullptr ? put_time(p, stamp) : p;
}

void TraceWriter::emit(const char* line, const char* end) {
  std::fwrite(line, 1, static_cast<std::size_t>(end - line), out_);
}

void TraceWriter::grant(uint16_t base, unsigned count, bool ok) {
  if (out_ == nullptr) return;
  // Room for the worst case: 21 bytes of time and blank, 6 of head, a blank, 10 digits of a 32-bit
  // count and " refused" with its newline make 47.
  char line[64];
  char* p = put_head(begin_line(line, stamp()), 'G', base);
  *p++ = ' ';
  p = put_decimal(p, count);
  p = put_text(p, ok ? " ok\n" : " refused\n");
  emit(line, p);
}

void TraceWriter::release(uint16_t base, unsigned count) {
  if (out_ == nullptr) return;
  char line[64];
  char* p = put_head(begin_line(line, stamp()), 'X', base);
  *p++ = ' ';
  p = put_decimal(p, count);
  *p++ = '\n';
  emit(line, p);
}

void TraceWriter::write(uint16_t address, uint8_t value) {
  if (out_ == nullptr) return;
  char line[48];
  char* p = put_head(begin_line(line, stamp()), 'W', address);
  *p++ = ' ';
  p = put_hex(p, value, 2);
  *p++ = '\n';
  emit(line, p);
}

void TraceWriter::read(uint16_t address, uint8_t value, uint64_t at) {
  if (out_ == nullptr) return;
  char line[48];
  char* p = put_head(begin_line(line, at), 'R', address);
  *p++ = ' ';
  p = put_hex(p, value, 2);
  *p++ = '\n';
  emit(line, p);
}

void TraceWriter::waited(uint64_t start_ns, uint16_t n, uint64_t measured_ns) {
  if (out_ == nullptr) return;
  char line[80];
  // `start_ns` is an absolute clock reading, unlike the values from stamp(), so origin_ is taken
  // off here.
  char* p = begin_line(line, start_ns >= origin_ ? start_ns - origin_ : 0);
  p = put_text(p, "D ");
  p = put_decimal(p, n);
  *p++ = ' ';
  p = put_decimal(p, measured_ns);
  *p++ = '\n';
  emit(line, p);
}

void TraceWriter::command_started(uint16_t code) {
  if (out_ == nullptr) return;
  char line[64];
  char* p = put_text(begin_line(line, stamp()), "C ");
  p = put_decimal(p, code);
  *p++ = ' ';
  p = put_text(p, command_name(code));
  *p++ = '\n';
  emit(line, p);
}

void TraceWriter::command_ended(uint16_t code, int16_t ok, int16_t status) {
  if (out_ == nullptr) return;
  char line[80];
  char* p = put_text(begin_line(line, stamp()), "E ");
  p = put_decimal(p, code);
  p = put_text(p, " ok=");
  p = put_signed(p, ok);
  p = put_text(p, " status=");
  p = put_signed(p, status);
  *p++ = '\n';
  emit(line, p);
}

void TraceWriter::header(std::string_view text) {
  if (out_ == nullptr) return;
  while (true) {
    const std::size_t nl = text.find('\n');
    const std::string_view one = text.substr(0, nl);
    std::fputs("# ", out_);
    std::fwrite(one.data(), 1, one.size(), out_);
    std::fputc('\n', out_);
    // A newline at the very end adds no empty comment line, while one in the middle does:
    // "a\n\nb\n" gives "# a", "# " and "# b".
    if (nl == std::string_view::npos || nl + 1 == text.size()) break;
    text.remove_prefix(nl + 1);
  }
}

void TraceWriter::flush() {
  if (out_ != nullptr) std::fflush(out_);
}

bool TraceBackend::request_access(uint16_t base, unsigned count) {
  const bool ok = inner_.request_access(base, count);
  // Traced after the call because the line carries its result.
  writer_->grant(base, count, ok);
  return ok;
}

void TraceBackend::release_access(uint16_t base, unsigned count) {
  inner_.release_access(base, count);
  writer_->release(base, count);
}

void TraceBackend::write(uint16_t address, uint8_t value) {
  // A write has no result to wait for, so its line is made first and its stamp marks the start of
  // the access.
  writer_->write(address, value);
  inner_.write(address, value);
}

uint8_t TraceBackend::read(uint16_t address) {
  const uint64_t at = writer_->stamp();
  const uint8_t value = inner_.read(address);
  writer_->read(address, value, at);
  return value;
}

}  // namespace velk
