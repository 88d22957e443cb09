// Soak of the daemon's deaths: CYCLES times the velklnx process (the binary
// beside this build's bench/ directory) is killed (SIGKILL) and started
// again on its key, while three client processes loop on the three units of
// its simulated port (known DC inputs on both channels, a different pair on
// each unit), take turns through the claim, pause now and then between two
// commands, fork children that try to use their parent's open, and are now
// and then killed themselves in the middle of a command and replaced.
//
// Every sample a client accepts (a call that returned with status 0) must
// equal its own unit's input; a call that failed must have delivered
// nothing into the caller's arrays; a forked child must get status 26 and
// change nothing. The program prints what the clients took and refused and
// ends non-zero on any wrong sample or failed check.
//
//   bench_restarts [CYCLES]      (default 1000)
#include <signal.h>
#include <sys/mman.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "daemon_path.h"
#include "daemon_token.h"
#include "velkapi.h"

namespace {

using Steady = std::chrono::steady_clock;

// Port 1: an 8-bit unit, port 2: the 16-bit unit, port 3: a 12-bit unit.
constexpr const char* kUnits =
    "--sim=1=7,a=dc/1.5,b=dc/-1;2=9,a=dc/-2,b=dc/0.5;3=11,a=dc/0.75,b=dc/-1.75";
struct Input {
  double a, b, full_scale;
  int hw_version;
};
constexpr Input kInputs[3] = {{1.5, -1.0, 2048, 7}, {-2.0, 0.5, 32767, 9}, {0.75, -1.75, 2048, 11}};
constexpr int32_t kRangeMv = 5000;
constexpr uint32_t kSamples = 500;
constexpr int16_t kUntouched = 12345;  // what a failed call leaves in the caller's arrays

constexpr int kMaxStatus = 32;

struct ClientStats {
  std::atomic<long> opens{0}, captures{0}, singles{0}, samples{0};
  std::atomic<long> wrong_samples{0};      // accepted, yet not the unit's input
  std::atomic<long> wrong_opens{0};        // an open that reports another unit
  std::atomic<long> unexplained{0};        // a call that failed with status 0
  std::atomic<long> touched_on_failure{0}; // a failed call wrote into the arrays
  std::atomic<long> forks{0}, fork_failures{0};
  std::atomic<long> killed{0};
  std::atomic<long> longest_call_ns{0};
  std::atomic<long> statuses[kMaxStatus] = {};  // why calls failed
};

struct Shared {
  std::atomic<bool> stop{false};
  std::atomic<int> fork_request[3] = {};
  ClientStats client[3];
};

Shared* g_shared = nullptr;

double expected_counts(int port, int ch) {
  const Input& in = kInputs[port - 1];
  return (ch == 0 ? in.a : in.b) / (kRangeMv / 1000.0) * in.full_scale;
}

bool is_input(int port, int ch, int16_t v) {
  return std::fabs(v - expected_counts(port, ch)) <= kInputs[port - 1].full_scale / 100;
}

class Client {
 public:
  explicit Client(int port) : port_(port), stats_(g_shared->client[port - 1]) {}

  [[noreturn]] void run() {
    std::mt19937 rng(static_cast<unsigned>(getpid()));
    while (!g_shared->stop.load()) {
      if (!timed([&] { return velk_open_unit(port_); })) {
        refused();
        usleep(200 + rng() % 800);  // another client holds the daemon, or none serves
        continue;
      }
      ++stats_.opens;
      if (velk_get_hw_version() != kInputs[port_ - 1].hw_version || velk_get_status() != 0) {
        ++stats_.wrong_opens;
      }
      settings();
      const int turns = 2 + static_cast<int>(rng() % 6);
      bool going = true;
      for (int k = 0; k < turns && going && !g_shared->stop.load(); ++k) {
        if (g_shared->fork_request[port_ - 1].exchange(0) != 0) fork_check();
        // Now and then a pause longer than the library's liveness period,
        // as a logger's between readings: the next command then takes a
        // fresh look at the daemon instead of the one after the last.
        if (rng() % 16 == 0) usleep(60'000 + rng() % 40'000);
        going = k % 3 == 2 ? single() : capture();
      }
      velk_close_unit(port_);
    }
    _exit(0);
  }

 private:
  template <class F>
  int32_t timed(F&& f) {
    const auto t0 = Steady::now();
    const int32_t result = f();
    const long ns = static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(Steady::now() - t0).count());
    long seen = stats_.longest_call_ns.load();
    while (ns > seen && !stats_.longest_call_ns.compare_exchange_weak(seen, ns)) {
    }
    return result;
  }

  // A failed call, and the status that says why. Every unit here opens with
  // status 0 and loads its logic array, so a failure with status 0 is one
  // nobody explains (a run "refused" by a daemon that never opened the unit).
  void refused() {
    const int32_t status = velk_get_status();
    if (status == 0) ++stats_.unexplained;
    ++stats_.statuses[status >= 0 && status < kMaxStatus ? status : 0];
  }

  void settings() {
    for (int ch = 0; ch < 2; ++ch) {
      velk_set_range(ch, kRangeMv);
      velk_set_dc(ch, 1);
    }
    velk_set_channels(2);
    velk_set_oversample(1);
    velk_set_trigger(0, 0, 0, 0, 0);
    uint32_t interval = 0;
    velk_set_timebase(&interval, nullptr, 6);
  }

  // Run, ready, get values; false when a step failed (the session is over).
  bool capture() {
    if (timed([] { return velk_run(kSamples); }) != 1) return refused(), false;
    for (;;) {
      if (timed([] { return velk_ready(); }) == 1) break;
      if (velk_get_status() != 0) return refused(), false;
    }
    a_.assign(kSamples, kUntouched);
    b_.assign(kSamples, kUntouched);
    timed([this] {
      velk_get_values(a_.data(), b_.data(), kSamples);
      return 0;
    });
    if (velk_get_status() != 0) {
      if (std::count(a_.begin(), a_.end(), kUntouched) != kSamples ||
          std::count(b_.begin(), b_.end(), kUntouched) != kSamples) {
        ++stats_.touched_on_failure;
      }
      return refused(), false;
    }
    ++stats_.captures;
    check(0, a_);
    check(1, b_);
    return true;
  }

  bool single() {
    int16_t v[2] = {kUntouched, kUntouched};
    timed([&v] {
      velk_get_single(v);
      return 0;
    });
    if (velk_get_status() != 0) {
      if (v[0] != kUntouched || v[1] != kUntouched) ++stats_.touched_on_failure;
      return refused(), false;
    }
    ++stats_.singles;
    check(0, std::vector<int16_t>{v[0]});
    check(1, std::vector<int16_t>{v[1]});
    // The reading leaves its own settings in the block.
    settings();
    return true;
  }

  void check(int ch, const std::vector<int16_t>& values) {
    stats_.samples += static_cast<long>(values.size());
    for (int16_t v : values)
      if (!is_input(port_, ch, v)) ++stats_.wrong_samples;
  }

  // A child of this client, which holds an open: every call of the child
  // must fail with OTHER_PROCESS and touch nothing, its close must not
  // close the parent's unit, and its own open must not succeed while the
  // parent holds the daemon.
  void fork_check() {
    ++stats_.forks;
    const pid_t child = fork();
    if (child == 0) {
      int failures = 0;
      if (velk_run(kSamples) != 0 || velk_get_status() != VELK_STATUS_OTHER_PROCESS) ++failures;
      std::vector<int16_t> a(kSamples, kUntouched);
      velk_get_values(a.data(), nullptr, kSamples);
      if (std::count(a.begin(), a.end(), kUntouched) != kSamples) ++failures;
      velk_close_unit(port_);
      if (velk_get_status() != VELK_STATUS_OTHER_PROCESS) ++failures;
      if (velk_open_unit(port_) != 0) ++failures;
      _exit(failures);
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++stats_.fork_failures;
  }

  int port_;
  ClientStats& stats_;
  std::vector<int16_t> a_, b_;
};

pid_t start_client(int32_t key, int port) {
  const pid_t pid = fork();
  if (pid == 0) {
    setenv("VELK_KEY", std::to_string(key).c_str(), 1);
    Client(port).run();
  }
  return pid;
}

pid_t start_daemon(int32_t key) {
  const std::string path = daemon_path();
  const std::string key_text = std::to_string(key);
  const pid_t pid = fork();
  if (pid == 0) {
    std::freopen("/dev/null", "w", stdout);
    execl(path.c_str(), "velklnx", "-k", key_text.c_str(), kUnits, "--clock=instant",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

// Until the daemon's token says it serves (its start-up idle is written);
// false when it ended first or 5 s passed.
bool wait_serving(int32_t key, pid_t pid) {
  const auto end = Steady::now() + std::chrono::seconds(5);
  while (Steady::now() < end) {
    const int semid = semget(key, 0, 0);
    if (semid >= 0 && semctl(semid, velk::token::kToken, GETVAL) == velk::token::kTokenServing &&
        semctl(semid, velk::token::kToken, GETPID) == pid) {
      return true;
    }
    if (waitpid(pid, nullptr, WNOHANG) == pid) return false;
    usleep(200);
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  const int cycles = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000;
  void* memory = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return 1;
  g_shared = new (memory) Shared;
  const auto key = static_cast<int32_t>(0x52000000 + (getpid() & 0xFFFFF));

  pid_t daemon = start_daemon(key);
  if (!wait_serving(key, daemon)) {
    std::printf("velklnx (%s) did not start serving\n", daemon_path().c_str());
    return 1;
  }
  pid_t clients[3];
  for (int p = 1; p <= 3; ++p) clients[p - 1] = start_client(key, p);

  std::mt19937 rng(12345);
  std::vector<double> restart_ms;
  const auto t0 = Steady::now();
  int failed_starts = 0;
  for (int cycle = 0; cycle < cycles; ++cycle) {
    // The clients work for a while: anywhere from within a command to a few
    // sessions.
    usleep(1000 + rng() % 9000);
    g_shared->fork_request[cycle % 3] = 1;
    if (cycle % 10 == 5) {
      // A client killed wherever it stands, also in the middle of a command.
      const int c = static_cast<int>(rng() % 3);
      kill(clients[c], SIGKILL);
      waitpid(clients[c], nullptr, 0);
      ++g_shared->client[c].killed;
      clients[c] = start_client(key, c + 1);
    }
    kill(daemon, SIGKILL);
    waitpid(daemon, nullptr, 0);
    const auto r0 = Steady::now();
    daemon = start_daemon(key);
    if (!wait_serving(key, daemon)) {
      ++failed_starts;
      kill(daemon, SIGKILL);
      waitpid(daemon, nullptr, 0);
      daemon = start_daemon(key);
      if (!wait_serving(key, daemon)) break;
    }
    restart_ms.push_back(std::chrono::duration<double, std::milli>(Steady::now() - r0).count());
  }
  // A last stretch with the daemon left alone: every client gets turns.
  usleep(200'000);
  g_shared->stop = true;
  for (pid_t c : clients) {
    const auto end = Steady::now() + std::chrono::seconds(5);
    while (waitpid(c, nullptr, WNOHANG) == 0 && Steady::now() < end) usleep(1000);
    kill(c, SIGKILL);
    waitpid(c, nullptr, 0);
  }
  const double seconds = std::chrono::duration<double>(Steady::now() - t0).count();
  kill(daemon, SIGTERM);
  waitpid(daemon, nullptr, 0);
  velk::token::remove_daemon_objects(key);

  std::sort(restart_ms.begin(), restart_ms.end());
  std::printf("%zu kill-and-restart cycles of velklnx in %.1f s (restart to serving: median %.1f ms, "
              "longest %.1f ms; %d starts refused and tried again)\n",
              restart_ms.size(), seconds, restart_ms.empty() ? 0.0 : restart_ms[restart_ms.size() / 2],
              restart_ms.empty() ? 0.0 : restart_ms.back(), failed_starts);
  long wrong = 0, touched = 0, fork_failures = 0;
  for (int p = 0; p < 3; ++p) {
    const ClientStats& c = g_shared->client[p];
    std::printf("client on port %d: %ld opens, %ld captures and %ld readings accepted (%ld samples, "
                "%ld not the unit's input), %ld opens of another unit, %ld failures with status 0, "
                "%ld forks (%ld failed their checks), killed %ld times, longest call %.1f ms\n",
                p + 1, c.opens.load(), c.captures.load(), c.singles.load(), c.samples.load(),
                c.wrong_samples.load(), c.wrong_opens.load(), c.unexplained.load(), c.forks.load(),
                c.fork_failures.load(), c.killed.load(), c.longest_call_ns.load() / 1e6);
    std::printf("  refused:");
    for (int s = 0; s < kMaxStatus; ++s)
      if (c.statuses[s] != 0) std::printf(" status %d x %ld", s, c.statuses[s].load());
    std::printf("\n");
    wrong += c.wrong_samples + c.wrong_opens + c.unexplained;
    touched += c.touched_on_failure;
    fork_failures += c.fork_failures;
  }
  std::printf("samples, opens or failures that are not the unit's: %ld; failed calls that wrote into the caller's "
              "arrays: %ld; forked children that did more than fail: %ld\n",
              wrong, touched, fork_failures);
  const bool good = wrong == 0 && touched == 0 && fork_failures == 0 &&
                    restart_ms.size() == static_cast<std::size_t>(cycles);
  return good ? 0 : 1;
}
