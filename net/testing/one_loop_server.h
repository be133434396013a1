// OneLoopServer: a test fixture with a WebServer on one loop, run by a
// thread of its own, serving a small page folder (with a hidden file and a
// link to it) and the engine, whose instances fetch their tables from the
// server they run in. The test is the client, raw or WebSocket.
#ifndef NET_TESTING_ONE_LOOP_SERVER_H_
#define NET_TESTING_ONE_LOOP_SERVER_H_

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

#include "host/runtime/runtime.h"
#include "net/asio_task_runner.h"
#include "net/http_fetcher.h"
#include "net/own_clients.h"
#include "net/testing/raw_client.h"
#include "net/testing/server_loops.h"
#include "net/web_server.h"

namespace net {
namespace testing {

class OneLoopServer : public ::testing::Test {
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
    options.header_timeout = std::chrono::milliseconds(300);
    options.handshake_timeout = std::chrono::milliseconds(5000);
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

  // Stops the server on its thread, with `grace` for its connections;
  // false if its loop did not then end promptly (within two seconds of
  // the grace: something held it after Stop).
  bool Stop(std::chrono::milliseconds grace = std::chrono::milliseconds(0)) {
    if (!thread_.joinable()) return true;
    boost::asio::post(io_, [this, grace] { server_->Stop(grace); });
    work_.reset();
    bool prompt = stopped_.wait_for(grace + std::chrono::seconds(2)) ==
                  std::future_status::ready;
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
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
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

}  // namespace testing
}  // namespace net

#endif  // NET_TESTING_ONE_LOOP_SERVER_H_
