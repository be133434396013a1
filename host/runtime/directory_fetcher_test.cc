/*
 * These tests drive a DirectoryFetcher on a TaskQueue. Each test starts a fetch with a
 * FetchRecorder as sink, runs the queue, and compares the recorded log with what it expects. They
 * cover reads on demand at several sizes, including a file that grows or shrinks while it is read.
 * They also cover a read error, missing files, directories, other schemes, percent-escaped names,
 * and handles destroyed before their events run.
 */
#include "host/runtime/directory_fetcher.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "host/runtime/task_queue.h"
#include "host/testing/fetch_recorder.h"

namespace {

using Transcript = velt::testing::FetchRecorder;

class DirectoryFetcherTest : public testing::Test {
 protected:
  // queue_ is declared before fetcher_, so it is built first and outlives the fetcher that borrows
  // it. "sub dir" has a space so that escaped names can be tested.
  DirectoryFetcherTest() : fetcher_(&queue_) {
    dir_ = testing::TempDir() + "directory_fetcher_test";
    std::filesystem::create_directories(dir_ + "/sub dir");
  }

  // std::ofstream truncates, so writing the same name again resets the file; the loop over the
  // cases relies on this.
  std::string Write(const std::string& name, const std::string& contents) {
    std::ofstream(dir_ + "/" + name, std::ios::binary) << contents;
    return "file://" + dir_ + "/" + name;
  }

  velt::runtime::TaskQueue queue_;
  velt::runtime::DirectoryFetcher fetcher_;
  std::string dir_;
};

// Reads the whole body on demand, `size` bytes at most at a time, calling
// `between` after the first read; the bytes, then ";end" or ";error".
template <typename Between>
std::string ReadAll(velt::runtime::Fetch* fetch, size_t size, Between between) {
  std::string body;
  std::string buffer(size, '\0');
  // Because first is true only on the first pass, between runs after exactly one successful read.
  for (bool first = true;; first = false) {
    const int64_t count = fetch->ReadBody(&buffer[0], size);
    if (count < 0) return body + ";error";
    // A second read must also return 0, otherwise ";?" marks bytes that appeared after the end.
    if (count == 0) {
      // The end stays the end.
      return body + (fetch->ReadBody(&buffer[0], size) == 0 ? ";end" : ";?");
    }
    EXPECT_LE(static_cast<size_t>(count), size);
    body.append(buffer, 0, static_cast<size_t>(count));
    if (first) between();
  }
}

TEST_F(DirectoryFetcherTest, AFileIsReadOnDemandStraightIntoTheBuffer) {
  std::string contents(200000, 'x');
  contents[199999] = 'y';
  // A name of its own: the cases change the file while it is read.
  const std::string url = Write("on-demand.txt", contents);
  const std::string path = url.substr(7);
  struct Case {
    const char* name;
    size_t read_size;
    std::function<void()> between;
    std::string body;
  };
  // In "cut while read" the first read takes 65536 bytes, then the file shrinks to 1000 bytes. The
  // file offset is already past the new end, so the next read returns 0 and the body is the first
  // 65536 bytes. In "grows while read" the four appended bytes lie past the offset and are read
  // too.
  const Case kCases[] = {
      {"one byte at a time", 1, [] {}, contents + ";end"},
      {"odd reads", 7, [] {}, contents + ";end"},
      {"large reads", 1 << 16, [] {}, contents + ";end"},
      {"larger than the file", 1 << 20, [] {}, contents + ";end"},
      {"grows while read", 1 << 16,
       [&] { std::ofstream(path, std::ios::app) << "more"; },
       contents + "more;end"},
      {"cut while read", 1 << 16, [&] { truncate(path.c_str(), 1000); },
       contents.substr(0, 1 << 16) + ";end"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Write("on-demand.txt", contents);
    Transcript transcript;
    auto fetch = fetcher_.Start(url, &transcript);
    // The log must be empty here, because events are only posted and never run inside Start.
    EXPECT_EQ(transcript.log(), "");
    queue_.RunUntilIdle();
    // The announced size comes from fstat when the file is opened.
    EXPECT_EQ(transcript.log(), "status 200 size 200000;");
    ASSERT_TRUE(fetch->reads_on_demand());
    EXPECT_EQ(ReadAll(fetch.get(), c.read_size, c.between), c.body);
    // Nothing is delivered besides.
    queue_.RunUntilIdle();
    EXPECT_EQ(transcript.log(), "status 200 size 200000;");
    EXPECT_TRUE(transcript.pieces().empty());
  }
}

// A regular file whose read fails: the kernel's view of this process's
// memory, read at address 0.
TEST_F(DirectoryFetcherTest, AReadErrorFailsTheBody) {
  Transcript transcript;
  auto fetch = fetcher_.Start("file:///proc/self/mem", &transcript);
  queue_.RunUntilIdle();
  // The file opens as a regular file, so the response is still 200; the failure shows only in
  // ReadBody.
  EXPECT_EQ(transcript.log(), "status 200 size 0;");
  ASSERT_TRUE(fetch->reads_on_demand());
  EXPECT_EQ(ReadAll(fetch.get(), 64, [] {}), ";error");
}

TEST_F(DirectoryFetcherTest, MissingFileOrDirectoryIs404AndOtherSchemesFail) {
  struct Case {
    std::string url;
    const char* log;
  };
  const Case kCases[] = {
      {"file://" + dir_ + "/none.txt", "status 404 size 0;end;"},
      {"file://" + dir_ + "/sub%20dir", "status 404 size 0;end;"},
      {"http://127.0.0.1:1/x", "open failed;"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.url);
    Transcript transcript;
    auto fetch = fetcher_.Start(c.url, &transcript);
    queue_.RunUntilIdle();
    EXPECT_EQ(transcript.log(), c.log);
  }
}

TEST_F(DirectoryFetcherTest, DestroyedFetchDeliversNothingMore) {
  Transcript transcript;
  auto fetch = fetcher_.Start(Write("t.txt", "abc"), &transcript);
  // The reset comes before the queue runs, so the posted OnResponse is dropped.
  fetch.reset();
  queue_.RunUntilIdle();
  EXPECT_EQ(transcript.log(), "");
  auto missing = fetcher_.Start("file://" + dir_ + "/none.txt", &transcript);
  // RunOne runs only the 404 response; the OnBodyEnd still queued is dropped by the reset, so no
  // "end;" follows.
  queue_.RunOne();
  missing.reset();
  queue_.RunUntilIdle();
  EXPECT_EQ(transcript.log(), "status 404 size 0;");
}

TEST_F(DirectoryFetcherTest, EscapedNamesAreDecoded) {
  Write("sub dir/t.txt", "in sub");
  Transcript transcript;
  auto fetch =
      fetcher_.Start("file://" + dir_ + "/sub%20dir/t.txt", &transcript);
  queue_.RunUntilIdle();
  EXPECT_EQ(ReadAll(fetch.get(), 64, [] {}), "in sub;end");
}

}  // namespace
