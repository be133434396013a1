// The web host against one greedy client on loopback: a full cap of HTTP
// connections makes room instead of locking visitors out, one address has
// a cap of its own, a frame announcing too much is refused before its
// bytes come, a client that does not read its replies is dropped at the
// send timeout, and a stopping server says goodbye to its tabs.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/testing/cerr_capture.h"
#include "net/testing/one_loop_server.h"
#include "net/testing/raw_client.h"

namespace net {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;
using testing::ClientFrame;
using testing::ClientFrameHeader;
using testing::CloseCodeOf;
using testing::RawConnection;
using testing::StatusOf;

constexpr uint8_t kText = 0x1;
constexpr uint8_t kContinuation = 0x0;
constexpr uint8_t kClose = 0x8;

class WebServerGreedyTest : public testing::OneLoopServer {
 protected:
  // A WebSocket to the engine whose handshake has been answered.
  std::unique_ptr<RawConnection> OpenSocket(
      milliseconds patience = milliseconds(5000)) {
    auto client = std::make_unique<RawConnection>(port_, patience);
    client->Send("GET /engine HTTP/1.1\r\n" + host_ +
                 "Upgrade: websocket\r\nConnection: Upgrade\r\n"
                 "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                 "Sec-WebSocket-Version: 13\r\n\r\n");
    EXPECT_EQ(StatusOf(client->ReadResponse()), 101);
    return client;
  }

  // The code of the close frame the server sends next, read as soon as
  // it comes; 0 if none comes within `client`'s patience.
  static int ReadCloseCode(RawConnection& client) {
    std::string bytes;
    while (CloseCodeOf(bytes) == 0) {
      std::string more = client.ReadSome();
      if (more.empty()) return 0;
      bytes += more;
    }
    return CloseCodeOf(bytes);
  }

  // Whether `client` is closed by the server within its patience.
  static bool ClosedBy(RawConnection& client) {
    bool closed = false;
    client.ReadToClose(&closed);
    return closed;
  }
};

TEST_F(WebServerGreedyTest, AFullCapClosesTheConnectionThatHasDoneLeastLately) {
  WebServerOptions options = Quick();
  options.max_http_connections = 8;
  options.header_timeout = milliseconds(60000);
  Start(options);
  // Eight held: the oldest idle, six part way through a request, and the
  // last answered just now.
  std::vector<std::unique_ptr<RawConnection>> held;
  for (int i = 0; i < 8; ++i) {
    held.push_back(std::make_unique<RawConnection>(port_, milliseconds(300)));
    if (i > 0 && i < 7) held.back()->Send("GET / HTTP/1.1\r\n");
  }
  held[7]->Send("GET / HTTP/1.1\r\n" + host_ + "\r\n");
  EXPECT_EQ(StatusOf(held[7]->ReadResponse()), 200);
  ASSERT_TRUE(StatusReaches("http_connections", 8));

  // Seven visitors, each answered and kept alive, close the first seven
  // in the order they came; the one answered last stays.
  std::vector<std::unique_ptr<RawConnection>> visitors;
  for (int i = 0; i < 7; ++i) {
    SCOPED_TRACE(i);
    visitors.push_back(std::make_unique<RawConnection>(port_));
    visitors.back()->Send("GET / HTTP/1.1\r\n" + host_ + "\r\n");
    EXPECT_EQ(StatusOf(visitors.back()->ReadResponse()), 200);
    EXPECT_TRUE(ClosedBy(*held[i]));
  }
  EXPECT_FALSE(ClosedBy(*held[7]));
  EXPECT_EQ(StatusCount("evicted_http_connections"), 7u);
  EXPECT_EQ(StatusCount("refused_http_connections"), 0u);
  EXPECT_EQ(StatusCount("http_connections"), 8u);
}

TEST_F(WebServerGreedyTest, AFloodOfHalfRequestsLocksNoVisitorOut) {
  WebServerOptions options = Quick();
  options.max_http_connections = 64;
  options.header_timeout = milliseconds(60000);
  Start(options);
  // Far more half-finished requests than the cap, as fast as they go.
  std::vector<std::unique_ptr<RawConnection>> flood;
  for (int i = 0; i < 300; ++i) {
    flood.push_back(std::make_unique<RawConnection>(port_));
    flood.back()->Send("GET / HTTP/1.1\r\n" + host_);
  }
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Get("/"), 200);
    RawConnection page(port_);
    page.Send("GET /hanja.txt HTTP/1.1\r\n" + host_ + "\r\n");
    EXPECT_EQ(StatusOf(page.ReadResponse()), 200);
    flood.push_back(std::make_unique<RawConnection>(port_));
    flood.back()->Send("GET / HTTP/1.1\r\n");
  }
  EXPECT_EQ(StatusCount("refused_http_connections"), 0u);
}

TEST_F(WebServerGreedyTest, OneAddressHasACapOfItsOwnWebSocketsIncluded) {
  WebServerOptions options = Quick();
  options.max_connections_per_address = 4;
  options.cap_loopback_peers = true;  // every peer here is on loopback
  options.header_timeout = milliseconds(60000);
  Start(options);
  std::unique_ptr<RawConnection> socket = OpenSocket();
  std::vector<std::unique_ptr<RawConnection>> held;
  for (int i = 0; i < 3; ++i) {
    held.push_back(std::make_unique<RawConnection>(port_));
  }
  ASSERT_TRUE(StatusReaches("http_connections", 3));
  velt::testing::CerrCapture log;
  for (int i = 0; i < 10; ++i) {
    RawConnection refused(port_);
    bool closed = false;
    EXPECT_EQ(StatusOf(refused.ReadToClose(&closed)), 503);
    EXPECT_TRUE(closed);
  }
  EXPECT_EQ(StatusCount("refused_peer_connections"), 10u);
  EXPECT_EQ(StatusCount("evicted_http_connections"), 0u);
  // A WebSocket that closes gives its place back.
  socket.reset();
  ASSERT_TRUE(StatusReaches("connections", 0));
  EXPECT_EQ(Get("/"), 200);
  EXPECT_TRUE(Stop());
  // The burst is one line, not ten.
  EXPECT_EQ(log.text(),
            "hangul-engine serve: refusing connections from one address "
            "beyond the limit of 4\n");
}

TEST_F(WebServerGreedyTest, PeersOnLoopbackAreNotCappedByAddress) {
  WebServerOptions options = Quick();
  options.max_connections_per_address = 2;
  options.header_timeout = milliseconds(60000);
  Start(options);
  std::vector<std::unique_ptr<RawConnection>> held;
  for (int i = 0; i < 6; ++i) {
    held.push_back(std::make_unique<RawConnection>(port_));
  }
  EXPECT_EQ(Get("/"), 200);
  EXPECT_EQ(StatusCount("refused_peer_connections"), 0u);
}

TEST_F(WebServerGreedyTest, AFrameAnnouncingTooMuchIsClosedWith1009AtOnce) {
  Start(Quick());
  struct Case {
    const char* name;
    std::string frames;  // the limit is 4096 bytes
  } cases[] = {
      {"one frame of a gigabyte", ClientFrameHeader(kText, 1ull << 30)},
      {"one frame a byte over", ClientFrameHeader(kText, 4097)},
      {"a continuation over the sum",
       ClientFrame(kText, std::string(3000, 'a'), false) +
           ClientFrameHeader(kContinuation, 2000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<RawConnection> client = OpenSocket(milliseconds(2000));
    const auto start = steady_clock::now();
    client->Send(c.frames);  // and never the bytes announced
    bool closed = false;
    std::string bytes = client->ReadToClose(&closed);
    EXPECT_EQ(CloseCodeOf(bytes), 1009);
    EXPECT_TRUE(closed);
    EXPECT_LT(steady_clock::now() - start, milliseconds(1500));
  }
  // A message at the limit still passes.
  std::unique_ptr<RawConnection> client = OpenSocket(milliseconds(500));
  const std::string head = R"({"app":"ime","text":")";
  const std::string tail = R"(","num":0})";
  const std::string keys =
      head + std::string(4096 - head.size() - tail.size(), 'a') + tail;
  client->Send(ClientFrame(kText, keys));
  bool closed = false;
  std::string reply = client->ReadToClose(&closed);
  EXPECT_FALSE(closed);
  EXPECT_NE(reply.find("SUCCESS"), std::string::npos);
}

TEST_F(WebServerGreedyTest,
       ATabThatDoesNotReadItsRepliesIsClosedAtTheSendTimeout) {
  WebServerOptions options = Quick();
  options.send_timeout = milliseconds(300);
  Start(options);
  std::unique_ptr<RawConnection> reader = OpenSocket();
  std::unique_ptr<RawConnection> stuck = OpenSocket();
  // Replies of tens of kilobytes, far more than the sockets' buffers and
  // the server's queue hold; sent from a thread, as sending blocks once
  // the server stops reading.
  std::string keys;
  for (int i = 0; i < 1000; ++i) keys += "rk";
  const std::string frame =
      ClientFrame(kText, R"({"app":"ime","text":")" + keys + R"(","num":0})");
  std::thread flood([&] {
    for (int i = 0; i < 2000; ++i) {
      if (!stuck->Send(frame)) break;  // closed by the server
    }
  });
  // Filling the buffers takes a moment; the timeout then ends it.
  bool dropped = false;
  for (int i = 0; i < 10 && !dropped; ++i) {
    dropped = StatusReaches("connections", 1);
  }
  EXPECT_TRUE(dropped);
  flood.join();
  // The tab that reads is not touched.
  reader->Send(ClientFrame(kText, R"({"app":"ime","text":"rk","num":0})"));
  EXPECT_NE(reader->ReadSome().find("SUCCESS"), std::string::npos);
}

TEST_F(WebServerGreedyTest, StoppingWithGraceSendsGoingAwayAndWaitsBriefly) {
  WebServerOptions options = Quick();
  options.header_timeout = milliseconds(60000);
  Start(options);
  std::unique_ptr<RawConnection> polite = OpenSocket(milliseconds(2000));
  std::unique_ptr<RawConnection> silent = OpenSocket(milliseconds(2000));
  RawConnection idle(port_);
  ASSERT_TRUE(StatusReaches("connections", 2));

  // One tab answers the close; the other never does, and is closed when
  // the grace is over.
  const auto start = steady_clock::now();
  std::thread stop([this] { EXPECT_TRUE(Stop(milliseconds(700))); });
  EXPECT_EQ(ReadCloseCode(*polite), 1001);
  // Answered, the server closes first, then the tab, as a browser does.
  polite->Send(ClientFrame(kClose, std::string("\x03\xE9", 2)));
  EXPECT_TRUE(ClosedBy(*polite));
  polite.reset();
  EXPECT_TRUE(ClosedBy(idle));
  bool closed = false;
  EXPECT_EQ(CloseCodeOf(silent->ReadToClose(&closed)), 1001);
  EXPECT_TRUE(closed);
  stop.join();
  const auto took = steady_clock::now() - start;
  EXPECT_GE(took, milliseconds(600));
  EXPECT_LT(took, milliseconds(2000));
}

TEST_F(WebServerGreedyTest, StoppingWithGraceEndsAsSoonAsEveryTabHasAnswered) {
  Start(Quick());
  std::unique_ptr<RawConnection> polite = OpenSocket(milliseconds(2000));
  ASSERT_TRUE(StatusReaches("connections", 1));
  const auto start = steady_clock::now();
  std::thread stop([this] { EXPECT_TRUE(Stop(milliseconds(5000))); });
  EXPECT_EQ(ReadCloseCode(*polite), 1001);
  polite->Send(ClientFrame(kClose, std::string("\x03\xE9", 2)));
  EXPECT_TRUE(ClosedBy(*polite));
  polite.reset();
  stop.join();
  EXPECT_LT(steady_clock::now() - start, milliseconds(2000));
}

}  // namespace
}  // namespace net
