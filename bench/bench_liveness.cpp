// What the daemon's liveness token and the client claim buy and cost.
//
//   bench_liveness [TRIALS]
//
// 1. From the daemon's death to the return of the library call that waited
//    for it: the velklnx binary beside this one serves a simulated unit, is
//    stopped (SIGSTOP) while this process waits in velk_ready, and killed
//    (SIGKILL) 200 to 300 ms later; the time from the kill to velk_ready's return,
//    over TRIALS daemons in turn on one key (default 20).
// 2. What the token adds to a command round trip: the look at the set
//    before the command word is written (one per 50 ms at most; a fresher
//    look stands in) and the one after it reads idle, on a served set; and
//    the claim taken and given back (once per first open and last close,
//    not per command). A bare system call (getppid) for comparison.
#include <signal.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "core.h"
#include "daemon_token.h"
#include "liveness.h"
#include "velkapi.h"
#include "daemon_path.h"

namespace {

using Clock = std::chrono::steady_clock;

pid_t start_daemon(key_t key) {
  const std::string path = daemon_path();
  const std::string key_text = std::to_string(key);
  const pid_t pid = fork();
  if (pid == 0) {
    std::freopen("/dev/null", "w", stdout);
    execl(path.c_str(), "velklnx", "-k", key_text.c_str(), "--sim=1=7", "--clock=instant",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  // Serving once the token reads 1.
  for (int i = 0; i < 2000; ++i) {
    const int semid = semget(key, 0, 0);
    if (semid >= 0 && semctl(semid, 0, GETVAL) == 1) return pid;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::printf("velklnx (%s) did not start serving\n", path.c_str());
  return -1;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

template <class F>
double ns_per_call(int n, F&& f) {
  const auto t0 = Clock::now();
  for (int i = 0; i < n; ++i) f();
  return std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / n;
}

}  // namespace

int main(int argc, char** argv) {
  const int trials = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  const key_t key = static_cast<key_t>(0x51000000 + (getpid() & 0xFFFFF));
  setenv("VELK_KEY", std::to_string(key).c_str(), 1);

  std::vector<double> death_to_return_ms;
  int failures = 0;
  for (int t = 0; t < trials; ++t) {
    const pid_t daemon = start_daemon(key);
    if (daemon < 0) return 1;
    if (velk_open_unit(1) != 1) {
      std::printf("open failed: %s\n", velk_status_text(velk_get_status()));
      ++failures;
      kill(daemon, SIGKILL);
      waitpid(daemon, nullptr, 0);
      break;
    }
    kill(daemon, SIGSTOP);
    Clock::time_point killed;
    // 200 ms and a varying part, so that the kill falls anywhere between
    // two of the library's looks.
    const auto delay = std::chrono::milliseconds(200 + (t * 37) % 100);
    std::thread killer([&] {
      std::this_thread::sleep_for(delay);
      killed = Clock::now();
      kill(daemon, SIGKILL);
    });
    const int32_t ready = velk_ready();
    const auto returned = Clock::now();
    killer.join();
    waitpid(daemon, nullptr, 0);
    if (ready != 0 || velk_get_status() != VELK_STATUS_DAEMON_GONE) ++failures;
    death_to_return_ms.push_back(std::chrono::duration<double, std::milli>(returned - killed).count());
  }

  // The costs, on a set served by one more daemon.
  const pid_t daemon = start_daemon(key);
  velk::api::LibraryState& s = velk::api::state();
  double checks_ns = 0, claim_ns = 0, syscall_ns = 0;
  if (daemon > 0 && velk_open_unit(1) == 1) {
    constexpr int kRounds = 200000;
    checks_ns = ns_per_call(kRounds, [&s] {
      if (velk::api::before_command(s) != 0 || velk::api::after_idle(s) != 0) std::abort();
    });
    syscall_ns = ns_per_call(kRounds, [] { syscall(SYS_getppid); });
    velk_close_unit(1);  // the claim is given back
    claim_ns = ns_per_call(kRounds, [&s] {
      if (!velk::api::take_claim(s)) std::abort();
      velk::api::release_claim(s);
    });
  } else {
    ++failures;
  }
  if (daemon > 0) {
    kill(daemon, SIGTERM);
    waitpid(daemon, nullptr, 0);
  }
  velk::token::remove_daemon_objects(key);

  if (!death_to_return_ms.empty()) {
    const auto [lo, hi] = std::minmax_element(death_to_return_ms.begin(), death_to_return_ms.end());
    std::printf("daemon killed -> velk_ready returns DAEMON_GONE, %zu trials: min %.1f ms, "
                "median %.1f ms, max %.1f ms (target <= 1000 ms)\n",
                death_to_return_ms.size(), *lo, median(death_to_return_ms), *hi);
  }
  std::printf("token looks per command round trip (before and after): %.0f ns (target <= 1000 ns)\n",
              checks_ns);
  std::printf("a bare system call on this machine: %.0f ns\n", syscall_ns);
  std::printf("claim taken and given back (per first open / last close): %.0f ns\n", claim_ns);
  if (failures != 0) std::printf("%d trials failed\n", failures);
  return failures == 0 ? 0 : 1;
}
