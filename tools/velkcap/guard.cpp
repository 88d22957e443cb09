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
volatile sig_atomic_t g_in_call = 0;
volatile sig_atomic_t g_ticks = 0;
int32_t g_key = 0;
char g_gone_message[160];
char g_silent_message[160];

constexpr int kTickMs = 250;

void say(const char* text) {
  const ssize_t ignored = write(STDERR_FILENO, text, std::strlen(text));
  (void)ignored;
}

void on_interrupt(int) {
  g_interrupts = g_interrupts + 1;
  if (g_interrupts >= 2) {
    say("\nvelkcap: interrupted again; quitting without writing\n");
    _exit(130);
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
  if (g_ticks * kTickMs >= kCommandLimitSeconds * 1000) {
    say(g_silent_message);
    _exit(1);
  }
}

}  // namespace

void install_guards(int32_t key) {
  g_key = key;
  std::snprintf(g_gone_message, sizeof g_gone_message,
                "\nvelkcap: the velklnx daemon on key %d has gone away during a command\n",
                static_cast<int>(key));
  std::snprintf(g_silent_message, sizeof g_silent_message,
                "\nvelkcap: the velklnx daemon on key %d has not answered for %d s\n",
                static_cast<int>(key), kCommandLimitSeconds);

  struct sigaction sa {};
  sa.sa_handler = on_interrupt;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);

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
  if (status == VELK_STATUS_DAEMON_RESTARTED) {
    char text[160];
    std::snprintf(text, sizeof text,
                  "\nvelkcap: the velklnx daemon on key %d was restarted during a command\n",
                  static_cast<int>(g_key));
    say(text);
    _exit(1);
  }
}

WatchedCall::WatchedCall() {
  g_ticks = 0;
  g_in_call = 1;
}

WatchedCall::~WatchedCall() { g_in_call = 0; }

}  // namespace velkcap
