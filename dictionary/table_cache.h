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

// Tables alive in this process, for tests and leak checks.
size_t live_tables();

// The digest that finds a text; equal digests are confirmed by comparing
// the bytes.
uint64_t Digest(std::string_view bytes);

}  // namespace table_cache

#endif  // DICTIONARY_TABLE_CACHE_H_
