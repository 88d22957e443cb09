#include "sim_backend.h"

namespace velk::sim {

std::unique_ptr<PortBackend> make_sim_backend(const std::string&, Clock&, std::string* error) {
  if (error) *error = "simulated unit not available yet";
  return nullptr;
}

}  // namespace velk::sim
