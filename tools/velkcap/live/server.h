// The live server: the page's files, the current frame as CSV and SVG, and
// a WebSocket per open page over which settings come in and frames go out.
// Boost.Beast does the HTTP and the WebSocket framing. A few threads of its
// own serve every page; they never call the library, only the hub.
//
//   GET /              the page (and its scripts and /live.css)
//   GET /export.csv    the current frame, as `velkcap capture -o` writes it
//   GET /export.svg    the current frame, as `velkcap capture --svg` draws it
//   GET /ws            the WebSocket: binary frames (frame.h) and JSON text
//
// Text messages to the page: {"type":"hello","driver":bool,...state} first,
// {"type":"state",...} when the settings in force change, {"type":"role",
// "driver":true} when this page takes over the settings, {"type":"ack",
// "seq":N} for a change accepted, {"type":"error","message":...} for
// anything refused. From the page: {"type":"settings","settings":{...}},
// the fields settings.h reads. The oldest open page drives the settings;
// the others watch until it goes.
//
// Every request must carry the server's token (access.h). Connections are
// capped in all and per peer address (connections.h); one that has not
// sent its whole request within the header timeout is closed, and when the
// process runs out of descriptors the server makes room or waits instead
// of trying again at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "hub.h"

namespace velkcap::live {

inline constexpr std::size_t kDefaultMaxConnections = 64;
inline constexpr std::size_t kDefaultMaxPerPeer = 16;
inline constexpr std::size_t kMaxConnectionsLimit = 4096;  // the most either cap may be set to

struct ServerConfig {
  std::string address = "127.0.0.1";
  uint16_t port = 8080;  // 0: any free port
  std::string token;     // asked of every request; start() makes one when empty
  std::size_t max_connections = kDefaultMaxConnections;
  std::size_t max_per_peer = kDefaultMaxPerPeer;
  // From a connection's start, or the end of its last answer, to the end
  // of its next request's headers and body.
  std::chrono::milliseconds header_timeout{5000};
};

class Server : public Viewers {
 public:
  Server(Hub& hub, ServerConfig config);
  ~Server() override;
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds, listens and starts `threads` threads. False, with *error set,
  // when the address cannot be used.
  bool start(std::string* error, int threads = 2);
  // The port listened on (the one picked, for port 0).
  uint16_t port() const;
  // The token every request must carry, and the page's URL with it.
  const std::string& token() const;
  std::string url() const;
  // The connection cap in force: the one asked for, or lower where the
  // process's descriptor limit leaves room for fewer.
  std::size_t max_connections() const;
  // Connections open now (pages, requests, idle keep-alive ones).
  std::size_t connections() const;
  void stop();

  void broadcast(std::shared_ptr<const std::string> message, bool binary) override;
  // Pages connected now.
  std::size_t viewers() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Whether `address` is a textual IPv4 or IPv6 address the server can bind.
bool is_ip_address(const std::string& address);

// A token of 128 random bits in hex.
std::string make_token();

}  // namespace velkcap::live
