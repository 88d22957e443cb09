// velklnx: serves the units on the printer ports through one shared segment.
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "daemon.h"
#include "options.h"
#include "port/clock.h"
#include "backends/ioport.h"
#include "backends/ppdev.h"
#include "port/replay.h"
#include "port/trace.h"
#include "segment.h"
#include "sim/sim_backend.h"

int main(int argc, char** argv) {
  velk::DaemonOptions options;
  const int parsed = velk::parse_options(argc, argv, options);
  if (parsed != velk::kParseContinue) return parsed;

  gid_t group = getegid();
  if (!options.group.empty() && !velk::resolve_group(options.group, group)) {
    std::printf("velklnx: Unknown group %s\n", options.group.c_str());
    return velk::kExitBadOption;
  }

  std::unique_ptr<velk::Clock> clock;
  if (options.clock == velk::ClockKind::kInstant) {
    clock = std::make_unique<velk::VirtualClock>();
  } else {
    clock = std::make_unique<velk::RealClock>();
  }

  std::unique_ptr<velk::PortBackend> backend;
  if (options.backend == velk::BackendKind::kSim) {
    std::string error;
    backend = velk::sim::make_sim_backend(options.sim_description, *clock, &error);
    if (!backend) {
      std::printf("velklnx: Bad simulated unit \"%s\": %s\n", options.sim_description.c_str(),
                  error.c_str());
      return velk::kExitBadOption;
    }
  } else if (options.backend == velk::BackendKind::kPpdev) {
    std::string error;
    backend = velk::make_ppdev_backend(options.ppdev_map, &error);
    if (!backend) {
      std::printf("velklnx: Bad ppdev map \"%s\": %s\n", options.ppdev_map.c_str(), error.c_str());
      return velk::kExitBadOption;
    }
  } else if (options.backend == velk::BackendKind::kReplay) {
    std::string error;
    backend = velk::ReplayBackend::load(options.replay_path, &error, stderr);
    if (!backend) {
      std::printf("velklnx: Bad trace %s: %s\n", options.replay_path.c_str(), error.c_str());
      return velk::kExitBadOption;
    }
  } else {
    backend = std::make_unique<velk::IoPortBackend>();
  }

  std::FILE* trace = nullptr;
  std::unique_ptr<velk::PortBackend> traced;
  if (!options.trace_path.empty()) {
    trace = std::fopen(options.trace_path.c_str(), "w");
    if (trace == nullptr) {
      std::printf("velklnx: Unable to open trace file %s\n", options.trace_path.c_str());
      return velk::kExitBadOption;
    }
    auto tracer = std::make_unique<velk::TraceBackend>(*backend, trace);
    std::string header = std::string("velklnx ") + velk::kDaemonVersion + ", backend ";
    if (options.backend == velk::BackendKind::kSim) {
      header += "sim \"" + options.sim_description + "\"";
    } else if (options.backend == velk::BackendKind::kPpdev) {
      header += "ppdev \"" +
                (options.ppdev_map.empty() ? std::string(velk::kDefaultPpdevMap) : options.ppdev_map) +
                "\"";
    } else if (options.backend == velk::BackendKind::kReplay) {
      header += "replay \"" + options.replay_path + "\"";
    } else {
      header += "ioport";
    }
    header += options.clock == velk::ClockKind::kInstant ? ", clock instant" : ", clock real";
    tracer->write_header(header);
    traced = std::move(tracer);
  }

  velk::SharedMemory shm;
  const int attached = velk::get_shared_memory(options.key, group, shm);
  if (attached != 0) return attached;
  // From here on only a signal ends the process: what was said must be out.
  std::fflush(stdout);

  velk::Daemon daemon(*shm.asp, traced ? *traced : *backend, *clock);
  daemon.flush_after_command(trace);
  daemon.start();
  daemon.run();
}
