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

// The body as one string, read into straight: its size is that of the
// bytes received, and of the room opened for a read while one is pending.
class StringBody final : public BodyReceiver {
 public:
  void Expect(size_t size) override {
    // One byte more lets the read that finds the end land in place.
    Reserve(std::min<size_t>(size + 1, kMaxReservation));
  }

  char* Room(size_t* size) override {
    const size_t received = body_.size();
    // Grown only when full, the way appending would grow it, but never
    // past what the limit can use; until then a read takes what room is
    // left.
    if (body_.capacity() == received) {
      Reserve(std::min<size_t>(std::max(body_.capacity() * 2, received + *size),
                               kMaxBodySize + 1));
    }
    *size = std::min(*size, body_.capacity() - received);
    fresh_memory::Prefault(body_.data() + received, *size);
    body_.resize(received + *size);
    received_ = received;
    return &body_[received];
  }

  void Commit(size_t count) override {
    received_ += count;
    body_.resize(received_);
  }

  std::string* body() { return &body_; }

 private:
  void Reserve(size_t capacity) {
    body_.reserve(capacity);
    fresh_memory::PreferHugePages(body_.data(), body_.capacity());
  }

  std::string body_;
  size_t received_ = 0;
};

// One download. It owns itself: it is created by StartDownload and deletes
// itself in Complete, right after the completion function has returned.
// Nothing else holds it, so every operation that calls Complete returns at
// once without touching a member.
class URLLoaderHandler final {
 public:
  URLLoaderHandler(velt::Instance* instance, const std::string& url,
                   DownloadCallback callback, void* user_data,
                   BodyReceiver* receiver)
      : instance_(instance),
        url_(url),
        callback_(callback),
        request_(instance_),
        loader_(instance_),
        receiver_(receiver != nullptr ? receiver : &own_body_),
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
  // Makes room at the end of the body for the next read: up to kReadSize
  // bytes, and one byte past kMaxBodySize at most, so that a body beyond
  // the limit is seen.
  void OpenRoom();
  // The read into that room gave `result`: keeps the bytes it gave, if any,
  // and drops the rest of the room. False if they take the body beyond
  // kMaxBodySize; the body then keeps the bytes before them.
  bool Keep(int32_t result);
  void Complete(bool success);

  // Used only to make the request and the loader; may dangle afterwards.
  velt::Instance* const instance_;
  const std::string url_;
  const DownloadCallback callback_;
  velt::URLRequestInfo request_;
  velt::URLLoader loader_;
  StringBody own_body_;  // unless the caller has a receiver of its own
  BodyReceiver* const receiver_;
  // The room opened for the read pending, if any.
  char* room_ = nullptr;
  size_t room_size_ = 0;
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
    // The announced size only saves reallocations; a server may lie.
    receiver_->Expect(static_cast<size_t>(std::min(total, kMaxReservation)));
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
    OpenRoom();
    result = loader_.ReadResponseBody(room_, static_cast<int32_t>(room_size_),
                                      callback);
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
    receiver_->Commit(0);
    Complete(true);
  } else {
    receiver_->Commit(0);
    std::cerr << kReadFailed << url_ << std::endl;
    Complete(false);
  }
}

void URLLoaderHandler::OpenRoom() {
  room_size_ = static_cast<size_t>(std::min<int64_t>(
      kReadSize, kMaxBodySize + 1 - static_cast<int64_t>(received_)));
  room_ = receiver_->Room(&room_size_);
}

bool URLLoaderHandler::Keep(int32_t result) {
  const size_t count = std::min(static_cast<size_t>(result), room_size_);
  room_ = nullptr;
  room_size_ = 0;
  if (static_cast<int64_t>(received_ + count) > kMaxBodySize) {
    receiver_->Commit(0);
    return false;
  }
  received_ += count;
  receiver_->Commit(count);
  return true;
}

void URLLoaderHandler::Complete(bool success) {
  callback_(user_data_, url_, success, own_body_.body());
  // Destroying the factory disarms every callback it made; the loader's
  // destruction cancels whatever is left of the fetch.
  delete this;
}

}  // namespace

void StartDownload(velt::Instance* instance, const std::string& url,
                   DownloadCallback callback, void* user_data,
                   BodyReceiver* receiver) {
  (new URLLoaderHandler(instance, url, callback, user_data, receiver))->Start();
}

}  // namespace URLLoaderUtil
