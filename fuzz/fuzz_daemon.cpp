// libFuzzer entry: the daemon's command dispatch against the simulated unit,
// with whatever a client may leave in the control block.
#include <cstddef>
#include <cstdint>

#include "daemon_commands.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velk::fuzz::run_daemon_input(data, size);
  return 0;
}
