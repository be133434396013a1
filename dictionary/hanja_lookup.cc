#include "dictionary/hanja_lookup.h"

#include <iostream>
#include <memory>
#include <utility>

#include "dictionary/table_cache.h"
#include "download/url_loader_util.h"

namespace {

constexpr char kInvalidTable[] = "Invalid hanja table: ";
constexpr char kTableTooLarge[] = "Hanja table too large, not read";

}  // namespace

// The lookup's side of a download's completion.
class HanjaLookup::Downloads {
 public:
  static bool Orphaned(const HanjaLookup& lookup) { return lookup.orphaned_; }

  // Counts one download out. The last one out deletes an orphaned lookup.
  static void End(HanjaLookup* lookup) {
    --lookup->pending_downloads_;
    if (lookup->orphaned_ && lookup->pending_downloads_ == 0) delete lookup;
  }
};

namespace {

// One of LoadFromURL's downloads: its text follows the live tables as it
// arrives, so that a table this process has parsed already costs no copy.
struct TableDownload {
  TableDownload(HanjaLookup* owner, TableCache* cache)
      : lookup(owner), text(cache) {}
  HanjaLookup* lookup;
  TableCache::IncomingText text;
};

// The completion of LoadFromURL's downloads. A failed download is parsed
// too: after a read error the text holds what had arrived. Once the
// instance is gone nobody will read the list, so the text is dropped
// unparsed.
void OnDataLoaded(void* user_data, const std::string& /*url*/, bool /*ok*/,
                  std::string* /*body*/) {
  std::unique_ptr<TableDownload> download(
      static_cast<TableDownload*>(user_data));
  HanjaLookup* lookup = download->lookup;
  if (!HanjaLookup::Downloads::Orphaned(*lookup) && download->text.size() > 0) {
    lookup->AddTable(download->text.Finish());
  }
  download.reset();
  HanjaLookup::Downloads::End(lookup);  // may delete the lookup
}

}  // namespace

void HanjaLookup::Releaser::operator()(HanjaLookup* lookup) const {
  CHECK_ON_SEQUENCE(lookup->sequence_checker_);
  lookup->owner_ = nullptr;
  if (lookup->pending_downloads_ == 0) {
    delete lookup;
  } else {
    lookup->orphaned_ = true;
  }
}

HanjaLookup::Ptr HanjaLookup::Create(velt::Instance* owner,
                                     TableCache* tables) {
  return Ptr(new HanjaLookup(owner, tables));
}

HanjaLookup::HanjaLookup(velt::Instance* owner, TableCache* tables)
    : owner_(owner), cache_(tables), borrower_(*tables) {}

HanjaLookup::~HanjaLookup() = default;

void HanjaLookup::LoadFromURL(const char* url) {
  CHECK_ON_SEQUENCE(sequence_checker_);
  ++pending_downloads_;
  auto* download = new TableDownload(this, cache_);
  URLLoaderUtil::StartDownload(owner_, url, &OnDataLoaded, download,
                               &download->text);
}

void HanjaLookup::LoadFromMemory(std::string data) {
  if (data.empty()) return;
  AddTable(cache_->Share(std::move(data)));
}

void HanjaLookup::AddTable(Table table) {
  CHECK_ON_SEQUENCE(sequence_checker_);
  if (table->stopped()) {
    const std::string_view line = table->invalid_line();
    std::cerr << kInvalidTable;
    std::cerr.write(line.data(), static_cast<std::streamsize>(line.size()));
    std::cerr << std::endl;
  } else if (table->too_large()) {
    std::cerr << kTableTooLarge << std::endl;
  }
  if (!table->empty()) tables_.push_back(std::move(table));
}

std::vector<HanjaLookup::Range> HanjaLookup::Match(
    std::string_view reading) const {
  CHECK_ON_SEQUENCE(sequence_checker_);
  std::vector<Range> ranges;
  for (const Table& table : tables_) {
    Range range{table.get(), 0, 0};
    table->EqualRange(reading, &range.first, &range.last);
    if (range.first != range.last) ranges.push_back(range);
  }
  return ranges;
}
