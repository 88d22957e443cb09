// The live server on a loopback port of its own, with a hub but no unit:
// which requests it answers, what a page is told, how it treats pages that
// send nonsense or vanish, and that frames reach every page. The capture
// thread's side is played by the test through the hub. Every request
// carries the server's token unless the case is about its absence.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "access.h"
#include "live_client.h"
#include "server.h"

namespace velkcap::live {
namespace {

using namespace test;
using nlohmann::json;

// Runs a real Server inside the test process and talks to it over HTTP and WebSocket, then checks
// statuses, headers, JSON messages and binary frames. A test calls start() first, because the
// port, the Host value and the token that the other helpers use exist only from then on. Settings
// travel from a page through the server into the hub, where a test can take them; frames go the
// other way, from hub_.publish to the pages and the exports. The last tests need no server: they
// check the frame rate meter and the access rules directly.
class LiveServer : public testing::Test {
 protected:
  // Port 0 lets the system pick a free port, which is read back after the start. The ASSERT leaves
  // only this function when the server fails to start, not the test that called it.
  void start(ServerConfig config = {"127.0.0.1", 0, {}}) {
    server_ = std::make_unique<Server>(hub_, config);
    std::string error;
    ASSERT_TRUE(server_->start(&error)) << error;
    port_ = server_->port();
    // An IPv6 address needs brackets in a Host header, or its colons would run into the port's:
    // ::1 on port 5000 becomes [::1]:5000.
    const bool v6 = config.address.find(':') != std::string::npos;
    host_ = (v6 ? "[" + config.address + "]" : config.address) + ":" + std::to_string(port_);
    via_ = Via{config.address, {}};
  }

  // `target` with the token in its query.
  std::string with_token(const std::string& target) const {
    // A target that already has a query gets the token as a further parameter, so "/" becomes
    // "/?token=..." and "/x?a=1" becomes "/x?a=1&token=...".
    return target + (target.find('?') == std::string::npos ? "?" : "&") + "token=" + server_->token();
  }
  Reply get(const std::string& target, const std::map<std::string, std::string>& extra = {},
            http::verb method = http::verb::get) {
    return http_get(port_, with_token(target), host_, extra, method, via_);
  }
  std::unique_ptr<Page> page(const std::string& origin = {}, const Via& from = {}) {
    Via via = via_;
    // Only the source is taken from `from`; the address to connect to stays the one the server
    // listens on.
    via.source = from.source;
    return std::make_unique<Page>(port_, host_, origin, with_token("/ws"), via);
  }

  // The server notices pages coming and going in its own time, so this polls for the exact count,
  // 200 times 10 ms apart, and gives up after about 2 s.
  bool viewers_become(std::size_t n) {
    for (int i = 0; i < 200; ++i) {
      if (server_->viewers() == n) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // A frame as the capture thread hands it over: a 5 kHz sine of 1.5 V on
  // channel A's 5 V range, 1000 samples at 1 us, and B flat at -1 V.
  std::shared_ptr<Frame> sine_frame(uint64_t seq) {
    auto f = std::make_shared<Frame>();
    f->seq = seq;
    CaptureSetup& s = f->capture.setup;
    s.unit.hw_version = 7;
    s.interval_ns = 1000;
    s.samples = 1000;
    Trace t;
    for (int i = 0; i < 1000; ++i) {
      // The peak is 1.5 / 5 * 2048 = 614.4 counts. At 1 us a sample, 5 kHz takes 200 samples a
      // period, so the 1000 samples hold five whole periods.
      t.counts[0].push_back(static_cast<int16_t>(std::lround(1.5 / 5.0 * 2048 * std::sin(2 * M_PI * 5000 * i * 1e-6))));
      // -1 V on a 5 V range is -1 / 5 * 2048 = -409.6, rounded to -410.
      t.counts[1].push_back(-410);
    }
    f->capture.traces.push_back(t);
    f->state = FrameState::kFree;
    return f;
  }

  // Declared before server_, so it is destroyed after the server that was built on it.
  Hub hub_{LiveSettings{}};
  std::unique_ptr<Server> server_;
  uint16_t port_ = 0;
  std::string host_;
  Via via_;
};

// Each case of the table carries the right token, so the Host header alone decides between 200 and
// 403.
TEST_F(LiveServer, AnswersOnlyRequestsThatNameItAndCarryTheToken) {
  start();
  struct Case {
    const char* legend;
    std::string host;
    int status;
  } cases[] = {
      {"its address", host_, 200},
      {"localhost", "localhost:" + std::to_string(port_), 200},
      {"IPv6 loopback", "[::1]:" + std::to_string(port_), 200},
      {"another name (DNS rebinding)", "scope.example.com:" + std::to_string(port_), 403},
      {"another port", "127.0.0.1:" + std::to_string(port_ + 1), 403},
      {"no Host at all", "", 403},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.legend);
    // http_get is called directly because get() would send host_ each time. An empty host makes it
    // leave the header out altogether.
    const Reply r = http_get(port_, with_token("/"), c.host);
    EXPECT_EQ(r.status, c.status);
    if (c.status == 200) {
      EXPECT_NE(r.body.find("<canvas id=\"scope\""), std::string::npos);
      EXPECT_EQ(r.header("X-Frame-Options"), "DENY");
    }
  }
  EXPECT_EQ(get("/live.js").header("Content-Type"), "text/javascript; charset=utf-8");
  EXPECT_EQ(get("/nothing").status, 404);
  EXPECT_EQ(get("/", {}, http::verb::post).status, 405);
}

// Loopback is open to every user of the machine, whichever group the
// daemon lets in: on each loopback address, as beyond, nothing is answered
// without the token.
class LiveServerOnLoopback : public LiveServer, public testing::WithParamInterface<const char*> {};

TEST_P(LiveServerOnLoopback, AnswersNothingWithoutTheToken) {
  start({GetParam(), 0, {}});
  const std::string token = server_->token();
  ASSERT_EQ(token.size(), 32u);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(server_->url(), "http://" + host_ + "/?token=" + token);

  // Changes the last digit to another hex digit, whatever it was: 0 becomes 1 and the rest become
  // 0. The length and alphabet stay right, so only the comparison of the value can refuse it.
  std::string wrong_last = token;
  wrong_last.back() = wrong_last.back() == '0' ? '1' : '0';
  struct Case {
    const char* legend;
    std::string target;
    std::map<std::string, std::string> headers;
  } refused[] = {
      {"the page, no token", "/", {}},
      {"the script", "/live.js", {}},
      {"the export", "/export.csv", {}},
      {"an empty token", "/?token=", {}},
      {"the last digit wrong", "/?token=" + wrong_last, {}},
      {"the token cut short", "/?token=" + token.substr(0, 31), {}},
      {"the token and more", "/?token=" + token + "0", {}},
      {"the cookie without the port", "/", {{"Cookie", "velk_live_token=" + token}}},
      {"the cookie of another port", "/", {{"Cookie", token_cookie_name(port_ + 1) + "=" + token}}},
      {"a wrong cookie", "/", {{"Cookie", token_cookie_name(port_) + "=" + wrong_last}}},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.legend);
    const Reply r = http_get(port_, c.target, host_, c.headers, http::verb::get, via_);
    EXPECT_EQ(r.status, 403);
    EXPECT_NE(r.body.find("open the URL with the token that velkcap printed"), std::string::npos);
    // The refusal must not give away what was missing: neither the body nor a cookie may hold the
    // token.
    EXPECT_EQ(r.body.find(token), std::string::npos);
    EXPECT_TRUE(r.header("Set-Cookie").empty());
  }
  EXPECT_FALSE(Page(port_, host_, "", "/ws", via_).ok());

  // The token in the query is needed once: the answer sets it as a cookie, and the requests below
  // get in with that cookie alone.
  const Reply first = get("/");
  ASSERT_EQ(first.status, 200);
  // The cookie's name is spelled out here instead of taken from token_cookie_name, which pins its
  // format. The port belongs in it because browsers do not keep cookies apart by port, and two
  // servers on one host would overwrite each other's.
  EXPECT_EQ(first.header("Set-Cookie"),
            "velk_live_token_" + std::to_string(port_) + "=" + token + "; Path=/; HttpOnly; SameSite=Strict");
  EXPECT_EQ(first.header("Referrer-Policy"), "no-referrer");
  // Another cookie stands in front, so the server has to find its own in the list instead of
  // comparing the whole header.
  const std::map<std::string, std::string> cookie{{"Cookie", "a=1; " + token_cookie_name(port_) + "=" + token}};
  EXPECT_EQ(http_get(port_, "/live.js", host_, cookie, http::verb::get, via_).status, 200);
  // The page's WebSocket carries the cookie, as a browser sends it.
  net::io_context ioc;
  // A bare stream is used because Page can add only an Origin to its handshake. The decorator must
  // be set before the handshake, whose request it fills in.
  websocket::stream<tcp::socket> ws(connect_to(ioc, port_, via_));
  ws.set_option(websocket::stream_base::decorator(
      [&](websocket::request_type& req) { req.set(http::field::cookie, cookie.at("Cookie")); }));
  beast::error_code ec;
  ws.handshake(host_, "/ws", ec);
  EXPECT_FALSE(ec) << ec.message();
}

INSTANTIATE_TEST_SUITE_P(Addresses, LiveServerOnLoopback, testing::Values("127.0.0.1", "127.0.0.2", "::1"),
                         [](const testing::TestParamInfo<const char*>& i) {
                           // GoogleTest takes only letters, digits and underscores in these names
                           // and wants them unique, so the addresses cannot serve as names
                           // themselves.
                           return std::string(i.index == 0 ? "Usual" : i.index == 1 ? "Another127" : "IPv6");
                         });

TEST_F(LiveServer, AWebSocketFromAPageOfAnotherSiteIsRefused) {
  start();
  EXPECT_FALSE(page("http://evil.example")->ok());
  // The same upgrade is sent as a plain request with its headers written by hand, since Page tells
  // only that the handshake failed and not the status and text of the refusal.
  const Reply refused = get("/ws", {{"Connection", "Upgrade"}, {"Upgrade", "websocket"},
                                    {"Sec-WebSocket-Version", "13"}, {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="},
                                    {"Origin", "http://evil.example"}});
  EXPECT_EQ(refused.status, 403);
  EXPECT_NE(refused.body.find("only the live page of this server"), std::string::npos);
  // Without an Origin the Host still counts: the port is right here, but the name is not the
  // server's.
  EXPECT_FALSE(Page(port_, "evil.example:" + std::to_string(port_), "", with_token("/ws")).ok());
  // The server's own origin gets in, so having an Origin is not what was refused above.
  EXPECT_TRUE(page("http://" + host_)->ok());
}

TEST_F(LiveServer, TheOldestPageDrivesAndTheOthersWatchUntilItGoes) {
  start();
  auto first = page();
  const json hello1 = first->next_of("hello");
  ASSERT_TRUE(hello1.is_object());
  EXPECT_EQ(hello1["driver"], true);
  EXPECT_EQ(hello1["settings"]["mode"], "auto");
  auto owned_second = page();
  Page& second = *owned_second;
  EXPECT_EQ(second.next_of("hello")["driver"], false);

  second.send_settings({{"mode", "normal"}});
  EXPECT_NE(second.next_of("error")["message"].get<std::string>().find("another page drives"), std::string::npos);
  first->send_settings({{"mode", "normal"}});
  EXPECT_GT(first->next_of("ack")["seq"].get<uint64_t>(), 1u);
  LiveSettings taken;
  uint64_t seq = 0;
  // The test acts as the capture thread here and takes the settings that the hub holds after the
  // acknowledged change.
  ASSERT_TRUE(hub_.take(taken, seq));
  EXPECT_EQ(taken.mode, TriggerMode::kNormal);

  first->close();
  EXPECT_EQ(second.next_of("role")["driver"], true);
  // An accepted change shows that the new role is in force and not merely announced.
  second.send_settings({{"running", false}});
  EXPECT_TRUE(second.next_of("ack").is_object());
}

TEST_F(LiveServer, ABadRequestGetsAnErrorFrameAndThePageStaysConnected) {
  start();
  auto owned = page();
  // From here on the name means this object and hides the fixture's page(), so no second page can
  // be opened by that name in this test.
  Page& page = *owned;
  ASSERT_TRUE(page.next_of("hello").is_object());
  struct Case {
    const char* legend;
    std::string message;
    bool binary;
    const char* error;
  } cases[] = {
      {"not JSON", "{mode: auto", false, "not a JSON object"},
      {"an array", "[1,2]", false, "not a JSON object"},
      {"no type", R"({"settings":{}})", false, "no \"type\""},
      {"unknown type", R"({"type":"reboot"})", false, "unknown type"},
      {"settings missing", R"({"type":"settings"})", false, "no \"settings\""},
      {"a setting out of bounds", R"({"type":"settings","settings":{"position":5000}})", false, "position"},
      {"binary", std::string("\x01\x02\x03", 3), true, "binary messages"},
  };
  // The cases share one connection, so each error that arrives also shows that the message before
  // it did not end the connection.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.legend);
    if (c.binary) page.send_binary(c.message);
    else page.send_text(c.message);
    const json e = page.next_of("error");
    ASSERT_TRUE(e.is_object());
    EXPECT_NE(e["message"].get<std::string>().find(c.error), std::string::npos) << e.dump();
  }
  page.send_settings({{"oversample", 4}});
  EXPECT_TRUE(page.next_of("ack").is_object());
}

TEST_F(LiveServer, GarbageOversizedMessagesAndVanishedPagesAreDropped) {
  start();
  {
    // Not HTTP at all.
    net::io_context ioc;
    tcp::socket s = connect_to(ioc, port_);
    net::write(s, net::buffer(std::string("\x16\x03\x01 garbage\r\n\r\n")));
    std::string answer;
    beast::error_code ec;
    // The error code is not checked, because reading to the end finishes with one: end of file is
    // what is waited for.
    net::read(s, net::dynamic_buffer(answer), ec);  // to the end: the server closes
    EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 400") << answer;
  }
  {
    auto owned = page();
    Page& big = *owned;
    ASSERT_TRUE(big.next_of("hello").is_object());
    // The server may close while the message still arrives: the write can
    // fail, the connection must end either way.
    big.try_send_text(std::string(64 * 1024, ' '));
    std::string m;
    bool binary = false;
    // What still arrives is thrown away; the loop ends when a read fails, which happens once the
    // connection is gone.
    while (big.next(m, binary)) {
    }
  }
  {
    auto owned = page();
    Page& vanishing = *owned;
    ASSERT_TRUE(vanishing.next_of("hello").is_object());
    // The page must be counted before it vanishes, or the wait for 0 below could succeed before
    // the server ever knew of it. A count of exactly 1 also means that the oversized page is gone.
    ASSERT_TRUE(viewers_become(1));
    vanishing.socket().close();  // no close frame: the browser's process died
  }
  EXPECT_TRUE(viewers_become(0));
  EXPECT_EQ(get("/").status, 200);
}

TEST_F(LiveServer, FramesReachEveryPageAndTheExportsHoldTheLastOne) {
  start();
  // With no frame published yet there is nothing to export.
  EXPECT_EQ(get("/export.csv").status, 404);
  auto owned_a = page(), owned_b = page();
  Page &a = *owned_a, &b = *owned_b;
  // Both greetings are read before the frame is published, so both pages are connected by then.
  // Neither has sent a ready message, and the frame comes to them unasked.
  ASSERT_TRUE(a.next_of("hello").is_object());
  ASSERT_TRUE(b.next_of("hello").is_object());
  auto frame = sine_frame(7);
  hub_.publish(frame, 25.0);
  for (Page* p : {&a, &b}) {
    const Decoded d = p->next_frame();
    ASSERT_TRUE(d.header.is_object());
    EXPECT_EQ(d.header["seq"], 7);
    EXPECT_DOUBLE_EQ(d.header["fps"].get<double>(), 25.0);
    EXPECT_EQ(d.header["full_scale"], 2048);
    const json& ch = d.header["channels"];
    // Offsets count values, not bytes: A fills 0 to 999 and B starts at 1000, which makes the 2000
    // values checked below.
    EXPECT_EQ(ch[0]["offset"], 0);
    EXPECT_EQ(ch[1]["offset"], 1000);
    ASSERT_EQ(d.values.size(), 2000u);
    EXPECT_TRUE(std::equal(frame->capture.traces[0].counts[0].begin(), frame->capture.traces[0].counts[0].end(),
                           d.values.begin()));
    EXPECT_EQ(d.values[1999], -410);
    // The readouts come from the rounded counts, hence the tolerances: peaks of 614 counts give 2
    // * 614 / 2048 * 5 = 2.998 V peak to peak instead of 3.
    const json& r = ch[0]["readouts"];
    EXPECT_NEAR(r["frequency_hz"].get<double>(), 5000, 5);
    EXPECT_NEAR(r["period_s"].get<double>(), 200e-6, 0.2e-6);
    EXPECT_NEAR(r["vpp_v"].get<double>(), 3.0, 0.01);
    EXPECT_NEAR(r["rms_v"].get<double>(), 1.5 / std::sqrt(2.0), 0.01);
    EXPECT_TRUE(ch[1]["readouts"]["frequency_hz"].is_null());  // flat
  }
  // A page that opens now sees the last frame at once.
  EXPECT_EQ(page()->next_frame().header["seq"], 7);

  const Reply csv = get("/export.csv");
  ASSERT_EQ(csv.status, 200);
  EXPECT_EQ(csv.body.rfind("# velkcap capture", 0), 0u);
  // Taking the number of # signs from the number of lines leaves out the comment lines, provided
  // that each holds exactly one # and the data rows none. What remains is 1 + 1000.
  EXPECT_EQ(std::count(csv.body.begin(), csv.body.end(), '\n') -
                std::count(csv.body.begin(), csv.body.end(), '#'),
            1001);  // the column names and a row per sample
  EXPECT_NE(csv.header("Content-Disposition").find("velk-live-7.csv"), std::string::npos);
  const Reply svg = get("/export.svg");
  EXPECT_EQ(svg.header("Content-Type"), "image/svg+xml");
  EXPECT_NE(svg.body.find("class=\"trace-A\""), std::string::npos);
}

TEST_F(LiveServer, APageThatSaysItIsReadyIsSentTheNewestFrameOncePerReady) {
  start();
  auto owned = page();
  Page& p = *owned;
  ASSERT_TRUE(p.next_of("hello").is_object());
  // Each settings change is acknowledged: an ack read back means the
  // server has handled everything this page sent before it.
  const auto round_trip = [&] {
    p.send_settings(json{{"mode", "auto"}});
    std::string m;
    // Starts as true so that a read that fails also fails the check below and keeps the empty
    // string away from the parser.
    bool binary = true;
    EXPECT_TRUE(p.next(m, binary));
    EXPECT_FALSE(binary) << "a frame the page did not ask for";
    if (!binary) {
      EXPECT_EQ(json::parse(m)["type"], "ack");
    }
  };
  p.send_text(R"({"type":"ready"})");
  // Makes sure that the server has handled the ready message before the frame is published.
  round_trip();
  hub_.publish(sine_frame(1), 10.0);
  EXPECT_EQ(p.next_frame().header["seq"], 1);
  // The one ready was used up by frame 1, so none of these may be sent yet.
  for (uint64_t seq : {2, 3, 4}) hub_.publish(sine_frame(seq), 10.0);
  round_trip();  // frames 2 to 4 were held back
  p.send_text(R"({"type":"ready"})");
  EXPECT_EQ(p.next_frame().header["seq"], 4) << "the newest, the older ones skipped";
  // Frames 2 and 3 must not follow late, after the newer one.
  round_trip();
  // Asked for before there is one, it goes when it comes.
  p.send_text(R"({"type":"ready"})");
  // Frame 4 has been sent already, so this ready must not bring it a second time; it stays pending
  // until frame 5.
  round_trip();
  hub_.publish(sine_frame(5), 10.0);
  EXPECT_EQ(p.next_frame().header["seq"], 5);
}

TEST(LiveRate, FramesPerSecondOverTheLastWindow) {
  // The rate is intervals over the time they span: six times from 0 to 1.0 s make five intervals,
  // so 5.0. In the fourth case the frame at 0 has left the window, and the five intervals from 5
  // to 5.5 s give 10.
  struct Case {
    const char* legend;
    std::vector<double> times;
    double rate;
  } cases[] = {
      {"steady at 200 ms", {0, 0.2, 0.4, 0.6, 0.8, 1.0}, 5.0},
      {"one frame every 5.5 s, as 500 ms/div takes", {0, 5.5, 11.0, 16.5}, 1 / 5.5},
      {"fast, then one slow frame: the slow one counts at once", {0, 0.01, 0.02, 0.03, 5.53}, 1 / 5.5},
      {"slow, then fast: the window holds only the fast ones", {0, 5, 5.1, 5.2, 5.3, 5.4, 5.5}, 10.0},
      {"one frame: no rate yet", {3.0}, 0.0},
  };
  for (const Case& c : cases) {
    RateMeter m;
    for (double t : c.times) m.add(t);
    // The tolerance is relative, with a small constant added so that the case whose rate is 0 does
    // not get a tolerance of 0.
    EXPECT_NEAR(m.rate(), c.rate, c.rate * 1e-9 + 1e-12) << c.legend;
  }
  RateMeter many;  // more frames in the window than it holds times for
  // The 1001 times are 1 ms apart, so the rate stays 1000 only if the count and the span both come
  // from the times still held.
  for (int i = 0; i <= 1000; ++i) many.add(i * 1e-3);
  EXPECT_NEAR(many.rate(), 1000.0, 1e-6);
}

TEST(LiveAccess, ListenAddressesAndHostsBeyondLoopback) {
  EXPECT_TRUE(is_loopback_address("127.0.0.1"));
  EXPECT_TRUE(is_loopback_address("127.10.0.2"));
  EXPECT_TRUE(is_loopback_address("::1"));
  EXPECT_FALSE(is_loopback_address("0.0.0.0"));
  // Three parts or five are no IPv4 address, even though the text begins with 127.
  EXPECT_FALSE(is_loopback_address("127.0.0"));
  EXPECT_FALSE(is_loopback_address("127.0.0.1.5"));
  EXPECT_FALSE(is_loopback_address("192.168.1.20"));
  const auto v6 = parse_listen("[::1]:9000");
  ASSERT_TRUE(v6.has_value());
  // The brackets only separate the address from the port and are not part of the result.
  EXPECT_EQ(v6->address, "::1");
  EXPECT_EQ(v6->port, 9000);
  // The port may not be left out, and 70000 is beyond the largest one, 65535.
  EXPECT_FALSE(parse_listen("127.0.0.1").has_value());
  EXPECT_FALSE(parse_listen("127.0.0.1:70000").has_value());
  // Beyond loopback any name of the machine will do, with the token.
  const AccessPolicy lan{8080, false, "abc"};
  EXPECT_EQ(check_access(lan, "scope.lab:8080", "/?token=abc", "", "", false).verdict, Verdict::kAllowed);
  EXPECT_EQ(check_access(lan, "scope.lab:8080", "/", "", "", false).verdict, Verdict::kBadToken);
  // A WebSocket may bring the token in its cookie instead of its query, here behind another
  // cookie, and its Origin names the same host and port as Host.
  EXPECT_EQ(check_access(lan, "scope.lab:8080", "/ws", "http://scope.lab:8080",
                         "a=1; velk_live_token_8080=abc", true).verdict,
            Verdict::kAllowed);
  // The cookie is right, yet the foreign Origin is enough to refuse it: a browser may attach the
  // cookie to a connection that another site's page opens.
  EXPECT_EQ(check_access(lan, "scope.lab:8080", "/ws", "http://other.lab:8080",
                         "velk_live_token_8080=abc", true).verdict,
            Verdict::kBadOrigin);
  // A policy without a token lets nobody in, rather than everybody.
  const AccessPolicy none{8080, true, ""};
  EXPECT_EQ(check_access(none, "127.0.0.1:8080", "/?token=", "", "velk_live_token_8080=", false).verdict,
            Verdict::kBadToken);
}

}  // namespace
}  // namespace velkcap::live
