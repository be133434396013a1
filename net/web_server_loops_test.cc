// The engine on a server of two loops: its instances on both loops answer
// alike from one parse of each table, shared across the loops' threads,
// and /status counts every loop's instances and requests.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/hangul_module.h"
#include "net/testing/run_until.h"
#include "net/testing/server_loops.h"

namespace {

using net::testing::StatusCount;
using net::testing::WaitUntil;

TEST(WebServerLoopsTest, InstancesOnEveryLoopShareOneParseOfEachTable) {
  char pattern[] = "/tmp/web_server_loops_test.XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string root = pattern;
  std::ofstream(root + "/hanja.txt") << "한국:韓國:나라 이름\n";
  std::ofstream(root + "/symbol.txt") << "ㄱ:★:\n";
  const std::string request = R"({"app":"ime","text":"한국","num":0})";
  const std::string reply =
      R"(["SUCCESS",[["한국",["韓國"],[2],{"annotation":["나라 이름"],)"
      R"("candidate_type":[0],"is_confident":[0],"matched_length":[2]}]]])"
      "\n";
  constexpr size_t kClients = 4;
  HangulModule module;
  {
    net::testing::ServerLoops server(2, root, &module);
    ASSERT_NE(server.port(), 0);
    std::vector<std::unique_ptr<net::testing::EngineClient>> clients;
    for (size_t i = 0; i < kClients; ++i) {
      clients.push_back(
          std::make_unique<net::testing::EngineClient>(server.port()));
      ASSERT_TRUE(clients.back()->connected());
    }
    std::string status;
    EXPECT_TRUE(WaitUntil([&] {
      status = net::testing::FetchStatus(server.port());
      return StatusCount(status, "instances") == kClients &&
             StatusCount(status, "loading") == 0;
    })) << status;
    EXPECT_EQ(StatusCount(status, "loops"), 2u);
    EXPECT_EQ(module.tables().live_tables(), 2u);
    for (const auto& client : clients) EXPECT_EQ(client->Ask(request), reply);
    status = net::testing::FetchStatus(server.port());
    EXPECT_EQ(StatusCount(status, "requests"), kClients);
    EXPECT_EQ(StatusCount(status, "connections"), kClients);
    for (const auto& client : clients) client->Close();
    EXPECT_TRUE(WaitUntil([&] {
      return StatusCount(net::testing::FetchStatus(server.port()),
                         "instances") == 0;
    }));
  }
  EXPECT_EQ(module.tables().live_tables(), 0u);
  std::filesystem::remove_all(root);
}

}  // namespace
