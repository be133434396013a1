// TableCache: one parse of each table text among the dictionaries of a
// host, whatever thread they run on.
#ifndef DICTIONARY_TABLE_CACHE_H_
#define DICTIONARY_TABLE_CACHE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "dictionary/candidate_table.h"
#include "download/url_loader_util.h"
#include "platform/sequence_checker.h"

namespace table_cache {
// The live tables of a cache by digest (table_cache.cc).
struct Index;
}  // namespace table_cache

// The parsed tables of one host, found by their bytes, so that every
// dictionary given the same cache that loads the same table text shares one
// CandidateTable.
//
// Whatever hosts the engine owns the cache and hands it to the dictionaries
// it makes; they borrow it. Thread-safe: instances on several threads may
// share one cache, and with it their tables. The cache holds no table
// itself: a table is freed with its last holder, and a later equal text is
// parsed again. A table may outlive the cache that parsed it; it is then
// freed as usual, without touching the cache.
class TableCache final {
 public:
  class IncomingText;
  class Borrower;

  TableCache();
  ~TableCache();
  TableCache(const TableCache&) = delete;
  TableCache& operator=(const TableCache&) = delete;

  // The table parsed from `text`: one that a holder anywhere still keeps,
  // if it came from this cache and its text is byte for byte the same, or
  // else a new parse of `text` (taken over). A text cut short by a failed
  // download is simply another text.
  //
  // Any thread may call it; the lock covers only the index, not the parse,
  // and is never held while a table is used.
  std::shared_ptr<const CandidateTable> Share(std::string text);

  // Tables of this cache still alive, for tests and leak checks.
  size_t live_tables() const;
  // Borrowers of this cache still alive, for leak checks.
  size_t live_borrowers() const;

 private:
  // A live table whose text starts with `prefix` followed by `piece`, or
  // null.
  std::shared_ptr<const CandidateTable> FindStart(std::string_view prefix,
                                                  std::string_view piece) const;

  // Shared with every table's deleter and every borrower, so that either
  // may outlive the cache.
  const std::shared_ptr<table_cache::Index> index_;
};

// What a dictionary that borrows the cache holds while it lives, so that
// leak checks can count the dictionaries of one cache. It may outlive the
// cache, and be destroyed on any thread.
class TableCache::Borrower final {
 public:
  explicit Borrower(const TableCache& cache);
  ~Borrower();
  Borrower(const Borrower&) = delete;
  Borrower& operator=(const Borrower&) = delete;

 private:
  const std::shared_ptr<table_cache::Index> index_;
};

// A table's text as it arrives, piece by piece, followed against the live
// tables of a cache: while every byte so far is the start of a live table's
// text, nothing is copied, so a text the cache has parsed already costs a
// comparison and no memory. Once no live table matches, the bytes are kept,
// and Finish shares or parses them as TableCache::Share does. A text cut
// short is simply another text. Use on one thread (checked in builds with
// assertions); the tables may be shared with any.
//
// As a download's receiver, a read lands in a small buffer, reused, to be
// compared while the text is followed and copied once it is kept.
class TableCache::IncomingText final : public URLLoaderUtil::BodyReceiver {
 public:
  // `cache` is borrowed: it must outlive every call that adds bytes, and
  // Finish; the text may be destroyed after it. `expected_size` (the
  // announced size, or 0) is reserved should the bytes have to be kept.
  explicit IncomingText(TableCache* cache, size_t expected_size = 0);
  ~IncomingText();
  IncomingText(const IncomingText&) = delete;
  IncomingText& operator=(const IncomingText&) = delete;

  void Append(std::string_view piece);

  void Expect(size_t size) override { expected_size_ = size; }
  char* Room(size_t* size) override;
  void Commit(size_t count) override;

  size_t size() const { return size_; }
  // Whether the bytes so far had to be kept.
  bool copying() const { return copying_; }
  // The table of the whole text, as the cache's Share(text) gives it. Call
  // once.
  std::shared_ptr<const CandidateTable> Finish();

 private:
  void StartCopying(std::string_view piece);
  void Reserve(size_t needed);
  void Keep(std::string_view piece);

  TableCache* const cache_;
  size_t expected_size_;
  // A live table whose text starts with every byte so far, while not
  // copying.
  std::shared_ptr<const CandidateTable> match_;
  std::string copy_;
  // Where the bytes are kept instead, for a large text where huge pages
  // are not to be had, with what was read of them as they passed.
  struct InFile;
  std::unique_ptr<InFile> in_file_;
  size_t size_ = 0;
  bool copying_ = false;
  // Where reads land.
  std::unique_ptr<char[]> scratch_;
  size_t scratch_size_ = 0;
  platform::SequenceChecker sequence_checker_;
};

namespace table_cache {

// The digest that finds a text; equal digests are confirmed by comparing
// the bytes.
uint64_t Digest(std::string_view bytes);

}  // namespace table_cache

#endif  // DICTIONARY_TABLE_CACHE_H_
