// velklnx: serves the units on the printer ports through one shared segment.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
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
#include "token.h"

namespace {

// The trace file is opened as root on a path that may lie in a directory
// others can write (/tmp): a symbolic link there is not followed, and a file
// that is not a regular file of the daemon's own user, or has other names
// too, is refused. A new file is made 0640. It is not truncated here: a
// daemon refused because another one serves the key must leave that one's
// trace alone.
std::FILE* open_trace(const std::string& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0640);
  if (fd < 0) {
    std::printf("velklnx: Unable to open trace file %s: %s\n", path.c_str(),
                std::strerror(errno));
    return nullptr;
  }
  struct stat st {};
  const char* refused = nullptr;
  if (fstat(fd, &st) != 0) {
    refused = std::strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    refused = "not a regular file";
  } else if (st.st_uid != geteuid()) {
    refused = "it belongs to another user";
  } else if (st.st_nlink > 1) {
    refused = "it has other names (hard links)";
  }
  if (refused != nullptr) {
    std::printf("velklnx: Unable to open trace file %s: %s\n", path.c_str(), refused);
    close(fd);
    return nullptr;
  }
  std::FILE* file = fdopen(fd, "w");
  if (file == nullptr) close(fd);
  return file;
}

}  // namespace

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
    backend = velk::make_ppdev_backend(options.ppdev_map, &error, stdout);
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

  std::FILE* trace_file = nullptr;
  if (!options.trace_path.empty()) {
    trace_file = open_trace(options.trace_path);
    if (trace_file == nullptr) return velk::kExitBadOption;
  }

  // The token first: a daemon that already serves the key keeps its segment
  // and its trace exactly as they are.
  velk::DaemonToken token;
  const int held = velk::take_daemon_token(options.key, group, token);
  if (held != 0) return held;

  // The trace's times count from here, the daemon's start.
  std::unique_ptr<velk::TraceWriter> trace;
  std::unique_ptr<velk::PortBackend> traced;
  if (trace_file != nullptr) {
    if (ftruncate(fileno(trace_file), 0) != 0) {
      std::printf("velklnx: Unable to open trace file %s: %s\n", options.trace_path.c_str(),
                  std::strerror(errno));
      velk::remove_made_sets(token);
      return velk::kExitBadOption;
    }
    trace = std::make_unique<velk::TraceWriter>(trace_file, clock.get());
    auto tracer = std::make_unique<velk::TraceBackend>(*backend, *trace);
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
    header +=
        "\nns since start, then: W/R/G/X port access, D wait (units, ns), C command (code, name),"
        " E its end";
    tracer->write_header(header);
    traced = std::move(tracer);
  }

  velk::SharedMemory shm;
  const int attached = velk::get_shared_memory(options.key, group, shm);
  if (attached != 0) {
    // Refused: nothing this daemon made stays behind.
    velk::remove_made_sets(token);
    return attached;
  }

  velk::Daemon daemon(*shm.asp, traced ? *traced : *backend, *clock);
  daemon.trace_to(trace.get());
  daemon.watch_attachments(shm.sm);
  daemon.start();
  // From here on only a signal ends the process: what was said must be out
  // before the token tells clients (and tests) that the daemon serves.
  std::fflush(stdout);
  if (!velk::announce_serving(token)) {
    std::printf("velklnx: Unable to mark the token on key %d serving\n", options.key);
    return 1;
  }
  daemon.run();
}
