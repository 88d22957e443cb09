#include "server.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/asio/steady_timer.hpp>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

#include "access.h"
#include "connections.h"
#include "live_assets.h"
#include "svg_plot.h"
#include "writers.h"

namespace velkcap::live {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using nlohmann::json;

namespace {

constexpr std::size_t kMaxRequestBody = 8 * 1024;
constexpr std::size_t kMaxMessage = 16 * 1024;
// Text messages a page may fall behind by before it counts as gone.
constexpr std::size_t kMaxQueued = 256;
// An answer (an export may be large) has this long to be taken.
constexpr auto kWriteTimeout = std::chrono::seconds(30);
// Descriptors kept free beyond the connection cap: for a connection taken
// only to be refused, a connection that was made to give way and is still
// closing, and what the rest of the program opens.
constexpr std::size_t kSpareDescriptors = 8;
// Out of descriptors, accept is tried again after a connection was made to
// give way (once it has closed), or, when none could be, after a pause
// that doubles up to its longest: the connection waits in the listen
// queue meanwhile.
constexpr auto kRoomRetry = std::chrono::milliseconds(1);
constexpr auto kFirstBackoff = std::chrono::milliseconds(10);
constexpr auto kLongestBackoff = std::chrono::milliseconds(250);

class WsSession;

std::string_view sv(beast::string_view s) { return {s.data(), s.size()}; }

}  // namespace

struct Server::Impl {
  Impl(Hub& h, ServerConfig c) : hub(h), config(std::move(c)) {}

  Hub& hub;
  ServerConfig config;
  AccessPolicy policy;
  std::size_t max_connections = 0;
  // Before the io_context: the sessions it still holds when it is destroyed
  // give their slots back to it.
  Connections connections;
  net::io_context ioc;
  std::unique_ptr<tcp::acceptor> acceptor;
  std::unique_ptr<net::steady_timer> retry;  // on the acceptor's strand
  std::chrono::milliseconds backoff = kFirstBackoff;
  std::vector<std::thread> threads;

  mutable std::mutex mutex;
  std::vector<std::shared_ptr<WsSession>> sessions;  // oldest first: the first drives

  void accept();
  void accept_after(std::chrono::milliseconds delay);
  void admit(tcp::socket socket);
  void join(const std::shared_ptr<WsSession>& s);
  void leave(WsSession* s);
  void on_message(const std::shared_ptr<WsSession>& s, const std::string& text);
  bool drives(const WsSession* s) const;
  http::response<http::string_body> answer(const http::request<http::string_body>& req, const Access& access);
};

namespace {

struct Outgoing {
  std::shared_ptr<const std::string> message;
  bool binary = false;
};

class WsSession : public std::enable_shared_from_this<WsSession> {
 public:
  WsSession(tcp::socket&& socket, Server::Impl& server, std::unique_ptr<Connections::Slot> slot)
      : ws_(std::move(socket)), server_(server), slot_(std::move(slot)) {}

  void run(http::request<http::string_body> req) {
    websocket::stream_base::timeout t{};
    t.handshake_timeout = std::chrono::seconds(10);
    // A page that answers no ping for this long is gone (a closed laptop,
    // a dropped network): it is dropped.
    t.idle_timeout = std::chrono::seconds(15);
    t.keep_alive_pings = true;
    ws_.set_option(t);
    ws_.read_message_max(kMaxMessage);
    ws_.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& res) { res.set(http::field::server, "velkcap-live"); }));
    ws_.async_accept(req, beast::bind_front_handler(&WsSession::on_accept, shared_from_this()));
  }

  // Any thread: queues a message for this page. Of frames only the newest
  // waits: a page that draws slower than frames come skips the older ones.
  void send(std::shared_ptr<const std::string> message, bool binary) {
    net::post(ws_.get_executor(), [self = shared_from_this(), m = std::move(message), binary]() mutable {
      self->queue(std::move(m), binary);
    });
  }

  void send_json(const json& j) { send(std::make_shared<const std::string>(j.dump()), false); }

  // The page is ready for a frame (it drew the last one): the newest one
  // goes now, or as soon as there is one. A page that has said so once is
  // sent frames only so, at the pace it draws them: none while its window
  // is hidden, and no more than its display shows.
  void ready() {
    net::dispatch(ws_.get_executor(), [self = shared_from_this()] {
      self->paced_ = true;
      self->credit_ = true;
      self->pump();
    });
  }

  void close() {
    net::post(ws_.get_executor(), [self = shared_from_this()] {
      beast::get_lowest_layer(self->ws_).socket().close();
    });
  }

 private:
  void on_accept(beast::error_code ec) {
    if (ec) return;
    open_ = true;
    server_.join(shared_from_this());
    read();
  }

  void read() {
    ws_.async_read(buffer_, beast::bind_front_handler(&WsSession::on_read, shared_from_this()));
  }

  void on_read(beast::error_code ec, std::size_t) {
    if (ec) {
      // Closed, dropped, silent past the idle timeout, or a message over
      // the limit (Beast closes with 1009 "too big").
      gone();
      return;
    }
    std::string text = beast::buffers_to_string(buffer_.data());
    buffer_.consume(buffer_.size());
    if (!ws_.got_text()) {
      send(std::make_shared<const std::string>(Hub::error_message("binary messages are not understood")), false);
    } else {
      server_.on_message(shared_from_this(), text);
    }
    read();
  }

  void queue(std::shared_ptr<const std::string> m, bool binary) {
    if (!open_) return;
    if (binary && paced_) {
      held_ = std::move(m);
      pump();
      return;
    }
    if (binary) {
      for (std::size_t i = writing_ ? 1 : 0; i < out_.size(); ++i) {
        if (out_[i].binary) {
          out_[i].message = std::move(m);
          return;
        }
      }
    } else if (out_.size() >= kMaxQueued) {
      gone();
      return;
    }
    out_.push_back({std::move(m), binary});
    if (!writing_) write();
  }

  void pump() {
    if (!open_ || !credit_ || !held_) return;
    credit_ = false;
    out_.push_back({std::move(held_), true});
    held_.reset();
    if (!writing_) write();
  }

  void write() {
    writing_ = true;
    ws_.binary(out_.front().binary);
    ws_.async_write(net::buffer(*out_.front().message),
                    beast::bind_front_handler(&WsSession::on_write, shared_from_this()));
  }

  void on_write(beast::error_code ec, std::size_t) {
    if (ec) {
      gone();
      return;
    }
    out_.pop_front();
    if (out_.empty()) writing_ = false;
    else write();
  }

  void gone() {
    if (!open_) return;
    open_ = false;
    out_.clear();
    held_.reset();
    server_.leave(this);
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

  websocket::stream<beast::tcp_stream> ws_;
  beast::flat_buffer buffer_;
  std::deque<Outgoing> out_;
  bool writing_ = false;
  bool open_ = false;
  bool paced_ = false;   // frames only when the page asks
  bool credit_ = false;  // it has asked for one
  std::shared_ptr<const std::string> held_;  // the newest frame not yet asked for
  Server::Impl& server_;
  std::unique_ptr<Connections::Slot> slot_;
};

class HttpSession : public Evictable, public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(tcp::socket&& socket, Server::Impl& server, std::unique_ptr<Connections::Slot> slot)
      : stream_(std::move(socket)), server_(server), slot_(std::move(slot)) {}

  void run() {
    net::dispatch(stream_.get_executor(), beast::bind_front_handler(&HttpSession::read, shared_from_this()));
  }

  // Any thread: the connection gives way to a new one.
  void evict() override {
    net::post(stream_.get_executor(), [self = shared_from_this()] { self->stream_.close(); });
  }

 private:
  void read() {
    parser_.emplace();
    parser_->header_limit(8 * 1024);
    parser_->body_limit(kMaxRequestBody);
    // A request comes whole within the header timeout, or the connection
    // ends: a peer that trickles its headers, or sends none, holds a
    // descriptor no longer than that.
    stream_.expires_after(server_.config.header_timeout);
    slot_->waiting(weak_from_this());
    http::async_read(stream_, buffer_, *parser_, beast::bind_front_handler(&HttpSession::on_read, shared_from_this()));
  }

  void on_read(beast::error_code ec, std::size_t) {
    if (!slot_->busy()) {
      close();  // made to give way to a newer connection
      return;
    }
    if (ec == http::error::end_of_stream || ec == beast::error::timeout || ec == net::error::operation_aborted) {
      close();
      return;
    }
    if (ec) {
      // Not HTTP, or too large: a plain answer, then the connection ends.
      http::response<http::string_body> res{http::status::bad_request, 11};
      res.set(http::field::content_type, "text/plain; charset=utf-8");
      res.body() = "velkcap live: bad request (" + ec.message() + ")\n";
      res.keep_alive(false);
      respond(std::move(res));
      return;
    }
    http::request<http::string_body> req = parser_->release();
    const bool upgrade = websocket::is_upgrade(req);
    const Access access = check_access(server_.policy, sv(req[http::field::host]), sv(req.target()),
                                       sv(req[http::field::origin]), sv(req[http::field::cookie]), upgrade);
    if (upgrade && access.verdict == Verdict::kAllowed && target_path(sv(req.target())) == "/ws") {
      stream_.expires_never();
      std::make_shared<WsSession>(stream_.release_socket(), server_, std::move(slot_))->run(std::move(req));
      return;
    }
    respond(server_.answer(req, access));
  }

  void respond(http::response<http::string_body>&& res) {
    stream_.expires_after(kWriteTimeout);
    res.prepare_payload();
    auto shared = std::make_shared<http::response<http::string_body>>(std::move(res));
    response_ = shared;
    http::async_write(stream_, *shared,
                      [self = shared_from_this(), shared](beast::error_code ec, std::size_t) {
                        if (ec || shared->need_eof()) {
                          self->close();
                          return;
                        }
                        self->read();
                      });
  }

  void close() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::shared_ptr<void> response_;
  Server::Impl& server_;
  std::unique_ptr<Connections::Slot> slot_;
};

const char* refusal_text(Verdict v) {
  switch (v) {
    case Verdict::kBadHost:
      return "velkcap live: this server answers only to its own address (the Host header names another)\n";
    case Verdict::kBadOrigin:
      return "velkcap live: only the live page of this server may connect\n";
    case Verdict::kBadToken:
      return "velkcap live: open the URL with the token that velkcap printed\n";
    default:
      return "";
  }
}

// A connection beyond the caps is told so, as far as its socket takes the
// answer at once, and closed.
void refuse(tcp::socket& socket) {
  static const std::string busy = [] {
    const std::string body = "velkcap live: too many connections; try again shortly\n";
    return "HTTP/1.1 503 Service Unavailable\r\nServer: velkcap-live\r\n"
           "Content-Type: text/plain; charset=utf-8\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  }();
  const int fd = socket.native_handle();
  if (::send(fd, busy.data(), busy.size(), MSG_DONTWAIT | MSG_NOSIGNAL) < 0) return;
  // What the peer already sent is read away, so that the close sends a
  // FIN after the answer rather than a reset that could overtake it.
  ::shutdown(fd, SHUT_WR);
  char sink[4096];
  while (::recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0) {
  }
}

bool out_of_descriptors(const beast::error_code& ec) {
  namespace errc = boost::system::errc;
  return ec == errc::too_many_files_open || ec == errc::too_many_files_open_in_system ||
         ec == errc::no_buffer_space || ec == errc::not_enough_memory;
}

// Whether a connection waits in the listening socket's queue.
bool connection_queued(int listening) {
  pollfd p{listening, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0;
}

// Connections the process's descriptor limit leaves room for.
std::size_t descriptor_room() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kMaxConnectionsLimit;
  std::size_t open = 0;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    ++open;
  }
  if (ec || open == 0) open = 16;  // no /proc: a guess at what a process this size holds
  const std::size_t used = open + kSpareDescriptors;
  return limit.rlim_cur > used ? static_cast<std::size_t>(limit.rlim_cur - used) : 1;
}

}  // namespace

void Server::Impl::accept() {
  acceptor->async_accept(net::make_strand(ioc), [this](beast::error_code ec, tcp::socket socket) {
    if (ec == net::error::operation_aborted || !acceptor->is_open()) return;
    if (out_of_descriptors(ec)) {
      // Accepting again at once would only fail again, as fast as the CPU
      // allows: a queued connection keeps the listening socket readable.
      // The kernel takes the new descriptor before it looks at the queue,
      // so this comes with no connection waiting too: room is made only
      // for one that is there.
      if (connection_queued(acceptor->native_handle()) && connections.make_room()) {
        accept_after(kRoomRetry);
      } else {
        accept_after(backoff);
        backoff = std::min(backoff * 2, kLongestBackoff);
      }
      return;
    }
    backoff = kFirstBackoff;
    if (!ec) admit(std::move(socket));
    accept();
  });
}

void Server::Impl::accept_after(std::chrono::milliseconds delay) {
  retry->expires_after(delay);
  retry->async_wait([this](beast::error_code ec) {
    if (!ec && acceptor->is_open()) accept();
  });
}

void Server::Impl::admit(tcp::socket socket) {
  beast::error_code ec;
  const tcp::endpoint peer = socket.remote_endpoint(ec);
  if (ec) return;  // gone before it was taken
  auto slot = connections.admit(peer.address().to_string());
  if (!slot) {
    refuse(socket);
    return;
  }
  // Frames and answers are small writes that must go at once: without
  // this, Nagle's algorithm holds one back until the page's delayed
  // acknowledgement, some 40 ms.
  socket.set_option(tcp::no_delay(true), ec);
  std::make_shared<HttpSession>(std::move(socket), *this, std::move(slot))->run();
}

bool Server::Impl::drives(const WsSession* s) const {
  std::lock_guard lock(mutex);
  return !sessions.empty() && sessions.front().get() == s;
}

void Server::Impl::join(const std::shared_ptr<WsSession>& s) {
  bool driver = false;
  {
    std::lock_guard lock(mutex);
    sessions.push_back(s);
    driver = sessions.size() == 1;
  }
  json hello = hub.state_message();
  hello["type"] = "hello";
  hello["driver"] = driver;
  s->send_json(hello);
  // A page that opens between frames (or while the scope is stopped) shows
  // the last one at once.
  if (auto frame = hub.last_frame()) {
    s->send(std::make_shared<const std::string>(encode_frame(*frame, 0.0)), true);
  }
}

void Server::Impl::leave(WsSession* s) {
  std::shared_ptr<WsSession> next;
  {
    std::lock_guard lock(mutex);
    const bool was_driver = !sessions.empty() && sessions.front().get() == s;
    sessions.erase(std::remove_if(sessions.begin(), sessions.end(),
                                  [s](const std::shared_ptr<WsSession>& p) { return p.get() == s; }),
                   sessions.end());
    if (was_driver && !sessions.empty()) next = sessions.front();
  }
  if (next) next->send_json(json{{"type", "role"}, {"driver", true}});
}

void Server::Impl::on_message(const std::shared_ptr<WsSession>& s, const std::string& text) {
  const auto fail = [&](const std::string& why) {
    s->send(std::make_shared<const std::string>(Hub::error_message(why)), false);
  };
  const json msg = json::parse(text, nullptr, false);
  if (msg.is_discarded() || !msg.is_object()) return fail("bad request: not a JSON object");
  const auto type = msg.find("type");
  if (type == msg.end() || !type->is_string()) return fail("bad request: no \"type\"");
  if (*type == "ready") {
    s->ready();
    return;
  }
  if (*type == "settings") {
    if (!drives(s.get())) return fail("another page drives the settings; this one watches");
    const auto settings = msg.find("settings");
    if (settings == msg.end()) return fail("bad request: no \"settings\"");
    std::string why;
    const uint64_t seq = hub.submit(*settings, &why);
    if (seq == 0) return fail(why);
    s->send_json(json{{"type", "ack"}, {"seq", seq}});
    return;
  }
  fail("bad request: unknown type " + type->dump());
}

http::response<http::string_body> Server::Impl::answer(const http::request<http::string_body>& req,
                                                      const Access& access) {
  http::response<http::string_body> res{http::status::ok, req.version()};
  res.set(http::field::server, "velkcap-live");
  res.set(http::field::cache_control, "no-store");
  res.set("X-Content-Type-Options", "nosniff");
  res.set("X-Frame-Options", "DENY");
  res.set("Referrer-Policy", "no-referrer");
  res.keep_alive(req.keep_alive());
  const auto plain = [&](http::status status, const std::string& body) {
    res.result(status);
    res.set(http::field::content_type, "text/plain; charset=utf-8");
    res.body() = body;
    return res;
  };
  if (access.verdict != Verdict::kAllowed) return plain(http::status::forbidden, refusal_text(access.verdict));
  if (req.method() != http::verb::get && req.method() != http::verb::head) {
    return plain(http::status::method_not_allowed, "velkcap live: only GET is served\n");
  }
  if (access.token_in_query) {
    // No script may read it (a page on another port of this host shares
    // the host's cookies), and no request from another site carries it.
    res.set(http::field::set_cookie, token_cookie_name(policy.port) + "=" + policy.token +
                                         "; Path=/; HttpOnly; SameSite=Strict");
  }
  const std::string_view path = target_path(sv(req.target()));
  if (path == "/ws") return plain(http::status::bad_request, "velkcap live: /ws takes a WebSocket\n");
  for (const assets::Asset& a : assets::kAssets) {
    if (path == a.path) {
      res.set(http::field::content_type, a.type);
      if (path == "/") {
        res.set("Content-Security-Policy",
                "default-src 'self'; img-src 'self' data: blob:; connect-src 'self'; frame-ancestors 'none'");
      }
      if (req.method() == http::verb::get) res.body().assign(reinterpret_cast<const char*>(a.data), a.size);
      return res;
    }
  }
  if (path == "/export.csv" || path == "/export.svg") {
    const auto frame = hub.last_frame();
    if (!frame) return plain(http::status::not_found, "velkcap live: no frame taken yet\n");
    const bool csv = path == "/export.csv";
    std::ostringstream out;
    if (csv) write_csv(out, frame->capture, false);
    else write_svg(out, frame->capture);
    res.set(http::field::content_type, csv ? "text/csv; charset=utf-8" : "image/svg+xml");
    res.set(http::field::content_disposition, "attachment; filename=\"velk-live-" + std::to_string(frame->seq) +
                                                  (csv ? ".csv\"" : ".svg\""));
    if (req.method() == http::verb::get) res.body() = out.str();
    return res;
  }
  return plain(http::status::not_found, "velkcap live: nothing here\n");
}

Server::Server(Hub& hub, ServerConfig config) : impl_(std::make_unique<Impl>(hub, std::move(config))) {}

Server::~Server() { stop(); }

bool Server::start(std::string* error, int threads) {
  Impl& d = *impl_;
  beast::error_code ec;
  const auto address = net::ip::make_address(d.config.address, ec);
  if (ec) {
    *error = "--listen " + d.config.address + ": not an IP address";
    return false;
  }
  if (d.config.token.empty()) d.config.token = make_token();
  const auto strand = net::make_strand(d.ioc);
  d.acceptor = std::make_unique<tcp::acceptor>(strand);
  d.retry = std::make_unique<net::steady_timer>(strand);
  const tcp::endpoint endpoint(address, d.config.port);
  d.acceptor->open(endpoint.protocol(), ec);
  if (!ec) d.acceptor->set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) d.acceptor->bind(endpoint, ec);
  if (!ec) d.acceptor->listen(net::socket_base::max_listen_connections, ec);
  if (ec) {
    *error = "cannot listen on " + d.config.address + ":" + std::to_string(d.config.port) + ": " + ec.message();
    return false;
  }
  d.policy.port = d.acceptor->local_endpoint().port();
  d.policy.loopback = address.is_loopback();
  d.policy.token = d.config.token;
  const std::size_t asked = std::clamp<std::size_t>(d.config.max_connections, 1, kMaxConnectionsLimit);
  d.max_connections = std::min(asked, descriptor_room());
  d.connections.set_limits(d.max_connections, std::clamp<std::size_t>(d.config.max_per_peer, 1, asked));
  d.hub.set_viewers(this);
  d.accept();
  for (int i = 0; i < threads; ++i) d.threads.emplace_back([&d] { d.ioc.run(); });
  return true;
}

uint16_t Server::port() const { return impl_->policy.port; }

const std::string& Server::token() const { return impl_->policy.token; }

std::string Server::url() const {
  const std::string& a = impl_->config.address;
  const bool v6 = a.find(':') != std::string::npos;
  return "http://" + (v6 ? "[" + a + "]" : a) + ":" + std::to_string(port()) + "/?token=" + token();
}

std::size_t Server::max_connections() const { return impl_->max_connections; }

std::size_t Server::connections() const { return impl_->connections.size(); }

void Server::stop() {
  Impl& d = *impl_;
  d.hub.set_viewers(nullptr);
  if (d.threads.empty()) return;
  d.ioc.stop();
  for (auto& t : d.threads) t.join();
  d.threads.clear();
  std::lock_guard lock(d.mutex);
  d.sessions.clear();
}

void Server::broadcast(std::shared_ptr<const std::string> message, bool binary) {
  std::lock_guard lock(impl_->mutex);
  for (const auto& s : impl_->sessions) s->send(message, binary);
}

std::size_t Server::viewers() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->sessions.size();
}

bool is_ip_address(const std::string& address) {
  beast::error_code ec;
  net::ip::make_address(address, ec);
  return !ec;
}

std::string make_token() {
  std::random_device rd;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (int i = 0; i < 4; ++i) {
    uint32_t v = rd();
    for (int k = 0; k < 8; ++k, v >>= 4) token.push_back(kHex[v & 0xF]);
  }
  return token;
}

}  // namespace velkcap::live
