#include "programs/stdio_frames.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/posix/stream_descriptor.hpp>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

#include "programs/native_messaging.h"

namespace native_host {

namespace {

constexpr size_t kBlock = 64 * 1024;

// Whether the loop can wait on `fd`: a pipe or a socket. A regular file
// is always "ready" and cannot be waited on; a terminal is shared with the
// shell, which would be left with the descriptor non-blocking.
bool LoopCanRead(int fd) {
  struct stat about;
  return fstat(fd, &about) == 0 &&
         (S_ISFIFO(about.st_mode) || S_ISSOCK(about.st_mode));
}

}  // namespace

struct InputFrames::State {
  std::mutex mutex;
  std::condition_variable room;  // the loop took an event
  std::deque<InputEvent> events;
  size_t bytes = 0;  // of the frames in `events`
  bool loop_waits = false;
  std::function<void()> ready;

  // When the loop reads the input, on the loop's thread only.
  std::unique_ptr<boost::asio::posix::stream_descriptor> pipe;
  int flags = 0;  // the descriptor's own, put back when it is let go
  bool reading = false;
  std::unique_ptr<native_messaging::FrameReader> frames;
  std::unique_ptr<char[]> block;

  // Queues `event`. A reader thread first waits for room; the loop, which
  // must not wait, reads no further while there is none (ReadMore).
  void Push(InputEvent event, bool wait) {
    std::unique_lock<std::mutex> hold(mutex);
    if (wait) room.wait(hold, [this] { return bytes < kMaxWaitingFrameBytes; });
    bytes += event.payload.size();
    events.push_back(std::move(event));
    if (loop_waits) {
      loop_waits = false;
      ready();
    }
  }

  std::unique_ptr<native_messaging::FrameReader> MakeReader(bool wait) {
    using Event = native_messaging::FrameReader::Event;
    return std::make_unique<native_messaging::FrameReader>(
        [this, wait](Event kind, std::string& payload, uint64_t length) {
          InputEvent event;
          event.kind = kind == Event::kFrame     ? InputEvent::Kind::kFrame
                       : kind == Event::kTooLong ? InputEvent::Kind::kTooLong
                                                 : InputEvent::Kind::kTruncated;
          event.payload = std::move(payload);
          event.length = length;
          Push(std::move(event), wait);
        });
  }

  // On the loop: lets the descriptor go, as it was.
  void LetGo() {
    if (!pipe) return;
    const int fd = pipe->release();
    pipe.reset();
    fcntl(fd, F_SETFL, flags);
  }
};

// On the loop: reads the next block, unless one is being read, the input
// has ended, or the frames read fill the queue (Next calls again).
static void ReadMore(const std::shared_ptr<InputFrames::State>& state) {
  {
    std::lock_guard<std::mutex> hold(state->mutex);
    if (state->reading || !state->pipe ||
        state->bytes >= kMaxWaitingFrameBytes) {
      return;
    }
  }
  state->reading = true;
  state->pipe->async_read_some(
      boost::asio::buffer(state->block.get(), kBlock),
      [state](const boost::system::error_code& error, size_t got) {
        if (error == boost::asio::error::operation_aborted) return;
        state->reading = false;
        if (got > 0) state->frames->Append(state->block.get(), got);
        if (error) {
          // The end of the input, or a pipe that failed: as the end.
          state->LetGo();
          state->frames->Finish();
          state->Push(InputEvent(), false);
          return;
        }
        ReadMore(state);
      });
}

InputFrames::InputFrames(boost::asio::io_context& io, int fd,
                         std::function<void()> ready)
    : state_(std::make_shared<State>()) {
  state_->ready = std::move(ready);
  if (LoopCanRead(fd)) {
    state_->flags = fcntl(fd, F_GETFL);
    state_->pipe =
        std::make_unique<boost::asio::posix::stream_descriptor>(io, fd);
    state_->frames = state_->MakeReader(false);
    state_->block.reset(new char[kBlock]);
    ReadMore(state_);
    return;
  }
  thread_ = std::thread([fd, state = state_] {
    std::unique_ptr<native_messaging::FrameReader> frames =
        state->MakeReader(true);
    std::unique_ptr<char[]> block(new char[kBlock]);
    for (;;) {
      ssize_t got = read(fd, block.get(), kBlock);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      frames->Append(block.get(), static_cast<size_t>(got));
    }
    frames->Finish();
    state->Push(InputEvent(), true);
  });
}

InputFrames::~InputFrames() {
  if (thread_.joinable()) thread_.join();
  state_->LetGo();
}

bool InputFrames::Next(InputEvent* event) {
  {
    std::lock_guard<std::mutex> hold(state_->mutex);
    if (state_->events.empty()) {
      state_->loop_waits = true;
      return false;
    }
    *event = std::move(state_->events.front());
    state_->events.pop_front();
    state_->bytes -= event->payload.size();
    state_->room.notify_one();
  }
  if (!thread_.joinable()) ReadMore(state_);
  return true;
}

struct OutputFrames::State {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::string> frames;
  size_t bytes = 0;  // of `frames` and of the one being written
  bool full = false;
  bool loop_waits = false;
  bool closing = false;
  bool broken = false;
  std::function<void()> drained;

  // The writer thread's life.
  void Run(int fd) {
    std::unique_lock<std::mutex> hold(mutex);
    for (;;) {
      changed.wait(hold, [this] { return !frames.empty() || closing; });
      if (frames.empty()) return;
      std::string frame = std::move(frames.front());
      frames.pop_front();
      hold.unlock();
      bool written = broken || WriteAll(fd, frame);
      hold.lock();
      if (!written) broken = true;
      bytes -= frame.size();
      if (full && bytes <= kMaxWaitingReplyBytes / 2) {
        full = false;
        if (loop_waits && drained) drained();
        loop_waits = false;
      }
      changed.notify_all();
    }
  }

  static bool WriteAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t count = write(fd, bytes.data() + done, bytes.size() - done);
      if (count < 0 && errno == EINTR) continue;
      if (count <= 0) return false;
      done += static_cast<size_t>(count);
    }
    return true;
  }
};

OutputFrames::OutputFrames(int fd, std::function<void()> drained)
    : fd_(fd), state_(std::make_shared<State>()) {
  state_->drained = std::move(drained);
  std::thread([fd, state = state_] { state->Run(fd); }).detach();
}

OutputFrames::~OutputFrames() {
  std::unique_lock<std::mutex> hold(state_->mutex);
  state_->closing = true;
  state_->drained = nullptr;
  state_->changed.notify_all();
  // A writer blocked on a browser that reads no more is left to the end of
  // the process; the state it uses is its own.
  state_->changed.wait_for(hold, kFlushTime, [this] {
    return state_->bytes == 0 || state_->broken;
  });
}

// Whether `size` bytes go into `fd` at once, without blocking: a write of
// at most PIPE_BUF bytes is whole, and does not block once the descriptor
// reports room (on a pipe, a free page; a file always has room).
static bool WritesAtOnce(int fd, size_t size) {
  if (size > PIPE_BUF) return false;
  pollfd query = {fd, POLLOUT, 0};
  return poll(&query, 1, 0) == 1 && (query.revents & POLLOUT) != 0 &&
         (query.revents & (POLLERR | POLLHUP | POLLNVAL)) == 0;
}

void OutputFrames::Write(const std::string& json) {
  std::string frame = native_messaging::EncodeFrame(json);
  std::lock_guard<std::mutex> hold(state_->mutex);
  if (state_->broken) return;
  // A short reply with nothing before it is written by the caller itself:
  // waking the writer thread for it would cost the browser a thread's
  // wake-up on every key.
  if (state_->bytes == 0 && WritesAtOnce(fd_, frame.size())) {
    if (!State::WriteAll(fd_, frame)) state_->broken = true;
    return;
  }
  state_->bytes += frame.size();
  if (state_->bytes > kMaxWaitingReplyBytes) state_->full = true;
  state_->frames.push_back(std::move(frame));
  state_->changed.notify_all();
}

bool OutputFrames::Full() {
  std::lock_guard<std::mutex> hold(state_->mutex);
  if (state_->full) state_->loop_waits = true;
  return state_->full;
}

size_t OutputFrames::waiting_bytes() const {
  std::lock_guard<std::mutex> hold(state_->mutex);
  return state_->bytes;
}

}  // namespace native_host
