#include "dictionary/table_cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "dictionary/hanja_lookup.h"
#include "platform/memory.h"

namespace {

constexpr char kTable[] = "가:可:옳을 가\n대:大:큰 대\n대:對:대할 대\n";

TEST(TableCache, SharingAndLifetime) {
  TableCache cache;
  struct Case {
    const char* name;
    std::string first;
    std::string second;
    bool shared;
  };
  const std::string table = kTable;
  const Case cases[] = {
      {"identical texts share one table", table, table, true},
      {"different texts do not", table, "나:那:\n", false},
      {"a text cut short is another text", table,
       table.substr(0, table.size() - 1), false},
      {"texts of one length with other bytes do not", "a:1:\n", "a:2:\n",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::shared_ptr<const CandidateTable> first = cache.Share(c.first);
    std::shared_ptr<const CandidateTable> second = cache.Share(c.second);
    EXPECT_EQ(first == second, c.shared);
    EXPECT_EQ(cache.live_tables(), (c.shared ? 1u : 2u));
    // The table outlives the holder that parsed it ...
    first.reset();
    EXPECT_EQ(second->text(), c.second);
    EXPECT_EQ(cache.live_tables(), 1u);
    // ... and goes with its last holder.
    second.reset();
    EXPECT_EQ(cache.live_tables(), 0u);
  }
}

TEST(TableCache, ATextParsedAgainOnceItsTableIsGone) {
  TableCache cache;
  std::weak_ptr<const CandidateTable> gone = cache.Share(kTable);
  EXPECT_TRUE(gone.expired());
  std::shared_ptr<const CandidateTable> again = cache.Share(kTable);
  EXPECT_EQ(again->size(), 3u);
}

// Each cache has tables and borrowers of its own: equal texts in two
// caches are two parses. A table or a borrower may outlive its cache, and
// is then let go as usual.
TEST(TableCache, CachesShareNothingAndTablesMayOutliveThem) {
  auto first = std::make_unique<TableCache>();
  TableCache second;
  std::shared_ptr<const CandidateTable> a = first->Share(kTable);
  std::shared_ptr<const CandidateTable> b = second.Share(kTable);
  EXPECT_NE(a, b);
  EXPECT_EQ(first->live_tables(), 1u);
  EXPECT_EQ(second.live_tables(), 1u);
  auto borrower = std::make_unique<TableCache::Borrower>(*first);
  EXPECT_EQ(first->live_borrowers(), 1u);
  EXPECT_EQ(second.live_borrowers(), 0u);
  TableCache::IncomingText incoming(first.get());
  incoming.Append(kTable);
  std::shared_ptr<const CandidateTable> followed = incoming.Finish();
  EXPECT_EQ(followed, a);
  first.reset();
  EXPECT_EQ(a->size(), 3u);
  followed.reset();
  a.reset();
  borrower.reset();
  EXPECT_EQ(second.live_tables(), 1u);
  EXPECT_EQ(second.Share(kTable), b);
}

TEST(TableCache, DictionariesShareTablesAndKeepTheirOwnOrder) {
  TableCache cache;
  HanjaLookup::Ptr a = HanjaLookup::Create(nullptr, &cache);
  HanjaLookup::Ptr b = HanjaLookup::Create(nullptr, &cache);
  a->LoadFromMemory(kTable);
  a->LoadFromMemory("대:㉣:\n");
  b->LoadFromMemory("대:㉣:\n");
  b->LoadFromMemory(kTable);
  EXPECT_EQ(cache.live_tables(), 2u);
  ASSERT_EQ(a->tables().size(), 2u);
  ASSERT_EQ(b->tables().size(), 2u);
  EXPECT_EQ(a->tables()[0], b->tables()[1]);
  EXPECT_EQ(a->tables()[1], b->tables()[0]);
  const auto values = [](const HanjaLookup& lookup) {
    std::string values;
    for (const HanjaLookup::Range& range : lookup.Match("대")) {
      for (size_t i = range.first; i != range.last; ++i) {
        values += std::string(range.table->value(i)) + " ";
      }
    }
    return values;
  };
  EXPECT_EQ(values(*a), "大 對 ㉣ ");
  EXPECT_EQ(values(*b), "㉣ 大 對 ");
  a.reset();
  EXPECT_EQ(values(*b), "㉣ 大 對 ");
  EXPECT_EQ(cache.live_tables(), 2u);
  b.reset();
  EXPECT_EQ(cache.live_tables(), 0u);
}

// Threads that each run their own event loop load the same tables at
// once, while others let go of theirs.
TEST(TableCache, ThreadsShareAndReleaseAtOnce) {
  TableCache cache;
  std::vector<std::string> texts;
  for (int i = 0; i < 4; ++i) texts.push_back(kTable + std::to_string(i));
  std::shared_ptr<const CandidateTable> held = cache.Share(texts[0]);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&cache, &texts, &held, t] {
      for (int round = 0; round < 300; ++round) {
        const std::string& text = texts[(t + round) % texts.size()];
        std::shared_ptr<const CandidateTable> table = cache.Share(text);
        if (table->text() != text) std::abort();
        if (text == texts[0] && table != held) std::abort();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(cache.live_tables(), 1u);
  held.reset();
  EXPECT_EQ(cache.live_tables(), 0u);
}

TEST(TableCache, DigestSeesEveryByte) {
  std::string text(100, 'a');
  const uint64_t digest = table_cache::Digest(text);
  for (size_t i = 0; i < text.size(); ++i) {
    std::string changed = text;
    changed[i] = 'b';
    EXPECT_NE(table_cache::Digest(changed), digest) << i;
  }
  EXPECT_NE(table_cache::Digest(text.substr(0, 99)), digest);
}

// A text arriving in pieces, against live tables "a" and "b" that start
// alike: one it follows to the end is that table, found without keeping a
// byte; any other is kept and shared or parsed as Share would.
TEST(TableCache, IncomingTextCopiesNothingForALiveTable) {
  TableCache cache;
  const std::string a = "가:可:\n나:那:\n다:多:\n";
  const std::string b = "가:可:\n나:那:\n라:羅:\n";
  std::shared_ptr<const CandidateTable> table_a = cache.Share(a);
  std::shared_ptr<const CandidateTable> table_b = cache.Share(b);
  struct Case {
    const char* name;
    std::string text;
    const CandidateTable* table;  // the live table it must be, or null
    bool copied;
  };
  const Case cases[] = {
      {"a live table's text", a, table_a.get(), false},
      {"the other table's, apart only near the end", b, table_b.get(), false},
      {"a live table's text cut short", a.substr(0, a.size() - 1), nullptr,
       false},
      {"a live table's text with more after it", a + "마:馬:\n", nullptr, true},
      {"a text apart from its first piece", "바:婆:\n" + a, nullptr, true},
      {"a text that no table starts like", "사:四:\n", nullptr, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (size_t piece : {size_t{1}, size_t{5}, c.text.size()}) {
      TableCache::IncomingText incoming(&cache, c.text.size());
      for (size_t at = 0; at < c.text.size(); at += piece) {
        incoming.Append(std::string_view(c.text).substr(at, piece));
      }
      EXPECT_EQ(incoming.size(), c.text.size());
      EXPECT_EQ(incoming.copying(), c.copied) << "pieces of " << piece;
      std::shared_ptr<const CandidateTable> table = incoming.Finish();
      EXPECT_EQ(table->text(), c.text);
      if (c.table != nullptr) {
        EXPECT_EQ(table.get(), c.table);
      }
      EXPECT_EQ(cache.live_tables(), c.table != nullptr ? 2u : 3u);
    }
  }
  EXPECT_EQ(cache.live_tables(), 2u);
}

// As a download's receiver: reads land in the room given, sometimes short
// of it, and the text comes out whole either way, whatever size the server
// announced. While that size holds, no room reaches past it by more than
// the byte that shows the end.
TEST(TableCache, IncomingTextAsADownloadsReceiver) {
  TableCache cache;
  const std::string live = "가:可:\n나:那:\n";
  std::shared_ptr<const CandidateTable> table = cache.Share(live);
  const std::string longer = live + "다:多:\n";
  struct Case {
    std::string text;
    size_t announced;
  };
  const Case cases[] = {
      {live, live.size()}, {longer, longer.size()}, {"x:y:\n", 5},
      {live, 0},           {longer, live.size()},   {live, longer.size()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " announced as " + std::to_string(c.announced));
    TableCache::IncomingText incoming(&cache);
    incoming.Expect(c.announced);
    size_t at = 0;
    while (at < c.text.size()) {
      size_t room = 8;
      char* start = incoming.Room(&room);
      ASSERT_GE(room, 1u);
      ASSERT_LE(room, 8u);
      if (c.announced > at) {
        EXPECT_LE(room, c.announced - at + 1);
      }
      // A read fills at most seven bytes of the room.
      const size_t count = std::min({room, size_t{7}, c.text.size() - at});
      std::memcpy(start, c.text.data() + at, count);
      incoming.Commit(count);
      at += count;
    }
    incoming.Commit(0);
    std::shared_ptr<const CandidateTable> result = incoming.Finish();
    EXPECT_EQ(result->text(), c.text);
    EXPECT_EQ(result == table, c.text == live);
  }
}

// Texts of megabytes, announced or not, come out whole, read through one
// small buffer that is reused and lies outside the kept text.
TEST(TableCache, AKeptTextOfMegabytesIsReadThroughOneSmallBuffer) {
  TableCache cache;
  std::string text;
  for (int i = 0; text.size() < (2u << 20) + (1u << 17); ++i) {
    text += "가" + std::to_string(i) + ":可:\n";
  }
  for (size_t announced : {text.size(), size_t{0}, text.size() / 2}) {
    SCOPED_TRACE(announced);
    TableCache::IncomingText incoming(&cache);
    incoming.Expect(announced);
    size_t at = 0;
    std::set<const char*> rooms;
    while (at < text.size()) {
      size_t room = 65536;
      char* start = incoming.Room(&room);
      const size_t count = std::min(room, text.size() - at);
      std::memcpy(start, text.data() + at, count);
      incoming.Commit(count);
      rooms.insert(start);
      at += count;
    }
    incoming.Commit(0);
    std::shared_ptr<const CandidateTable> table = incoming.Finish();
    ASSERT_EQ(table->text(), text);
    ASSERT_EQ(rooms.size(), 1u);
    const auto room = reinterpret_cast<uintptr_t>(*rooms.begin());
    const auto kept = reinterpret_cast<uintptr_t>(table->text().data());
    EXPECT_TRUE(room + 65536 <= kept || room >= kept + text.size());
  }
}

// Whether `address` lies in a mapping of one of the process's in-memory
// files, by /proc/self/maps.
bool InMemoryFile(const void* address) {
  const uintptr_t at = reinterpret_cast<uintptr_t>(address);
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    uintptr_t begin = 0;
    uintptr_t end = 0;
    if (std::sscanf(line.c_str(), "%lx-%lx", &begin, &end) == 2 &&
        begin <= at && at < end) {
      return line.find("/memfd:") != std::string::npos;
    }
  }
  return false;
}

// Without huge pages, a large text is kept in a sealed file rather than the
// heap, and parses as the same table; so does one that followed a live
// table for a while (its first bytes then come from that table's text).
TEST(TableCache, LargeTextWithoutHugePagesKeptInASealedFile) {
  std::string text;
  for (int i = 0; text.size() < (1u << 20) + 4096; ++i) {
    text += "가" + std::to_string(i * 7919 % 100003) + ":可:\n";
  }
  const std::string live = text.substr(0, 100000) + "끝:終:\n";
  EXPECT_EXIT(
      {
        if (!platform::TurnOffHugePages()) std::_Exit(0);
        TableCache cache;
        std::shared_ptr<const CandidateTable> heap = cache.Share("\n" + text);
        std::shared_ptr<const CandidateTable> other = cache.Share(live);
        bool same = true;
        bool in_file = true;
        for (size_t piece : {size_t{65536}, size_t{4093}}) {
          TableCache::IncomingText incoming(&cache, text.size());
          for (size_t at = 0; at < text.size(); at += piece) {
            incoming.Append(std::string_view(text).substr(at, piece));
          }
          std::shared_ptr<const CandidateTable> table = incoming.Finish();
          in_file = in_file && InMemoryFile(table->text().data());
          same = same && table->text() == text && table != heap &&
                 table->size() == heap->size();
          for (size_t i = 0; same && i < table->size(); ++i) {
            same = table->key(i) == heap->key(i) &&
                   table->value(i) == heap->value(i);
          }
        }
        if (!in_file) std::fputs("not in an in-memory file\n", stderr);
        if (!same) std::fputs("another table\n", stderr);
        std::_Exit(same && in_file ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
