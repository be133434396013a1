// `hangul-engine serve` as a process, stopped as a service manager stops
// it: on SIGTERM each open tab gets a close frame with code 1001, and the
// process ends once the tabs have answered, or a second later.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <regex>
#include <string>

#include "net/testing/raw_client.h"
#include "programs/testing/child_process.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// The port of the URL the server printed, or 0.
uint16_t PortOf(const std::string& banner) {
  std::smatch match;
  if (!std::regex_search(banner, match, std::regex(":([0-9]+)/ on "))) {
    return 0;
  }
  return static_cast<uint16_t>(std::stoi(match[1]));
}

// A WebSocket to the engine at `port`, its handshake answered.
bool OpenSocket(net::testing::RawConnection& client, uint16_t port) {
  client.Send(
      "GET /engine HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
      "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
      "Sec-WebSocket-Version: 13\r\n\r\n");
  return net::testing::StatusOf(client.ReadResponse()) == 101;
}

// The code of the next close frame `client` reads, or 0.
int ReadCloseCode(net::testing::RawConnection& client) {
  std::string bytes;
  while (net::testing::CloseCodeOf(bytes) == 0) {
    std::string more = client.ReadSome();
    if (more.empty()) return 0;
    bytes += more;
  }
  return net::testing::CloseCodeOf(bytes);
}

// Whether the tab at `client` gets an answer to a keystroke request: its
// session is then the server's, on its loop.
bool Answered(net::testing::RawConnection& client) {
  client.Send(
      net::testing::ClientFrame(0x1, R"({"app":"ime","text":"r","num":0})"));
  return !client.ReadSome().empty();
}

TEST(ServeProcess, SigtermSaysGoingAwayToEveryTabAndEndsPromptly) {
  struct Case {
    const char* name;
    bool tabs_answer;
  } cases[] = {{"tabs that answer", true}, {"a tab that never answers", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    programs::testing::ChildProcess server(
        {HANGUL_ENGINE_PROGRAM, "serve", "--port", "0", "--threads", "2"});
    ASSERT_TRUE(server.started());
    const uint16_t port = PortOf(server.ReadUntil(" event loop"));
    ASSERT_NE(port, 0);
    net::testing::RawConnection first(port, milliseconds(3000));
    net::testing::RawConnection second(port, milliseconds(3000));
    ASSERT_TRUE(OpenSocket(first, port));
    ASSERT_TRUE(OpenSocket(second, port));
    ASSERT_TRUE(Answered(first));
    ASSERT_TRUE(Answered(second));

    const auto start = steady_clock::now();
    server.Signal(SIGTERM);
    EXPECT_EQ(ReadCloseCode(first), 1001);
    EXPECT_EQ(ReadCloseCode(second), 1001);
    if (c.tabs_answer) {
      const std::string close = net::testing::ClientFrame(0x8, "\x03\xE9");
      first.Send(close);
      second.Send(close);
    }
    EXPECT_EQ(server.Wait(), 0);
    const auto took = steady_clock::now() - start;
    // A tab that never answers holds the process for the second, no
    // longer (how much sooner answering tabs let it go is shown by
    // WebServerGreedyTest, without a process's start and end). The bound
    // leaves room for a loaded machine and a checked build.
    EXPECT_LT(took, milliseconds(10000));
    if (!c.tabs_answer) {
      EXPECT_GE(took, milliseconds(900));
    }
  }
}

}  // namespace
