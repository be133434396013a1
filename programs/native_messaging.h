// The framing of a browser's native messaging: every message, either way,
// is a 32-bit length in the machine's byte order followed by that many
// bytes of UTF-8 JSON.
#ifndef PROGRAMS_NATIVE_MESSAGING_H_
#define PROGRAMS_NATIVE_MESSAGING_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace native_messaging {

// The browser sends at most this many bytes in one message.
constexpr uint32_t kMaxIncomingLength = 64u * 1024 * 1024;
// The browser drops the connection on a longer message from the host.
constexpr uint32_t kMaxOutgoingLength = 1024 * 1024;

// Splits a byte stream into frames as it arrives, in blocks of any size.
// Not thread-safe; one reader per stream.
class FrameReader final {
 public:
  enum class Event {
    kFrame,     // `payload` is one whole message
    kTooLong,   // a length over kMaxIncomingLength; `length` is it
    kTruncated  // the input ended inside a frame; `length` is what was had
  };
  // Called once per event, in stream order, before Append or Finish
  // returns. The payload is the reader's; the callee may move from it.
  typedef std::function<void(Event event, std::string& payload,
                             uint64_t length)>
      Handler;

  explicit FrameReader(Handler handler) : handler_(std::move(handler)) {}
  FrameReader(const FrameReader&) = delete;
  FrameReader& operator=(const FrameReader&) = delete;

  // A frame whose length is too long is reported as soon as its header is
  // read; its bytes are then skipped without being kept, so the frames
  // after it are read as usual.
  void Append(const char* data, size_t size);
  // The end of the input: reports kTruncated if it fell inside a header,
  // a payload or a skipped frame.
  void Finish();

 private:
  Handler handler_;
  char header_[4] = {};
  size_t header_size_ = 0;
  bool in_payload_ = false;
  uint32_t length_ = 0;     // of the frame being read or skipped
  uint64_t skip_left_ = 0;  // bytes of a too-long frame still to skip
  std::string payload_;
};

// The frame of `json`: its length, then the bytes.
std::string EncodeFrame(const std::string& json);

// Appends `text` to `out` as a JSON string literal, quotes included. Bytes
// that are not well-formed UTF-8 become U+FFFD, since the browser refuses
// a message that is not UTF-8; control characters are escaped, each as
// \u00XX. It differs from the engine's reply writer (engine/reply.h),
// which passes every byte through to the page: this one writes the frames
// around replies, which must be UTF-8, and is not on the per-key path, so
// it stays the plain loop.
void AppendJsonString(const std::string& text, std::string* out);

}  // namespace native_messaging

#endif  // PROGRAMS_NATIVE_MESSAGING_H_
