// The meeting point of the capture thread (the only one that calls the
// library, which is one-threaded) and the server's threads: viewers hand in
// settings changes, the capture thread takes them before its next frame and
// hands back frames and the settings it applied. Everything behind one
// mutex; frames are shared read-only.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "frame.h"
#include "settings.h"

namespace velkcap::live {

// Where the hub sends what every viewer should see (the server).
class Viewers {
 public:
  virtual ~Viewers() = default;
  virtual void broadcast(std::shared_ptr<const std::string> message, bool binary) = 0;
};

class Hub {
 public:
  explicit Hub(const LiveSettings& initial);

  void set_viewers(Viewers* viewers);

  // Viewer side. Merges `patch` into the settings asked for and returns the
  // number of the change (0 and *error set when the patch is refused).
  uint64_t submit(const nlohmann::json& patch, std::string* error);
  // What a new viewer is told first: the unit and the settings in force.
  nlohmann::json state_message() const;
  std::shared_ptr<const Frame> last_frame() const;

  // Capture side. When settings were asked for since the last take: copies
  // them and their number and returns true.
  bool take(LiveSettings& settings, uint64_t& seq);
  bool changed() const;
  // Waits until a change is asked for, stop() or the time passes.
  void wait(std::chrono::milliseconds limit);
  // The unit, once it is open (for the status line).
  void set_unit(nlohmann::json unit);
  // The settings now in force and what they became on the unit (interval,
  // samples, timebase...). Sent to every viewer.
  void applied(const LiveSettings& settings, uint64_t seq, nlohmann::json on_unit);
  // Change `seq` could not be applied: the settings asked for go back to
  // `kept` (unless a newer change came) and every viewer hears why.
  void rejected(uint64_t seq, const LiveSettings& kept, const std::string& why);
  // A single frame was taken: running goes off unless a newer change came.
  void single_done(uint64_t seq);
  void publish(std::shared_ptr<const Frame> frame, double fps);
  // A problem of the unit or the daemon, for every viewer.
  void report(const std::string& message);

  void stop();
  bool stopping() const;

  static std::string error_message(const std::string& text);

 private:
  nlohmann::json state_locked() const;
  void send(const std::string& text);

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  Viewers* viewers_ = nullptr;
  LiveSettings wanted_;
  uint64_t wanted_seq_ = 0;
  uint64_t taken_seq_ = 0;
  LiveSettings current_;
  uint64_t current_seq_ = 0;
  nlohmann::json on_unit_ = nlohmann::json::object();
  nlohmann::json unit_ = nlohmann::json::object();
  std::shared_ptr<const Frame> last_;
  bool stop_ = false;
};

}  // namespace velkcap::live
