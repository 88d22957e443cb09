#include "analog.h"

namespace velk::sim {

std::optional<Signal> parse_signal(const std::string&, std::string* error) {
  if (error) *error = "signals not available yet";
  return std::nullopt;
}

double signal_voltage(const Signal& s, uint64_t, double) { return s.offset_v; }

}  // namespace velk::sim
