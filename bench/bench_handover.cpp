// The command hand-over between the client library and the velklnx process
// (the binary beside this build's bench/ directory), on private keys:
//
//   round trip   velk_ready() on an open simulated unit (instant clock):
//                the library, which wakes the daemon and sleeps on the
//                command word, against the daemon, which does the same;
//                beside a client that only polls every 1 ms as libraries
//                before the wake-up did, and beside the library against a
//                daemon that never wakes anyone (velklnx stopped, this
//                program answering in its place every 10 ms)
//   captures/s   1000-sample two-channel captures (run, ready until done,
//                get values) on the instant clock and on the real clock,
//                beside the time the unit itself takes per capture: the
//                virtual time between a run's start and its readout's end
//                in the daemon's timed trace
//   idle         the daemon's processor time over 5 s with nobody using it,
//                and its resident memory
//
//   bench_handover [ROUND_TRIPS]
#include <signal.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "daemon_token.h"
#include "velk_block.h"
#include "velkapi.h"
#include "daemon_path.h"

namespace {

using Steady = std::chrono::steady_clock;
using velk::ControlBlock;
using velk::Segment;

constexpr const char* kUnit = "--sim=1=7,a=sine/1/1000,b=dc/0.5";
constexpr uint32_t kSamples = 1000;

double us_since(Steady::time_point t0) {
  return std::chrono::duration<double, std::micro>(Steady::now() - t0).count();
}

void print_spread(const char* what, std::vector<double> us) {
  std::sort(us.begin(), us.end());
  const std::size_t n = us.size();
  std::printf("%-44s %6zu calls  median %9.1f us  p99 %9.1f us  longest %9.1f us\n", what, n, us[n / 2],
              us[std::min(n - 1, n * 99 / 100)], us.back());
}

// A velklnx process on a key of its own; stopped and its segment removed
// at the end.
class Daemon {
 public:
  Daemon(int n, const std::vector<std::string>& args) : key_(0x51000000 + ((getpid() & 0xFFFF) << 4) + n) {
    std::vector<std::string> argv = {"velklnx", "-k", std::to_string(key_)};
    argv.insert(argv.end(), args.begin(), args.end());
    const std::string path = daemon_path();
    std::fflush(stdout);
    pid_ = fork();
    if (pid_ == 0) {
      std::freopen("/dev/null", "w", stdout);
      std::vector<char*> raw;
      for (auto& a : argv) raw.push_back(a.data());
      raw.push_back(nullptr);
      execv(path.c_str(), raw.data());
      _exit(127);
    }
    for (int i = 0; i < 2000 && sm_ < 0; ++i) {
      sm_ = shmget(key_, velk::kSegmentSize, 0);
      if (sm_ < 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (sm_ >= 0) seg_ = static_cast<Segment*>(shmat(sm_, nullptr, 0));
    while (seg_ != nullptr && velk::load_command(seg_->block) != velk::kCmdIdle)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~Daemon() {
    kill(pid_, SIGCONT);
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    if (seg_ != nullptr) shmdt(seg_);
    velk::token::remove_daemon_objects(key_);  // the segment and both sets
  }
  bool ok() const { return seg_ != nullptr; }
  int32_t key() const { return key_; }
  pid_t pid() const { return pid_; }
  ControlBlock& block() { return seg_->block; }

 private:
  int32_t key_;
  pid_t pid_ = -1;
  int sm_ = -1;
  Segment* seg_ = nullptr;
};

// Runs `body` with the library in a child process of its own (the library
// attaches one key per process) and waits for it.
void in_client(int32_t key, const std::function<void()>& body) {
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    setenv("VELK_KEY", std::to_string(key).c_str(), 1);
    body();
    std::fflush(stdout);
    _exit(0);
  }
  waitpid(pid, nullptr, 0);
}

void set_up_capture() {
  velk_set_range(0, 5000);
  velk_set_range(1, 5000);
  velk_set_channels(2);
  uint32_t interval = 0;
  uint8_t unused = 0;
  velk_set_timebase(&interval, &unused, 5);
}

// Captures per second over `count` captures through the library.
double library_captures_per_s(int count) {
  static int16_t a[kSamples], b[kSamples];
  const auto t0 = Steady::now();
  for (int i = 0; i < count; ++i) {
    velk_run(kSamples);
    while (!velk_ready()) {
    }
    velk_get_values(a, b, kSamples);
  }
  return count / (us_since(t0) / 1e6);
}

// The client side as it was before the wake-up: the command word last,
// then a look every 1 ms.
void polling_command(ControlBlock& cb, uint16_t code) {
  velk::store_command(cb, code);
  while (velk::load_command(cb) != velk::kCmdIdle) usleep(1000);
}

uint64_t cpu_ns(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
  uint64_t ns = 0;
  in >> ns;
  return ns;
}

long rss_kb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

// What the unit itself takes for one capture, from the daemon's timed trace
// on the virtual clock (every port access 1 us, as on the ISA bus): the
// time from a run's start to the end of the get-values command after it,
// the get-values command alone, and the prescribed waits within. Medians.
struct UnitTime {
  double capture_ms = 0, readout_ms = 0, waits_ms = 0;
};

UnitTime unit_time_per_capture(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  uint64_t run_at = 0, values_at = 0, waits = 0;
  std::vector<double> captures, readouts, waited;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    uint64_t t = 0, measured = 0;
    std::string kind;
    unsigned code = 0;
    if (!(f >> t >> kind >> code)) continue;
    if (kind == "D" && f >> measured) waits += measured;
    if (kind == "C" && code == velk::kCmdRun) {
      run_at = t;
      waits = 0;
    }
    if (kind == "C" && code == velk::kCmdGetValues) values_at = t;
    if (kind == "E" && code == velk::kCmdGetValues && run_at != 0) {
      captures.push_back(static_cast<double>(t - run_at) / 1e6);
      readouts.push_back(static_cast<double>(t - values_at) / 1e6);
      waited.push_back(static_cast<double>(waits) / 1e6);
    }
  }
  const auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
  };
  return {median(captures), median(readouts), median(waited)};
}

}  // namespace

int main(int argc, char** argv) {
  const int trips = argc > 1 ? std::max(100, std::atoi(argv[1])) : 5000;

  std::printf("round trip of velk_ready() (instant clock)\n");
  {
    Daemon daemon(1, {kUnit, "--clock=instant"});
    if (!daemon.ok()) {
      std::printf("no daemon from %s\n", daemon_path().c_str());
      return 1;
    }
    in_client(daemon.key(), [trips] {
      velk_open_unit(1);
      std::vector<double> us;
      for (int i = 0; i < trips; ++i) {
        const auto t0 = Steady::now();
        velk_ready();
        us.push_back(us_since(t0));
      }
      print_spread("library <-> daemon (both wake)", us);
      velk_close_unit(1);
    });
    // Today's daemon, a client of before the wake-up.
    ControlBlock& cb = daemon.block();
    cb.block_size = velk::kBlockSize;
    cb.port = 1;
    polling_command(cb, velk::kCmdOpen);
    std::vector<double> us;
    for (int i = 0; i < 300; ++i) {
      const auto t0 = Steady::now();
      polling_command(cb, velk::kCmdReady);
      us.push_back(us_since(t0));
    }
    print_spread("polling client (1 ms looks) <-> daemon", us);
  }
  {
    Daemon daemon(2, {kUnit, "--clock=instant"});
    kill(daemon.pid(), SIGSTOP);
    ControlBlock& cb = daemon.block();
    std::fflush(stdout);
    const pid_t client = fork();
    if (client == 0) {
      setenv("VELK_KEY", std::to_string(daemon.key()).c_str(), 1);
      velk_open_unit(1);
      std::vector<double> us;
      for (int i = 0; i < 300; ++i) {
        const auto t0 = Steady::now();
        velk_ready();
        us.push_back(us_since(t0));
      }
      print_spread("library <-> daemon that never wakes", us);
      std::fflush(stdout);
      _exit(0);
    }
    // Answers every 10 ms with idle and wakes nobody.
    while (waitpid(client, nullptr, WNOHANG) == 0) {
      usleep(10'000);
      if (velk::load_command(cb) == velk::kCmdIdle) continue;
      cb.ok = 1;
      cb.status = 0;
      velk::store_command(cb, velk::kCmdIdle);
    }
  }

  std::printf("\n1000-sample two-channel captures (run, ready, get values)\n");
  {
    Daemon daemon(3, {kUnit, "--clock=instant"});
    in_client(daemon.key(), [] {
      velk_open_unit(1);
      set_up_capture();
      library_captures_per_s(10);
      std::printf("%-44s %9.0f captures/s\n", "instant clock, library", library_captures_per_s(2000));
    });
    ControlBlock& cb = daemon.block();
    cb.block_size = velk::kBlockSize;
    cb.port = 1;
    polling_command(cb, velk::kCmdOpen);
    cb.channels = 2;
    cb.sample_count = kSamples;
    const auto t0 = Steady::now();
    constexpr int kPolled = 30;
    for (int i = 0; i < kPolled; ++i) {
      polling_command(cb, velk::kCmdRun);
      do polling_command(cb, velk::kCmdReady);
      while (cb.ok == 0);
      polling_command(cb, velk::kCmdGetValues);
    }
    std::printf("%-44s %9.1f captures/s\n", "instant clock, polling client", kPolled / (us_since(t0) / 1e6));

    // Idle: nobody uses the daemon any more. Beside it, a process that does
    // nothing but sleep 10 ms in a loop: what the host charges for the look.
    std::fflush(stdout);
    const pid_t sleeper = fork();
    if (sleeper == 0) {
      for (;;) usleep(10'000);
    }
    const uint64_t c0 = cpu_ns(daemon.pid()), s0 = cpu_ns(sleeper);
    const auto i0 = Steady::now();
    std::this_thread::sleep_for(std::chrono::seconds(5));
    const double wall_ns = us_since(i0) * 1e3;
    const double share = static_cast<double>(cpu_ns(daemon.pid()) - c0) / wall_ns;
    const double bare = static_cast<double>(cpu_ns(sleeper) - s0) / wall_ns;
    kill(sleeper, SIGKILL);
    waitpid(sleeper, nullptr, 0);
    std::printf("\nidle daemon: %.3f %% of a core over 5 s (a bare usleep(10000) loop: %.3f %%), "
                "RSS %ld kB\n\n",
                share * 100, bare * 100, rss_kb(daemon.pid()));
  }
  {
    char name[] = "/tmp/bench-handover-XXXXXX";
    const int fd = mkstemp(name);
    if (fd >= 0) close(fd);
    {
      Daemon daemon(4, {kUnit, "--clock=instant", std::string("--trace=") + name});
      in_client(daemon.key(), [] {
        velk_open_unit(1);
        set_up_capture();
        library_captures_per_s(20);
      });
    }
    const UnitTime unit = unit_time_per_capture(name);
    std::remove(name);
    std::printf("the unit's own time per capture: %.2f ms (%.1f captures/s), of it the readout %.2f ms\n"
                "(about 1000 words x 13 accesses x 1 us) and the prescribed waits %.2f ms\n",
                unit.capture_ms, 1000 / unit.capture_ms, unit.readout_ms, unit.waits_ms);
    // On the real clock the simulated unit's accesses cost nanoseconds, not
    // the bus's microsecond: what it allows is the waits alone.
    Daemon daemon(5, {kUnit, "--clock=real"});
    in_client(daemon.key(), [unit] {
      velk_open_unit(1);
      set_up_capture();
      library_captures_per_s(3);
      const double rate = library_captures_per_s(100);
      std::printf("%-44s %9.1f captures/s = %.0f %% of the %.1f/s its waits allow\n", "real clock, library",
                  rate, rate * unit.waits_ms / 10, 1000 / unit.waits_ms);
    });
  }
  return 0;
}
