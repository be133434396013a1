/*
 * Keeps the bookkeeping behind the server's connection records. A registration, entry or slot
 * removes its record when it is reset, destroyed or overwritten by a move, and a moved-from one is
 * left owning nothing. LiveConnections runs the GoAwayAll callback once its set empties, and
 * WaitingConnections orders entries by rank and then by pointer. PeerCounts keeps per-address
 * counts under a mutex and drops an address once its count reaches zero.
 */
#include "net/server_connections.h"

#include <vector>

namespace net {

namespace asio = boost::asio;

LiveConnections::Registration& LiveConnections::Registration::operator=(
    Registration&& other) noexcept {
  if (this != &other) {
    Reset();
    owner_ = other.owner_;
    connection_ = other.connection_;
    other.owner_ = nullptr;
    other.connection_ = nullptr;
  }
  return *this;
}

void LiveConnections::Registration::Reset() {
  // The fields are cleared before Remove, so a callback that Remove runs finds this registration
  // already empty.
  LiveConnections* owner = owner_;
  ServerConnection* connection = connection_;
  owner_ = nullptr;
  connection_ = nullptr;
  if (owner != nullptr) owner->Remove(connection);
}

void LiveConnections::Remove(ServerConnection* connection) {
  live_.erase(connection);
  if (live_.empty() && empty_) {
    // The callback is moved out and cleared before it runs, so it runs once even if it reaches
    // Remove or GoAwayAll again.
    std::function<void()> empty = std::move(empty_);
    empty_ = nullptr;
    empty();
  }
}

LiveConnections::Registration LiveConnections::Add(
    ServerConnection* connection) {
  live_.insert(connection);
  Registration registration;
  registration.owner_ = this;
  registration.connection_ = connection;
  return registration;
}

void LiveConnections::AbortAll() {
  // Taken out before its Abort, so that one that stays registered cannot
  // keep this loop going.
  while (!live_.empty()) {
    ServerConnection* connection = *live_.begin();
    live_.erase(live_.begin());
    connection->Abort();
  }
  empty_ = nullptr;
}

void LiveConnections::GoAwayAll(std::function<void()> empty) {
  empty_ = std::move(empty);
  // A connection's GoAway may unregister it, or close it later.
  std::vector<ServerConnection*> now(live_.begin(), live_.end());
  for (ServerConnection* connection : now) {
    if (live_.count(connection) != 0) connection->GoAway();
  }
  if (live_.empty() && empty_) {
    std::function<void()> done = std::move(empty_);
    empty_ = nullptr;
    done();
  }
}

WaitingConnections::Entry& WaitingConnections::Entry::operator=(
    Entry&& other) noexcept {
  if (this != &other) {
    Reset();
    owner_ = other.owner_;
    key_ = other.key_;
    // key_ stays in `other`, but with no owner its Reset erases nothing.
    other.owner_ = nullptr;
  }
  return *this;
}

void WaitingConnections::Entry::Reset() {
  if (owner_ != nullptr) owner_->waiting_.erase(key_);
  owner_ = nullptr;
}

WaitingConnections::Entry WaitingConnections::Add(ServerConnection* connection,
                                                  uint64_t rank) {
  Entry entry;
  entry.owner_ = this;
  // Rank 0 sorts before every rank NextRank gives, since those start at 1.
  entry.key_ = {rank, connection};
  waiting_.insert(entry.key_);
  return entry;
}

ServerConnection* WaitingConnections::First() const {
  return waiting_.empty() ? nullptr : waiting_.begin()->second;
}

PeerCounts::Slot& PeerCounts::Slot::operator=(Slot&& other) noexcept {
  if (this != &other) {
    Reset();
    owner_ = other.owner_;
    peer_ = other.peer_;
    other.owner_ = nullptr;
  }
  return *this;
}

void PeerCounts::Slot::Reset() {
  if (owner_ == nullptr) return;
  std::lock_guard<std::mutex> hold(owner_->mutex_);
  auto found = owner_->counts_.find(peer_);
  if (found != owner_->counts_.end() && --found->second == 0) {
    owner_->counts_.erase(found);
  }
  owner_ = nullptr;
}

bool PeerCounts::Take(const asio::ip::address& peer, Slot* slot) {
  slot->Reset();
  // An IPv4 peer on an IPv6 socket is the same peer.
  asio::ip::address key = peer;
  if (peer.is_v6() && peer.to_v6().is_v4_mapped()) {
    key = asio::ip::make_address_v4(asio::ip::v4_mapped, peer.to_v6());
  }
  if (key.is_loopback() && !count_loopback_) return true;
  std::lock_guard<std::mutex> hold(mutex_);
  size_t& count = counts_[key];
  // counts_[key] has just inserted 0 for a new address; with a limit of 0 that entry is erased
  // again, so a refusal leaves no record behind.
  if (count >= limit_) {
    if (count == 0) counts_.erase(key);
    return false;
  }
  ++count;
  slot->owner_ = this;
  slot->peer_ = key;
  return true;
}

}  // namespace net
