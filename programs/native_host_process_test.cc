// `hangul-engine native-host` as a process, behind a browser that stops
// reading its replies: the host stops reading requests while about
// 4 MiB of replies wait, its memory stays bounded, and every reply comes
// once the browser reads again.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "programs/native_messaging.h"
#include "programs/testing/child_process.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// Counts the frames read from `fd` until its end, and those that are
// instance 7's replies of the engine's success shape.
struct ReplyCounter {
  size_t frames = 0;
  size_t successes = 0;

  void ReadToEnd(int fd) {
    native_messaging::FrameReader reader(
        [this](native_messaging::FrameReader::Event event, std::string& payload,
               uint64_t) {
          if (event != native_messaging::FrameReader::Event::kFrame) return;
          ++frames;
          if (payload.rfind(R"({"instance":7,"message":"[\"SUCCESS\")", 0) ==
              0) {
            ++successes;
          }
        });
    char block[65536];
    for (;;) {
      ssize_t got = read(fd, block, sizeof(block));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      reader.Append(block, static_cast<size_t>(got));
    }
  }
};

TEST(NativeHostProcess, StopsReadingWhileItsRepliesAreNotRead) {
  programs::testing::ChildProcess host({HANGUL_ENGINE_PROGRAM, "native-host"});
  ASSERT_TRUE(host.started());
  // A thousand syllables: a reply of tens of kilobytes for 2 KB asked.
  std::string keys;
  for (int i = 0; i < 1000; ++i) keys += "rk";
  const std::string frame = native_messaging::EncodeFrame(
      R"({"instance":7,"message":"{\"app\":\"ime\",\"text\":\")" + keys +
      R"(\",\"num\":0}"})");

  // Write until the host has taken nothing for a second. Unbounded, it
  // would read the whole 64 MiB.
  constexpr size_t kMaxFrames = (64 << 20) / 2000;
  size_t written = 0;
  std::string pending;
  auto last_progress = steady_clock::now();
  while (written < kMaxFrames &&
         steady_clock::now() - last_progress < milliseconds(1000)) {
    if (pending.empty()) pending = frame;
    if (host.TryWrite(&pending)) {
      last_progress = steady_clock::now();
      if (pending.empty()) ++written;
    } else {
      ASSERT_EQ(errno, EAGAIN) << std::strerror(errno);
      std::this_thread::sleep_for(milliseconds(5));
    }
  }
  EXPECT_LT(written, kMaxFrames) << "the host never stopped reading";
  // The replies of at most 4 MiB, the frames of 1 MiB and the pipes'
  // buffers wait: a few hundred frames of 2 KB, not thousands.
  EXPECT_LT(written * frame.size(), 8u << 20) << written << " frames";
  const size_t resident = host.ResidentBytes();
  EXPECT_LT(resident, 96u << 20) << resident;

  // Read again: every request written gets its reply, and the rest of
  // the input is taken.
  ReplyCounter replies;
  std::thread reader([&] { replies.ReadToEnd(host.output()); });
  if (!pending.empty()) {
    ASSERT_TRUE(host.WriteAll(pending));
    ++written;
  }
  for (int i = 0; i < 100; ++i, ++written) {
    ASSERT_TRUE(host.WriteAll(frame));
  }
  host.CloseInput();
  reader.join();
  EXPECT_EQ(host.Wait(), 0);
  EXPECT_EQ(replies.frames, written);
  EXPECT_EQ(replies.successes, written);
}

}  // namespace
