#include "live.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "access.h"
#include "capture_loop.h"
#include "guard.h"
#include "hub.h"
#include "server.h"
#include "unit_access.h"
#include "unit_facts.h"

namespace velkcap {

namespace {

volatile sig_atomic_t g_terminate = 0;

void on_terminate(int) { g_terminate = 1; }

bool on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    const std::size_t end = std::min(dirs.find(':', start), dirs.size());
    const std::string candidate = dirs.substr(start, end - start) + "/" + program;
    if (end > start && access(candidate.c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

// The page in the desktop's browser, where there is one; otherwise the URL
// is opened by hand.
void open_browser(const std::string& url) {
  if (!on_path("xdg-open") && !on_path("sensible-browser")) {
    std::fprintf(stderr, "velkcap: --open: no xdg-open or sensible-browser here; open the URL by hand\n");
    return;
  }
  std::fflush(stdout);
  // Twice, so that the browser's launcher is not left a zombie of ours.
  const pid_t pid = fork();
  if (pid > 0) {
    waitpid(pid, nullptr, 0);
    return;
  }
  if (pid < 0) return;
  if (fork() != 0) _exit(0);
  setsid();
  // File descriptors, not stdio, between fork and exec: the server's threads
  // run already and one of them may hold a stream's lock at the fork.
  const int null = open("/dev/null", O_WRONLY);
  if (null >= 0) {
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    if (null > STDERR_FILENO) close(null);
  }
  execlp("xdg-open", "xdg-open", url.c_str(), static_cast<char*>(nullptr));
  execlp("sensible-browser", "sensible-browser", url.c_str(), static_cast<char*>(nullptr));
  _exit(127);
}

}  // namespace

int run_live(const Request& r) {
  using namespace live;
  const auto listen = parse_listen(r.listen);
  if (!listen) {
    std::fprintf(stderr, "velkcap: --listen %s: give ADDRESS:PORT, e.g. 127.0.0.1:8080\n", r.listen.c_str());
    return kExitUsage;
  }
  ServerConfig config;
  config.address = listen->address == "localhost" ? "127.0.0.1" : listen->address;
  config.port = listen->port;
  if (!is_ip_address(config.address)) {
    std::fprintf(stderr, "velkcap: --listen %s: not an IP address (0.0.0.0 listens on every interface)\n",
                 r.listen.c_str());
    return kExitUsage;
  }
  if (!is_loopback_address(config.address)) config.token = make_token();

  // The same open as every command: a busy daemon names its holder, a
  // stopping signal during the open ends here.
  UnitSummary unit;
  if (const int rc = open_unit(r, unit)) return rc;

  Hub hub(settings_from_request(r));
  CaptureLoop loop(hub, unit);
  if (auto refused = loop.prepare()) {
    std::fprintf(stderr, "velkcap: %s\n", refused->c_str());
    close_unit(r.port);
    return kExitRefused;
  }
  Server server(hub, config);
  // The server's threads take no signals: Ctrl-C and the watchdog's timer
  // belong to this thread, the one that calls the library.
  sigset_t block, previous;
  sigemptyset(&block);
  sigaddset(&block, SIGINT);
  sigaddset(&block, SIGTERM);
  sigaddset(&block, SIGALRM);
  pthread_sigmask(SIG_BLOCK, &block, &previous);
  std::string problem;
  const bool serving = server.start(&problem);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (!serving) {
    std::fprintf(stderr, "velkcap: %s\n", problem.c_str());
    close_unit(r.port);
    return kExitFailure;
  }
  struct sigaction sa {};
  sa.sa_handler = on_terminate;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGTERM, &sa, nullptr);

  const bool v6 = config.address.find(':') != std::string::npos;
  std::string url = "http://" + (v6 ? "[" + config.address + "]" : config.address) + ":" +
                    std::to_string(server.port()) + "/";
  if (!config.token.empty()) url += "?token=" + config.token;
  std::printf("velkcap live: port %d, hardware version %d: %s (Ctrl-C ends)\n", unit.port, unit.hw_version,
              url.c_str());
  std::fflush(stdout);
  if (r.open_browser) open_browser(url);

  loop.run([] { return interrupted() || g_terminate != 0; });
  hub.stop();
  server.stop();
  close_unit(r.port);
  if (!r.quiet) std::fprintf(stderr, "velkcap live: stopped\n");
  return kExitOk;
}

}  // namespace velkcap
