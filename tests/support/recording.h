// A port backend for tests: records every access in order and answers reads
// from a script (per register, falling back to a fixed value or a callback).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "port/port.h"

namespace velk {

struct PortAccess {
  enum Kind : uint8_t { kWrite, kRead, kGrant, kRelease } kind;
  uint16_t address;
  uint8_t value;  // written value, value read, or 1/0 for a grant's result
  bool operator==(const PortAccess&) const = default;
};

class RecordingBackend : public PortBackend {
 public:
  bool request_access(uint16_t base, unsigned) override {
    log_.push_back({PortAccess::kGrant, base, static_cast<uint8_t>(allow_ ? 1 : 0)});
    return allow_;
  }
  void release_access(uint16_t base, unsigned) override {
    log_.push_back({PortAccess::kRelease, base, 0});
  }
  void write(uint16_t address, uint8_t value) override {
    log_.push_back({PortAccess::kWrite, address, value});
  }
  uint8_t read(uint16_t address) override {
    uint8_t v = fixed_read_;
    if (!script_.empty()) {
      v = script_.front();
      script_.pop_front();
    } else if (on_read_) {
      v = on_read_(address);
    }
    log_.push_back({PortAccess::kRead, address, v});
    return v;
  }

  // Whether request_access succeeds.
  void allow_access(bool allow) { allow_ = allow; }
  // Values returned by the next reads, in order, whatever the register.
  void script_reads(std::initializer_list<uint8_t> values) {
    script_.insert(script_.end(), values.begin(), values.end());
  }
  void script_reads(const std::vector<uint8_t>& values) {
    script_.insert(script_.end(), values.begin(), values.end());
  }
  // Value read once the script is exhausted and no callback is set.
  void set_fixed_read(uint8_t v) { fixed_read_ = v; }
  void set_read_callback(std::function<uint8_t(uint16_t)> f) { on_read_ = std::move(f); }

  const std::vector<PortAccess>& log() const { return log_; }
  void clear() { log_.clear(); }

  // The values written to one register, in order.
  std::vector<uint8_t> writes_to(uint16_t address) const {
    std::vector<uint8_t> out;
    for (const auto& a : log_)
      if (a.kind == PortAccess::kWrite && a.address == address) out.push_back(a.value);
    return out;
  }
  std::size_t reads_from(uint16_t address) const {
    std::size_t n = 0;
    for (const auto& a : log_)
      if (a.kind == PortAccess::kRead && a.address == address) ++n;
    return n;
  }

 private:
  bool allow_ = true;
  uint8_t fixed_read_ = 0;
  std::deque<uint8_t> script_;
  std::function<uint8_t(uint16_t)> on_read_;
  std::vector<PortAccess> log_;
};

}  // namespace velk
