/*
 * Passes settings one way and frames the other between viewers and the capture thread. A change
 * raises `wanted_seq_`; it is pending until take() copies that number to `taken_seq_`, and
 * applied() or rejected() then settles it and broadcasts the state. Changes that arrive between
 * two takes merge, so only the latest number is taken.
 */
#include "hub.h"

namespace velkcap::live {

using nlohmann::json;

// The number starts at 1 with nothing taken, so the first take() hands out the initial settings as
// a change.
Hub::Hub(const LiveSettings& initial) : wanted_(initial), wanted_seq_(1), current_(initial) {}

void Hub::set_viewers(Viewers* viewers) {
  std::lock_guard lock(mutex_);
  viewers_ = viewers;
}

uint64_t Hub::submit(const json& patch, std::string* error) {
  std::unique_lock lock(mutex_);
  // Patched as a copy: a refused patch leaves `wanted_` untouched.
  LiveSettings next = wanted_;
  if (auto why = apply_patch(next, patch)) {
    *error = *why;
    return 0;
  }
  wanted_ = next;
  const uint64_t seq = ++wanted_seq_;
  lock.unlock();
  cv_.notify_all();
  return seq;
}

json Hub::state_locked() const {
  return json{{"type", "state"}, {"seq", current_seq_}, {"settings", to_json(current_)},
              {"on_unit", on_unit_}, {"unit", unit_}};
}

json Hub::state_message() const {
  std::lock_guard lock(mutex_);
  return state_locked();
}

std::shared_ptr<const Frame> Hub::last_frame() const {
  std::lock_guard lock(mutex_);
  return last_;
}

bool Hub::take(LiveSettings& settings, uint64_t& seq) {
  std::lock_guard lock(mutex_);
  if (wanted_seq_ == taken_seq_) return false;
  taken_seq_ = wanted_seq_;
  settings = wanted_;
  seq = wanted_seq_;
  return true;
}

bool Hub::changed() const {
  std::lock_guard lock(mutex_);
  return wanted_seq_ != taken_seq_ || stop_;
}

void Hub::wait(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  cv_.wait_for(lock, limit, [&] { return wanted_seq_ != taken_seq_ || stop_; });
}

void Hub::set_unit(json unit) {
  std::lock_guard lock(mutex_);
  unit_ = std::move(unit);
}

// The server's broadcast locks its own mutex under this one, so code holding that mutex must not
// call the hub, or the two could deadlock.
void Hub::send(const std::string& text) {
  // Called with the mutex held: viewers only queue the message.
  if (viewers_) viewers_->broadcast(std::make_shared<const std::string>(text), false);
}

void Hub::applied(const LiveSettings& settings, uint64_t seq, json on_unit) {
  std::lock_guard lock(mutex_);
  current_ = settings;
  current_seq_ = seq;
  on_unit_ = std::move(on_unit);
  send(state_locked().dump());
}

void Hub::rejected(uint64_t seq, const LiveSettings& kept, const std::string& why) {
  std::lock_guard lock(mutex_);
  if (wanted_seq_ == seq) {
    wanted_ = kept;
    taken_seq_ = wanted_seq_;
  }
  send(error_message(why));
  send(state_locked().dump());
}

void Hub::single_done(uint64_t seq) {
  std::lock_guard lock(mutex_);
  current_.running = false;
  // Cleared here too, or the next patch, which builds on `wanted_`, would set the scope running
  // again.
  if (wanted_seq_ == seq) wanted_.running = false;
  send(state_locked().dump());
}

void Hub::publish(std::shared_ptr<const Frame> frame, double fps) {
  // Encoded before the lock, so that a long frame does not hold up the other threads.
  auto message = std::make_shared<const std::string>(encode_frame(*frame, fps));
  std::lock_guard lock(mutex_);
  last_ = std::move(frame);
  if (viewers_) viewers_->broadcast(std::move(message), true);
}

void Hub::report(const std::string& message) {
  std::lock_guard lock(mutex_);
  send(error_message(message));
}

void Hub::stop() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex, so the wake-up cannot fall between a waiter's check and its sleep.
    stop_ = true;
  }
  cv_.notify_all();
}

bool Hub::stopping() const {
  std::lock_guard lock(mutex_);
  return stop_;
}

std::string Hub::error_message(const std::string& text) {
  return json{{"type", "error"}, {"message", text}}.dump();
}

}  // namespace velkcap::live
