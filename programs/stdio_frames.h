// The native host's two pipes, served so that the engine's loop never
// blocks on the browser. The input is read by the loop itself when it is a
// pipe or a socket, as a browser gives it, and by a thread of its own
// otherwise (a file or a terminal, which the loop cannot wait on); frames
// read wait in a bounded queue for the loop to take them (InputFrames).
// Replies wait in a queue of their own for a writer thread (OutputFrames).
//
// Together they hold the process's memory when the browser stops reading
// replies: the loop takes no further frame while more than
// kMaxWaitingReplyBytes of replies wait, the reader stops reading once
// kMaxWaitingFrameBytes of frames wait, and the pipe's own buffer then
// holds what the browser writes. The loop takes frames again once the
// replies are down to half the limit, as `serve` does for a WebSocket.
#ifndef PROGRAMS_STDIO_FRAMES_H_
#define PROGRAMS_STDIO_FRAMES_H_

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace native_host {

constexpr size_t kMaxWaitingReplyBytes = 4 << 20;
constexpr size_t kMaxWaitingFrameBytes = 1 << 20;

// One event of the input, as native_messaging::FrameReader reports it, or
// its end.
struct InputEvent {
  enum class Kind { kFrame, kTooLong, kTruncated, kEnd };
  Kind kind = Kind::kEnd;
  std::string payload;  // of a frame
  uint64_t length = 0;  // of a frame too long, or the bytes of a truncated one
};

// Reads frames from `fd`, on `io`'s thread or on a thread of its own (see
// above). Not copyable.
class InputFrames final {
 public:
  // `ready` runs when an event arrives while the loop waits for one (Next
  // returned false), on the reader thread or the loop's: the loop should
  // call Next again. It must not call back into this object.
  InputFrames(boost::asio::io_context& io, int fd, std::function<void()> ready);
  // Joins the reader thread, which ends only at the end of the input:
  // destroy this only after Next has given kEnd, and before `io`.
  ~InputFrames();
  InputFrames(const InputFrames&) = delete;
  InputFrames& operator=(const InputFrames&) = delete;

  // Takes the next event. False if none waits yet; `ready` then runs once
  // one does.
  bool Next(InputEvent* event);

  struct State;

 private:
  std::shared_ptr<State> state_;
  std::thread thread_;  // when the loop cannot read the input itself
};

// Writes frames to `fd` on a thread of its own, or at once where that
// cannot block (a short frame with none waiting before it and room in the
// pipe). A write error (the browser has gone) drops every reply from then
// on.
class OutputFrames final {
 public:
  // `drained` runs on the writer thread when the replies waiting fall to
  // half the limit after Full was true: the loop may take frames again.
  // It must not call back into this object.
  OutputFrames(int fd, std::function<void()> drained);
  // Waits up to `flush_time` for the replies still waiting to go out,
  // then leaves the writer to the end of the process if they have not.
  ~OutputFrames();
  OutputFrames(const OutputFrames&) = delete;
  OutputFrames& operator=(const OutputFrames&) = delete;

  // Queues `json` in its frame.
  void Write(const std::string& json);
  // True while more than kMaxWaitingReplyBytes wait, until they are down
  // to half; `drained` then runs.
  bool Full();
  size_t waiting_bytes() const;

  static constexpr std::chrono::seconds kFlushTime{5};

  struct State;

 private:
  int fd_;
  std::shared_ptr<State> state_;
};

}  // namespace native_host

#endif  // PROGRAMS_STDIO_FRAMES_H_
