#include "guard.h"

#include <signal.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "velkapi.h"

namespace velkcap {

namespace {

volatile sig_atomic_t g_interrupts = 0;
volatile sig_atomic_t g_signal = 0;  // the first stopping signal: SIGINT or SIGTERM
volatile sig_atomic_t g_in_call = 0;
volatile sig_atomic_t g_ticks = 0;
int32_t g_key = 0;
int g_limit_s = 60;
char g_gone_message[160];
char g_silent_message[160];

constexpr int kTickMs = 250;

void say(const char* text) {
  const ssize_t ignored = write(STDERR_FILENO, text, std::strlen(text));
  (void)ignored;
}

void on_interrupt(int sig) {
  if (g_signal == 0) g_signal = sig;
  g_interrupts = g_interrupts + 1;
  if (g_interrupts >= 2) {
    say("\nvelkcap: interrupted again; quitting without writing\n");
    _exit(128 + g_signal);
  }
}

void on_tick(int) {
  if (!g_in_call) return;
  g_ticks = g_ticks + 1;
  // The library attaches at the very start of its first call; from the
  // second look on, an attach count of 1 is this process alone.
  if (g_ticks >= 2) {
    const int id = shmget(g_key, 0, 0);
    shmid_ds ds{};
    if (id < 0 || (shmctl(id, IPC_STAT, &ds) == 0 && ds.shm_nattch <= 1)) {
      say(g_gone_message);
      _exit(1);
    }
  }
  if (g_ticks * kTickMs >= g_limit_s * 1000) {
    say(g_silent_message);
    _exit(1);
  }
}

}  // namespace

void install_guards(int32_t key, int limit_s) {
  g_key = key;
  g_limit_s = limit_s;
  std::snprintf(g_gone_message, sizeof g_gone_message,
                "\nvelkcap: the velklnx daemon on key %d has gone away during a command\n",
                static_cast<int>(key));
  std::snprintf(g_silent_message, sizeof g_silent_message,
                "\nvelkcap: the velklnx daemon on key %d has not answered for %d s\n",
                static_cast<int>(key), limit_s);

  struct sigaction sa {};
  sa.sa_handler = on_interrupt;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  // A service manager or `kill` stops the tool the same way: what was
  // taken is written before it ends.
  sigaction(SIGTERM, &sa, nullptr);

  struct sigaction tick {};
  tick.sa_handler = on_tick;
  sigemptyset(&tick.sa_mask);
  tick.sa_flags = SA_RESTART;
  sigaction(SIGALRM, &tick, nullptr);
  itimerval every{};
  every.it_interval.tv_usec = kTickMs * 1000;
  every.it_value.tv_usec = kTickMs * 1000;
  setitimer(ITIMER_REAL, &every, nullptr);
}

bool interrupted() { return g_interrupts > 0; }

void end_if_daemon_lost() {
  const int32_t status = velk_get_status();
  if (status == VELK_STATUS_DAEMON_GONE) {
    say(g_gone_message);
    _exit(1);
  }
  // The session is over: a daemon that started since the open, a unit of
  // another process, a daemon that did not finish in time.
  if (status == VELK_STATUS_DAEMON_RESTARTED || status == VELK_STATUS_NOT_OPENED ||
      status == VELK_STATUS_OTHER_PROCESS || status == VELK_STATUS_TIMED_OUT) {
    char text[256];
    std::snprintf(text, sizeof text, "\nvelkcap: the velklnx daemon on key %d: %s (status %d)\n",
                  static_cast<int>(g_key), velk_status_text(status), static_cast<int>(status));
    say(text);
    _exit(1);
  }
}

int interrupt_exit_code() { return 128 + (g_signal == 0 ? SIGINT : static_cast<int>(g_signal)); }

const char* interrupt_name() { return g_signal == SIGTERM ? "terminated" : "interrupted"; }

WatchedCall::WatchedCall() {
  g_ticks = 0;
  g_in_call = 1;
}

WatchedCall::~WatchedCall() { g_in_call = 0; }

}  // namespace velkcap
