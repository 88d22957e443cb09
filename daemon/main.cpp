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
#include "token.h"
#include "trace_file.h"
#include "images/image_file.h"
#include "images/image_set.h"

namespace {

// --check-images=DIR: one line per image; 0 only when all eight are
// installed and good.
int check_images(const std::string& directory) {
  const velk::ImageDirectory checked = velk::load_image_directory(directory);
  for (const velk::ImageFile& file : checked.files) std::printf("%s\n", velk::describe_image_file(file).c_str());
  return checked.all_good() ? 0 : 1;
}

// The images the daemon loads the logic arrays from. The simulated unit
// and replays take the built-in placeholders unless --images names a
// directory; a real port only ever takes installed images, from --images or
// the build's default directory, and an image missing there makes the open
// of its versions end with status 13. A file that is there but breaks a
// rule of the format ends the daemon: it was meant to be used.
const velk::ImageSet* set_up_images(const velk::DaemonOptions& options, velk::ImageDirectory& installed) {
  const bool simulated = options.backend == velk::BackendKind::kSim || options.backend == velk::BackendKind::kReplay;
  if (options.images_dir.empty() && simulated) return &velk::placeholder_images();
  installed = velk::load_image_directory(options.images_dir.empty() ? velk::kDefaultImageDir : options.images_dir);
  for (const velk::ImageFile& file : installed.files) {
    if (file.state == velk::ImageFile::State::kRefused)
      std::printf("velklnx: Image %s refused: %s\n", file.path.c_str(), file.refusal.c_str());
  }
  return installed.any_refused() ? nullptr : &installed.set;
}

// How the trace header names the images.
std::string images_named(const velk::DaemonOptions& options, const velk::ImageSet* images) {
  if (images == &velk::placeholder_images()) return "placeholders";
  return options.images_dir.empty() ? velk::kDefaultImageDir : options.images_dir;
}

}  // namespace

int main(int argc, char** argv) {
  velk::DaemonOptions options;
  const int parsed = velk::parse_options(argc, argv, options);
  if (parsed != velk::kParseContinue) return parsed;
  if (!options.check_images_dir.empty()) return check_images(options.check_images_dir);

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

  velk::ImageDirectory installed;
  const velk::ImageSet* images = set_up_images(options, installed);
  if (images == nullptr) return velk::kExitBadImage;

  std::FILE* trace_file = nullptr;
  if (!options.trace_path.empty()) {
    trace_file = velk::open_trace_file(options.trace_path);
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
    if (!velk::empty_trace_file(trace_file, options.trace_path)) {
      velk::remove_made_sets(token);
      return velk::kExitBadOption;
    }
    trace = std::make_unique<velk::TraceWriter>(trace_file, clock.get());
    auto tracer = std::make_unique<velk::TraceBackend>(*backend, *trace);
    std::string header = std::string(velk::kDaemonTraceName) + velk::kDaemonVersion + ", backend ";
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
    header += ", images " + images_named(options, images);
    header +=
        "\nns since start, then: W/R/G/X port access, D wait (units, ns), C command (code, name),"
        " E its end";
    tracer->write_header(header);
    // On disk at once: a trace file begins with its header even when the
    // daemon ends before its first command, so a later daemon knows the
    // file for a trace and may empty it.
    tracer->flush();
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
  daemon.driver().images = images;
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
