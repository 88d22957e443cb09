// The printer-port interface that every wire protocol is written against.
// A backend supplies the raw register access; this class keeps the one rule
// that holds for all of them: no access outside the three registers that the
// system granted at the last open.
#pragma once

#include <cstdint>

namespace velk {

// Register offsets from the port's base address.
inline constexpr uint16_t kDataRegister = 0;
inline constexpr uint16_t kStatusRegister = 1;
inline constexpr uint16_t kControlRegister = 2;
inline constexpr unsigned kRegisterCount = 3;

// The status and control registers of the port at `base`. The protocols
// take both from one read of the data register's address, so a control
// block whose three port fields disagree cannot split one transfer over two
// ports.
inline constexpr uint16_t status_register(uint16_t base) {
  return static_cast<uint16_t>(base + kStatusRegister);
}
inline constexpr uint16_t control_register(uint16_t base) {
  return static_cast<uint16_t>(base + kControlRegister);
}

class PortBackend {
 public:
  virtual ~PortBackend() = default;
  // Ask for access to `count` ports from `base` (ioperm, a ppdev claim, ...).
  virtual bool request_access(uint16_t base, unsigned count) = 0;
  // Give up access obtained with request_access.
  virtual void release_access(uint16_t base, unsigned count) = 0;
  virtual void write(uint16_t address, uint8_t value) = 0;
  virtual uint8_t read(uint16_t address) = 0;
  // Whether the registers are a real printer port with whatever unit is on
  // it (ioport, ppdev), not a model or a recording. Data meant only for the
  // simulated unit is never sent where this holds.
  virtual bool reaches_hardware() const { return false; }
};

class Port {
 public:
  // One printer port per unit, and a client may use the units on all three
  // ports in turn: grants add up, as ioperm's do, instead of replacing each
  // other. A fourth distinct base gives up the oldest grant.
  static constexpr unsigned kMaxGrants = 3;

  explicit Port(PortBackend& backend) : backend_(backend) {}
  Port(const Port&) = delete;
  Port& operator=(const Port&) = delete;
  ~Port() = default;

  // Obtain the three registers from `base`; a base already held is not asked
  // for again. Returns false when the system refuses; what was held before
  // stays held.
  bool grant(uint16_t base);
  // Give up one base, or everything held.
  void revoke(uint16_t base);
  void revoke();

  // Accesses outside the granted registers never reach the backend: a write
  // is dropped, a read returns 0xFF (the lines of an unconnected port float
  // high). Each such attempt is counted.
  void out(uint16_t address, uint8_t value);
  uint8_t in(uint16_t address);

  bool granted() const { return count_ > 0; }
  bool reaches_hardware() const { return backend_.reaches_hardware(); }
  bool holds(uint16_t base) const;
  uint64_t refused_accesses() const { return refused_; }
  PortBackend& backend() { return backend_; }

 private:
  bool inside(uint16_t address) const {
    for (unsigned i = 0; i < count_; ++i)
      if (address >= bases_[i] && static_cast<unsigned>(address - bases_[i]) < kRegisterCount)
        return true;
    return false;
  }

  PortBackend& backend_;
  uint16_t bases_[kMaxGrants] = {};
  unsigned count_ = 0;
  uint64_t refused_ = 0;
};

}  // namespace velk
