#include "dictionary/table_cache.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <utility>
#include <vector>

#include "download/fresh_memory.h"
#include "platform/memory.h"
#include "platform/mutex.h"
#include "platform/sealed_file.h"

namespace table_cache {

struct Index {
  platform::Mutex mutex;
  std::unordered_multimap<uint64_t, std::weak_ptr<const CandidateTable>> tables
      GUARDED_BY(mutex);
  size_t live GUARDED_BY(mutex) = 0;
  size_t borrowers GUARDED_BY(mutex) = 0;
};

namespace {

// Takes a table out of its index and frees it, when its last holder goes.
// It keeps the index alive, whatever became of the cache.
struct Release {
  std::shared_ptr<Index> index;
  uint64_t digest = 0;
  void operator()(const CandidateTable* table) const {
    {
      platform::MutexLock lock(&index->mutex);
      auto range = index->tables.equal_range(digest);
      for (auto it = range.first; it != range.second;) {
        it = it->second.expired() ? index->tables.erase(it) : std::next(it);
      }
      --index->live;
    }
    delete table;
  }
};

// A live table of `digest` whose text equals `text`. Under the lock. The
// tables looked at are held in `seen` so that none can be released, which
// takes the lock, before the caller has let go of it.
std::shared_ptr<const CandidateTable> Find(
    Index& index, uint64_t digest, std::string_view text,
    std::vector<std::shared_ptr<const CandidateTable>>* seen)
    REQUIRES(index.mutex) {
  auto range = index.tables.equal_range(digest);
  for (auto it = range.first; it != range.second; ++it) {
    std::shared_ptr<const CandidateTable> table = it->second.lock();
    if (table == nullptr) continue;
    seen->push_back(table);
    if (table->text() == text) return table;
  }
  return nullptr;
}

uint64_t Load64(const char* bytes) {
  uint64_t word;
  std::memcpy(&word, bytes, sizeof(word));
  return word;
}

uint64_t Mix(uint64_t h) {
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDull;
  h ^= h >> 33;
  h *= 0xC4CEB9FE1A85EC53ull;
  h ^= h >> 33;
  return h;
}

}  // namespace

namespace {

// Eight independent lanes of multiply and rotate keep the multiplier busy,
// whatever its latency: a table of megabytes is digested in well under a
// millisecond. Not a cryptographic digest: a collision only costs a
// comparison. The bytes may come in pieces of any size.
class Digester {
 public:
  Digester() {
    for (int k = 0; k < kLanes; ++k) {
      lanes_[k] = kPrime ^ static_cast<uint64_t>(k);
    }
  }

  void Add(std::string_view bytes) {
    size_ += bytes.size();
    if (held_ > 0) {
      const size_t take = std::min(kBlockBytes - held_, bytes.size());
      std::memcpy(block_ + held_, bytes.data(), take);
      held_ += take;
      bytes.remove_prefix(take);
      if (held_ < kBlockBytes) return;
      Block(block_);
      held_ = 0;
    }
    const char* p = bytes.data();
    size_t left = bytes.size();
    for (; left >= kBlockBytes; p += kBlockBytes, left -= kBlockBytes) {
      Block(p);
    }
    std::memcpy(block_, p, left);
    held_ = left;
  }

  uint64_t Finish() const {
    uint64_t h = size_;
    for (int k = 0; k < kLanes; ++k) h = Mix(h ^ lanes_[k]);
    const char* p = block_;
    size_t left = held_;
    for (; left >= 8; p += 8, left -= 8) h = Mix(h ^ Load64(p));
    uint64_t tail = 0;
    std::memcpy(&tail, p, left);
    return Mix(h ^ tail ^ (uint64_t{left} << 56));
  }

 private:
  static constexpr uint64_t kPrime = 0x9E3779B97F4A7C15ull;
  static constexpr int kLanes = 8;
  static constexpr size_t kBlockBytes = 8 * kLanes;

  inline __attribute__((always_inline)) void Block(const char* p) {
#pragma GCC unroll 8
    for (int k = 0; k < kLanes; ++k) {
      const uint64_t h = (lanes_[k] ^ Load64(p + 8 * k)) * kPrime;
      lanes_[k] = (h << 31) | (h >> 33);
    }
  }

  uint64_t lanes_[kLanes];
  char block_[kBlockBytes];
  size_t held_ = 0;
  uint64_t size_ = 0;
};

// Share's work for a text of any kind: `bytes` are its bytes and `digest`
// their digest; `make` parses them into a new table.
template <typename Make>
std::shared_ptr<const CandidateTable> ShareOrParse(
    const std::shared_ptr<Index>& index_holder, std::string_view bytes,
    uint64_t digest, Make make) {
  Index& index = *index_holder;
  // Destroyed after the lock is let go, being declared before it.
  std::vector<std::shared_ptr<const CandidateTable>> seen;
  {
    platform::MutexLock lock(&index.mutex);
    if (auto found = Find(index, digest, bytes, &seen)) return found;
  }
  // Parsed without the lock; a thread that parsed the same text meanwhile
  // wins, and this parse is dropped.
  std::shared_ptr<const CandidateTable> parsed(make(),
                                               Release{index_holder, digest});
  std::shared_ptr<const CandidateTable> found;
  {
    platform::MutexLock lock(&index.mutex);
    ++index.live;
    found = Find(index, digest, parsed->text(), &seen);
    if (found == nullptr) index.tables.emplace(digest, parsed);
  }
  return found != nullptr ? found : parsed;
}

}  // namespace

uint64_t Digest(std::string_view bytes) {
  Digester digester;
  digester.Add(bytes);
  return digester.Finish();
}

}  // namespace table_cache

using table_cache::Index;

TableCache::TableCache() : index_(std::make_shared<Index>()) {}

// The tables still held keep the index; they are freed by their holders.
TableCache::~TableCache() = default;

std::shared_ptr<const CandidateTable> TableCache::Share(std::string text) {
  const std::string_view bytes = text;
  return table_cache::ShareOrParse(
      index_, bytes, table_cache::Digest(bytes),
      [&text] { return new CandidateTable(std::move(text)); });
}

std::shared_ptr<const CandidateTable> TableCache::FindStart(
    std::string_view prefix, std::string_view piece) const {
  Index& index = *index_;
  // Destroyed after the lock is let go (see Find).
  std::vector<std::shared_ptr<const CandidateTable>> seen;
  platform::MutexLock lock(&index.mutex);
  for (const auto& entry : index.tables) {
    std::shared_ptr<const CandidateTable> table = entry.second.lock();
    if (table == nullptr) continue;
    seen.push_back(table);
    const std::string_view text = table->text();
    if (text.size() >= prefix.size() + piece.size() &&
        text.compare(0, prefix.size(), prefix) == 0 &&
        text.compare(prefix.size(), piece.size(), piece) == 0) {
      return table;
    }
  }
  return nullptr;
}

// The file, the lines read as they were written to it, and their digest.
struct TableCache::IncomingText::InFile {
  platform::SealedFile file;
  CandidateTable::Lines lines;
  table_cache::Digester digester;

  bool Append(std::string_view piece) {
    if (!file.Append(piece)) return false;
    lines.Read(piece);
    digester.Add(piece);
    return true;
  }
};

TableCache::IncomingText::IncomingText(TableCache* cache, size_t expected_size)
    : cache_(cache), expected_size_(expected_size) {}

TableCache::IncomingText::~IncomingText() = default;

void TableCache::IncomingText::Append(std::string_view piece) {
  CHECK_ON_SEQUENCE(sequence_checker_);
  if (piece.empty()) return;
  if (copying_) {
    Keep(piece);
  } else if (match_ != nullptr &&
             match_->text().size() >= size_ + piece.size() &&
             match_->text().compare(size_, piece.size(), piece) == 0) {
    // The usual case: the text of the table being followed goes on.
  } else {
    const std::string_view prefix =
        match_ != nullptr ? std::string_view(match_->text()).substr(0, size_)
                          : std::string_view();
    std::shared_ptr<const CandidateTable> other =
        cache_->FindStart(prefix, piece);
    if (other != nullptr || size_ == 0) {
      match_ = std::move(other);
      if (match_ == nullptr) StartCopying(piece);
    } else {
      StartCopying(piece);
    }
  }
  size_ += piece.size();
}

// Reads land in one small buffer, reused, and are compared or copied from
// there. The copy into the kept bytes is the first write to their fresh
// pages, made by this process: a read that lands straight in them has the
// kernel make that first write, which in some virtual machines costs as
// much again as the process's own, without huge pages. While the announced
// size holds, a room need not reach past the rest of it and one byte more,
// which shows whether the body ends there; a small table then costs no
// full-sized piece.
char* TableCache::IncomingText::Room(size_t* size) {
  CHECK_ON_SEQUENCE(sequence_checker_);
  if (expected_size_ > size_) {
    *size = std::min(*size, expected_size_ - size_ + 1);
  }
  if (scratch_size_ < *size) {
    scratch_.reset(new char[*size]);
    scratch_size_ = *size;
  }
  return scratch_.get();
}

void TableCache::IncomingText::Commit(size_t count) {
  CHECK_ON_SEQUENCE(sequence_checker_);
  Append(std::string_view(scratch_.get(), count));
}

// Fresh memory for `needed` bytes is mapped in one call, rather than a
// fault per page as the bytes are appended; the capacity past it is left
// for the table's entries. Huge pages only where the text fills them: a
// huge page made for the last few bytes and the entries would count whole
// in the process's memory, most of it never used.
void TableCache::IncomingText::Reserve(size_t needed) {
  copy_.reserve(fresh_memory::Capacity(needed));
  fresh_memory::PreferHugePages(copy_.data(), needed);
  fresh_memory::AvoidHugePages(copy_.data() + needed,
                               copy_.capacity() - needed);
  fresh_memory::Prefault(copy_.data() + copy_.size(), needed - copy_.size());
}

// A text of a megabyte or more, kept where huge pages are not to be had,
// goes to a sealed file: the kernel fills its pages, and the parse maps
// them many at a time, where the heap's would each be mapped on its own
// first write.
constexpr size_t kFileBytes = size_t{1} << 20;

void TableCache::IncomingText::StartCopying(std::string_view piece) {
  copying_ = true;
  const size_t needed = std::max(expected_size_ + 1, size_ + piece.size());
  if (needed >= kFileBytes && !platform::HugePagesOffered()) {
    in_file_.reset(new InFile());
    // Else, a block for them: a line is about twenty bytes.
    if (!in_file_->lines.EntriesToFile()) in_file_->lines.Expect(needed / 20);
    if (!in_file_->file.Start()) in_file_.reset();
  }
  if (in_file_ == nullptr) Reserve(needed);
  if (match_ != nullptr) Keep(match_->text().substr(0, size_));
  Keep(piece);
  match_.reset();
}

// Should the file refuse bytes (memory ran out), what it holds moves to
// the heap, where the rest goes too.
void TableCache::IncomingText::Keep(std::string_view piece) {
  if (in_file_ != nullptr) {
    if (in_file_->Append(piece)) return;
    platform::SealedFile& file = in_file_->file;
    file.Seal();
    Reserve(file.bytes().size() + piece.size());
    copy_.assign(file.bytes().data(), file.bytes().size());
    in_file_.reset();
  }
  if (copy_.capacity() - copy_.size() < piece.size()) {
    Reserve(std::max(copy_.capacity() * 2, copy_.size() + piece.size()));
  }
  copy_.append(piece.data(), piece.size());
}

std::shared_ptr<const CandidateTable> TableCache::IncomingText::Finish() {
  CHECK_ON_SEQUENCE(sequence_checker_);
  if (!copying_ && match_ != nullptr && match_->text().size() == size_) {
    return std::move(match_);
  }
  if (!copying_ && match_ != nullptr) {
    copy_.assign(match_->text().data(), size_);
    match_.reset();
  }
  copying_ = true;
  if (in_file_ != nullptr && in_file_->file.Seal()) {
    std::unique_ptr<InFile> in_file = std::move(in_file_);
    in_file->lines.Finish();
    return table_cache::ShareOrParse(cache_->index_, in_file->file.bytes(),
                                     in_file->digester.Finish(), [&in_file] {
                                       return new CandidateTable(
                                           std::move(in_file->file),
                                           std::move(in_file->lines));
                                     });
  }
  return cache_->Share(std::move(copy_));
}

size_t TableCache::live_tables() const {
  platform::MutexLock lock(&index_->mutex);
  return index_->live;
}

size_t TableCache::live_borrowers() const {
  platform::MutexLock lock(&index_->mutex);
  return index_->borrowers;
}

TableCache::Borrower::Borrower(const TableCache& cache) : index_(cache.index_) {
  platform::MutexLock lock(&index_->mutex);
  ++index_->borrowers;
}

TableCache::Borrower::~Borrower() {
  platform::MutexLock lock(&index_->mutex);
  --index_->borrowers;
}
