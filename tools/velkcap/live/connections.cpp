/*
 * Bounds how many connections are held at once, in total and per peer, by ending waiting ones to
 * admit new ones. An admission at a limit picks a victim and drops its entry under the mutex, then
 * evicts it once the lock is released. The per-peer counts mirror the entries, so both change
 * together under that mutex.
 */
#include "connections.h"

#include <vector>

namespace velkcap::live {

void Connections::set_limits(std::size_t total, std::size_t per_peer) {
  std::lock_guard lock(mutex_);
  // A limit of 0 becomes 1. Lowering a limit ends nothing here; it counts from the next admission.
  total_ = total < 1 ? 1 : total;
  per_peer_ = per_peer < 1 ? 1 : per_peer;
}

std::size_t Connections::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

void Connections::erase(std::map<uint64_t, Entry>::iterator it) {
  const auto count = per_peer_count_.find(it->second.peer);
  if (count != per_peer_count_.end() && --count->second == 0) per_peer_count_.erase(count);
  entries_.erase(it);
}

// The caller holds the mutex. Ids only grow, so the map runs oldest first: a given peer loses its
// oldest waiting connection.
std::shared_ptr<Evictable> Connections::take_waiting(const std::string* peer) {
  auto chosen = entries_.end();
  std::size_t most = 0;
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->second.waiting.expired()) continue;
    if (peer) {
      if (it->second.peer != *peer) continue;
      chosen = it;
      break;
    }
    const std::size_t held = per_peer_count_[it->second.peer];
    // Strictly greater keeps the oldest on a tie. With A holding 3 and B 1, A's oldest waiting one
    // goes.
    if (held > most) {
      most = held;
      chosen = it;
    }
  }
  if (chosen == entries_.end()) return nullptr;
  auto who = chosen->second.waiting.lock();
  // Erased at once, so its place is free before the connection has really ended.
  erase(chosen);
  return who;
}

std::unique_ptr<Connections::Slot> Connections::admit(const std::string& peer) {
  std::vector<std::shared_ptr<Evictable>> ending;
  std::unique_ptr<Slot> slot;
  {
    std::lock_guard lock(mutex_);
    bool room = true;
    if (per_peer_count_[peer] >= per_peer_) {
      auto who = take_waiting(&peer);
      room = who != nullptr;
      if (who) ending.push_back(std::move(who));
    }
    if (room && entries_.size() >= total_) {
      auto who = take_waiting(nullptr);
      room = who != nullptr;
      if (who) ending.push_back(std::move(who));
    }
    if (room) {
      const uint64_t id = next_id_++;
      entries_.emplace(id, Entry{peer, {}});
      ++per_peer_count_[peer];
      slot = std::make_unique<Slot>(*this, id);
    } else if (per_peer_count_[peer] == 0) {
      per_peer_count_.erase(peer);  // the lookup above made it
    }
  }
  // Outside the lock: ending a connection takes its own strand's turn.
  for (auto& who : ending) who->evict();
  return slot;
}

bool Connections::make_room() {
  std::shared_ptr<Evictable> who;
  {
    std::lock_guard lock(mutex_);
    who = take_waiting(nullptr);
  }
  if (!who) return false;
  who->evict();
  return true;
}

void Connections::release(uint64_t id) {
  std::lock_guard lock(mutex_);
  const auto it = entries_.find(id);
  if (it != entries_.end()) erase(it);  // not when it was ended to make room
}

bool Connections::set_waiting(uint64_t id, std::weak_ptr<Evictable> who) {
  std::lock_guard lock(mutex_);
  const auto it = entries_.find(id);
  // False means the entry is already gone, perhaps evicted.
  if (it == entries_.end()) return false;
  it->second.waiting = std::move(who);
  return true;
}

}  // namespace velkcap::live
