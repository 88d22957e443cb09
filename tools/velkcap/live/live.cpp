#include "live.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "access.h"
#include "capture_loop.h"
#include "console.h"
#include "guard.h"
#include "hub.h"
#include "launch.h"
#include "server.h"
#include "token_file.h"

namespace velkcap {

namespace {

volatile sig_atomic_t g_terminate = 0;

void on_terminate(int) { g_terminate = 1; }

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
  // The caps in force: the server's defaults, or what was asked for up to
  // the most it takes. (The token the server makes itself: loopback is
  // open to every local user, so every listen address wants one.)
  const auto cap = [](const std::optional<long>& given, const char* name, std::size_t& into) {
    if (!given) return true;
    if (*given > static_cast<long>(kMaxConnectionsLimit)) {
      std::fprintf(stderr, "velkcap: %s %ld: at most %zu connections\n", name, *given, kMaxConnectionsLimit);
      return false;
    }
    into = static_cast<std::size_t>(*given);
    return true;
  };
  if (!cap(r.max_connections, "--max-connections", config.max_connections) ||
      !cap(r.max_per_peer, "--max-per-peer", config.max_per_peer)) {
    return kExitRefused;
  }

  // The same open as every command: a busy daemon names its holder, a
  // stopping signal during the open ends here.
  int rc = kExitOk;
  const auto opened = open_for(r, &rc);
  if (!opened) return rc;
  const UnitInfo& unit = *opened;

  Hub hub(settings_from_wish(r.capture_wish()));
  CaptureLoop loop(hub, unit);
  if (auto refused = loop.prepare()) {
    std::fprintf(stderr, "velkcap: %s\n", refused->c_str());
    close_unit(r.port);
    return kExitRefused;
  }
  // On a port of its own the token outlasts the run, so that a page left
  // open comes back in after a restart; port 0 is another port each run.
  if (config.port != 0) {
    std::string problem;
    if (const auto dir = token_directory(&problem)) {
      const KeptToken kept = keep_token(*dir, config.port);
      config.token = kept.token;
      problem = kept.problem;
    }
    if (!problem.empty() && !r.quiet) {
      std::fprintf(stderr, "velkcap live: the token is this run's alone (%s)\n", problem.c_str());
    }
  }
  Server server(hub, config);
  // The server's threads take no signals: Ctrl-C and SIGTERM
  // belong to this thread, the one that calls the library.
  sigset_t block, previous;
  sigemptyset(&block);
  sigaddset(&block, SIGINT);
  sigaddset(&block, SIGTERM);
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

  if (server.max_connections() < config.max_connections && !r.quiet) {
    std::fprintf(stderr, "velkcap live: the descriptor limit leaves room for %zu connections, not %zu\n",
                 server.max_connections(), config.max_connections);
  }
  // The one place the token is written: the URL, on standard output.
  const std::string url = server.url();
  std::printf("velkcap live: port %d, hardware version %d: %s (Ctrl-C ends)\n", unit.port, unit.hw_version,
              url.c_str());
  std::fflush(stdout);
  BrowserLaunch browser;
  std::string why;
  if (r.open_browser && !browser.open(url, &why)) std::fprintf(stderr, "velkcap: --open: %s\n", why.c_str());

  try {
    loop.run([] { return interrupted() || g_terminate != 0; });
  } catch (const DaemonLost&) {
    hub.stop();
    server.stop();
    throw;
  }
  hub.stop();
  server.stop();
  close_unit(r.port);
  if (!r.quiet) std::fprintf(stderr, "velkcap live: stopped\n");
  return kExitOk;
}

}  // namespace velkcap
