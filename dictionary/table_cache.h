// The parsed tables of this process, found by their bytes, so that every
// dictionary that loads the same table text shares one CandidateTable.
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

// The table parsed from `text`: one that a holder anywhere in the process
// still keeps, if its text is byte for byte the same, or else a new parse
// of `text` (taken over). A text cut short by a failed download is simply
// another text. The cache holds no table itself: a table is freed with its
// last holder, and a later equal text is parsed again.
//
// Thread-safe: any thread may call it; the lock covers only the index, not
// the parse, and is never held while a table is used.
std::shared_ptr<const CandidateTable> Share(std::string text);

// A table's text as it arrives, piece by piece, followed against the live
// tables: while every byte so far is the start of a live table's text,
// nothing is copied, so a text the process has parsed already costs a
// comparison and no memory. Once no live table matches, the bytes are
// kept, and Finish shares or parses them as Share does. A text cut short
// is simply another text. Use on one thread (checked in builds with
// assertions); the tables may be shared with any.
//
// As a download's receiver, a read lands in a small buffer, reused, to be
// compared while the text is followed and copied once it is kept.
class IncomingText final : public URLLoaderUtil::BodyReceiver {
 public:
  // `expected_size` (the announced size, or 0) is reserved should the
  // bytes have to be kept.
  explicit IncomingText(size_t expected_size = 0);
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
  // The table of the whole text, as Share(text) gives it. Call once.
  std::shared_ptr<const CandidateTable> Finish();

 private:
  void StartCopying(std::string_view piece);
  void Reserve(size_t needed);
  void Keep(std::string_view piece);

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

// Tables alive in this process, for tests and leak checks.
size_t live_tables();

// The digest that finds a text; equal digests are confirmed by comparing
// the bytes.
uint64_t Digest(std::string_view bytes);

}  // namespace table_cache

#endif  // DICTIONARY_TABLE_CACHE_H_
