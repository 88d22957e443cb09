#include "capture.h"

namespace velk::sim {

CaptureEngine::CaptureEngine(const UnitAnalog& unit) : unit_(unit), memory_(unit.memory_depth) {}

void CaptureEngine::start(uint32_t trace_address, uint8_t, const LcaSettings&, const FrontEnd&,
                          uint64_t) {
  address_ = trace_address;
  running_ = true;
}
void CaptureEngine::advance(uint64_t) {}
bool CaptureEngine::running() const { return running_; }
bool CaptureEngine::done(uint64_t) { return false; }
void CaptureEngine::stop(uint64_t) { running_ = false; }
uint32_t CaptureEngine::address() const { return address_; }
uint64_t CaptureEngine::done_at(uint64_t) { return UINT64_MAX; }

}  // namespace velk::sim
