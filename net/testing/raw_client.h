// A blocking HTTP client on plain POSIX sockets that sends bytes exactly as
// a test writes them, well-formed or not, and holds connections open as
// long as the test wants: the hostile side of the web server's tests.
#ifndef NET_TESTING_RAW_CLIENT_H_
#define NET_TESTING_RAW_CLIENT_H_

#include <chrono>
#include <cstdint>
#include <string>

namespace net {
namespace testing {

class RawConnection final {
 public:
  // Connects to 127.0.0.1:`port`; reads, and sends that find no room,
  // give up after `patience`.
  explicit RawConnection(uint16_t port, std::chrono::milliseconds patience =
                                            std::chrono::milliseconds(5000));
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return fd_ >= 0; }
  // False if the peer is gone.
  bool Send(const std::string& bytes);
  // Everything until the peer closes; `*closed` says whether it did (or
  // whether patience ran out first).
  std::string ReadToClose(bool* closed);
  // One response: its header and a Content-Length body; "" if none came.
  std::string ReadResponse();
  // What comes next, as soon as some comes; "" at the end or when
  // patience runs out.
  std::string ReadSome();

 private:
  int fd_ = -1;
  std::string pending_;
};

// A WebSocket frame as a client sends it, masked (with a zero key, so the
// payload reads as it is). `announced` is the length its header gives:
// the payload's, unless a test lies.
std::string ClientFrame(uint8_t opcode, const std::string& payload,
                        bool fin = true);
std::string ClientFrameHeader(uint8_t opcode, uint64_t announced,
                              bool fin = true);
// The code of the first close frame a server sent in `bytes` (what follows
// a handshake's response), or 0.
int CloseCodeOf(const std::string& bytes);

// The status code of a response ("HTTP/1.1 404 ..." gives 404), or 0.
int StatusOf(const std::string& response);
// The body after the header.
std::string BodyOf(const std::string& response);

}  // namespace testing
}  // namespace net

#endif  // NET_TESTING_RAW_CLIENT_H_
