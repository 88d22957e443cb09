/*
 * Routes register accesses at raw port addresses to the simulated units and moves virtual time
 * along with them. A read or write first ticks the clock, then port_of turns the address into a
 * slot index and register offset, and the unit in that slot handles the access. The access flags
 * sit in separate arrays under the same index.
 */
#include "sim_backend.h"

namespace velk::sim {

// On a clock that is not a VirtualClock the cast gives null, which turns off both the tick's time
// step and fast_forward.
SimBackend::SimBackend(Clock& clock)
    : clock_(clock), virtual_clock_(dynamic_cast<VirtualClock*>(&clock)) {}

SimBackend::SimBackend(const SimDescription& description, Clock& clock) : SimBackend(clock) {
  for (int p = 1; p <= 3; ++p) {
    const PortConfig& pc = description.ports[static_cast<std::size_t>(p - 1)];
    if (pc.unit) install(p, *pc.unit);
    deny_access(p, pc.deny_access);
  }
}

int SimBackend::port_of(uint16_t address, unsigned* reg) const {
  for (int i = 0; i < 3; ++i) {
    // The 16-bit wrap turns an address below the base into a large offset: 0x278 - 0x378 gives
    // 0xFF00, which fails the range test.
    const unsigned off = static_cast<uint16_t>(address - kPortBases[static_cast<std::size_t>(i)]);
    if (off < kRegisterCount) {
      *reg = off;
      return i;
    }
  }
  return -1;
}

bool SimBackend::request_access(uint16_t base, unsigned count) {
  for (int i = 0; i < 3; ++i) {
    if (base != kPortBases[static_cast<std::size_t>(i)]) continue;
    if (count < 1 || count > kRegisterCount || denied_[static_cast<std::size_t>(i)]) return false;
    granted_[static_cast<std::size_t>(i)] = true;
    return true;
  }
  return false;
}

void SimBackend::release_access(uint16_t base, unsigned) {
  for (int i = 0; i < 3; ++i)
    if (base == kPortBases[static_cast<std::size_t>(i)]) granted_[static_cast<std::size_t>(i)] = false;
}

void SimBackend::write(uint16_t address, uint8_t value) {
  tick();
  unsigned reg = 0;
  const int i = port_of(address, &reg);
  if (i < 0) return;
  if (Unit* u = units_[static_cast<std::size_t>(i)].get()) u->write(reg, value);
}

uint8_t SimBackend::read(uint16_t address) {
  tick();
  unsigned reg = 0;
  const int i = port_of(address, &reg);
  if (i < 0) return 0xFF;
  Unit* u = units_[static_cast<std::size_t>(i)].get();
  if (!u) return 0xFF;
  // The clock moves before the unit is read, so this same read can already report the finished
  // capture.
  if (reg == kStatusRegister && virtual_clock_) fast_forward(*u);
  return u->read(reg);
}

void SimBackend::fast_forward(Unit& u) {
  CaptureEngine& e = u.engine();
  if (!e.running()) return;
  const uint64_t now = clock_.now_ns();
  if (e.done(now)) return;
  const uint64_t at = e.done_at(now);
  // With now = 5000 and at = 12000 the clock moves 7000 ns. An unknown end, or one not after now,
  // takes the fixed step, so time still advances.
  virtual_clock_->advance_ns(at != UINT64_MAX && at > now ? at - now : kIdleCaptureStepNs);
}

Unit* SimBackend::unit(int port) {
  if (port < 1 || port > 3) return nullptr;
  return units_[static_cast<std::size_t>(port - 1)].get();
}

Unit& SimBackend::install(int port, const UnitConfig& config) {
  // at() throws std::out_of_range for a bad port; port 0 becomes the largest size_t. Replacing a
  // unit destroys it, so earlier pointers from unit() dangle.
  auto& slot = units_.at(static_cast<std::size_t>(port - 1));
  slot = std::make_unique<Unit>(config, clock_);
  return *slot;
}

void SimBackend::remove(int port) { units_.at(static_cast<std::size_t>(port - 1)).reset(); }

void SimBackend::deny_access(int port, bool deny) {
  denied_.at(static_cast<std::size_t>(port - 1)) = deny;
}

bool SimBackend::granted(int port) const {
  return port >= 1 && port <= 3 && granted_[static_cast<std::size_t>(port - 1)];
}

std::unique_ptr<SimBackend> make_sim(const std::string& description, Clock& clock, std::string* error) {
  const auto parsed = parse_sim_description(description, error);
  if (!parsed) return nullptr;
  return std::make_unique<SimBackend>(*parsed, clock);
}

std::unique_ptr<PortBackend> make_sim_backend(const std::string& description, Clock& clock,
                                              std::string* error) {
  return make_sim(description, clock, error);
}

}  // namespace velk::sim
