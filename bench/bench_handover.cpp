// The command hand-over between the client library and the velklnx process
// (the binary beside this build's bench/ directory), on private keys:
//
//   floor        a bare futex hand-over between two processes in the same
//                run: one shared word, a command written, the other side
//                answering idle, each side asleep on the futex at once or
//                spinning first (the same spin as library and daemon)
//   round trip   velk_ready() on an open simulated unit (instant clock),
//                ROUND_TRIPS calls starting 50 us apart, the library and the daemon
//                asleep at once (VELK_SPIN_US=0 on both) or spinning (the
//                default), beside the floor; beside a client that only
//                polls every 1 ms as libraries before the wake-up did, and
//                the library against a daemon that never wakes anyone
//                (velklnx stopped, this program answering in its place
//                every 10 ms)
//   captures/s   1000-sample two-channel captures (run, ready until done,
//                get values) on the instant clock and on the real clock,
//                beside the time the unit itself takes per capture: the
//                virtual time between a run's start and its readout's end
//                in the daemon's timed trace
//   daemon CPU   the daemon's processor time per second with nobody
//                attached, with a client attached and idle, and under a
//                client looping on 1000-sample captures (spinning and not),
//                and its resident memory
//
//   bench_handover [ROUND_TRIPS]
#include <signal.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <new>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "command_futex.h"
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
constexpr auto kApart = std::chrono::microseconds(50);

double us_since(Steady::time_point t0) {
  return std::chrono::duration<double, std::micro>(Steady::now() - t0).count();
}

struct Spread {
  double median = 0, p99 = 0, longest = 0;
};

Spread print_spread(const char* what, std::vector<double> us) {
  std::sort(us.begin(), us.end());
  const std::size_t n = us.size();
  const Spread sp{us[n / 2], us[std::min(n - 1, n * 99 / 100)], us.back()};
  std::printf("%-46s %6zu calls  median %9.1f us  p99 %9.1f us  longest %9.1f us\n", what, n,
              sp.median, sp.p99, sp.longest);
  std::fflush(stdout);
  return sp;
}

// Calls that start 50 us apart: the caller waits (on the clock, busy, so
// that a sleep's wake-up does not stretch the pace) for its next slot.
class Pace {
 public:
  void next() {
    slot_ += kApart;
    const auto now = Steady::now();
    if (slot_ < now) slot_ = now;
    while (Steady::now() < slot_) {
    }
  }

 private:
  Steady::time_point slot_ = Steady::now();
};

// A velklnx process on a key of its own, with `env` added to its
// environment; stopped and its segment and sets removed at the end.
class Daemon {
 public:
  Daemon(int n, const std::vector<std::string>& args, const std::vector<std::string>& env = {})
      : key_(0x51000000 + ((getpid() & 0xFFFF) << 4) + n) {
    std::vector<std::string> argv = {"velklnx", "-k", std::to_string(key_)};
    argv.insert(argv.end(), args.begin(), args.end());
    const std::string path = daemon_path();
    std::fflush(stdout);
    pid_ = fork();
    if (pid_ == 0) {
      std::freopen("/dev/null", "w", stdout);
      for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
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
    // Serving once the token says so (after its start-up idle).
    for (int i = 0; i < 2000; ++i) {
      const int semid = semget(key_, 0, 0);
      if (semid >= 0 && semctl(semid, velk::token::kToken, GETVAL) == velk::token::kTokenServing) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  ~Daemon() {
    kill(pid_, SIGCONT);
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    detach();
    velk::token::remove_daemon_objects(key_);  // the segment and both sets
  }
  bool ok() const { return seg_ != nullptr; }
  int32_t key() const { return key_; }
  pid_t pid() const { return pid_; }
  ControlBlock& block() { return seg_->block; }
  // This program lets go of the segment: the daemon then has nobody
  // attached.
  void detach() {
    if (seg_ != nullptr) shmdt(seg_);
    seg_ = nullptr;
  }

 private:
  int32_t key_;
  pid_t pid_ = -1;
  int sm_ = -1;
  Segment* seg_ = nullptr;
};

// Runs `body` with the library in a child process of its own (the library
// attaches one key per process) and `env` in its environment, and waits
// for it.
void in_client(int32_t key, const std::function<void()>& body, const std::vector<std::string>& env = {}) {
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    setenv("VELK_KEY", std::to_string(key).c_str(), 1);
    for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
    body();
    std::fflush(stdout);
    _exit(0);
  }
  waitpid(pid, nullptr, 0);
}

// The floor: the same futex hand-over between two processes with nothing
// around it, on a block in shared anonymous memory: the client writes a
// command and wakes, the other side writes idle and wakes; each waits for
// the other's word spinning for `spin_ns` first (0: asleep at once), then on
// the futex. `trips` round trips 50 us apart, as the library's below.
std::vector<double> bare_handover(int trips, int64_t spin_ns) {
  void* memory = mmap(nullptr, sizeof(ControlBlock), PROT_READ | PROT_WRITE,
                      MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return {0};
  auto* cb = new (memory) ControlBlock{};
  velk::store_command(*cb, velk::kCmdIdle);
  velk::SpinHabit habit;  // each process has its own copy after the fork
  const auto wait_while = [cb, spin_ns, &habit](uint16_t seen) {
    if (velk::spin_while_command(*cb, seen, spin_ns, &habit)) return;
    while (velk::load_command(*cb) == seen) velk::wait_while_command(*cb, seen, 10000);
  };
  std::fflush(stdout);
  const pid_t server = fork();
  if (server == 0) {
    for (;;) {
      wait_while(velk::kCmdIdle);
      if (velk::load_command(*cb) == velk::kCmdClose) _exit(0);
      velk::store_command(*cb, velk::kCmdIdle);
      velk::wake_command_waiters(*cb);
    }
  }
  std::vector<double> us;
  Pace pace;
  for (int i = 0; i < trips + 100; ++i) {
    pace.next();
    const auto t0 = Steady::now();
    velk::store_command(*cb, velk::kCmdReady);
    velk::wake_command_waiters(*cb);
    wait_while(velk::kCmdReady);
    if (i >= 100) us.push_back(us_since(t0));  // the first hundred warm up
  }
  velk::store_command(*cb, velk::kCmdClose);
  velk::wake_command_waiters(*cb);
  waitpid(server, nullptr, 0);
  munmap(memory, sizeof(ControlBlock));
  return us;
}

// velk_ready() round trips 50 us apart on an open unit, in a client with
// `env`.
Spread library_round_trip(const char* what, int trips, const std::vector<std::string>& env) {
  Daemon daemon(1, {kUnit, "--clock=instant"}, env);
  daemon.detach();
  Spread result;
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return result;
  in_client(daemon.key(), [&] {
    velk_open_unit(1);
    std::vector<double> us;
    Pace pace;
    for (int i = 0; i < trips + 100; ++i) {
      pace.next();
      const auto t0 = Steady::now();
      velk_ready();
      if (i >= 100) us.push_back(us_since(t0));
    }
    const Spread sp = print_spread(what, us);
    const ssize_t ignored = write(pipe_fds[1], &sp, sizeof sp);
    (void)ignored;
    velk_close_unit(1);
  }, env);
  const ssize_t got = read(pipe_fds[0], &result, sizeof result);
  (void)got;
  close(pipe_fds[0]);
  close(pipe_fds[1]);
  return result;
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

// The share of a core `pid` used while `during` ran.
double cpu_share(pid_t pid, const std::function<void()>& during) {
  const uint64_t c0 = cpu_ns(pid);
  const auto t0 = Steady::now();
  during();
  return static_cast<double>(cpu_ns(pid) - c0) / (us_since(t0) * 1e3);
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

const std::vector<std::string> kNoSpin = {"VELK_SPIN_US=0"};

void round_trips(int trips) {
  std::printf("round trip, %d calls 50 us apart (instant clock)\n", trips);
  const int64_t spin = velk::kDefaultSpinNs;
  const Spread bare_asleep = print_spread("bare futex hand-over, asleep", bare_handover(trips, 0));
  const Spread bare_spin = print_spread("bare futex hand-over, spinning", bare_handover(trips, spin));
  const Spread lib_asleep = library_round_trip("velk_ready() <-> daemon, asleep", trips, kNoSpin);
  const Spread lib_spin = library_round_trip("velk_ready() <-> daemon, spinning", trips, {});
  std::printf("library / bare: asleep %.2f, spinning %.2f (medians)\n", lib_asleep.median / bare_asleep.median,
              lib_spin.median / bare_spin.median);

  Daemon daemon(2, {kUnit, "--clock=instant"});
  if (!daemon.ok()) return;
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

void never_waking_daemon() {
  Daemon daemon(3, {kUnit, "--clock=instant"});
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

void captures_and_daemon_cpu() {
  std::printf("\n1000-sample two-channel captures (run, ready, get values), and the daemon's processor time\n");
  for (const bool spinning : {true, false}) {
    Daemon daemon(spinning ? 4 : 5, {kUnit, "--clock=instant"}, spinning ? std::vector<std::string>{} : kNoSpin);
    daemon.detach();
    const pid_t pid = daemon.pid();
    in_client(daemon.key(), [spinning, pid] {
      velk_open_unit(1);
      set_up_capture();
      library_captures_per_s(10);
      double rate = 0;
      const double share = cpu_share(pid, [&rate] { rate = library_captures_per_s(3000); });
      std::printf("%-46s %9.0f captures/s, daemon %.1f %% of a core\n",
                  spinning ? "instant clock, library, spinning" : "instant clock, library, asleep", rate,
                  share * 100);
      // A client that captures at the unit's own pace: the real unit takes
      // about 46 ms per capture; here one capture every 2 ms, waiting in
      // between.
      const double paced = cpu_share(pid, [] {
        for (int i = 0; i < 500; ++i) {
          library_captures_per_s(1);
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
      });
      std::printf("%-46s daemon %.2f %% of a core\n",
                  spinning ? "  one capture every 2 ms, spinning" : "  one capture every 2 ms, asleep",
                  paced * 100);
    }, spinning ? std::vector<std::string>{} : kNoSpin);
  }
  {
    Daemon daemon(6, {kUnit, "--clock=instant"});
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
    std::printf("%-46s %9.1f captures/s\n", "instant clock, polling client", kPolled / (us_since(t0) / 1e6));

    // Idle: first with this program still attached (a client that has the
    // segment and does nothing), then with nobody attached. Beside them, a
    // process that does nothing but sleep 10 ms in a loop: what the host
    // charges for a look.
    std::fflush(stdout);
    const pid_t sleeper = fork();
    if (sleeper == 0) {
      for (;;) usleep(10'000);
    }
    const auto five_seconds = [] { std::this_thread::sleep_for(std::chrono::seconds(5)); };
    const pid_t pid = daemon.pid();
    const uint64_t s0 = cpu_ns(sleeper);
    const auto i0 = Steady::now();
    const double attached = cpu_share(pid, five_seconds);
    const double bare = static_cast<double>(cpu_ns(sleeper) - s0) / (us_since(i0) * 1e3);
    kill(sleeper, SIGKILL);
    waitpid(sleeper, nullptr, 0);
    daemon.detach();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // its next look sees it
    const double alone = cpu_share(pid, five_seconds);
    std::printf("\nidle daemon over 5 s: %.3f %% of a core with a client attached, %.3f %% with nobody "
                "attached (a bare usleep(10000) loop: %.3f %%), RSS %ld kB\n\n",
                attached * 100, alone * 100, bare * 100, rss_kb(pid));
  }
}

void unit_and_real_clock() {
  char name[] = "/tmp/bench-handover-XXXXXX";
  const int fd = mkstemp(name);
  if (fd >= 0) close(fd);
  {
    Daemon daemon(7, {kUnit, "--clock=instant", std::string("--trace=") + name});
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
  Daemon daemon(8, {kUnit, "--clock=real"});
  in_client(daemon.key(), [unit] {
    velk_open_unit(1);
    set_up_capture();
    library_captures_per_s(3);
    const double rate = library_captures_per_s(100);
    std::printf("%-46s %9.1f captures/s = %.0f %% of the %.1f/s its waits allow\n", "real clock, library",
                rate, rate * unit.waits_ms / 10, 1000 / unit.waits_ms);
  });
}

}  // namespace

int main(int argc, char** argv) {
  const int trips = argc > 1 ? std::max(100, std::atoi(argv[1])) : 3000;
  {
    Daemon probe(9, {kUnit, "--clock=instant"});
    if (!probe.ok()) {
      std::printf("no daemon from %s\n", daemon_path().c_str());
      return 1;
    }
  }
  round_trips(trips);
  never_waking_daemon();
  captures_and_daemon_cpu();
  unit_and_real_clock();
  return 0;
}
