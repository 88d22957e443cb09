// A port backend that forwards to another one and writes one line per
// access, for following a session with a unit or keeping it as a fixture:
//
//   # free text of the header (hardware version, firmware, date)
//   G 0378 3 ok        grant of 3 ports from 0x378 (or "refused")
//   W 037a 04          write of 0x04 to 0x37A
//   R 0379 88          read of 0x379 that returned 0x88
//   X 0378 3           release of 3 ports from 0x378
//
// Addresses are 4 hex digits, values 2; lines are written through stdio's
// buffer with no allocation per access.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string_view>

#include "port.h"

namespace velk {

class TraceBackend : public PortBackend {
 public:
  // `out` may be null: then the backend only forwards.
  TraceBackend(PortBackend& inner, std::FILE* out) : inner_(inner), out_(out) {}
  TraceBackend(const TraceBackend&) = delete;
  TraceBackend& operator=(const TraceBackend&) = delete;

  bool request_access(uint16_t base, unsigned count) override;
  void release_access(uint16_t base, unsigned count) override;
  void write(uint16_t address, uint8_t value) override;
  uint8_t read(uint16_t address) override;

  // Writes `text` as comment lines, each prefixed with "# ".
  void write_header(std::string_view text);
  void flush();

  PortBackend& inner() { return inner_; }

 private:
  void emit(const char* line, std::size_t length);

  PortBackend& inner_;
  std::FILE* out_;
};

}  // namespace velk
