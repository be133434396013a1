#include "host/runtime/directory_fetcher.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <utility>

#include "host/runtime/posted_fetch.h"
#include "host/runtime/url.h"

namespace velt {
namespace runtime {
namespace {

constexpr int32_t kStatusOk = 200;
constexpr int32_t kStatusNotFound = 404;

// Undoes %XX escapes; a malformed escape stays as it is.
std::string PercentDecode(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(s[i + 1]) &&
        std::isxdigit(s[i + 2])) {
      out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// An open regular file, read where its reader wants the bytes. Its events
// (the response) are posted through a handle of its own, so that
// destroying the fetch drops them too.
class FileFetch final : public Fetch {
 public:
  FileFetch(TaskRunner* runner, int fd) : events_(runner), fd_(fd) {}
  ~FileFetch() override { close(fd_); }
  FileFetch(const FileFetch&) = delete;
  FileFetch& operator=(const FileFetch&) = delete;

  bool reads_on_demand() const override { return true; }

  int64_t ReadBody(char* buffer, size_t size) override {
    for (;;) {
      const ssize_t count = read(fd_, buffer, size);
      if (count >= 0) return count;
      if (errno != EINTR) return -1;
    }
  }

  PostedFetch* events() { return &events_; }

 private:
  PostedFetch events_;
  const int fd_;
};

// An open regular file and its size, or -1. Opened without waiting, so
// that a named pipe in its place cannot block the loop.
int OpenRegularFile(const std::string& path, int64_t* size) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return -1;
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    return -1;
  }
  *size = static_cast<int64_t>(info.st_size);
  return fd;
}

}  // namespace

std::unique_ptr<Fetch> DirectoryFetcher::Start(const std::string& target,
                                               FetchSink* sink) {
  int fd = -1;
  int64_t size = 0;
  const bool is_file =
      url::Scheme(target) == "file" && target.compare(0, 7, "file://") == 0;
  if (is_file) {
    std::string path = target.substr(7);
    size_t cut = path.find_first_of("?#");
    if (cut != std::string::npos) path.erase(cut);
    fd = OpenRegularFile(PercentDecode(path), &size);
  }
  if (fd >= 0) {
    auto file = std::make_unique<FileFetch>(runner_, fd);
    file->events()->Post(
        [sink, size] { sink->OnResponse(Var(kStatusOk), size); });
    return file;
  }
  auto fetch = std::make_unique<PostedFetch>(runner_);
  if (!is_file) {
    fetch->Post([sink] { sink->OnOpenFailed(); });
  } else {
    fetch->Post([sink] { sink->OnResponse(Var(kStatusNotFound), 0); });
    fetch->Post([sink] { sink->OnBodyEnd(); });
  }
  return fetch;
}

}  // namespace runtime
}  // namespace velt
