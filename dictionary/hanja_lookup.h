// HanjaLookup: the candidate dictionary of one instance, made of the
// tables "hanja.txt" and "symbol.txt". dictionary/FORMAT.md describes the
// table text.
#ifndef DICTIONARY_HANJA_LOOKUP_H_
#define DICTIONARY_HANJA_LOOKUP_H_

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dictionary/candidate_table.h"
#include "dictionary/table_cache.h"
#include "platform/sequence_checker.h"

namespace velt {
class Instance;
}

// The dictionary is its tables, in the order they were loaded (for
// downloads, the order in which they completed). A lookup gives each
// table's entries of a reading, table by table: equal readings keep their
// table's order, and the entries of a table loaded earlier come first.
// Tables are shared: equal texts loaded by any lookup of the same
// TableCache are parsed once (see table_cache.h).
//
// Lifetime. The instance holds its lookup in a HanjaLookup::Ptr. Releasing
// that pointer (the instance's destruction) deletes the lookup at once if
// no download into it is pending; otherwise ownership passes to those
// downloads, and the last of them to complete deletes the lookup. The host
// completes every download of a destroyed instance, so the lookup is always
// freed, and never while a download could still reach it. Code other than
// the instance must not keep a lookup past its Ptr.
//
// A lookup is used on its host's main thread only (checked in builds with
// assertions); the tables it holds may be shared with lookups on other
// threads.
class HanjaLookup final {
 public:
  typedef std::shared_ptr<const CandidateTable> Table;

  // The entries [first, last) of one table.
  struct Range {
    const CandidateTable* table = nullptr;
    size_t first = 0;
    size_t last = 0;
  };

  // The deleter of Ptr: see Lifetime above.
  struct Releaser {
    void operator()(HanjaLookup* lookup) const;
  };
  typedef std::unique_ptr<HanjaLookup, Releaser> Ptr;

  // Private to hanja_lookup.cc: the end of a download into a lookup.
  class Downloads;

  // An empty dictionary. Both are borrowed. `owner` is the instance that
  // downloads go through; it may be null if LoadFromURL is never called.
  // `tables` is the cache whose tables the lookup shares: it must outlive
  // every call on the lookup, and every download into it that completes
  // while the owner lives; the downloads that complete once the owner is
  // gone do not touch it. The lookup counts among the cache's borrowers
  // (TableCache::live_borrowers) until it is deleted.
  static Ptr Create(velt::Instance* owner, TableCache* tables);
  HanjaLookup(const HanjaLookup&) = delete;
  HanjaLookup& operator=(const HanjaLookup&) = delete;

  // Starts downloading the table at `url` (relative to the owner's page)
  // and returns at once. The table is loaded when the download completes,
  // whether it succeeded or not: a failed download adds what had arrived.
  // Needs an owner.
  void LoadFromURL(const char* url);

  // Loads one whole table text, taken over, behind the tables already
  // loaded. A data line with fewer than two ":" stops the parse: one line
  // goes to standard error, "Invalid hanja table: " and the line's bytes,
  // the lines after it are not read, and the entries of the lines before
  // it stay. The diagnostic is written for every load of such a text, even
  // one that finds it already parsed.
  void LoadFromMemory(std::string data);
  // Puts a parsed table behind the tables already loaded, with the
  // diagnostics LoadFromMemory writes for it.
  void AddTable(Table table);

  // The entries whose reading equals `reading`, byte for byte: one range
  // per table that has some, in table order. Example: with entries for
  // "가", "가격" and "각", Match("가") gives the entries of "가" only.
  std::vector<Range> Match(std::string_view reading) const;

  // The tables that hold entries, in load order.
  const std::vector<Table>& tables() const { return tables_; }
  // Downloads started by LoadFromURL that have not completed.
  int pending_downloads() const { return pending_downloads_; }

 private:
  HanjaLookup(velt::Instance* owner, TableCache* tables);
  ~HanjaLookup();

  std::vector<Table> tables_;
  velt::Instance* owner_ = nullptr;
  TableCache* const cache_;
  // Counts the lookup among its cache's borrowers, for leak checks.
  const TableCache::Borrower borrower_;
  int pending_downloads_ = 0;
  // The owner has let go: the last download to complete deletes the lookup.
  bool orphaned_ = false;
  platform::SequenceChecker sequence_checker_;
};

#endif  // DICTIONARY_HANJA_LOOKUP_H_
