// The web host against hostile clients on loopback: what a trusted server
// refuses and how, the caps on connections, the timeouts, and the engine's
// own table downloads passing a full cap. The server runs on a thread of
// its own; the test is the raw client.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/runtime/runtime.h"
#include "host/testing/cerr_capture.h"
#include "host/var.h"
#include "net/asio_task_runner.h"
#include "net/http_fetcher.h"
#include "net/own_clients.h"
#include "net/testing/raw_client.h"
#include "net/testing/server_loops.h"
#include "net/web_server.h"

namespace net {
namespace {

using std::chrono::milliseconds;
using testing::RawConnection;
using testing::StatusOf;

class WebServerLimitsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/web_server_limits_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    std::ofstream(root_ + "/index.html") << "<p>page</p>";
    std::ofstream(root_ + "/hanja.txt") << "한국:韓國:\n";
    std::ofstream(root_ + "/symbol.txt") << "ㄱ:★:\n";
    std::ofstream(root_ + "/.env") << "token";
    ASSERT_EQ(symlink(".env", (root_ + "/env.txt").c_str()), 0);
  }

  void TearDown() override {
    Stop();
    std::filesystem::remove_all(root_);
  }

  // Small limits, so that tests meet them quickly.
  static WebServerOptions Quick() {
    WebServerOptions options;
    options.header_timeout = milliseconds(300);
    options.handshake_timeout = milliseconds(5000);
    return options;
  }

  void Start(WebServerOptions options) {
    options.roots = {root_};
    options.own_clients = &own_clients_;
    server_ = std::make_unique<WebServer>(io_, &runtime_, options);
    std::string error;
    ASSERT_TRUE(server_->Start(&error)) << error;
    port_ = server_->port();
    host_ = "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n";
    std::promise<void> done;
    stopped_ = done.get_future();
    thread_ = std::thread([this, done = std::move(done)]() mutable {
      io_.run();
      done.set_value();
    });
  }

  // Stops the server on its thread; false if its loop did not then end
  // promptly (something held it after Stop).
  bool Stop() {
    if (!thread_.joinable()) return true;
    boost::asio::post(io_, [this] { server_->Stop(); });
    work_.reset();
    bool prompt =
        stopped_.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
    thread_.join();
    io_.restart();
    io_.run();
    return prompt;
  }

  // Runs `job` on the server's thread and waits for it.
  template <typename Job>
  auto OnServer(Job job) -> decltype(job()) {
    std::packaged_task<decltype(job())()> task(job);
    auto result = task.get_future();
    boost::asio::post(io_, [&task] { task(); });
    return result.get();
  }

  std::optional<size_t> StatusCount(const std::string& name) {
    return net::testing::StatusCount(
        OnServer([this] { return server_->Status(); }), name);
  }

  // Polls until `count` of the status reaches `value`.
  bool StatusReaches(const std::string& name, size_t value) {
    for (int i = 0; i < 200; ++i) {
      if (StatusCount(name) == value) return true;
      std::this_thread::sleep_for(milliseconds(10));
    }
    return false;
  }

  int Get(const std::string& path) {
    RawConnection client(port_);
    client.Send("GET " + path + " HTTP/1.1\r\n" + host_ + "\r\n");
    return StatusOf(client.ReadResponse());
  }

  std::string root_;
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type>
      work_ = boost::asio::make_work_guard(io_);
  AsioTaskRunner runner_{io_};
  OwnClients own_clients_;
  HttpFetcher fetcher_{io_, [this] {
                         HttpFetcherOptions options;
                         options.own_clients = &own_clients_;
                         return options;
                       }()};
  velt::runtime::Runtime runtime_{&runner_, &fetcher_};
  std::unique_ptr<WebServer> server_;
  std::thread thread_;
  std::future<void> stopped_;
  uint16_t port_ = 0;
  std::string host_;
};

TEST_F(WebServerLimitsTest, BadRequestsGetTheirStatusAndAreClosed) {
  Start(Quick());
  const std::string long_field = "X-Long: " + std::string(9000, 'a') + "\r\n";
  struct Case {
    const char* name;
    std::string request;
    int status;
  } cases[] = {
      {"a plain request, HTTP/1.0", "GET / HTTP/1.0\r\n\r\n", 200},
      {"headers over 8 KiB", "GET / HTTP/1.1\r\n" + host_ + long_field + "\r\n",
       431},
      {"many small headers over 8 KiB",
       "GET / HTTP/1.1\r\n" + host_ +
           [] {
             std::string fields;
             for (int i = 0; i < 600; ++i)
               fields += "X-" + std::to_string(i) + ": abcdefghij\r\n";
             return fields;
           }() +
           "\r\n",
       431},
      {"a 9 KB request line",
       "GET /" + std::string(9000, 'a') + " HTTP/1.1\r\n" + host_ + "\r\n",
       414},
      {"not HTTP", "HELLO THERE\r\n\r\n", 400},
      {"a bad header line", "GET / HTTP/1.1\r\n" + host_ + "no colon\r\n\r\n",
       400},
      {"two Host headers, ours first",
       "GET / HTTP/1.1\r\n" + host_ + "Host: evil.example\r\n\r\n", 400},
      {"HTTP/1.1 without Host", "GET / HTTP/1.1\r\n\r\n", 400},
      {"a foreign Host, kept alive",
       "GET / HTTP/1.1\r\nHost: evil.example\r\n\r\n", 403},
      {"a body over its limit",
       "GET / HTTP/1.1\r\n" + host_ + "Content-Length: 100000\r\n\r\n", 413},
      {"a plain name linked to a hidden file",
       "GET /env.txt HTTP/1.1\r\n" + host_ + "Connection: close\r\n\r\n", 404},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawConnection client(port_);
    client.Send(c.request);
    bool closed = false;
    std::string response = client.ReadToClose(&closed);
    EXPECT_EQ(StatusOf(response), c.status) << response.substr(0, 200);
    EXPECT_TRUE(closed);
  }
}

TEST_F(WebServerLimitsTest, SlowAndIdleClientsAreClosedAtTheHeaderTimeout) {
  Start(Quick());
  RawConnection slow(port_);
  slow.Send("GET / HTTP/1.1\r\n" + host_);  // and never the end
  RawConnection idle(port_);
  RawConnection kept(port_);
  kept.Send("GET / HTTP/1.1\r\n" + host_ + "\r\n");
  EXPECT_EQ(StatusOf(kept.ReadResponse()), 200);
  for (RawConnection* client : {&slow, &idle, &kept}) {
    bool closed = false;
    client->ReadToClose(&closed);
    EXPECT_TRUE(closed);
  }
  EXPECT_TRUE(StatusReaches("http_connections", 0));
}

TEST_F(WebServerLimitsTest, HeldConnectionsLockNoOneOutBelowTheCap) {
  WebServerOptions options = Quick();
  options.header_timeout = milliseconds(60000);
  Start(options);
  // More than the old wall of 256, each idle or re-sending requests that
  // are refused.
  std::vector<std::unique_ptr<RawConnection>> held;
  for (int i = 0; i < 300; ++i) {
    held.push_back(std::make_unique<RawConnection>(port_));
    if (i % 2)
      held.back()->Send("GET / HTTP/1.1\r\nHost: evil.example\r\n\r\n");
  }
  EXPECT_EQ(Get("/"), 200);
  EXPECT_EQ(Get("/hanja.txt"), 200);
  EXPECT_EQ(StatusCount("refused_http_connections"), 0u);
}

TEST_F(WebServerLimitsTest, BeyondTheCapConnectionsAreRefusedAtOnceAndCounted) {
  WebServerOptions options = Quick();
  options.max_http_connections = 8;
  options.header_timeout = milliseconds(60000);
  Start(options);
  std::vector<std::unique_ptr<RawConnection>> held;
  for (int i = 0; i < 8; ++i) {
    held.push_back(std::make_unique<RawConnection>(port_));
  }
  ASSERT_TRUE(StatusReaches("http_connections", 8));
  velt::testing::CerrCapture log;
  for (int i = 0; i < 50; ++i) {
    RawConnection refused(port_);
    bool closed = false;
    std::string response = refused.ReadToClose(&closed);
    EXPECT_TRUE(closed);
    EXPECT_EQ(StatusOf(response), 503);
  }
  EXPECT_EQ(StatusCount("refused_http_connections"), 50u);
  EXPECT_EQ(StatusCount("http_connections"), 8u);
  // The burst is one line, not fifty.
  EXPECT_TRUE(Stop());
  std::string text = log.text();
  EXPECT_EQ(text,
            "hangul-engine serve: refusing HTTP connections beyond the limit "
            "of 8\n");
}

TEST_F(WebServerLimitsTest, TheEnginesOwnDownloadsPassAFullCap) {
  WebServerOptions options = Quick();
  options.max_http_connections = 2;
  options.header_timeout = milliseconds(60000);
  Start(options);
  RawConnection first(port_);
  RawConnection second(port_);
  ASSERT_TRUE(StatusReaches("http_connections", 2));
  // An instance of the server's own, embedded in its page, as a
  // WebSocket's would be.
  std::vector<std::string> replies;
  VELT_Instance instance = OnServer([&] {
    return runtime_.CreateInstance(server_->url(),
                                   [&replies](const velt::Var& message) {
                                     replies.push_back(message.AsString());
                                   });
  });
  ASSERT_NE(instance, 0);
  for (int i = 0;
       i < 500 && OnServer([&] { return runtime_.HasPendingLoads(instance); });
       ++i) {
    std::this_thread::sleep_for(milliseconds(10));
  }
  OnServer([&] {
    runtime_.HandleMessageNow(
        instance, velt::Var(R"({"app":"ime","text":"한국","num":0})"));
    return 0;
  });
  ASSERT_EQ(OnServer([&] { return replies.size(); }), 1u);
  EXPECT_NE(replies[0].find("韓國"), std::string::npos) << replies[0];
  EXPECT_EQ(StatusCount("refused_http_connections"), 0u);
  OnServer([&] {
    runtime_.DestroyInstance(instance);
    return 0;
  });
}

TEST_F(WebServerLimitsTest, StopEndsEveryConnectionAtOnce) {
  WebServerOptions options = Quick();
  options.max_connections = 1;
  options.header_timeout = milliseconds(60000);
  options.handshake_timeout = milliseconds(60000);
  Start(options);
  const std::string handshake =
      "GET /engine HTTP/1.1\r\n" + host_ +
      "Upgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
      "Sec-WebSocket-Version: 13\r\n\r\n";
  RawConnection admitted(port_);
  admitted.Send(handshake);
  EXPECT_EQ(StatusOf(admitted.ReadResponse()), 101);
  // Beyond the cap: the handshake completes, then a close frame (1013)
  // that this client never answers.
  RawConnection refused(port_);
  refused.Send(handshake);
  EXPECT_EQ(StatusOf(refused.ReadResponse()), 101);
  EXPECT_TRUE(StatusReaches("refused_connections", 1));
  RawConnection idle(port_);
  RawConnection half(port_);
  half.Send("GET / HTTP/1.1\r\n");
  EXPECT_TRUE(Stop());
  for (RawConnection* client : {&admitted, &refused, &idle, &half}) {
    bool closed = false;
    client->ReadToClose(&closed);
    EXPECT_TRUE(closed);
  }
}

}  // namespace
}  // namespace net
