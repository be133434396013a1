#include "host/runtime/directory_fetcher.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <functional>
#include <utility>

#include "host/runtime/posted_fetch.h"
#include "host/runtime/url.h"

namespace velt {
namespace runtime {
namespace {

constexpr size_t kPieceSize = 64 * 1024;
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

struct FileCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};
typedef std::unique_ptr<FILE, FileCloser> File;

// An open regular file, or null.
File OpenRegularFile(const std::string& path, int64_t* size) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return nullptr;
  File file(std::fopen(path.c_str(), "rb"));
  *size = static_cast<int64_t>(info.st_size);
  return file;
}

// Reads and delivers one piece of the file per task, so that no more than
// a piece is held here whatever the file's size, and the next read waits
// until the sink has taken the last.
struct PieceReader {
  TaskRunner* runner = nullptr;
  WeakPtr<PostedFetch> fetch;
  FetchSink* sink = nullptr;
  File file;
  std::unique_ptr<char[]> buffer{new char[kPieceSize]};

  static void ReadNext(std::shared_ptr<PieceReader> reader) {
    TaskRunner* runner = reader->runner;
    runner->PostTask([reader = std::move(reader)] {
      if (!reader->fetch) return;
      const size_t count =
          std::fread(reader->buffer.get(), 1, kPieceSize, reader->file.get());
      if (count > 0) {
        reader->sink->OnBodyData(reader->buffer.get(), count);
        if (reader->fetch) ReadNext(reader);
      } else if (std::ferror(reader->file.get())) {
        reader->sink->OnBodyError();
      } else {
        reader->sink->OnBodyEnd();
      }
    });
  }
};

}  // namespace

std::unique_ptr<Fetch> DirectoryFetcher::Start(const std::string& target,
                                               FetchSink* sink) {
  auto fetch = std::make_unique<PostedFetch>(runner_);
  auto post = [&fetch](std::function<void()> event) {
    fetch->Post(std::move(event));
  };
  if (url::Scheme(target) != "file" || target.compare(0, 7, "file://") != 0) {
    post([sink] { sink->OnOpenFailed(); });
    return fetch;
  }
  std::string path = target.substr(7);
  size_t cut = path.find_first_of("?#");
  if (cut != std::string::npos) path.erase(cut);
  int64_t size = 0;
  File file = OpenRegularFile(PercentDecode(path), &size);
  if (file == nullptr) {
    post([sink] { sink->OnResponse(Var(kStatusNotFound), 0); });
    post([sink] { sink->OnBodyEnd(); });
    return fetch;
  }
  post([sink, size] { sink->OnResponse(Var(kStatusOk), size); });
  auto reader = std::make_shared<PieceReader>();
  reader->runner = runner_;
  reader->fetch = fetch->GetWeakPtr();
  reader->sink = sink;
  reader->file = std::move(file);
  PieceReader::ReadNext(std::move(reader));
  return fetch;
}

}  // namespace runtime
}  // namespace velt
