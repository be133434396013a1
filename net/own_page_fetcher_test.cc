/*
 * Checks OwnPageFetcher against a temporary folder and a ScriptedFetcher that plays the network.
 * The tests cover which URLs are answered from files and which pass on, that no event runs inside
 * Start, that pieces stay within 64 KiB, that a changed file is read again, and that a dropped
 * fetch receives nothing more.
 */
#include "net/own_page_fetcher.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "host/runtime/task_queue.h"
#include "host/testing/fetch_recorder.h"
#include "host/testing/scripted_fetcher.h"

namespace {

using velt::testing::Script;

constexpr char kPage[] = "http://127.0.0.1:8080/";

using Transcript = velt::testing::FetchRecorder;

class OwnPageFetcherTest : public testing::Test {
 protected:
  // Members are built in declaration order, so queue_, others_ and files_ exist before fetcher_
  // takes their addresses. The folder is created after files_ is built, which works because
  // PageFiles only stores its roots when constructed.
  OwnPageFetcherTest()
      : others_(&queue_),
        files_({Root()}),
        fetcher_(&queue_, &files_, &others_) {
    std::filesystem::create_directories(Root());
    fetcher_.SetOrigin(kPage);
    // What the network would answer: never asked for the page's files.
    others_.Add(std::string(kPage) + "status",
                Script::Ok("{\"connections\":0}"));
    others_.Add("http://elsewhere.test/hanja.txt", Script::Ok("elsewhere"));
  }
  static std::string Root() {
    return testing::TempDir() + "own_page_fetcher_test";
  }
  static void Write(const std::string& name, const std::string& contents) {
    std::ofstream(Root() + "/" + name, std::ios::binary) << contents;
  }
  // The transcript must still be empty right after Start, because every event is posted as a task;
  // RunUntilIdle then delivers all of them.
  Transcript Fetch(const std::string& url) {
    Transcript transcript;
    auto fetch = fetcher_.Start(url, &transcript);
    EXPECT_EQ(transcript.log(), "") << "an event inside Start";
    queue_.RunUntilIdle();
    return transcript;
  }

  velt::runtime::TaskQueue queue_;
  velt::testing::ScriptedFetcher others_;
  net::PageFiles files_;
  net::OwnPageFetcher fetcher_;
};

TEST_F(OwnPageFetcherTest, AnswersTheServersOwnFilesFromMemory) {
  std::string table(200000, 'x');
  Write("hanja.txt", table);
  Write(".hidden", "secret");
  struct Case {
    std::string url;
    std::string log;
    std::string body;
  };
  // The query is ignored when finding the file, and a dotfile or a path that leaves the root gets
  // 404. A port that merely begins with 8080 is not the origin, so that URL goes to the scripted
  // network, which expects it to answer 404.
  const Case cases[] = {
      {std::string(kPage) + "hanja.txt", "status 200 size 200000;end;", table},
      {std::string(kPage) + "hanja.txt?v=1", "status 200 size 200000;end;",
       table},
      {std::string(kPage) + "missing.txt", "status 404 size 0;end;", ""},
      {std::string(kPage) + ".hidden", "status 404 size 0;end;", ""},
      {std::string(kPage) + "../etc/passwd", "status 404 size 0;end;", ""},
      {std::string(kPage) + "status", "status 200 size 17;end;",
       "{\"connections\":0}"},
      {"http://elsewhere.test/hanja.txt", "status 200 size 9;end;",
       "elsewhere"},
      {"http://127.0.0.1:80801/hanja.txt", "status 404 size 0;end;", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    Transcript transcript = Fetch(c.url);
    EXPECT_EQ(transcript.log(), c.log);
    EXPECT_EQ(transcript.body(), c.body);
    EXPECT_LE(transcript.largest_piece(), 64u * 1024);
  }
  // Only the last two and the status went to the network.
  EXPECT_EQ(others_.requested().size(), 3u);
  // Only hanja.txt is stored: the missing, hidden and escaping paths never reach a stored read.
  EXPECT_EQ(files_.cached_files(), 1u);
}

TEST_F(OwnPageFetcherTest, AChangedFileIsReadAgain) {
  Write("symbol.txt", "old");
  EXPECT_EQ(Fetch(std::string(kPage) + "symbol.txt").body(), "old");
  // "old" and "newer" differ in size, 3 bytes against 5, so the stored bytes are replaced even if
  // both writes share a modification time.
  Write("symbol.txt", "newer");
  EXPECT_EQ(Fetch(std::string(kPage) + "symbol.txt").body(), "newer");
  std::remove((Root() + "/symbol.txt").c_str());
  EXPECT_EQ(Fetch(std::string(kPage) + "symbol.txt").log(),
            "status 404 size 0;end;");
}

TEST_F(OwnPageFetcherTest, NothingArrivesOnceTheFetchIsGone) {
  Write("big.txt", std::string(300000, 'b'));
  Transcript transcript;
  auto fetch = fetcher_.Start(std::string(kPage) + "big.txt", &transcript);
  // The first task announces the status and size; the second delivers the first 64 KiB piece and
  // posts the next one.
  queue_.RunOne();
  queue_.RunOne();
  fetch.reset();
  const std::string seen = transcript.body();
  queue_.RunUntilIdle();
  EXPECT_EQ(transcript.body(), seen);
  // The 300000-byte body needs five pieces, but only the one taken before the reset arrives, and
  // no end follows.
  EXPECT_EQ(transcript.log(), "status 200 size 300000;");
}

TEST(OwnPageFetcher, EverythingGoesOnUntilTheOriginIsKnown) {
  velt::runtime::TaskQueue queue;
  velt::testing::ScriptedFetcher others(&queue);
  net::PageFiles files({"/nonexistent"});
  net::OwnPageFetcher fetcher(&queue, &files, &others);
  Transcript transcript;
  // Without SetOrigin the origin is empty, so even the page's own URL goes to the fetcher behind.
  auto fetch = fetcher.Start(std::string(kPage) + "hanja.txt", &transcript);
  queue.RunUntilIdle();
  EXPECT_EQ(others.requested().size(), 1u);
}

}  // namespace
