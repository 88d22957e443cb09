// Test clients for the live server: plain HTTP requests and WebSocket
// pages, with Beast's synchronous calls and a receive timeout on the
// socket, so that a message that never comes fails the test instead of
// hanging it.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <ostream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace velkcap::live::test {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

inline void receive_timeout(tcp::socket& s, int ms) {
  timeval tv{ms / 1000, (ms % 1000) * 1000};
  setsockopt(s.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

// Where a test client connects to, and from: any address of 127.0.0.0/8
// reaches a server on loopback, and a client may take any of them as its
// own, so one test plays several peers.
struct Via {
  std::string address = "127.0.0.1";
  std::string source;  // empty: the system's choice
};

inline tcp::socket connect_to(net::io_context& ioc, uint16_t port, const Via& via = {}) {
  tcp::socket s(ioc);
  const auto to = net::ip::make_address(via.address);
  s.open(to.is_v4() ? tcp::v4() : tcp::v6());
  if (!via.source.empty()) s.bind(tcp::endpoint(net::ip::make_address(via.source), 0));
  s.connect(tcp::endpoint(to, port));
  s.set_option(tcp::no_delay(true));  // as browsers send WebSocket messages
  receive_timeout(s, 5000);
  return s;
}

// What a connection that waits for the server brings within `ms`: bytes,
// the end of the connection (the server closed it), or nothing. (Asio's
// own blocking reads wait past a receive timeout: this polls.)
enum class Heard { kBytes, kClosed, kNothing };
inline std::ostream& operator<<(std::ostream& o, Heard h) {
  return o << (h == Heard::kBytes ? "bytes" : h == Heard::kClosed ? "the end of the connection" : "nothing");
}
inline Heard listen_for(tcp::socket& s, int ms, std::string* got = nullptr) {
  pollfd p{s.native_handle(), POLLIN, 0};
  if (::poll(&p, 1, ms) <= 0) return Heard::kNothing;
  char buf[4096];
  const ssize_t n = ::recv(s.native_handle(), buf, sizeof buf, MSG_DONTWAIT);
  if (n > 0) {
    if (got) got->assign(buf, static_cast<std::size_t>(n));
    return Heard::kBytes;
  }
  return Heard::kClosed;  // the end, or a reset
}

struct Reply {
  int status = 0;
  std::string body;
  std::map<std::string, std::string> headers;
  std::string header(const std::string& name) const {
    const auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

// A request and its answer; status 0 when no answer came within 10 s (the
// connection refused, reset or left hanging).
inline Reply http_get(uint16_t port, const std::string& target, const std::string& host,
                      const std::map<std::string, std::string>& extra = {},
                      http::verb method = http::verb::get, const Via& via = {}) {
  net::io_context ioc;
  beast::tcp_stream stream(connect_to(ioc, port, via));
  http::request<http::string_body> req{method, target, 11};
  if (!host.empty()) req.set(http::field::host, host);
  for (const auto& [k, v] : extra) req.set(k, v);
  req.prepare_payload();
  beast::flat_buffer buffer;
  http::response<http::string_body> res;
  beast::error_code result = net::error::timed_out;
  stream.expires_after(std::chrono::seconds(10));
  http::async_write(stream, req, [&](beast::error_code ec, std::size_t) {
    if (ec) {
      result = ec;
      return;
    }
    http::async_read(stream, buffer, res, [&](beast::error_code read_ec, std::size_t) { result = read_ec; });
  });
  ioc.run();
  Reply r;
  if (result) return r;
  r.status = static_cast<int>(res.result_int());
  r.body = res.body();
  for (const auto& f : res) r.headers[std::string(f.name_string())] = std::string(f.value());
  return r;
}

// A frame message taken apart.
struct Decoded {
  nlohmann::json header;
  std::vector<int16_t> values;  // every channel's counts, in order
};

inline Decoded decode(const std::string& m) {
  Decoded d;
  uint32_t length = 0;
  for (int i = 0; i < 4; ++i) length |= static_cast<uint32_t>(static_cast<uint8_t>(m[i])) << (8 * i);
  d.header = nlohmann::json::parse(m.substr(4, length));
  for (std::size_t i = 4 + length; i + 1 < m.size(); i += 2) {
    d.values.push_back(static_cast<int16_t>(static_cast<uint8_t>(m[i]) | (static_cast<uint8_t>(m[i + 1]) << 8)));
  }
  return d;
}

class Page {
 public:
  // Opens /ws with the given Host and Origin (none when empty). ok() tells
  // whether the handshake was accepted.
  Page(uint16_t port, const std::string& host, const std::string& origin = {},
       const std::string& target = "/ws", const Via& via = {})
      : ws_(connect_to(ioc_, port, via)) {
    ws_.set_option(websocket::stream_base::decorator([origin](websocket::request_type& req) {
      if (!origin.empty()) req.set(http::field::origin, origin);
    }));
    beast::error_code ec;
    ws_.handshake(host, target, ec);
    ok_ = !ec;
  }

  bool ok() const { return ok_; }

  void send_text(const std::string& text) { ws_.text(true), ws_.write(net::buffer(text)); }
  // For a message the server may refuse while it arrives: it closes the
  // connection then, and the rest of the write meets a closed socket.
  // False when the write did not go through.
  bool try_send_text(const std::string& text) {
    beast::error_code ec;
    ws_.text(true);
    ws_.write(net::buffer(text), ec);
    return !ec;
  }
  void send_binary(const std::string& bytes) { ws_.binary(true), ws_.write(net::buffer(bytes)); }
  void send_settings(const nlohmann::json& s) { send_text(nlohmann::json{{"type", "settings"}, {"settings", s}}.dump()); }

  // The next message; false on error (closed, or nothing within the timeout).
  bool next(std::string& message, bool& binary) {
    beast::flat_buffer buffer;
    beast::error_code ec;
    ws_.read(buffer, ec);
    if (ec) return false;
    message = beast::buffers_to_string(buffer.data());
    binary = ws_.got_binary();
    return true;
  }

  // The next text message of `type`, skipping others (frames, states);
  // null when none comes.
  nlohmann::json next_of(const std::string& type, int limit = 20) {
    std::string m;
    bool binary = false;
    while (limit-- > 0 && next(m, binary)) {
      if (binary) continue;
      auto j = nlohmann::json::parse(m);
      if (j["type"] == type) return j;
    }
    return nullptr;
  }

  Decoded next_frame(int limit = 20) {
    std::string m;
    bool binary = false;
    while (limit-- > 0 && next(m, binary)) {
      if (binary) return decode(m);
    }
    return {};
  }

  tcp::socket& socket() { return beast::get_lowest_layer(ws_); }
  void close() { ws_.close(websocket::close_code::normal); }

 private:
  net::io_context ioc_;
  websocket::stream<tcp::socket> ws_;
  bool ok_ = false;
};

}  // namespace velkcap::live::test
