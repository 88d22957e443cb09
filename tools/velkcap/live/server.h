// The live server: the page's files, the current frame as CSV and SVG, and
// a WebSocket per open page over which settings come in and frames go out.
// Boost.Beast does the HTTP and the WebSocket framing. A few threads of its
// own serve every page; they never call the library, only the hub.
//
//   GET /              the page (and /live.js, /live.css)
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
// Every request must carry the server's token (access.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "hub.h"

namespace velkcap::live {

struct ServerConfig {
  std::string address = "127.0.0.1";
  uint16_t port = 8080;  // 0: any free port
  std::string token;     // asked of every request; start() makes one when empty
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
