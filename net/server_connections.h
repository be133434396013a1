// The records of the web server's connections, kept apart from Beast and
// the server so that they are tested on their own: each loop's live
// connections, those waiting for a request ranked by what they have done
// lately, and the connections open per peer address. Internal to net/.
#ifndef NET_SERVER_CONNECTIONS_H_
#define NET_SERVER_CONNECTIONS_H_

#include <boost/asio/ip/address.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <utility>

namespace net {

// A connection that WebServer::Stop must end.
class ServerConnection {
 public:
  // Closes the socket now, without a closing handshake; what is in flight
  // ends with an error.
  virtual void Abort() = 0;
  // Ends the connection as a stopping server does when it has a moment: a
  // WebSocket closes with code 1001, a response being sent goes out
  // first. The connection unregisters once closed.
  virtual void GoAway() = 0;

 protected:
  ~ServerConnection() = default;
};

// The open connections of one loop: the one owner that registers and
// unregisters them. A connection holds its Registration while its socket
// is open; dropping or resetting it unregisters.
class LiveConnections final {
 public:
  class Registration final {
   public:
    Registration() = default;
    Registration(Registration&& other) noexcept { *this = std::move(other); }
    Registration& operator=(Registration&& other) noexcept;
    ~Registration() { Reset(); }
    void Reset();

   private:
    friend class LiveConnections;
    LiveConnections* owner_ = nullptr;
    ServerConnection* connection_ = nullptr;
  };

  LiveConnections() = default;
  LiveConnections(const LiveConnections&) = delete;
  LiveConnections& operator=(const LiveConnections&) = delete;

  Registration Add(ServerConnection* connection);
  // Aborts every connection registered now.
  void AbortAll();
  // Asks every connection registered now to GoAway; `empty` runs once the
  // last has unregistered (at once if none is left).
  void GoAwayAll(std::function<void()> empty);
  size_t size() const { return live_.size(); }

 private:
  void Remove(ServerConnection* connection);

  std::set<ServerConnection*> live_;
  std::function<void()> empty_;
};

// The HTTP connections of one loop that wait for a request, idle or part
// way through one, or linger after their last response. Each is ranked by
// when it last answered a request (or was accepted): the first has done
// least lately, and is the one closed to make room when the server is
// full. A connection holds its Entry while it waits.
class WaitingConnections final {
 public:
  class Entry final {
   public:
    Entry() = default;
    Entry(Entry&& other) noexcept { *this = std::move(other); }
    Entry& operator=(Entry&& other) noexcept;
    ~Entry() { Reset(); }
    void Reset();

   private:
    friend class WaitingConnections;
    WaitingConnections* owner_ = nullptr;
    std::pair<uint64_t, ServerConnection*> key_{0, nullptr};
  };

  WaitingConnections() = default;
  WaitingConnections(const WaitingConnections&) = delete;
  WaitingConnections& operator=(const WaitingConnections&) = delete;

  // A rank for a connection that has just been accepted or answered:
  // later than every one given before.
  uint64_t NextRank() { return ++last_rank_; }
  Entry Add(ServerConnection* connection, uint64_t rank);
  // The waiting connection of the lowest rank, or null.
  ServerConnection* First() const;

 private:
  std::set<std::pair<uint64_t, ServerConnection*>> waiting_;
  uint64_t last_rank_ = 0;
};

// The connections open from each peer address, for the cap per address.
// Peers on loopback are not counted unless `count_loopback`: a reverse
// proxy on this machine speaks for everyone. Any thread.
class PeerCounts final {
 public:
  // A connection's place in the count, given back when dropped.
  class Slot final {
   public:
    Slot() = default;
    Slot(Slot&& other) noexcept { *this = std::move(other); }
    Slot& operator=(Slot&& other) noexcept;
    ~Slot() { Reset(); }
    void Reset();

   private:
    friend class PeerCounts;
    PeerCounts* owner_ = nullptr;
    boost::asio::ip::address peer_;
  };

  PeerCounts(size_t limit, bool count_loopback)
      : limit_(limit), count_loopback_(count_loopback) {}
  PeerCounts(const PeerCounts&) = delete;
  PeerCounts& operator=(const PeerCounts&) = delete;

  // False if `peer` already has `limit` connections open; otherwise
  // `*slot` holds its place (nothing for an uncounted peer).
  bool Take(const boost::asio::ip::address& peer, Slot* slot);

 private:
  const size_t limit_;
  const bool count_loopback_;
  std::mutex mutex_;
  std::map<boost::asio::ip::address, size_t> counts_;
};

}  // namespace net

#endif  // NET_SERVER_CONNECTIONS_H_
