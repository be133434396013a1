/*
 * These tests cover a RoutingFetcher that sends each URL to the ScriptedFetcher registered for its
 * scheme. Each fetch is recorded after the queue runs. URLs with an unknown or missing scheme end
 * in "open failed".
 */
#include "host/runtime/routing_fetcher.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/runtime/task_queue.h"
#include "host/testing/fetch_recorder.h"
#include "host/testing/scripted_fetcher.h"

namespace {

using velt::testing::FetchRecorder;
using velt::testing::Script;
using velt::testing::ScriptedFetcher;

class RoutingFetcherTest : public testing::Test {
 protected:
  RoutingFetcherTest() : files_(&queue_), web_(&queue_), router_(&queue_) {
    router_.Route("file", &files_);
    router_.Route("http", &web_);
    files_.Add("file:///page/a.txt", Script::Ok("from files"));
    web_.Add("http://h/page/a.txt", Script::Ok("from the web"));
    // The expected log shows that an upper-case scheme is routed to the http fetcher.
    web_.Add("HTTP://H/page/a.txt", Script::Ok("upper case"));
  }

  std::string Fetch(const std::string& url) {
    FetchRecorder log;
    auto fetch = router_.Start(url, &log);
    EXPECT_EQ(log.log(), "") << "an event inside Start";
    queue_.RunUntilIdle();
    return log.log() + log.body();
  }

  velt::runtime::TaskQueue queue_;
  ScriptedFetcher files_;
  ScriptedFetcher web_;
  velt::runtime::RoutingFetcher router_;
};

TEST_F(RoutingFetcherTest, SendsEachUrlToTheFetcherOfItsScheme) {
  struct Case {
    const char* url;
    const char* events;
  };
  const Case cases[] = {
      {"file:///page/a.txt", "status 200 size 10;end;from files"},
      {"http://h/page/a.txt", "status 200 size 12;end;from the web"},
      {"HTTP://H/page/a.txt", "status 200 size 10;end;upper case"},
      {"https://h/page/a.txt", "open failed;"},
      {"ftp://h/page/a.txt", "open failed;"},
      {"page/a.txt", "open failed;"},
      {"", "open failed;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(Fetch(c.url), c.events);
  }
  // Only routed URLs reach a fetcher; the others are never forwarded.
  EXPECT_EQ(files_.requested(), std::vector<std::string>{"file:///page/a.txt"});
  EXPECT_EQ(
      web_.requested(),
      (std::vector<std::string>{"http://h/page/a.txt", "HTTP://H/page/a.txt"}));
}

TEST_F(RoutingFetcherTest, DestroyedFetchOfAnUnknownSchemeSaysNothing) {
  FetchRecorder log;
  // The reset comes before the queue runs, so the posted OnOpenFailed never runs.
  router_.Start("gopher://h/", &log).reset();
  queue_.RunUntilIdle();
  EXPECT_EQ(log.log(), "");
}

}  // namespace
