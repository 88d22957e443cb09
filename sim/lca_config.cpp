#include "lca_config.h"

namespace velk::sim {

std::optional<LcaSettings> decode_lca_stream(const std::vector<uint8_t>&, unsigned) {
  return std::nullopt;
}

}  // namespace velk::sim
