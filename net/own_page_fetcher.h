// OwnPageFetcher: the files of the server's own page, fetched by its own
// instances, answered from memory the way a browser's HTTP cache answers
// a page's repeated requests, never through a connection to the server.
// Every other URL goes to the fetcher behind it.
#ifndef NET_OWN_PAGE_FETCHER_H_
#define NET_OWN_PAGE_FETCHER_H_

#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/runtime/fetcher.h"
#include "host/runtime/posted_fetch.h"
#include "host/weak_ptr.h"

namespace velt {
namespace runtime {
class TaskRunner;
}  // namespace runtime
}  // namespace velt

namespace net {

// A URL under the origin (set by SetOrigin, e.g. "http://127.0.0.1:8080/")
// names a file of the roots by the server's own rules (static_files): a
// file found there answers status 200, its size announced and its bytes in
// pieces of 64 KiB, one task each, the next once the last is taken; a path
// the server would not serve, or a missing file, answers 404 with an empty
// body, as the server would. The server's "/status" is not a file and goes
// to the fetcher behind.
//
// The bytes of each file are read once and shared by every fetch of it
// (PageFiles), and read again when the file's size or modification time
// changes. Events run on the main thread, each as its own task, never
// inside Start.
class PageFiles;

class OwnPageFetcher final : public velt::runtime::Fetcher {
 public:
  // `runner`, `files` and `others` are borrowed and must outlive every
  // fetch. Fetchers of several loops may share `files`.
  OwnPageFetcher(velt::runtime::TaskRunner* runner, PageFiles* files,
                 velt::runtime::Fetcher* others);
  OwnPageFetcher(const OwnPageFetcher&) = delete;
  OwnPageFetcher& operator=(const OwnPageFetcher&) = delete;

  // The server's own page URL, which its instances are embedded in. Until
  // it is set every URL goes to the fetcher behind.
  void SetOrigin(const std::string& page_url);

  std::unique_ptr<velt::runtime::Fetch> Start(
      const std::string& url, velt::runtime::FetchSink* sink) override;

  static void SendPiece(velt::WeakPtr<velt::runtime::PostedFetch> fetch,
                        std::shared_ptr<const std::string> bytes, size_t offset,
                        velt::runtime::FetchSink* sink);

  velt::runtime::TaskRunner* const runner_;
  PageFiles* const files_;
  velt::runtime::Fetcher* const others_;
  std::string origin_;  // the page URL up to and without its path's "/"
};

// The page's folders and the bytes of their files read so far.
// Thread-safe.
class PageFiles final {
 public:
  // The folders, searched in order, as WebServerOptions::roots.
  explicit PageFiles(std::vector<std::string> roots);
  PageFiles(const PageFiles&) = delete;
  PageFiles& operator=(const PageFiles&) = delete;

  const std::vector<std::string>& roots() const { return roots_; }
  // The bytes of the file at `path`, or null if it cannot be read.
  std::shared_ptr<const std::string> Bytes(const std::string& path);
  // Files held in memory, for tests.
  size_t cached_files() const;

 private:
  struct File {
    std::shared_ptr<const std::string> bytes;
    off_t size = 0;
    struct timespec modified = {};
  };

  const std::vector<std::string> roots_;
  mutable std::mutex mutex_;
  std::map<std::string, File> files_;
};

}  // namespace net

#endif  // NET_OWN_PAGE_FETCHER_H_
