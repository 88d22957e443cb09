// `velkcap live` in a build without Boost.Beast: it says how to get it.
#include "live.h"

#include <cstdio>

namespace velkcap {

int run_live(const Request&) {
  std::fprintf(stderr,
               "velkcap: live: this velkcap was built without the live screen (it needs Boost.Beast: "
               "install libboost-dev and build again)\n");
  return kExitUsage;
}

}  // namespace velkcap
