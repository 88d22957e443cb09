#include "access.h"

#include <charconv>

namespace velkcap::live {

namespace {

// Compares without stopping at the first difference, nor at a length that
// differs: the time a wrong token takes depends only on the length of the
// right one, and says nothing about how much of it was guessed. The
// accumulator is volatile so that no compiler turns the loop into an early
// exit.
bool same_secret(std::string_view given, std::string_view secret) {
  volatile unsigned char diff = given.size() == secret.size() ? 0 : 1;
  for (std::size_t i = 0; i < secret.size(); ++i) {
    const char g = i < given.size() ? given[i] : '\0';
    diff = static_cast<unsigned char>(diff | static_cast<unsigned char>(g ^ secret[i]));
  }
  return diff == 0 && !secret.empty();
}

std::optional<uint16_t> parse_port(std::string_view s) {
  unsigned v = 0;
  if (s.empty() || s.size() > 5) return std::nullopt;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || v > 65535) return std::nullopt;
  return static_cast<uint16_t>(v);
}

// "name:port", "[v6]:port" or a name alone (port 80) into name and port.
std::optional<std::pair<std::string_view, uint16_t>> split_host(std::string_view host) {
  if (host.empty()) return std::nullopt;
  std::string_view name = host;
  std::string_view port;
  if (host.front() == '[') {
    const auto close = host.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    name = host.substr(0, close + 1);
    const std::string_view rest = host.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return std::nullopt;
      port = rest.substr(1);
    }
  } else if (const auto colon = host.rfind(':'); colon != std::string_view::npos) {
    name = host.substr(0, colon);
    port = host.substr(colon + 1);
  }
  if (name.empty()) return std::nullopt;
  if (port.empty()) return std::make_pair(name, uint16_t{80});
  const auto p = parse_port(port);
  if (!p) return std::nullopt;
  return std::make_pair(name, *p);
}

bool is_loopback_name(std::string_view name) {
  if (name == "localhost" || name == "[::1]") return true;
  return is_loopback_address(name);
}

std::optional<std::string> cookie_value(std::string_view cookies, std::string_view name) {
  while (!cookies.empty()) {
    const auto semi = cookies.find(';');
    std::string_view item = cookies.substr(0, semi);
    cookies = semi == std::string_view::npos ? std::string_view() : cookies.substr(semi + 1);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    const auto eq = item.find('=');
    if (eq != std::string_view::npos && item.substr(0, eq) == name) return std::string(item.substr(eq + 1));
  }
  return std::nullopt;
}

}  // namespace

bool is_loopback_address(std::string_view a) {
  if (a == "::1") return true;
  // 127.x.y.z written out in four decimal parts.
  if (a.substr(0, 4) != "127.") return false;
  int parts = 0;
  std::string_view rest = a;
  while (!rest.empty()) {
    const auto dot = rest.find('.');
    const std::string_view part = rest.substr(0, dot);
    unsigned v = 0;
    const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), v);
    if (part.empty() || ec != std::errc() || end != part.data() + part.size() || v > 255) return false;
    ++parts;
    rest = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
    if (dot != std::string_view::npos && rest.empty()) return false;
  }
  return parts == 4;
}

std::optional<ListenAddress> parse_listen(std::string_view text) {
  std::string_view address;
  std::string_view port;
  if (!text.empty() && text.front() == '[') {
    const auto close = text.find("]:");
    if (close == std::string_view::npos) return std::nullopt;
    address = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else {
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    address = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  const auto p = parse_port(port);
  if (address.empty() || !p) return std::nullopt;
  return ListenAddress{std::string(address), *p};
}

std::string_view target_path(std::string_view target) { return target.substr(0, target.find('?')); }

std::optional<std::string> query_value(std::string_view target, std::string_view name) {
  const auto q = target.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  std::string_view query = target.substr(q + 1);
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view item = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    const auto eq = item.find('=');
    if (item.substr(0, eq) == name) return std::string(eq == std::string_view::npos ? "" : item.substr(eq + 1));
  }
  return std::nullopt;
}

Access check_access(const AccessPolicy& policy, std::string_view host, std::string_view target,
                    std::string_view origin, std::string_view cookie, bool websocket) {
  Access a;
  const auto named = split_host(host);
  if (!named || named->second != policy.port || (policy.loopback && !is_loopback_name(named->first))) {
    a.verdict = Verdict::kBadHost;
    return a;
  }
  // Settings travel only over the WebSocket, which any page may open to
  // any address: a browser names the page's origin in the handshake, and it
  // must be a page of this server. (Plain requests only read, and a page of
  // another origin cannot read the answers.) Programs send no origin.
  if (websocket && !origin.empty() && origin != "http://" + std::string(host)) {
    a.verdict = Verdict::kBadOrigin;
    return a;
  }
  const auto given = query_value(target, "token");
  if (given && same_secret(*given, policy.token)) {
    a.token_in_query = true;
  } else {
    const auto kept = cookie_value(cookie, token_cookie_name(policy.port));
    if (!kept || !same_secret(*kept, policy.token)) a.verdict = Verdict::kBadToken;
  }
  return a;
}

std::string token_cookie_name(uint16_t port) { return "velk_live_token_" + std::to_string(port); }

}  // namespace velkcap::live
