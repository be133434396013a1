// SequenceChecker: whether code that must stay on one thread does. An
// object that is "used on one thread only" holds one and checks it in its
// methods with CHECK_ON_SEQUENCE; the thread of the first check is the one
// that counts from then on. In builds with assertions (NDEBUG undefined:
// the sanitizer builds, debug builds), a call from another thread aborts
// with the file and line; otherwise the checker is empty and costs nothing.
#ifndef PLATFORM_SEQUENCE_CHECKER_H_
#define PLATFORM_SEQUENCE_CHECKER_H_

#include <cassert>

#ifndef NDEBUG
#include <atomic>
#include <thread>
#endif

namespace platform {

class SequenceChecker final {
 public:
  SequenceChecker() = default;
  SequenceChecker(const SequenceChecker&) = delete;
  SequenceChecker& operator=(const SequenceChecker&) = delete;

#ifndef NDEBUG
  // True on the thread of the first call, and only there, until Detach.
  bool CalledOnValidSequence() const {
    const std::thread::id self = std::this_thread::get_id();
    std::thread::id expected{};
    if (owner_.compare_exchange_strong(expected, self)) return true;
    return expected == self;
  }
  // Lets the next call bind the checker to its thread, for an object
  // handed to another thread before its use there begins.
  void Detach() { owner_.store(std::thread::id{}); }

 private:
  mutable std::atomic<std::thread::id> owner_{};
#else
  bool CalledOnValidSequence() const { return true; }
  void Detach() {}
#endif
};

}  // namespace platform

#define CHECK_ON_SEQUENCE(checker) assert((checker).CalledOnValidSequence())

#endif  // PLATFORM_SEQUENCE_CHECKER_H_
