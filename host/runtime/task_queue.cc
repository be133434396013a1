/*
 * Keeps posted tasks in a mutex-guarded deque and runs them oldest first on whichever thread calls
 * RunOne or RunUntilIdle.
 */
#include "host/runtime/task_queue.h"

#include <utility>

namespace velt {
namespace runtime {

void TaskQueue::PostTask(Task task) {
  platform::MutexLock hold(&mutex_);
  tasks_.push_back(std::move(task));
}

bool TaskQueue::RunOne() {
  Task task;
  {
    platform::MutexLock hold(&mutex_);
    if (tasks_.empty()) return false;
    task = std::move(tasks_.front());
    tasks_.pop_front();
  }
  // The task runs after the lock is released, so it may post further tasks without blocking on the
  // mutex, and RunUntilIdle then runs those too.
  task();
  return true;
}

size_t TaskQueue::RunUntilIdle() {
  size_t ran = 0;
  while (RunOne()) ++ran;
  return ran;
}

bool TaskQueue::empty() const {
  platform::MutexLock hold(&mutex_);
  return tasks_.empty();
}

}  // namespace runtime
}  // namespace velt
