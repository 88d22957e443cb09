// How fast `velkcap live` shows a unit: frames per second for 1000-sample
// two-channel frames on the simulated unit on the real clock, beside the
// unit's own bound for such a frame, and the latency from a settings change
// sent over the WebSocket to the first frame that shows it, with every frame
// sent and with a page that asks for frames at a display's pace. (The
// page's processor time in a browser: bench_page_cpu.py.)
//
//   bench_live [SECONDS]     seconds of frames per measurement (default 5)
//
// The bound is what the unit itself needs per frame: the capture (1000
// samples at 1.28 us) and the port accesses of run, ready and the readout
// at 1 us each, as the ISA bus takes them. It is measured on the simulated
// unit in this process with the daemon's command loop on a virtual clock,
// which counts that time and nothing else. The frame rate is measured with
// the velklnx binary (beside this program's directory) on a simulated unit
// on the real clock, through the client library and the live capture loop,
// as `velkcap live` runs.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "capture_loop.h"
#include "daemon/daemon.h"
#include "daemon_token.h"
#include "guard.h"
#include "hub.h"
#include "server.h"
#include "session.h"
#include "sim/sim_backend.h"
#include "tests/live_client.h"
#include "velkapi.h"

namespace {

using namespace velkcap;
using namespace velkcap::live;
using Clock = std::chrono::steady_clock;

constexpr const char* kUnit = "1=7,a=sine/2/1000,b=gen";
constexpr uint32_t kSamples = 1000;
// Hardware version 7 with both channels: timebase 6 samples every 1.28 us,
// so that ten divisions of 128 us hold exactly 1000 samples.
constexpr double kTimePerDiv = 128e-6;
constexpr uint8_t kLogicArrayTimebase = 7;  // version 7 starts one step up
constexpr uint8_t kRange5V = 8;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

struct Bound {
  double arming_ms = 0;  // the first run after a change: front end and generator programmed
  double held_ms = 0;    // the following runs in rapid mode
  double readout_ms = 0;
  double bus_ms = 0;     // of held_ms, the port accesses at 1 us; the rest is the capture
};

// The unit's own time per frame, on the daemon's command loop in this
// process and a virtual clock: every port access costs 1 us and a capture
// its length, and nothing else takes time.
Bound unit_bound(bool trigger) {
  auto seg = std::make_unique<velk::Segment>();
  velk::VirtualClock clock;
  std::string error;
  auto sim = velk::sim::make_sim(kUnit, clock, &error);
  velk::Daemon daemon(*seg, *sim, clock);
  daemon.start();
  velk::ControlBlock& cb = seg->block;
  auto command = [&](uint16_t code) {
    velk::store_command(cb, code);
    daemon.serve_one();
  };
  cb.block_size = velk::kBlockSize;
  cb.port = 1;
  command(velk::kCmdOpen);
  cb.range[0] = cb.range[1] = kRange5V;
  cb.dc[0] = cb.dc[1] = 1;
  cb.channels = 2;
  cb.oversample = 1;
  cb.mux = 0;
  cb.words_per_sample = 1;
  cb.timebase = kLogicArrayTimebase;
  cb.trigger_enabled = trigger ? 1 : 0;
  cb.trigger_channel = 0;
  cb.trigger_direction = 0;
  cb.trigger_delay = -50;
  cb.trigger_threshold = 0;
  cb.rapid = 1;
  Bound b;
  std::vector<std::pair<double, double>> held;  // ms, bus ms
  for (int frame = 0; frame < 21; ++frame) {
    const uint64_t t0 = clock.now_ns();
    const uint64_t accesses = sim->accesses();
    cb.sample_count = kSamples;
    command(velk::kCmdRun);
    do command(velk::kCmdReady);
    while (cb.ok != 1);
    const uint64_t t1 = clock.now_ns();
    cb.sample_count = kSamples;
    command(velk::kCmdGetValues);
    const uint64_t t2 = clock.now_ns();
    const double ms = static_cast<double>(t2 - t0) / 1e6;
    b.readout_ms = static_cast<double>(t2 - t1) / 1e6;
    if (frame == 0) b.arming_ms = ms;
    else held.emplace_back(ms, static_cast<double>(sim->accesses() - accesses) * 1e-3);
  }
  std::sort(held.begin(), held.end());
  b.held_ms = held[held.size() / 2].first;
  b.bus_ms = held[held.size() / 2].second;
  return b;
}

// velklnx on the real clock, on a private key, stopped with the object.
class DaemonProcess {
 public:
  explicit DaemonProcess(key_t key) : key_(key) {
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string dir = n > 0 ? std::string(self, static_cast<std::size_t>(n)) : std::string("./bench_live");
    dir = dir.substr(0, dir.rfind('/'));
    const std::string path = dir.substr(0, dir.rfind('/')) + "/velklnx";
    const std::string key_text = std::to_string(key);
    const std::string sim = std::string("--sim=") + kUnit;
    std::fflush(stdout);
    pid_ = fork();
    if (pid_ == 0) {
      std::freopen("/dev/null", "w", stdout);
      execl(path.c_str(), "velklnx", "-k", key_text.c_str(), sim.c_str(), "--clock=real", static_cast<char*>(nullptr));
      _exit(127);
    }
    // Serving once the library would attach to it on this key.
    setenv("VELK_KEY", key_text.c_str(), 1);
    for (int i = 0; i < 400; ++i) {
      velk_daemon_info info{};
      info.size = sizeof info;
      if (velk_get_daemon_info(&info) && info.trust == 0) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  ~DaemonProcess() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    velk::token::remove_daemon_objects(key_);  // the segment, the token and the claim
  }

 private:
  key_t key_;
  pid_t pid_;
};

// Frames that reach the viewers, counted.
class Counter : public Viewers {
 public:
  void broadcast(std::shared_ptr<const std::string>, bool binary) override {
    if (binary) frames.fetch_add(1);
  }
  std::atomic<long> frames{0};
};

struct Rate {
  double fps = 0;
  double frame_ms = 0;
};

// Frames per second of the capture loop as `velkcap live` runs it.
Rate frame_rate(const UnitInfo& unit, bool trigger, double seconds) {
  LiveSettings s;
  s.time_per_div_s = kTimePerDiv;
  s.trigger_channel = trigger ? 0 : -1;
  Hub hub(s);
  Counter counter;
  hub.set_viewers(&counter);
  CaptureLoop loop(hub, unit);
  Clock::time_point started{};
  long first = 0;
  bool counting = false;
  loop.run([&] {
    // Half a second to settle (the first run programs the front end).
    if (!counting && counter.frames.load() >= 5) {
      counting = true;
      first = counter.frames.load();
      started = Clock::now();
    }
    return counting && seconds_since(started) >= seconds;
  });
  const double elapsed = seconds_since(started);
  const long frames = counter.frames.load() - first;
  hub.set_viewers(nullptr);
  Rate r;
  r.fps = frames / elapsed;
  if (auto f = hub.last_frame()) r.frame_ms = f->frame_s * 1000.0;
  return r;
}

struct Latency {
  double median_ms = 0;
  double worst_ms = 0;
  int changes = 0;
};

// From a settings change sent over the WebSocket to the first frame that
// carries it: a page in a thread of its own against the real server, the
// capture loop on this thread. A paced page asks for each frame the way
// the live page does, at the next tick of a 60 Hz display after the last.
Latency change_latency(const UnitInfo& unit, int changes, bool paced) {
  LiveSettings s;
  s.time_per_div_s = kTimePerDiv;
  s.trigger_channel = 0;
  Hub hub(s);
  Server server(hub, ServerConfig{"127.0.0.1", 0, {}});
  std::string error;
  if (!server.start(&error)) {
    std::printf("server: %s\n", error.c_str());
    return {};
  }
  const uint16_t port = server.port();
  std::atomic<bool> done{false};
  std::vector<double> ms;
  std::thread page([&] {
    test::Page p(port, "127.0.0.1:" + std::to_string(port), "", "/ws?token=" + server.token());
    constexpr auto kDisplayPeriod = std::chrono::microseconds(16667);
    const auto display_start = Clock::now();
    const auto ready = [&] {
      if (!paced) return;
      const auto since = Clock::now() - display_start;
      std::this_thread::sleep_until(display_start + (since / kDisplayPeriod + 1) * kDisplayPeriod);
      p.send_text(R"({"type":"ready"})");
    };
    p.next_frame();
    ready();
    for (int i = 0; i < changes; ++i) {
      // At a random moment of the display's period, as a person acts.
      std::this_thread::sleep_for(std::chrono::microseconds(1000 + (i * 7919) % 16000));
      const auto sent = Clock::now();
      p.send_settings({{"level_v", i % 2 ? 0.0 : 0.5}});
      uint64_t seq = 0;
      std::string m;
      bool binary = false;
      while (p.next(m, binary)) {
        if (!binary) {
          const auto j = nlohmann::json::parse(m);
          if (j["type"] == "ack") seq = j["seq"];
          continue;
        }
        const bool shows = seq != 0 && test::decode(m).header["settings_seq"].get<uint64_t>() >= seq;
        ready();
        if (shows) break;
      }
      ms.push_back(seconds_since(sent) * 1000.0);
    }
    done = true;
  });
  CaptureLoop loop(hub, unit);
  loop.run([&] { return done.load(); });
  page.join();
  server.stop();
  Latency l;
  l.changes = static_cast<int>(ms.size());
  if (ms.empty()) return l;
  std::sort(ms.begin(), ms.end());
  l.median_ms = ms[ms.size() / 2];
  l.worst_ms = ms.back();
  return l;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
  std::printf("frames of %u samples x 2 channels at 1.28 us (hardware version 7, simulated: %s)\n\n", kSamples, kUnit);

  for (bool trigger : {false, true}) {
    const Bound b = unit_bound(trigger);
    std::printf("unit's bound, %s: %.2f ms per frame (%.1f fps) in rapid mode: %.2f ms of port accesses at "
                "1 us (readout %.2f ms) and %.2f ms of capture; %.2f ms for the first run after a change\n",
                trigger ? "triggered on A at 0 V, position -50 %" : "free running", b.held_ms,
                1000.0 / b.held_ms, b.bus_ms, b.readout_ms, b.held_ms - b.bus_ms, b.arming_ms);
  }

  const key_t key = static_cast<key_t>(0x5A000000 + (getpid() & 0xFFFFF));
  DaemonProcess daemon(key);  // also names its key to the library
  install_guards();
  const velk::client::OpenResult opened = velk::client::open_unit(1);
  if (!opened.opened) {
    std::printf("the simulated unit did not open: status %d\n", opened.unit.status);
    return 1;
  }
  const UnitInfo& unit = opened.unit;
  // On the real clock the simulated unit's port accesses cost nanoseconds,
  // not the bus's microsecond: its own bound is the capture alone.
  std::printf("\nvelklnx on the real clock, %.0f s each:\n", seconds);
  for (bool trigger : {false, true}) {
    const Bound b = unit_bound(trigger);
    const Rate r = frame_rate(unit, trigger, seconds);
    const double capture_ms = b.held_ms - b.bus_ms;
    std::printf("  %s: %.1f fps (a frame takes %.1f ms from run to readout) = %.0f %% of the simulated unit's "
                "bound (%.0f fps, its capture), %.0f %% of the hardware's (%.0f fps)\n",
                trigger ? "triggered   " : "free running", r.fps, r.frame_ms, 100.0 * r.fps * capture_ms / 1000.0,
                1000.0 / capture_ms, 100.0 * r.fps * b.held_ms / 1000.0, 1000.0 / b.held_ms);
  }
  for (bool paced : {false, true}) {
    const Latency l = change_latency(unit, 20, paced);
    std::printf("  settings change to the first frame that shows it (trigger level over the WebSocket, %d changes, "
                "%s): median %.1f ms, worst %.1f ms\n",
                l.changes, paced ? "a page asking for frames at 60 Hz" : "every frame sent", l.median_ms, l.worst_ms);
  }
  velk_close_unit(1);
  return 0;
}
