// Who may use the live server. A page from another site must not drive the
// scope: every request must name this server in its Host header (which
// defeats DNS rebinding), and a WebSocket must come from a page of this
// server (its Origin). Nor may another user of the machine: loopback is
// open to every local user, whatever group the daemon lets in, so every
// request, on loopback as beyond it, carries the token printed with the
// URL, given once in the query (?token=) and then carried by a cookie.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velkcap::live {

struct AccessPolicy {
  uint16_t port = 0;
  bool loopback = true;  // listening on a loopback address only
  std::string token;     // required from every request; an empty one lets nobody in
};

enum class Verdict { kAllowed, kBadHost, kBadOrigin, kBadToken };

struct Access {
  Verdict verdict = Verdict::kAllowed;
  bool token_in_query = false;  // the page should set the cookie
};

// `origin` is empty when the request carries none (a program, not a page).
Access check_access(const AccessPolicy& policy, std::string_view host, std::string_view target,
                    std::string_view origin, std::string_view cookie, bool websocket);

// Address and port of "ADDR:PORT" ("[::1]:8080" for IPv6); nullopt when it
// does not read as one.
struct ListenAddress {
  std::string address;
  uint16_t port = 0;
};
std::optional<ListenAddress> parse_listen(std::string_view text);

// Whether a textual IP address is a loopback one (127.0.0.0/8, ::1).
bool is_loopback_address(std::string_view address);

// The path of a request target without its query.
std::string_view target_path(std::string_view target);
// The value of `name` in the target's query, or nullopt.
std::optional<std::string> query_value(std::string_view target, std::string_view name);

// The cookie that carries the token once the page has been opened with it.
// Browsers keep one cookie jar per host, not per port: the name carries the
// port, so that two servers on one host neither overwrite each other's
// cookie nor are handed it as their own.
std::string token_cookie_name(uint16_t port);

}  // namespace velkcap::live
