#include "net/fair_turns.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <string>
#include <vector>

namespace net {
namespace {

// Connections whose jobs cost what the test says, on a clock the jobs
// advance, so that the order of turns is exact.
class FairTurnsTest : public testing::Test {
 protected:
  // Queues `name`'s next job, costing `cost`; it notes its name when run
  // and, if `again`, queues the next one from inside the job (as a
  // connection whose next message is already in).
  void Push(uint64_t key, const std::string& name, int64_t cost,
            int again = 0) {
    turns_.Push(key, [this, key, name, cost, again] {
      ran_.push_back(name);
      now_ += cost;
      if (again > 0) Push(key, name, cost, again - 1);
    });
  }
  void RunAll() {
    io_.restart();
    io_.run();
  }

  boost::asio::io_context io_;
  int64_t now_ = 0;
  FairTurns turns_{io_, [this] { return now_; }};
  std::vector<std::string> ran_;
};

TEST_F(FairTurnsTest, CheapRequestsGoBeforeAFloodOfCostlyOnes) {
  uint64_t heavy = turns_.Join();
  uint64_t light = turns_.Join();
  Push(heavy, "heavy", 100, 5);
  Push(light, "light", 1, 2);
  RunAll();
  // The light connection's three messages each wait for one heavy job at
  // most: the one running when they arrive.
  EXPECT_EQ(ran_, (std::vector<std::string>{"heavy", "light", "light", "light",
                                            "heavy", "heavy", "heavy", "heavy",
                                            "heavy"}));
}

TEST_F(FairTurnsTest, EqualConnectionsTakeTurns) {
  uint64_t a = turns_.Join();
  uint64_t b = turns_.Join();
  uint64_t c = turns_.Join();
  Push(a, "a", 10, 2);
  Push(b, "b", 10, 2);
  Push(c, "c", 10, 2);
  RunAll();
  EXPECT_EQ(ran_, (std::vector<std::string>{"a", "b", "c", "a", "b", "c", "a",
                                            "b", "c"}));
}

TEST_F(FairTurnsTest, IdlingSavesNoCreditForLater) {
  uint64_t busy = turns_.Join();
  Push(busy, "busy", 10, 3);
  RunAll();
  // A newcomer and a connection back from idling start level with the
  // busy one, not ahead of all its past work.
  uint64_t late = turns_.Join();
  Push(late, "late", 10, 1);
  Push(busy, "busy", 10, 1);
  RunAll();
  EXPECT_EQ(ran_, (std::vector<std::string>{"busy", "busy", "busy", "busy",
                                            "late", "busy", "late", "busy"}));
}

TEST_F(FairTurnsTest, NothingRunsInsidePushOrAfterLeave) {
  uint64_t gone = turns_.Join();
  uint64_t stays = turns_.Join();
  Push(gone, "gone", 1);
  Push(stays, "stays", 1);
  EXPECT_TRUE(ran_.empty());
  EXPECT_EQ(turns_.waiting(), 2u);
  turns_.Leave(gone);
  RunAll();
  EXPECT_EQ(ran_, (std::vector<std::string>{"stays"}));
  EXPECT_EQ(turns_.waiting(), 0u);
}

TEST_F(FairTurnsTest, AJobMayEndItsOwnConnection) {
  uint64_t key = turns_.Join();
  turns_.Push(key, [this, key] {
    ran_.push_back("leaves");
    turns_.Leave(key);
  });
  RunAll();
  EXPECT_EQ(ran_, (std::vector<std::string>{"leaves"}));
}

}  // namespace
}  // namespace net
