// The real printer port: ioperm for the grant and byte-wide in/out
// instructions for the registers. Needs the I/O privilege (CAP_SYS_RAWIO) on
// x86 Linux; elsewhere every grant is refused.
#pragma once

#include <cstdint>

#include "port/port.h"

namespace velk {

class IoPortBackend : public PortBackend {
 public:
  IoPortBackend() = default;
  IoPortBackend(const IoPortBackend&) = delete;
  IoPortBackend& operator=(const IoPortBackend&) = delete;
  ~IoPortBackend() override;

  // ioperm(base, count, 1). False when the system refuses or the range runs
  // past port 0xFFFF.
  bool request_access(uint16_t base, unsigned count) override;
  void release_access(uint16_t base, unsigned count) override;

  // An in or out instruction on a port the process holds no permission for
  // kills it with SIGSEGV, so accesses outside the range this backend was
  // granted never reach the instruction: a write is dropped, a read gives
  // 0xFF.
  void write(uint16_t address, uint8_t value) override;
  uint8_t read(uint16_t address) override;
  bool reaches_hardware() const override { return true; }

 private:
  struct Range {
    uint16_t base;
    unsigned count;
  };
  // ioperm permissions add up, one range per opened printer port.
  static constexpr unsigned kMaxRanges = 4;

  bool held(uint16_t address) const {
    for (unsigned i = 0; i < held_count_; ++i)
      if (address >= held_[i].base && static_cast<unsigned>(address - held_[i].base) < held_[i].count)
        return true;
    return false;
  }

  Range held_[kMaxRanges] = {};
  unsigned held_count_ = 0;
};

}  // namespace velk
