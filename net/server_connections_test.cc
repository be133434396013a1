/*
 * Exercises the connection records with Probe connections that only log what they are asked to do.
 * The tests cover the per-address cap and loopback exemption in PeerCounts, the rank order of
 * WaitingConnections, and when LiveConnections reports that GoAwayAll has emptied it.
 */
#include "net/server_connections.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace net {
namespace {

using boost::asio::ip::make_address;

// A connection that records what it was asked to do.
class Probe final : public ServerConnection {
 public:
  explicit Probe(std::vector<std::string>* log, std::string name)
      : log_(log), name_(std::move(name)) {}
  void Abort() override { log_->push_back(name_ + " aborted"); }
  void GoAway() override { log_->push_back(name_ + " going away"); }

 private:
  std::vector<std::string>* const log_;
  const std::string name_;
};

TEST(PeerCounts, CapsEachAddressNotOnLoopback) {
  // With a cap of 2 and loopback uncounted, the third take from one address fails, and its
  // IPv4-mapped form counts as the same address.
  PeerCounts peers(2, false);
  struct Case {
    const char* peer;
    bool taken;
  } cases[] = {
      {"203.0.113.5", true},
      {"203.0.113.5", true},
      {"203.0.113.5", false},
      // The same peer on an IPv6 socket.
      {"::ffff:203.0.113.5", false},
      {"203.0.113.6", true},
      {"2001:db8::1", true},
      {"2001:db8::1", true},
      {"2001:db8::1", false},
      // A reverse proxy on this machine speaks for everyone.
      {"127.0.0.1", true},
      {"127.0.0.1", true},
      {"127.0.0.1", true},
      {"127.8.9.10", true},
      {"::1", true},
      {"::1", true},
      {"::1", true},
      {"::ffff:127.0.0.1", true},
  };
  // The slots are moved into the vector, so each keeps its place until it is reset or destroyed at
  // the end of the test.
  std::vector<PeerCounts::Slot> slots;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.peer);
    PeerCounts::Slot slot;
    EXPECT_EQ(peers.Take(make_address(c.peer), &slot), c.taken);
    slots.push_back(std::move(slot));
  }
  // A slot given back makes room for its address only.
  slots[0].Reset();
  PeerCounts::Slot again;
  PeerCounts::Slot refused;
  EXPECT_TRUE(peers.Take(make_address("::ffff:203.0.113.5"), &again));
  // `refused` is reused here: Take resets it first, and each refused take leaves it empty.
  EXPECT_FALSE(peers.Take(make_address("203.0.113.5"), &refused));
  EXPECT_FALSE(peers.Take(make_address("2001:db8::1"), &refused));
}

TEST(PeerCounts, CountsLoopbackWhenAsked) {
  PeerCounts peers(1, true);
  PeerCounts::Slot first;
  PeerCounts::Slot second;
  EXPECT_TRUE(peers.Take(make_address("127.0.0.1"), &first));
  EXPECT_FALSE(peers.Take(make_address("127.0.0.1"), &second));
  {
    // The place moves with the slot: it is still held inside the block and given back when `moved`
    // is destroyed at the block's end.
    PeerCounts::Slot moved = std::move(first);
    EXPECT_FALSE(peers.Take(make_address("127.0.0.1"), &second));
  }
  EXPECT_TRUE(peers.Take(make_address("127.0.0.1"), &second));
}

TEST(WaitingConnections, TheFirstIsTheOneThatAnsweredLeastLately) {
  std::vector<std::string> log;
  Probe a(&log, "a");
  Probe b(&log, "b");
  Probe c(&log, "c");
  WaitingConnections waiting;
  EXPECT_EQ(waiting.First(), nullptr);
  // These are ranks 1, 2 and 3, so a stays first until it answers.
  const uint64_t accepted_a = waiting.NextRank();
  const uint64_t accepted_b = waiting.NextRank();
  const uint64_t accepted_c = waiting.NextRank();
  WaitingConnections::Entry entry_a = waiting.Add(&a, accepted_a);
  WaitingConnections::Entry entry_b = waiting.Add(&b, accepted_b);
  WaitingConnections::Entry entry_c = waiting.Add(&c, accepted_c);
  EXPECT_EQ(waiting.First(), &a);
  // a answers a request, and waits again: b has done least lately.
  entry_a.Reset();
  EXPECT_EQ(waiting.First(), &b);
  // a comes back with rank 4, behind both b and c.
  entry_a = waiting.Add(&a, waiting.NextRank());
  EXPECT_EQ(waiting.First(), &b);
  entry_b.Reset();
  EXPECT_EQ(waiting.First(), &c);
  // A lingering connection, done with, goes first.
  entry_b = waiting.Add(&b, 0);
  EXPECT_EQ(waiting.First(), &b);
  entry_b.Reset();
  entry_c.Reset();
  EXPECT_EQ(waiting.First(), &a);
  entry_a.Reset();
  EXPECT_EQ(waiting.First(), nullptr);
}

TEST(LiveConnections, GoAwayAllTellsWhenTheLastHasGone) {
  std::vector<std::string> log;
  Probe a(&log, "a");
  Probe b(&log, "b");
  LiveConnections live;
  LiveConnections::Registration registration_a = live.Add(&a);
  LiveConnections::Registration registration_b = live.Add(&b);
  bool empty = false;
  live.GoAwayAll([&empty] { empty = true; });
  // Both connections were asked to go away, but neither has unregistered yet, so the callback
  // waits.
  EXPECT_EQ(log.size(), 2u);
  EXPECT_FALSE(empty);
  registration_a.Reset();
  EXPECT_FALSE(empty);
  registration_b.Reset();
  EXPECT_TRUE(empty);

  // With none left, at once.
  bool at_once = false;
  // The set is empty and the earlier callback has been cleared, so this callback runs inside
  // GoAwayAll.
  live.GoAwayAll([&at_once] { at_once = true; });
  EXPECT_TRUE(at_once);
}

}  // namespace
}  // namespace net
