// The real printer port: ioperm for the grant and byte-wide in/out
// instructions for the registers. Needs the I/O privilege (CAP_SYS_RAWIO) on
// x86 Linux; elsewhere every grant is refused.
#pragma once

#include <cstdint>

#include "port.h"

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

 private:
  bool held(uint16_t address) const {
    return count_ != 0 && address >= base_ && static_cast<unsigned>(address - base_) < count_;
  }

  uint16_t base_ = 0;
  unsigned count_ = 0;
};

}  // namespace velk
