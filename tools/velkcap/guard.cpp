#include "guard.h"

#include <signal.h>
#include <unistd.h>

#include <cstring>

namespace velkcap {

namespace {

volatile sig_atomic_t g_interrupts = 0;
volatile sig_atomic_t g_signal = 0;  // the first stopping signal: SIGINT or SIGTERM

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

}  // namespace

void install_guards() {
  struct sigaction sa {};
  sa.sa_handler = on_interrupt;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  // A service manager or `kill` stops the tool the same way: what was
  // taken is written before it ends.
  sigaction(SIGTERM, &sa, nullptr);
}

bool interrupted() { return g_interrupts > 0; }

int interrupt_exit_code() { return 128 + (g_signal == 0 ? SIGINT : static_cast<int>(g_signal)); }

const char* interrupt_name() { return g_signal == SIGTERM ? "terminated" : "interrupted"; }

}  // namespace velkcap
