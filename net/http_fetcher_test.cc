/*
 * Tests HttpFetcher against a LoopbackServer driven by the fixture's io_context: each test
 * registers replies for paths, starts a fetch, and runs the loop until the FetchRecorder
 * transcript says the fetch has finished. The transcript's event strings ("status N size L",
 * "data", "end", "error", "open failed") and its collected body are compared with each case; the
 * server's recorded request lines count the attempts and redirects made. The fixture's options
 * shrink every limit, so retries, read timeouts and the deadline are all reached well within the
 * patience bound.
 */
#include "net/http_fetcher.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/testing/fetch_recorder.h"
#include "net/testing/loopback_server.h"
#include "net/testing/run_until.h"

namespace {

using net::testing::LoopbackServer;
using std::chrono::milliseconds;

using Transcript = velt::testing::FetchRecorder;

class HttpFetcherTest : public testing::Test {
 protected:
  // Fetches `url` and runs the loop until the fetch has finished, or for
  // at most a few seconds should it never finish.
  void Fetch(const std::string& url, Transcript* transcript) {
    // The handle lives until this method returns; destroying it sooner would end the fetch, and
    // nothing more would reach the transcript.
    std::unique_ptr<velt::runtime::Fetch> fetch =
        fetcher_.Start(url, transcript);
    // The fetcher's contract puts every event in a task of its own, so none may be recorded before
    // the loop runs.
    EXPECT_TRUE(transcript->events().empty()) << "an event inside Start";
    // Stops at the first finished event, or after kPatience if the fetch never ends, so a hang
    // fails the test instead of stalling it.
    RunUntil([transcript] { return transcript->finished(); });
  }
  template <typename Done>
  void RunUntil(Done done) {
    net::testing::RunUntil(io_, done, kPatience);
  }

  // Runs the loop for `duration`, whatever is left to do.
  void RunFor(milliseconds duration) {
    // run() returns only once no work is left, so this timer makes the loop last at least
    // `duration`; pending fetch work can keep it going longer.
    boost::asio::steady_timer timer(io_, duration);
    timer.async_wait([](const boost::system::error_code&) {});
    // A loop that has returned from run() must be restarted before it runs again.
    io_.restart();
    io_.run();
  }

  // Longer than any Quick() limit, the 3000 ms deadline included.
  static constexpr milliseconds kPatience{10000};

  // Limits small enough for tests to meet them quickly.
  static net::HttpFetcherOptions Quick() {
    // A pause that starts at 20 ms and doubles (about 20, 40, 80, 160 ms, 300 ms in all) lets
    // several quick failures be retried within the 600 ms window. The 300 ms read timeout lies
    // below the tests' 5000 ms silences and above their 100 to 200 ms pauses.
    net::HttpFetcherOptions options;
    options.connect_timeout = milliseconds(500);
    options.read_timeout = milliseconds(300);
    options.deadline = milliseconds(3000);
    options.first_retry_delay = milliseconds(20);
    options.retry_window = milliseconds(600);
    return options;
  }

  LoopbackServer server_;
  boost::asio::io_context io_;
  // Borrows io_, so it must be declared, and thus built, after it.
  net::HttpFetcher fetcher_{io_, Quick()};
};

// One reply per case. A cut body yields "error" after the bytes that came; a cut header or a
// non-numeric status yields "open failed", because no whole, well-formed status line and header
// arrived.
TEST_F(HttpFetcherTest, StatusesAndBodies) {
  struct Case {
    const char* name;
    LoopbackServer::Reply reply;
    std::vector<std::string> events;
    std::string body;
  };
  // 1 << 20 is 1048576 bytes, the size the case expects; the body must arrive whole even though it
  // takes many reads. Consecutive pieces are recorded as one "data" event.
  const std::string big(1 << 20, 'z');
  const std::vector<Case> cases = {
      {"200",
       LoopbackServer::Response(200, "hello"),
       {"status 200 size 5", "data", "end"},
       "hello"},
      {"404 with a body",
       LoopbackServer::Response(404, "nope"),
       {"status 404 size 4", "data", "end"},
       "nope"},
      {"204",
       {{"HTTP/1.1 204 No Content\r\n\r\n"}},
       {"status 204 size -1", "end"},
       ""},
      {"206",
       LoopbackServer::Response(206, "part"),
       {"status 206 size 4", "data", "end"},
       "part"},
      {"empty 200",
       LoopbackServer::Response(200, ""),
       {"status 200 size 0", "end"},
       ""},
      {"a megabyte",
       LoopbackServer::Response(200, big),
       {"status 200 size 1048576", "data", "end"},
       big},
      {"chunked",
       {{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
         "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n"}},
       {"status 200 size -1", "data", "end"},
       "hello world"},
      {"up to the close",
       {{"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nto the end"}},
       {"status 200 size -1", "data", "end"},
       "to the end"},
      {"HTTP/1.0",
       {{"HTTP/1.0 200 OK\r\n\r\nold style"}},
       {"status 200 size -1", "data", "end"},
       "old style"},
      {"cut after 40 of 100 bytes",
       {{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n" +
         std::string(40, 'c')}},
       {"status 200 size 100", "data", "error"},
       std::string(40, 'c')},
      {"cut inside a chunk",
       {{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
         "a\r\nabc"}},
       {"status 200 size -1", "data", "error"},
       "abc"},
      {"closed before any response", {}, {"open failed"}, ""},
      {"cut inside the header",
       {{"HTTP/1.1 200 OK\r\nContent-Le"}},
       {"open failed"},
       ""},
      {"a status that is not a number",
       {{"HTTP/1.1 abc OK\r\n\r\n"}},
       {"open failed"},
       ""},
  };
  // Every case re-registers /t.txt on the same server, so each fetch gets that case's reply.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.Add("/t.txt", c.reply);
    Transcript transcript;
    Fetch(server_.Url("/t.txt"), &transcript);
    EXPECT_EQ(transcript.events(), c.events);
    EXPECT_EQ(transcript.body(), c.body);
  }
}

// No reply is registered, so the server answers 404 with an empty body. The request line shows the
// percent escape kept as sent and the fragment dropped.
TEST_F(HttpFetcherTest, SendsAGetForThePathAndQuery) {
  Transcript transcript;
  Fetch(server_.Url("/dir/a%20b.txt?x=1#fragment"), &transcript);
  EXPECT_EQ(transcript.events(),
            (std::vector<std::string>{"status 404 size 0", "end"}));
  EXPECT_EQ(server_.requests(),
            std::vector<std::string>{"GET /dir/a%20b.txt?x=1 HTTP/1.1"});
}

// Each 150 ms pause is shorter than the 300 ms read timeout, so the body completes: 5 + 5 + 5 = 15
// bytes, matching Content-Length.
TEST_F(HttpFetcherTest, PiecesArriveAsTheServerSendsThem) {
  server_.Add("/slow.txt",
              {{"HTTP/1.1 200 OK\r\nContent-Length: 15\r\n\r\nfirst"},
               {"secon", milliseconds(150)},
               {"third", milliseconds(150)}});
  Transcript transcript;
  Fetch(server_.Url("/slow.txt"), &transcript);
  EXPECT_EQ(transcript.events(),
            (std::vector<std::string>{"status 200 size 15", "data", "end"}));
  EXPECT_EQ(transcript.body(), "firstseconthird");
  // A client that waited for the whole body would deliver one piece.
  EXPECT_GE(transcript.pieces().size(), 2u);
  EXPECT_EQ(transcript.pieces()[0], "first");
}

// In order: a refusing port, an empty host, an empty host with a port, a port above 65535, a
// non-numeric port, user info, a scheme other than http, and an unclosed IPv6 bracket.
TEST_F(HttpFetcherTest, UnreachableOrMalformedUrlsFailToOpen) {
  const LoopbackServer::RefusingPort closed;
  const std::string refused =
      "http://127.0.0.1:" + std::to_string(closed.port()) + "/";
  for (const std::string& url :
       {refused, std::string("http://"), std::string("http://:80/"),
        std::string("http://127.0.0.1:99999/"),
        std::string("http://127.0.0.1:8x/"),
        std::string("http://user@127.0.0.1/"), std::string("ftp://127.0.0.1/"),
        std::string("http://[::1/")}) {
    SCOPED_TRACE(url);
    Transcript transcript;
    Fetch(url, &transcript);
    EXPECT_EQ(transcript.events(), std::vector<std::string>{"open failed"});
  }
}

// The 200 ms pause before "world" leaves time to cancel after the status or after the first piece,
// while the reply is still incomplete.
TEST_F(HttpFetcherTest, DestroyedFetchDeliversNothingMore) {
  server_.Add("/slow.txt",
              {{"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhello"},
               {"world", milliseconds(200)}});
  struct Case {
    const char* name;
    // Cancelling after the Nth event expects exactly N events in all.
    size_t events_before_cancel;  // 0: cancel right after Start
  };
  for (const Case& c :
       {Case{"while connecting", 0}, Case{"after the status", 1},
        Case{"after the first piece", 2}}) {
    SCOPED_TRACE(c.name);
    Transcript transcript;
    std::unique_ptr<velt::runtime::Fetch> fetch =
        fetcher_.Start(server_.Url("/slow.txt"), &transcript);
    // Runs after each recorded event, so the handle is destroyed from inside the sink's own
    // callback, the hardest place for the fetcher to stop cleanly.
    transcript.after_event = [&] {
      if (transcript.events().size() == c.events_before_cancel) fetch.reset();
    };
    // Cancels before the loop runs at all, while the connection is still being made.
    if (c.events_before_cancel == 0) fetch.reset();
    // Long enough for the whole reply to have come, were it still wanted.
    RunFor(milliseconds(600));
    EXPECT_EQ(transcript.events().size(), c.events_before_cancel);
  }
}

// What can pass is tried again, unseen; answers are reported at once. The
// sink sees one download either way.
TEST_F(HttpFetcherTest, RetriesFailuresThatCanPass) {
  const LoopbackServer::Reply ok = LoopbackServer::Response(200, "table");
  const LoopbackServer::Reply unavailable =
      LoopbackServer::Response(503, "busy");
  // Sends nothing for 5000 ms, longer than both the 300 ms read timeout and the 600 ms retry
  // window.
  const LoopbackServer::Reply silent = {{"", milliseconds(5000)}};
  struct Case {
    const char* name;
    std::vector<LoopbackServer::Reply> replies;
    std::vector<std::string> events;
    std::string body;
    size_t requests;  // 0: at least two
  };
  // Each case's replies are served in order, one per request. The two "for good" cases expect at
  // least two requests from a single reply, so later requests get the last reply again.
  const std::vector<Case> cases = {
      {"503, then 200",
       {unavailable, ok},
       {"status 200 size 5", "data", "end"},
       "table",
       2},
      {"closed before a byte, then 200",
       {{}, ok},
       {"status 200 size 5", "data", "end"},
       "table",
       2},
      {"silent before the status, then 200",
       {silent, ok},
       {"status 200 size 5", "data", "end"},
       "table",
       2},
      {"silent after the headers, then 200",
       {{{"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n"},
         {"late", milliseconds(5000)}},
        ok},
       {"status 200 size 5", "data", "end"},
       "table",
       2},
      {"503 for good: reported when the window closes",
       {unavailable},
       {"status 503 size -1", "end"},
       "",
       0},
      {"silent for good: reported when the window closes",
       {silent},
       {"open failed"},
       "",
       0},
      {"404 is an answer",
       {LoopbackServer::Response(404, "")},
       {"status 404 size 0", "end"},
       "",
       1},
      {"a body cut short is an answer",
       {{{"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"}}, ok},
       {"status 200 size 10", "data", "error"},
       "abc",
       1},
      {"silence after the first body byte is an answer",
       {{{"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"},
         {"late", milliseconds(5000)}},
        ok},
       {"status 200 size 10", "data", "error"},
       "abc",
       1},
      {"garbage is an answer",
       {{{"HTTP/1.1 abc OK\r\n\r\n"}}, ok},
       {"open failed"},
       "",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh server per case, so each sequence starts again from its first reply.
    LoopbackServer server;
    server.AddSequence("/t.txt", c.replies);
    Transcript transcript;
    Fetch(server.Url("/t.txt"), &transcript);
    EXPECT_EQ(transcript.events(), c.events);
    EXPECT_EQ(transcript.body(), c.body);
    if (c.requests == 0) {
      EXPECT_GE(server.requests().size(), 2u);
    } else {
      EXPECT_EQ(server.requests().size(), c.requests);
    }
  }
}

// The refused port fails at once on each attempt, so only the retry pauses and the window decide
// how long this takes.
TEST_F(HttpFetcherTest, ARefusedConnectionIsTriedUntilTheWindowCloses) {
  const LoopbackServer::RefusingPort closed;
  const std::string refused =
      "http://127.0.0.1:" + std::to_string(closed.port()) + "/";
  const auto start = std::chrono::steady_clock::now();
  Transcript transcript;
  Fetch(refused, &transcript);
  EXPECT_EQ(transcript.events(), std::vector<std::string>{"open failed"});
  // Not given up at the first refusal, nor held past the window.
  const auto took = std::chrono::steady_clock::now() - start;
  // At least one 20 ms pause shows the first refusal was retried rather than reported.
  EXPECT_GE(took, Quick().first_retry_delay);
  EXPECT_LT(took, Quick().deadline);
}

TEST_F(HttpFetcherTest, ADripFeedEndsAtTheDeadline) {
  // 100 one-byte pieces 100 ms apart would take 10 s. Each pause is below the 300 ms read timeout,
  // so only the 3000 ms deadline can end the fetch, after roughly thirty bytes.
  LoopbackServer::Reply drip = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n"}};
  for (int i = 0; i < 100; ++i) drip.push_back({"x", milliseconds(100)});
  server_.Add("/drip.txt", drip);
  Transcript transcript;
  Fetch(server_.Url("/drip.txt"), &transcript);
  EXPECT_EQ(transcript.events(), (std::vector<std::string>{
                                     "status 200 size 1000", "data", "error"}));
  EXPECT_LT(transcript.body().size(), 100u);
}

// /moved.txt goes to /dir/t.txt, whose relative "../t.txt" resolves to /t.txt: three requests.
// /away.txt points at another server's port, and /forged.txt holds a space, so both are reported
// as their 302. /loop.txt redirects to itself until max_redirects is spent.
TEST_F(HttpFetcherTest, FollowsRedirectsWithinTheOriginOnly) {
  auto redirect = [](const std::string& location) {
    return LoopbackServer::Reply{{"HTTP/1.1 302 Found\r\nLocation: " +
                                  location + "\r\nContent-Length: 0\r\n\r\n"}};
  };
  LoopbackServer other;
  other.Add("/t.txt", LoopbackServer::Response(200, "elsewhere"));
  server_.Add("/moved.txt", redirect("/dir/t.txt"));
  server_.Add("/dir/t.txt", redirect("../t.txt"));
  server_.Add("/t.txt", LoopbackServer::Response(200, "here"));
  server_.Add("/away.txt", redirect(other.Url("/t.txt")));
  server_.Add("/loop.txt", redirect("/loop.txt"));
  server_.Add("/forged.txt", redirect("/t.txt x"));
  struct Case {
    const char* path;
    std::vector<std::string> events;
    std::string body;
    size_t requests;
  } cases[] = {
      {"/moved.txt", {"status 200 size 4", "data", "end"}, "here", 3},
      {"/away.txt", {"status 302 size 0", "end"}, "", 1},
      // The first request and three redirects.
      {"/loop.txt", {"status 302 size 0", "end"}, "", 4},
      {"/forged.txt", {"status 302 size 0", "end"}, "", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // The server is shared across cases, so each case counts only the requests it added.
    size_t before = server_.requests().size();
    Transcript transcript;
    Fetch(server_.Url(c.path), &transcript);
    EXPECT_EQ(transcript.events(), c.events);
    EXPECT_EQ(transcript.body(), c.body);
    EXPECT_EQ(server_.requests().size() - before, c.requests);
  }
  // The cross-origin redirect never reached the other server.
  EXPECT_TRUE(other.requests().empty());
}

}  // namespace
