// The live server against clients that take connections and send nothing,
// or not all of a request: the caps in all and per address, the oldest
// waiting connection giving way to a new one, the header timeout, and a
// server whose process runs out of descriptors. Peers are played by taking
// source addresses of their own on loopback.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "live_client.h"
#include "server.h"

namespace velkcap::live {
namespace {

using namespace test;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

std::string partial_request(uint16_t port) { return "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n"; }

class LiveServerLimits : public testing::Test {
 protected:
  void start(std::size_t total, std::size_t per_peer, std::chrono::milliseconds header_timeout = 10s) {
    ServerConfig c{"127.0.0.1", 0, {}};
    c.max_connections = total;
    c.max_per_peer = per_peer;
    c.header_timeout = header_timeout;
    server_ = std::make_unique<Server>(hub_, c);
    std::string error;
    ASSERT_TRUE(server_->start(&error)) << error;
    port_ = server_->port();
    host_ = "127.0.0.1:" + std::to_string(port_);
  }

  std::string with_token(const std::string& path) const { return path + "?token=" + server_->token(); }

  // A connection from `source` that has sent `bytes` (perhaps nothing),
  // once the server holds it.
  tcp::socket waiting(const std::string& source, const std::string& bytes = {}) {
    const std::size_t before = server_->connections();
    tcp::socket s = connect_to(ioc_, port_, Via{"127.0.0.1", source});
    if (!bytes.empty()) net::write(s, net::buffer(bytes));
    EXPECT_TRUE(connections_become(before + 1));
    return s;
  }

  std::unique_ptr<Page> page(const std::string& source) {
    auto p = std::make_unique<Page>(port_, host_, "", with_token("/ws"), Via{"127.0.0.1", source});
    EXPECT_TRUE(p->ok() && p->next_of("hello").is_object()) << "a page from " << source;
    return p;
  }

  Reply get_from(const std::string& source) {
    return http_get(port_, with_token("/live.js"), host_, {}, http::verb::get, Via{"127.0.0.1", source});
  }

  bool connections_become(std::size_t n) {
    for (int i = 0; i < 300; ++i) {
      if (server_->connections() == n) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  net::io_context ioc_;
  Hub hub_{LiveSettings{}};
  std::unique_ptr<Server> server_;
  uint16_t port_ = 0;
  std::string host_;
};

void expect_refused(tcp::socket& s) {
  std::string got;
  ASSERT_EQ(listen_for(s, 3000, &got), Heard::kBytes);
  EXPECT_EQ(got.rfind("HTTP/1.1 503", 0), 0u) << got;
  EXPECT_NE(got.find("too many connections"), std::string::npos) << got;
  EXPECT_EQ(listen_for(s, 3000), Heard::kClosed);
}

TEST_F(LiveServerLimits, BeyondTheCapsANewConnectionIsRefusedWherePagesHoldTheRoom) {
  start(4, 2);
  // Pages never give way: one address's cap is full with two of them.
  auto a1 = page("127.0.0.2");
  auto a2 = page("127.0.0.2");
  tcp::socket a3 = connect_to(ioc_, port_, Via{"127.0.0.1", "127.0.0.2"});
  expect_refused(a3);
  // Another address has room until the server's cap is full.
  auto b1 = page("127.0.0.3");
  auto b2 = page("127.0.0.3");
  tcp::socket c1 = connect_to(ioc_, port_, Via{"127.0.0.1", "127.0.0.4"});
  expect_refused(c1);
  EXPECT_EQ(server_->connections(), 4u);
  // A page that goes gives its room back.
  b2->close();
  ASSERT_TRUE(connections_become(3));
  EXPECT_EQ(get_from("127.0.0.4").status, 200);
}

TEST_F(LiveServerLimits, TheOldestConnectionWaitingForARequestGivesWay) {
  start(4, 2);
  // At one address's cap: its own oldest waiting connection makes room.
  tcp::socket w1 = waiting("127.0.0.2");
  tcp::socket w2 = waiting("127.0.0.2", partial_request(port_));
  EXPECT_EQ(get_from("127.0.0.2").status, 200);
  EXPECT_EQ(listen_for(w1, 3000), Heard::kClosed);
  EXPECT_EQ(listen_for(w2, 200), Heard::kNothing);
  ASSERT_TRUE(connections_become(1));

  // At the server's cap: the oldest waiting one of the address that holds
  // the most, not the oldest of all (w2) nor a page.
  auto p = page("127.0.0.3");
  tcp::socket x1 = waiting("127.0.0.4", partial_request(port_));
  tcp::socket x2 = waiting("127.0.0.4");
  EXPECT_EQ(get_from("127.0.0.5").status, 200);
  EXPECT_EQ(listen_for(x1, 3000), Heard::kClosed);
  EXPECT_EQ(listen_for(x2, 200), Heard::kNothing);
  EXPECT_EQ(listen_for(w2, 200), Heard::kNothing);
  p->send_settings({{"oversample", 2}});
  EXPECT_TRUE(p->next_of("ack").is_object());
}

TEST_F(LiveServerLimits, AConnectionThatHasNotSentItsRequestWithinTheTimeoutIsClosed) {
  start(64, 16, 300ms);
  const std::string whole = "GET " + with_token("/") + " HTTP/1.1\r\nHost: " + host_ + "\r\n\r\n";
  struct Case {
    const char* legend;
    std::string sent;
    bool trickle;  // a header line every 50 ms after it
  } cases[] = {
      {"sends nothing", "", false},
      {"stops inside its headers", partial_request(port_), false},
      {"trickles its headers", partial_request(port_), true},
      {"keeps the connection after its answer", whole, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.legend);
    ASSERT_TRUE(connections_become(0));
    tcp::socket s = waiting("127.0.0.2", c.sent);
    auto since = Clock::now();
    Heard heard = Heard::kNothing;
    while (seconds_since(since) < 5) {
      heard = listen_for(s, 50);
      if (heard == Heard::kClosed) break;
      if (heard == Heard::kBytes) since = Clock::now();  // the answer: the wait for the next request begins
      if (c.trickle) {
        beast::error_code ignored;
        net::write(s, net::buffer(std::string("X-Slow: 1\r\n")), ignored);
      }
    }
    EXPECT_EQ(heard, Heard::kClosed);
    const double after = seconds_since(since);
    EXPECT_GE(after, 0.2);
    EXPECT_LT(after, 3.0);
  }
  EXPECT_TRUE(connections_become(0));
}

// A server in a process of its own whose descriptor limit is 64, as a
// user's `ulimit -n` or a service's LimitNOFILE may set it. With
// `leave_free`, descriptors are then taken until only that many are left,
// as though the rest of the program held them.
class ServerUnderDescriptorLimit {
 public:
  explicit ServerUnderDescriptorLimit(int leave_free = -1) {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      serve(fds[1], leave_free);
    }
    close(fds[1]);
    std::string line;
    char c = 0;
    pollfd p{fds[0], POLLIN, 0};
    while (poll(&p, 1, 10000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    close(fds[0]);
    std::istringstream in(line);
    in >> port >> token >> max_connections;
  }
  ~ServerUnderDescriptorLimit() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  ServerUnderDescriptorLimit(const ServerUnderDescriptorLimit&) = delete;
  ServerUnderDescriptorLimit& operator=(const ServerUnderDescriptorLimit&) = delete;

  // The processor time the server's process has used so far.
  double cpu_seconds() const {
    std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string skip;
    for (int i = 3; i < 14; ++i) fields >> skip;  // state to cmajflt
    double user = 0, system = 0;
    fields >> user >> system;
    return (user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
  }

  uint16_t port = 0;
  std::string token;
  std::size_t max_connections = 0;

 private:
  [[noreturn]] static void serve(int out, int leave_free) {
    const rlimit limit{64, 64};
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(2);
    Hub hub{LiveSettings{}};
    Server server(hub, ServerConfig{"127.0.0.1", 0, {}});
    std::string error;
    if (!server.start(&error)) _exit(1);
    if (leave_free >= 0) {
      // First the server runs a while, as one that meets the limit has:
      // it serves a page and makes room for a request at a peer's cap.
      // (Under UndefinedBehaviorSanitizer the first look at each kind of
      // polymorphic object needs a pipe of its own, which it could not
      // have once the descriptors are gone.)
      if (!warm_up(server)) _exit(4);
      std::vector<int> taken;
      for (int fd; (fd = open("/dev/null", O_RDONLY)) >= 0;) taken.push_back(fd);
      for (int i = 0; i < leave_free && !taken.empty(); ++i) {
        close(taken.back());
        taken.pop_back();
      }
    }
    const std::string line = std::to_string(server.port()) + " " + server.token() + " " +
                             std::to_string(server.max_connections()) + "\n";
    if (write(out, line.data(), line.size()) != static_cast<ssize_t>(line.size())) _exit(3);
    for (;;) pause();
  }

  static bool warm_up(Server& server) {
    const std::string host = "127.0.0.1:" + std::to_string(server.port());
    {
      Page page(server.port(), host, "", "/ws?token=" + server.token());
      if (!page.next_of("hello").is_object()) return false;
      page.close();
    }
    net::io_context ioc;
    std::vector<tcp::socket> waiting;
    for (std::size_t i = 0; i < kDefaultMaxPerPeer; ++i) waiting.push_back(connect_to(ioc, server.port()));
    for (int i = 0; i < 300 && server.connections() < kDefaultMaxPerPeer; ++i) std::this_thread::sleep_for(10ms);
    if (http_get(server.port(), "/live.js?token=" + server.token(), host).status != 200) return false;
    waiting.clear();
    for (int i = 0; i < 300 && server.connections() > 0; ++i) std::this_thread::sleep_for(10ms);
    return server.connections() == 0;
  }

  pid_t pid_ = -1;
};

// Sends the start of a request on each of `n` connections and leaves them
// open, from source addresses taken in turn from 127.0.0.1 on.
std::vector<tcp::socket> flood(net::io_context& ioc, uint16_t port, int n, int sources) {
  std::vector<tcp::socket> held;
  for (int i = 0; i < n; ++i) {
    held.push_back(connect_to(ioc, port, Via{"127.0.0.1", "127.0.0." + std::to_string(1 + i % sources)}));
    net::write(held.back(), net::buffer(partial_request(port)));
  }
  return held;
}

Reply legitimate(const ServerUnderDescriptorLimit& s) {
  return http_get(s.port, "/live.js?token=" + s.token, "127.0.0.1:" + std::to_string(s.port));
}

TEST(LiveServerFlood, PartialRequestsUnderADescriptorLimitLeaveRoomForARealOne) {
  struct Case {
    const char* legend;
    int sources;
  } cases[] = {
      {"all from the address the real request comes from (past its own cap)", 1},
      {"from ten addresses (past the server's cap)", 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.legend);
    ServerUnderDescriptorLimit server;
    ASSERT_NE(server.port, 0);
    EXPECT_LT(server.max_connections, 64u);  // brought down to what the limit leaves room for
    net::io_context ioc;
    auto held = flood(ioc, server.port, 100, c.sources);
    const auto asked = Clock::now();
    const Reply r = legitimate(server);
    EXPECT_EQ(r.status, 200);
    EXPECT_LT(seconds_since(asked), 1.0);
    const double cpu = server.cpu_seconds();
    std::this_thread::sleep_for(1s);
    EXPECT_LT(server.cpu_seconds() - cpu, 0.3) << "the server is busy with nothing";
  }
}

TEST(LiveServerFlood, OutOfDescriptorsWithNothingToGiveWayTheServerWaitsInsteadOfSpinning) {
  ServerUnderDescriptorLimit server(2);
  ASSERT_NE(server.port, 0);
  const std::string host = "127.0.0.1:" + std::to_string(server.port);
  const std::string ws = "/ws?token=" + server.token;
  auto first = std::make_unique<Page>(server.port, host, "", ws);
  Page second(server.port, host, "", ws);
  ASSERT_TRUE(first->next_of("hello").is_object());
  ASSERT_TRUE(second.next_of("hello").is_object());
  // Every descriptor is a page's now: these wait in the listen queue.
  net::io_context ioc;
  auto held = flood(ioc, server.port, 100, 1);
  const double cpu = server.cpu_seconds();
  std::this_thread::sleep_for(1s);
  EXPECT_LT(server.cpu_seconds() - cpu, 0.3) << "accept is tried again and again";

  Reply r;
  std::thread asking([&] { r = legitimate(server); });
  std::this_thread::sleep_for(100ms);  // queued behind the others
  const auto freed = Clock::now();
  first->close();
  first.reset();
  asking.join();
  EXPECT_EQ(r.status, 200);
  EXPECT_LT(seconds_since(freed), 1.0);
}

}  // namespace
}  // namespace velkcap::live
