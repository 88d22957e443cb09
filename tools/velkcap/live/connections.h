// The live server's connections, counted in all and per peer address, so
// that no client (nor a crowd of them) takes every descriptor the process
// has. A connection still waiting for its request holds nothing but a
// descriptor: when the server is full, the oldest such one gives way to a
// new connection, the way a busy web server drops its idle keep-alive
// connections. A connection that is answering, or a page's WebSocket, is
// never dropped for another; a new one finds no room then and is refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace velkcap::live {

// A connection that can be told to end (from any thread).
class Evictable {
 public:
  virtual ~Evictable() = default;
  virtual void evict() = 0;
};

class Connections {
 public:
  class Slot;

  void set_limits(std::size_t total, std::size_t per_peer);

  // A slot for a new connection from `peer`, once the oldest connection
  // waiting for a request has been ended where the peer or the whole server
  // is at its cap; null when no room can be made. At the server's cap the
  // one that gives way belongs to the peer that holds the most.
  std::unique_ptr<Slot> admit(const std::string& peer);
  // The process is out of descriptors: ends the oldest connection waiting
  // for a request (of the peer that holds the most). False when none waits.
  bool make_room();

  std::size_t size() const;

 private:
  struct Entry {
    std::string peer;
    std::weak_ptr<Evictable> waiting;  // set while it waits for a request
  };

  // Under the lock: takes out the oldest waiting entry, of `peer` when
  // given, else of the peer with the most entries; null when none waits.
  std::shared_ptr<Evictable> take_waiting(const std::string* peer);
  void erase(std::map<uint64_t, Entry>::iterator it);
  void release(uint64_t id);
  bool set_waiting(uint64_t id, std::weak_ptr<Evictable> who);

  mutable std::mutex mutex_;
  std::size_t total_ = 64;
  std::size_t per_peer_ = 16;
  uint64_t next_id_ = 1;
  std::map<uint64_t, Entry> entries_;  // by id: oldest first
  std::map<std::string, std::size_t> per_peer_count_;
};

// Held by a connection for its whole life (handed on from its HTTP session
// to the WebSocket it becomes); gives the room back when destroyed.
class Connections::Slot {
 public:
  Slot(Connections& table, uint64_t id) : table_(table), id_(id) {}
  ~Slot() { table_.release(id_); }
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;

  // Waiting for a request: it may give way to a new connection.
  void waiting(std::weak_ptr<Evictable> who) { table_.set_waiting(id_, std::move(who)); }
  // Answering a request, or a WebSocket: it keeps its room. False when it
  // was already made to give way (and is about to be closed).
  bool busy() { return table_.set_waiting(id_, {}); }

 private:
  Connections& table_;
  uint64_t id_;
};

}  // namespace velkcap::live
