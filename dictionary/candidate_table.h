// CandidateTable: one table text ("hanja.txt", "symbol.txt"), parsed once and
// never changed afterwards, so that any number of dictionaries can share
// it. dictionary/FORMAT.md describes the text.
#ifndef DICTIONARY_CANDIDATE_TABLE_H_
#define DICTIONARY_CANDIDATE_TABLE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sealed_file.h"

// The table keeps its text and, for each data line, the offset of the
// line in it: the reading runs from there to the line's first ":", the
// candidate to the second ":", the annotation to the line's end. Four
// bytes an entry and the text itself are all the memory a table takes, so
// whatever its lines, a table holds at most 1 + 4/3 times its bytes (the
// shortest data line, "::" and its line feed, is three bytes).
//
// Entries are sorted by reading, bytewise (unsigned, a prefix first),
// which for UTF-8 is code-point order; equal readings keep the order of
// their lines. A parse stops at the first data line with fewer than two
// ":"; the entries of the lines before it are kept, sorted.
//
// Immutable once constructed: any thread may read a table at any time.
class CandidateTable final {
 public:
  // The offset of an entry's line in the text.
  typedef uint32_t Entry;

  // The longest text a table takes: offsets are 32-bit. A longer text
  // gives an empty table (too_large()) and is released.
  static constexpr size_t kMaxTextBytes = UINT32_MAX;

  // Parses `text`, which the table takes over (moved, never copied).
  // Room for the entries is reserved from the text's own line count.
  explicit CandidateTable(std::string text);
  // The same with a sealed file's bytes (`text` must be sealed); the
  // entries then have a block of their own.
  explicit CandidateTable(platform::SealedFile text);

  // The lines of a text read piece by piece, in order, as the text passes:
  // for a text whose bytes cost more to read back later than as they pass
  // (a sealed file's pages are each mapped on their first read). The table
  // made from them is the one a parse of the whole text gives.
  class Lines;
  // The table of `text`, a sealed file's bytes, whose lines `lines` has
  // read, all of them; if it has not, the text is parsed again.
  CandidateTable(platform::SealedFile text, Lines lines);
  CandidateTable(const CandidateTable&) = delete;
  CandidateTable& operator=(const CandidateTable&) = delete;

  std::string_view text() const { return std::string_view(data_, text_size_); }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  // The three fields of entry `i` (0 <= i < size()), in sorted order: views
  // into text(), valid as long as the table lives.
  std::string_view key(size_t i) const;
  std::string_view value(size_t i) const;
  std::string_view annotation(size_t i) const;
  // The candidate and the annotation of entry `i` at once.
  void Fields(size_t i, std::string_view* value,
              std::string_view* annotation) const;

  // Sets [*first, *last) to the entries whose reading equals `reading`,
  // byte for byte; *first == *last when there is none. Example: with
  // entries for "가", "가격" and "각", "가" gives the entries of "가" only.
  void EqualRange(std::string_view reading, size_t* first, size_t* last) const;

  // Narrows [*first, *last), a range of entries that all begin with
  // `prefix` minus its last character (or the whole table), to those whose
  // reading begins with `prefix`; returns the end of the entries whose
  // reading equals it, which come first.
  size_t NarrowToPrefix(std::string_view prefix, size_t* first,
                        size_t* last) const;

  // The first data line with fewer than two ":" (without its line feed),
  // if the parse stopped at one.
  bool stopped() const { return stopped_; }
  std::string_view invalid_line() const;
  // The text was longer than kMaxTextBytes and was not read.
  bool too_large() const { return too_large_; }

  // Bytes held: the text and the entries, as allocated.
  size_t memory_bytes() const;

 private:
  bool FileWithinLimit();
  void Parse();
  void Adopt(Lines lines);
  void Sort();
  // Where the entries go in text_, when they fit there.
  size_t EntriesOffset() const;
  // Room for `room` entries: after the text if its capacity allows,
  // otherwise in own_entries_.
  Entry* MakeRoom(size_t room);

  // The text, followed, when its capacity had room, by the entries; or
  // else the text in file_.
  std::string text_;
  platform::SealedFile file_;
  const char* data_ = nullptr;
  size_t text_size_ = 0;
  // The entries, sorted: in text_, own_entries_, read_entries_ or
  // entries_file_. Written only while the table is made.
  Entry* entries_ = nullptr;
  size_t size_ = 0;
  std::vector<Entry> own_entries_;
  // Or the entries of Lines that had to make their own room.
  std::unique_ptr<Entry[]> read_entries_;
  size_t read_capacity_ = 0;
  // Or the entries in a sealed file of their own, mapped read-only: only
  // ever in order, since sorting would write them.
  platform::SealedFile entries_file_;
  bool stopped_ = false;
  bool too_large_ = false;
  size_t invalid_begin_ = 0;
  size_t invalid_end_ = 0;
};

class CandidateTable::Lines final {
 public:
  // Entries go to a block of the reader's own.
  Lines() = default;
  // Entries go to the `count` at `room`, and past them to a block of the
  // reader's own.
  Lines(Entry* room, size_t count)
      : first_(room), next_(room), limit_(room + count) {}
  Lines(Lines&&) = default;
  Lines& operator=(Lines&&) = default;

  // Room for about `count` entries, where no room was given.
  void Expect(size_t count);
  // Where no room was given: the entries go to a sealed file, a batch at a
  // time, so that the process never writes their fresh pages itself. False
  // where the system has no such file.
  bool EntriesToFile();
  // Reads the next piece of the text.
  void Read(std::string_view piece);
  // Ends the text: reads its last line if no line feed ends it.
  void Finish();
  // Bytes read.
  size_t size() const { return base_; }

 private:
  friend class CandidateTable;
  // A reading that runs on into a later piece is kept up to this many
  // bytes; a longer one only costs a sort.
  static constexpr size_t kCarryLimit = 4096;
  // Entries written to the file at a time.
  static constexpr size_t kBatch = 4096;

  void Grow();
  // Writes the batch to the file.
  void Flush();

  size_t base_ = 0;
  size_t line_ = 0;
  size_t first_colon_ = 0;
  unsigned colons_ = 0;
  // The line's first byte, or -1 if it has not arrived.
  int line_first_ = -1;
  Entry* first_ = nullptr;
  Entry* next_ = nullptr;
  Entry* limit_ = nullptr;
  // Entries past the room given, uninitialised beyond next_.
  std::unique_ptr<Entry[]> own_;
  size_t own_capacity_ = 0;
  // Or, after EntriesToFile, the file, the entries in it, the batch on its
  // way (first_ to next_), and whether the file failed them.
  platform::SealedFile entries_file_;
  size_t in_file_ = 0;
  std::unique_ptr<Entry[]> batch_;
  bool failed_ = false;
  bool sorted_ = true;
  bool has_previous_ = false;
  std::string previous_copy_;
  std::string carry_;
  bool stopped_ = false;
  size_t invalid_begin_ = 0;
  size_t invalid_end_ = 0;
};

#endif  // DICTIONARY_CANDIDATE_TABLE_H_
