/*
 * Serves the files of the server's own page to the instances' fetches from memory, and hands every
 * other URL to the fetcher behind. SetOrigin keeps the page URL up to its path. Start matches each
 * URL against that origin, finds the file under PageFiles' roots by static_files' rules, posts the
 * response, and then SendPiece posts the body in 64 KiB pieces on a PostedFetch. PageFiles keeps
 * each file's bytes by path behind a mutex that fetchers of several loops share, and reads a file
 * again when its size or modification time differs from the stored one.
 */
#include "net/own_page_fetcher.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <utility>

#include "host/runtime/posted_fetch.h"
#include "net/static_files.h"

namespace net {
namespace {

// Each body piece is at most this many bytes, so a 200000-byte file goes out as three full pieces
// and then one of 3392 bytes.
constexpr size_t kPieceSize = 64 * 1024;
constexpr int32_t kStatusOk = 200;
constexpr int32_t kStatusNotFound = 404;
constexpr char kStatusPath[] = "/status";

// Appends to `*contents` rather than replacing it. It returns false if the file cannot be opened
// or a read fails, and by then part of the file may already be appended.
bool ReadWholeFile(const std::string& path, std::string* contents) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  char buffer[kPieceSize];
  size_t count;
  while ((count = std::fread(buffer, 1, sizeof(buffer), file)) > 0) {
    contents->append(buffer, count);
  }
  const bool ok = !std::ferror(file);
  std::fclose(file);
  return ok;
}

}  // namespace

OwnPageFetcher::OwnPageFetcher(velt::runtime::TaskRunner* runner,
                               PageFiles* files, velt::runtime::Fetcher* others)
    : runner_(runner), files_(files), others_(others) {}

void OwnPageFetcher::SetOrigin(const std::string& page_url) {
  const size_t scheme_end = page_url.find("://");
  const size_t path_start = scheme_end == std::string::npos
                                ? std::string::npos
                                : page_url.find('/', scheme_end + 3);
  origin_ = path_start == std::string::npos ? std::string()
                                            : page_url.substr(0, path_start);
}

PageFiles::PageFiles(std::vector<std::string> roots)
    : roots_(std::move(roots)) {}

size_t PageFiles::cached_files() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return files_.size();
}

// Under the lock: a file is read once however many loops ask at once.
std::shared_ptr<const std::string> PageFiles::Bytes(const std::string& path) {
  std::lock_guard<std::mutex> hold(mutex_);
  struct stat info;
  // Only a regular file is answered; a missing path or a folder returns null before any map entry
  // is made.
  if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return nullptr;
  // The first request for `path` creates an empty entry here, which is filled below or erased if
  // the read fails.
  File& file = files_[path];
  if (file.bytes != nullptr && file.size == info.st_size &&
      file.modified.tv_sec == info.st_mtim.tv_sec &&
      file.modified.tv_nsec == info.st_mtim.tv_nsec) {
    return file.bytes;
  }
  auto contents = std::make_shared<std::string>();
  contents->reserve(static_cast<size_t>(info.st_size));
  if (!ReadWholeFile(path, contents.get())) {
    files_.erase(path);
    return nullptr;
  }
  file.bytes = std::move(contents);
  file.size = info.st_size;
  file.modified = info.st_mtim;
  return file.bytes;
}

std::unique_ptr<velt::runtime::Fetch> OwnPageFetcher::Start(
    const std::string& url, velt::runtime::FetchSink* sink) {
  const bool own = !origin_.empty() && url.size() > origin_.size() &&
                   url.compare(0, origin_.size(), origin_) == 0 &&
                   url[origin_.size()] == '/';
  const std::string target = own ? url.substr(origin_.size()) : std::string();
  if (!own || target.substr(0, target.find_first_of("?#")) == kStatusPath) {
    return others_->Start(url, sink);
  }
  auto fetch = std::make_unique<velt::runtime::PostedFetch>(runner_);
  auto post = [&fetch](std::function<void()> event) {
    fetch->Post(std::move(event));
  };
  const std::string path = static_files::FindFile(
      files_->roots(), static_files::TargetToPath(target));
  std::shared_ptr<const std::string> bytes =
      path.empty() ? nullptr : files_->Bytes(path);
  if (bytes == nullptr) {
    post([sink] { sink->OnResponse(velt::Var(kStatusNotFound), 0); });
    post([sink] { sink->OnBodyEnd(); });
    return fetch;
  }
  const int64_t size = static_cast<int64_t>(bytes->size());
  post([sink, size] { sink->OnResponse(velt::Var(kStatusOk), size); });
  SendPiece(fetch->GetWeakPtr(), std::move(bytes), 0, sink);
  return fetch;
}

// One piece per task, the next posted once the sink has taken this one, as
// a socket would pace them: a reader that drains each piece as it comes
// never has to hold more than one, and the loop serves its other work
// between two pieces.
void OwnPageFetcher::SendPiece(velt::WeakPtr<velt::runtime::PostedFetch> fetch,
                               std::shared_ptr<const std::string> bytes,
                               size_t offset, velt::runtime::FetchSink* sink) {
  // The task after each piece calls back here, so this check runs before every piece: once the
  // fetch is gone, no further piece is posted.
  if (!fetch) return;
  fetch->Post([fetch, bytes = std::move(bytes), offset, sink]() mutable {
    // A body that is a whole number of pieces ends in a task of its own after its last piece; an
    // empty file ends in the first task.
    if (offset == bytes->size()) return sink->OnBodyEnd();
    const size_t piece = std::min(kPieceSize, bytes->size() - offset);
    sink->OnBodyData(bytes->data() + offset, piece);
    SendPiece(std::move(fetch), std::move(bytes), offset + piece, sink);
  });
}

}  // namespace net
