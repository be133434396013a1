// velt::Lock: the mutex that the thread-safe callback factory takes.
#ifndef HOST_LOCK_H_
#define HOST_LOCK_H_

#include <mutex>

#include "platform/thread_annotations.h"

namespace velt {

// Its annotations describe acquire and release to static thread-safety analysis. Copying is
// deleted because std::mutex cannot be copied.
class CAPABILITY("mutex") Lock {
 public:
  Lock() = default;
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

  void Acquire() ACQUIRE() { mutex_.lock(); }
  void Release() RELEASE() { mutex_.unlock(); }

 private:
  std::mutex mutex_;
};

// It holds the lock from construction to the end of its scope. It stores a reference, so the Lock
// must outlive it.
class SCOPED_CAPABILITY AutoLock {
 public:
  explicit AutoLock(Lock& lock) ACQUIRE(lock) : lock_(lock) { lock_.Acquire(); }
  ~AutoLock() RELEASE() { lock_.Release(); }
  AutoLock(const AutoLock&) = delete;
  AutoLock& operator=(const AutoLock&) = delete;

 private:
  Lock& lock_;
};

}  // namespace velt

#endif  // HOST_LOCK_H_
