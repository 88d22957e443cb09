// Who may use the live server. A page from another site must not drive the
// scope: every request must name this server in its Host header (which
// defeats DNS rebinding), a WebSocket must come from a page of this server
// (its Origin), and a server that listens beyond loopback also wants the
// token printed with its URL, given once in the query (?token=) and then
// carried by a cookie.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velkcap::live {

struct AccessPolicy {
  uint16_t port = 0;
  bool loopback = true;  // listening on a loopback address only
  std::string token;     // required when not empty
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

inline constexpr const char* kTokenCookie = "velk_live_token";

}  // namespace velkcap::live
