// FetchRecorder: a FetchSink that writes down what one fetch delivered,
// for tests of fetchers.
#ifndef HOST_TESTING_FETCH_RECORDER_H_
#define HOST_TESTING_FETCH_RECORDER_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/runtime/fetcher.h"

namespace velt {
namespace testing {

class FetchRecorder final : public runtime::FetchSink {
 public:
  void OnOpenFailed() override;
  void OnResponse(const Var& status, int64_t total_bytes) override;
  void OnBodyData(const char* data, size_t size) override;
  void OnBodyEnd() override;
  void OnBodyError() override;

  // The events in order: "open failed", "status 200 size 5" (the size -1
  // when not announced), "data" for the first piece of the body only,
  // "end", "error".
  const std::vector<std::string>& events() const { return events_; }
  // The same, each followed by ";" and without "data": "status 200 size
  // 5;end;", say.
  std::string log() const;
  // The body's pieces as they came, and all of them joined.
  const std::vector<std::string>& pieces() const { return pieces_; }
  std::string body() const;
  size_t largest_piece() const;
  // Whether the last event ends the fetch.
  bool finished() const;

  // If set, called after each event is written down ("data" only for the
  // first piece): a test may destroy the fetch there.
  std::function<void()> after_event;

 private:
  void Note(std::string event);

  std::vector<std::string> events_;
  std::vector<std::string> pieces_;
};

}  // namespace testing
}  // namespace velt

#endif  // HOST_TESTING_FETCH_RECORDER_H_
