// ChildProcess: a program run by a test with its standard input and
// output on pipes that the test holds, for tests of the programs as a
// browser or a service manager runs them.
#ifndef PROGRAMS_TESTING_CHILD_PROCESS_H_
#define PROGRAMS_TESTING_CHILD_PROCESS_H_

#include <sys/types.h>

#include <string>
#include <vector>

namespace programs {
namespace testing {

class ChildProcess final {
 public:
  // Starts `argv[0]` with `argv`; standard error is the test's.
  explicit ChildProcess(const std::vector<std::string>& argv);
  // Kills the process if it is still running.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // The write end of its standard input, without blocking: a write that
  // finds the pipe full fails with EAGAIN.
  int input() const { return input_; }
  // The read end of its standard output, blocking.
  int output() const { return output_; }

  // Writes what it can of `*bytes` without blocking and removes it from
  // the front; false if nothing could be written (errno says why).
  bool TryWrite(std::string* bytes);
  // Writes all of `bytes`, waiting for room as long as it takes; false if
  // the pipe broke.
  bool WriteAll(std::string bytes);
  void CloseInput();
  // Reads standard output until `text` has come, for at most five
  // seconds; what was read.
  std::string ReadUntil(const std::string& text);

  // Its resident memory, from /proc.
  size_t ResidentBytes() const;
  // Sends `signal`.
  void Signal(int signal);
  // Waits for it to end; its exit status, or -1 if a signal ended it.
  int Wait();

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
};

}  // namespace testing
}  // namespace programs

#endif  // PROGRAMS_TESTING_CHILD_PROCESS_H_
