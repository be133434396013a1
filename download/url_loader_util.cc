#include "download/url_loader_util.h"

#include <algorithm>
#include <iostream>
#include <memory>

#include "download/fresh_memory.h"
#include "host/completion_callback.h"
#include "host/instance.h"
#include "host/url_loader.h"
#include "host/var.h"
#include "host/velt_types.h"

namespace URLLoaderUtil {
namespace {

constexpr int32_t kStatusOk = 200;
constexpr char kOpenFailed[] = "velt::URLLoader::Open() failed: ";
constexpr char kStatusCode[] = " Status code: ";
constexpr char kStatusNotInteger[] = "not an integer";
constexpr char kReadFailed[] =
    "velt::URLLoader::ReadResponseBody() result < 0: ";

// One download. It owns itself: it is created by StartDownload and deletes
// itself in Complete, right after the completion function has returned.
// Nothing else holds it, so every operation that calls Complete returns at
// once without touching a member.
class URLLoaderHandler final {
 public:
  URLLoaderHandler(velt::Instance* instance, const std::string& url,
                   DownloadCallback callback, void* user_data)
      : instance_(instance),
        url_(url),
        callback_(callback),
        request_(instance_),
        loader_(instance_),
        user_data_(user_data) {}
  URLLoaderHandler(const URLLoaderHandler&) = delete;
  URLLoaderHandler& operator=(const URLLoaderHandler&) = delete;

  // Sets the request up and opens the loader. The open's outcome comes only
  // through OnOpen, which the host runs later.
  void Start();

 private:
  void OnOpen(int32_t result);
  void ReadBody();
  void OnRead(int32_t result);
  // Makes room at the end of the body for the next read and returns its
  // size: up to kReadSize bytes, and one byte past kMaxBodySize at most,
  // so that a body beyond the limit is seen.
  int32_t OpenRoom();
  // The read into that room gave `result`: keeps the bytes it gave, if any,
  // and drops the rest of the room. False if they take the body beyond
  // kMaxBodySize; the body then keeps the bytes before them.
  bool Keep(int32_t result);
  // Room for `capacity` bytes of body, which will be filled as they come.
  void Reserve(size_t capacity);
  void Complete(bool success);

  // Used only to make the request and the loader; may dangle afterwards.
  velt::Instance* const instance_;
  const std::string url_;
  const DownloadCallback callback_;
  velt::URLRequestInfo request_;
  velt::URLLoader loader_;
  // Read into straight: its size is that of the bytes received, and of the
  // room opened for a read while one is pending.
  std::string body_;
  size_t received_ = 0;
  void* const user_data_;
  velt::CompletionCallbackFactory<URLLoaderHandler,
                                  velt::ThreadSafeThreadTraits>
      factory_;
};

void URLLoaderHandler::Start() {
  request_.SetProperty(VELT_URLREQUESTPROPERTY_URL, velt::Var(url_));
  request_.SetProperty(VELT_URLREQUESTPROPERTY_METHOD, velt::Var("GET"));
  request_.SetProperty(VELT_URLREQUESTPROPERTY_RECORDDOWNLOADPROGRESS,
                       velt::Var(true));
  factory_.Initialize(this);
  loader_.Open(request_, factory_.NewCallback(&URLLoaderHandler::OnOpen));
}

void URLLoaderHandler::OnOpen(int32_t result) {
  if (result != VELT_OK) {
    std::cerr << kOpenFailed << url_ << std::endl;
    Complete(false);
    return;
  }
  velt::Var status = loader_.GetResponseInfo().GetProperty(
      VELT_URLRESPONSEPROPERTY_STATUSCODE);
  // AsInt would take "200" or 200.5 for 0 or 200; only a true integer is a
  // status.
  if (!status.is_int()) {
    std::cerr << kOpenFailed << url_ << kStatusCode << kStatusNotInteger
              << std::endl;
    Complete(false);
    return;
  }
  if (status.AsInt() != kStatusOk) {
    std::cerr << kOpenFailed << url_ << kStatusCode << status.AsInt()
              << std::endl;
    Complete(false);
    return;
  }
  int64_t received = 0;
  int64_t total = 0;
  if (loader_.GetDownloadProgress(&received, &total) && total > 0) {
    // The announced size only saves reallocations; a server may lie. One
    // byte more lets the read that finds the end land in place.
    Reserve(static_cast<size_t>(std::min(total + 1, kMaxReservation)));
  }
  ReadBody();
}

// Data the host has at hand comes back at once through the optional
// callback, so it is drained here without a trip through the main loop.
// Each read goes straight into the end of the body.
void URLLoaderHandler::ReadBody() {
  velt::CompletionCallback callback =
      factory_.NewOptionalCallback(&URLLoaderHandler::OnRead);
  int32_t result;
  for (;;) {
    const int32_t room = OpenRoom();
    result = loader_.ReadResponseBody(&body_[received_], room, callback);
    if (result == VELT_OK_COMPLETIONPENDING) return;
    if (result <= 0 || !Keep(result)) break;
  }
  // The end, an error, or a piece beyond the limit: OnRead settles it now.
  // The handler may be gone when Run returns.
  callback.Run(result > 0 ? VELT_ERROR_FAILED : result);
}

void URLLoaderHandler::OnRead(int32_t result) {
  if (result > 0 && Keep(result)) {
    ReadBody();
  } else if (result == VELT_OK) {
    body_.resize(received_);
    Complete(true);
  } else {
    body_.resize(received_);
    std::cerr << kReadFailed << url_ << std::endl;
    Complete(false);
  }
}

int32_t URLLoaderHandler::OpenRoom() {
  int64_t room = std::min<int64_t>(
      kReadSize, kMaxBodySize + 1 - static_cast<int64_t>(received_));
  // Grown only when full, the way appending would grow it, but never past
  // what the limit can use; until then a read takes what room is left.
  if (body_.capacity() == received_) {
    Reserve(static_cast<size_t>(std::min<int64_t>(
        std::max<int64_t>(body_.capacity() * 2, received_ + room),
        kMaxBodySize + 1)));
  }
  room = std::min<int64_t>(room, body_.capacity() - received_);
  fresh_memory::Prefault(body_.data() + received_, static_cast<size_t>(room));
  body_.resize(received_ + static_cast<size_t>(room));
  return static_cast<int32_t>(room);
}

void URLLoaderHandler::Reserve(size_t capacity) {
  body_.reserve(capacity);
  fresh_memory::PreferHugePages(body_.data(), body_.capacity());
}

bool URLLoaderHandler::Keep(int32_t result) {
  const size_t count = static_cast<size_t>(std::min<int64_t>(
      result, static_cast<int64_t>(body_.size() - received_)));
  if (static_cast<int64_t>(received_ + count) > kMaxBodySize) {
    body_.resize(received_);
    return false;
  }
  received_ += count;
  body_.resize(received_);
  return true;
}

void URLLoaderHandler::Complete(bool success) {
  callback_(user_data_, url_, success, &body_);
  // Destroying the factory disarms every callback it made; the loader's
  // destruction cancels whatever is left of the fetch.
  delete this;
}

}  // namespace

void StartDownload(velt::Instance* instance, const std::string& url,
                   DownloadCallback callback, void* user_data) {
  (new URLLoaderHandler(instance, url, callback, user_data))->Start();
}

}  // namespace URLLoaderUtil
