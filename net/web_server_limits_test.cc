// The web host against hostile clients on loopback: what a trusted server
// refuses and how, the timeouts, held connections below the cap, and the
// engine's own table downloads passing a full cap (the greedy client, over
// the caps, is web_server_greedy_test.cc). The server runs on a thread of
// its own; the test is the raw client.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/runtime/runtime.h"
#include "host/var.h"
#include "net/testing/one_loop_server.h"
#include "net/testing/raw_client.h"

namespace net {
namespace {

using std::chrono::milliseconds;
using testing::RawConnection;
using testing::StatusOf;

class WebServerLimitsTest : public testing::OneLoopServer {};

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
      {"one 20 KB header field, first",
       "GET / HTTP/1.1\r\nX-Long: " + std::string(20000, 'a') + "\r\n" + host_ +
           "\r\n",
       431},
      {"one 20 KB header field, after Host",
       "GET / HTTP/1.1\r\n" + host_ + "X-Long: " + std::string(20000, 'a') +
           "\r\n\r\n",
       431},
      {"a 9 KB request line",
       "GET /" + std::string(9000, 'a') + " HTTP/1.1\r\n" + host_ + "\r\n",
       414},
      {"a 20 KB request line",
       "GET /" + std::string(20000, 'a') + " HTTP/1.1\r\n" + host_ + "\r\n",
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
