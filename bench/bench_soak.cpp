// Soak: thousands of captures in a row on three simulated units (a 8-bit,
// a 12-bit and the 16-bit unit on printer ports 1 to 3), switched in turn
// with the client library's save slots, every capture's samples checked,
// and the daemon's resident memory and open descriptors watched.
//
//   bench_soak [CAPTURES]            in-process: the command loop and the
//                                    library's protocol in one process
//   bench_soak --process [CAPTURES]  the velklnx binary beside this one
//                                    (the build's top directory), on a
//                                    private key, polled every 10 ms
//
// The client side speaks the block protocol as the library does: settings
// fields first, the command word last, then a wait for idle; a unit switch
// saves the whole block to the unit's slot and loads the other's, command
// word excepted. Ends non-zero when a capture's samples are wrong or the
// daemon's memory or descriptors grow.
#include <dirent.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "daemon/daemon.h"
#include "daemon_token.h"
#include "port/clock.h"
#include "sim/sim_backend.h"
#include "daemon_path.h"

namespace {

using namespace velk;

// Ports 1 to 3: a brisk 8-bit unit, a 12-bit unit, the 16-bit unit, each
// with a 1 V sine of its own frequency on channel A and 0.5 V DC on B.
constexpr const char* kUnits =
    "1=7,a=sine/1/1000,b=dc/0.5;2=8,a=sine/1/2000,b=dc/0.5;3=9,a=sine/1/500,b=dc/0.5";
constexpr uint32_t kSamples = 2000;
constexpr uint8_t kRange2V = 7;      // 2 V full scale: the sine's peak is half of it
constexpr uint8_t kTimebase = 6;

long status_kb(pid_t pid, const char* field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  const std::string key = std::string(field) + ":";
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + key.size());
  return -1;
}

int open_fds(pid_t pid) {
  const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return -1;
  int n = 0;
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.') ++n;
  closedir(d);
  return n - (pid == getpid() ? 1 : 0);  // our own look at the directory
}

// The client: one block, three save slots, the protocol's hand-over.
class Client {
 public:
  Client(Segment& seg, std::function<void()> wait) : seg_(seg), wait_(std::move(wait)) {}

  void command(uint16_t code) {
    store_command(seg_.block, code);
    wait_();
  }

  void select(uint16_t port) {
    ControlBlock& cb = seg_.block;
    const uint16_t current = cb.port;
    if (current == port) return;
    if (current >= 1 && current <= 3) std::memcpy(slots_[current - 1], &cb, kBlockSize);
    auto* bytes = reinterpret_cast<uint8_t*>(&cb);
    constexpr std::size_t at = offsetof(ControlBlock, command);
    std::memcpy(bytes, slots_[port - 1], at);
    std::memcpy(bytes + at + 2, slots_[port - 1] + at + 2, kBlockSize - at - 2);
    store_command(cb, kCmdIdle);
  }

  bool open(uint16_t port) {
    select(port);
    ControlBlock& cb = seg_.block;
    cb.reserved = 0;
    cb.block_size = kBlockSize;
    cb.port = port;
    command(kCmdOpen);
    if (cb.ok != 1) return false;
    // Both channels, as velk_set_range, velk_set_channels and
    // velk_set_timebase leave them.
    cb.range[0] = cb.range[1] = kRange2V;
    cb.dc[0] = cb.dc[1] = 1;
    cb.channels = 2;
    cb.oversample = 1;
    cb.trigger_enabled = 0;
    cb.mux = 0;
    const uint8_t hw = cb.hw_version;
    cb.words_per_sample = (hw == 8 || hw == 9 || hw == 11) ? 2 : 1;
    cb.timebase = static_cast<uint8_t>(kTimebase + (hw == 7 || hw == 12 ? 1 : 0));
    return true;
  }

  // One capture of both channels; false when a step reports failure.
  bool capture(std::vector<int16_t>& a, std::vector<int16_t>& b) {
    ControlBlock& cb = seg_.block;
    cb.sample_count = kSamples;
    command(kCmdRun);
    if (cb.ok != 1) return false;
    bool done = false;
    for (int i = 0; i < 1000 && !done; ++i) {
      command(kCmdReady);
      done = cb.ok == 1;
    }
    if (!done) return false;
    cb.sample_count = kSamples;
    command(kCmdGetValues);
    a.assign(seg_.buffer, seg_.buffer + kSamples);
    b.assign(seg_.buffer + kSamples, seg_.buffer + 2 * kSamples);
    return cb.overflow == 0;
  }

 private:
  Segment& seg_;
  std::function<void()> wait_;
  uint8_t slots_[3][kBlockSize] = {};
};

// A 1 V sine on the 2 V range swings over about half of full scale each
// way; 0.5 V DC reads a quarter of full scale, steadily.
struct Reading {
  double swing = 0, dc = 0;
};
Reading last_reading[3];

bool samples_good(uint16_t port, const std::vector<int16_t>& a, const std::vector<int16_t>& b,
                  std::string& why) {
  const double full = port == 3 ? 32767.0 : 2048.0;
  const auto [lo, hi] = std::minmax_element(a.begin(), a.end());
  const double swing = (static_cast<double>(*hi) - *lo) / 2.0 / full;
  double mean_b = 0;
  for (int16_t v : b) mean_b += v;
  mean_b /= static_cast<double>(b.size()) * full;
  last_reading[port - 1] = {swing, mean_b};
  if (std::fabs(swing - 0.5) > 0.05 || std::fabs(mean_b - 0.25) > 0.03) {
    char text[160];
    std::snprintf(text, sizeof text, "port %u: sine swing %.3f of full scale (0.5), DC %.3f (0.25)",
                  port, swing, mean_b);
    why = text;
    return false;
  }
  return true;
}

struct Watch {
  long rss_kb;
  int fds;
};

int soak(Segment& seg, const std::function<void()>& wait, pid_t daemon_pid, int captures) {
  Client client(seg, wait);
  for (uint16_t port = 1; port <= 3; ++port) {
    if (!client.open(port)) {
      std::printf("open of port %u failed: status %d\n", port, seg.block.status);
      return 1;
    }
  }
  std::vector<int16_t> a, b;
  auto watch = [&] { return Watch{status_kb(daemon_pid, "VmRSS"), open_fds(daemon_pid)}; };

  // A first round settles the allocator and the page cache of the segment.
  for (uint16_t port = 1; port <= 3; ++port) {
    client.select(port);
    client.capture(a, b);
  }
  const Watch start = watch();
  Watch peak = start;
  int failures = 0;
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < captures; ++i) {
    const uint16_t port = static_cast<uint16_t>(1 + i % 3);
    client.select(port);
    std::string why = "a step reported failure";
    if (!client.capture(a, b) || !samples_good(port, a, b, why)) {
      if (++failures <= 5) std::printf("capture %d: %s\n", i, why.c_str());
    }
    if (i % 100 == 99) {
      const Watch w = watch();
      peak.rss_kb = std::max(peak.rss_kb, w.rss_kb);
      peak.fds = std::max(peak.fds, w.fds);
    }
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const Watch end = watch();

  std::printf("%d captures of %u samples x 2 channels, 3 units in turn, %d failed\n", captures,
              kSamples, failures);
  for (int p = 0; p < 3; ++p)
    std::printf("port %d: sine swing %.3f of full scale, DC %.3f (last capture)\n", p + 1,
                last_reading[p].swing, last_reading[p].dc);
  std::printf("time: %.1f s, %.1f captures/s\n", seconds, captures / seconds);
  std::printf("daemon RSS: %ld kB after the first round, %ld kB peak, %ld kB at the end\n",
              start.rss_kb, peak.rss_kb, end.rss_kb);
  std::printf("daemon open descriptors: %d after the first round, %d peak, %d at the end\n",
              start.fds, peak.fds, end.fds);
  // A few pages of slack for the allocator's own bookkeeping.
  const bool memory_steady = end.rss_kb - start.rss_kb <= 512;
  const bool fds_steady = end.fds == start.fds && peak.fds == start.fds;
  if (!memory_steady) std::printf("the daemon's memory grew\n");
  if (!fds_steady) std::printf("the daemon's descriptors changed\n");
  return failures == 0 && memory_steady && fds_steady ? 0 : 1;
}

int in_process(int captures) {
  auto seg = std::make_unique<Segment>();
  VirtualClock clock;
  std::string error;
  auto sim = sim::make_sim(kUnits, clock, &error);
  if (!sim) {
    std::printf("simulated units not understood: %s\n", error.c_str());
    return 1;
  }
  Daemon daemon(*seg, *sim, clock);
  daemon.start();
  std::printf("in-process command loop\n");
  return soak(*seg, [&] { daemon.serve_one(); }, getpid(), captures);
}

int in_daemon_process(int captures) {
  const key_t key = static_cast<key_t>(0x50000000 + (getpid() & 0xFFFFF));
  const std::string path = daemon_path();
  const std::string key_text = std::to_string(key);
  const std::string sim_arg = std::string("--sim=") + kUnits;
  const pid_t pid = fork();
  if (pid == 0) {
    std::freopen("/dev/null", "w", stdout);
    execl(path.c_str(), "velklnx", "-k", key_text.c_str(), sim_arg.c_str(), "--clock=instant",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  int sm = -1;
  for (int i = 0; i < 1000 && sm < 0; ++i) {
    sm = shmget(key, kSegmentSize, 0);
    if (sm < 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  auto* seg = sm >= 0 ? static_cast<Segment*>(shmat(sm, nullptr, 0)) : nullptr;
  int result = 1;
  if (seg == nullptr || seg == reinterpret_cast<Segment*>(-1)) {
    std::printf("no segment from %s\n", path.c_str());
  } else {
    for (int i = 0; i < 1000 && load_command(seg->block) != kCmdIdle; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::printf("daemon process %s (pid %d)\n", path.c_str(), static_cast<int>(pid));
    // The library's wait: 1 ms between looks at the command word.
    auto wait = [seg] {
      while (load_command(seg->block) != kCmdIdle) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    result = soak(*seg, wait, pid, captures);
    shmdt(seg);
  }
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  velk::token::remove_daemon_objects(key);  // the segment and both sets
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  bool process = false;
  int captures = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--process") == 0) {
      process = true;
    } else {
      captures = std::atoi(argv[i]);
    }
  }
  if (captures <= 0) captures = process ? 1500 : 6000;
  return process ? in_daemon_process(captures) : in_process(captures);
}
