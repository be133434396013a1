// OwnClients: the loopback ports that this process's own HTTP client
// connects from, so that its own web server can tell those connections
// from the public's and never refuse them for lack of connections (the
// instances' table downloads must not wait behind strangers).
//
// The client binds its socket to a loopback port before connecting and
// adds the port here; the server looks up each accepted peer. Only
// loopback peers match: another machine cannot borrow the exemption.
// Thread-safe: the clients of every loop add their ports, and the loop
// that accepts looks them up.
#ifndef NET_OWN_CLIENTS_H_
#define NET_OWN_CLIENTS_H_

#include <cstdint>
#include <mutex>
#include <set>

namespace net {

class OwnClients final {
 public:
  OwnClients() = default;
  OwnClients(const OwnClients&) = delete;
  OwnClients& operator=(const OwnClients&) = delete;

  void Add(uint16_t port) {
    std::lock_guard<std::mutex> hold(mutex_);
    ports_.insert(port);
  }
  void Remove(uint16_t port) {
    std::lock_guard<std::mutex> hold(mutex_);
    auto it = ports_.find(port);
    if (it != ports_.end()) ports_.erase(it);
  }
  // True if `port`, on a loopback peer, is one of ours.
  bool Contains(uint16_t port) const {
    std::lock_guard<std::mutex> hold(mutex_);
    return ports_.count(port) != 0;
  }

 private:
  mutable std::mutex mutex_;
  // A multiset: the same port may be bound on IPv4 and IPv6 loopback.
  std::multiset<uint16_t> ports_;
};

}  // namespace net

#endif  // NET_OWN_CLIENTS_H_
