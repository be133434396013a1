// ServerLoops: a WebServer on several event loops, each run by a thread of
// its own with a runtime whose instances are embedded in the server's own
// page, all lending one module, as `hangul-engine serve --threads N` runs
// it; and a blocking
// WebSocket client to talk to it. For tests of what holds per loop.
#ifndef NET_TESTING_SERVER_LOOPS_H_
#define NET_TESTING_SERVER_LOOPS_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "net/web_server.h"

namespace velt {
class Module;
}

namespace net {

class PageFiles;

namespace testing {

class ServerLoops final {
 public:
  // Serves `root` on `loops` loops and starts them. Every loop's runtime
  // lends `module`, which must outlive the ServerLoops.
  ServerLoops(size_t loops, const std::string& root, velt::Module* module);
  // Stops the server and joins the loops' threads.
  ~ServerLoops();
  ServerLoops(const ServerLoops&) = delete;
  ServerLoops& operator=(const ServerLoops&) = delete;

  uint16_t port() const { return port_; }
  // The threads that run the loops, in order.
  std::vector<std::thread::id> thread_ids() const;

 private:
  struct Loop;
  std::unique_ptr<PageFiles> files_;
  std::vector<std::unique_ptr<Loop>> loops_;
  std::unique_ptr<WebServer> server_;
  uint16_t port_ = 0;
};

// A WebSocket connection to the engine at 127.0.0.1:`port`, text frames
// only. Every call blocks; a failure is an empty reply.
class EngineClient final {
 public:
  explicit EngineClient(uint16_t port);
  ~EngineClient();
  EngineClient(const EngineClient&) = delete;
  EngineClient& operator=(const EngineClient&) = delete;

  bool connected() const;
  // Sends `message` and reads the next message back.
  std::string Ask(const std::string& message);
  // Closes with a closing handshake.
  void Close();

 private:
  struct Socket;
  std::unique_ptr<Socket> socket_;
};

// The body of GET /status from the server at `port`.
std::string FetchStatus(uint16_t port);

// The count `name` in such a body, if it holds one.
std::optional<size_t> StatusCount(const std::string& status,
                                  const std::string& name);

}  // namespace testing
}  // namespace net

#endif  // NET_TESTING_SERVER_LOOPS_H_
