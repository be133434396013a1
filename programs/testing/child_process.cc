/*
 * Runs a program through posix_spawn with its standard input and output on pipes whose other ends
 * this object keeps. The input end is non-blocking: WriteAll polls for room, and ReadUntil gathers
 * output until a text appears. Wait reaps the process and clears pid_, so the destructor only
 * kills a process not yet waited for.
 */
#include "programs/testing/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>

extern char** environ;

namespace programs {
namespace testing {

ChildProcess::ChildProcess(const std::vector<std::string>& argv) {
  int in[2];
  int out[2];
  // On a pipe failure the object stays unstarted with both descriptors at -1. O_CLOEXEC keeps the
  // test's ends out of the child, while dup2 gives the child copies on 0 and 1 without the flag.
  if (pipe2(in, O_CLOEXEC) != 0) return;
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  std::vector<char*> args;
  for (const std::string& arg : argv)
    args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  // posix_spawn takes argv[0] as a path and does not search PATH; a failed spawn still keeps the
  // pipes.
  if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ) !=
      0) {
    pid_ = -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  // Closing the child's ends here lets ReadUntil see end of file once the child exits.
  close(in[0]);
  close(out[1]);
  input_ = in[1];
  output_ = out[0];
  fcntl(input_, F_SETFL, O_NONBLOCK);
}

ChildProcess::~ChildProcess() {
  CloseInput();
  if (output_ >= 0) close(output_);
  if (pid_ > 0) {
    // waitpid after SIGKILL reaps the child so no zombie is left.
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

bool ChildProcess::TryWrite(std::string* bytes) {
  ssize_t count = write(input_, bytes->data(), bytes->size());
  if (count <= 0) return false;
  bytes->erase(0, static_cast<size_t>(count));
  return true;
}

bool ChildProcess::WriteAll(std::string bytes) {
  while (!bytes.empty()) {
    if (TryWrite(&bytes)) continue;
    if (errno != EAGAIN) return false;
    pollfd wait = {input_, POLLOUT, 0};
    // Waits at most 100 ms for room, then tries the write again.
    poll(&wait, 1, 100);
  }
  return true;
}

void ChildProcess::CloseInput() {
  if (input_ >= 0) close(input_);
  input_ = -1;
}

std::string ChildProcess::ReadUntil(const std::string& text) {
  std::string read;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (read.find(text) == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    pollfd wait = {output_, POLLIN, 0};
    // Short polls let the deadline be checked while the child is silent; a read of 0 (end of file)
    // or an error ends the loop early.
    if (poll(&wait, 1, 100) <= 0) continue;
    char block[4096];
    ssize_t got = ::read(output_, block, sizeof(block));
    if (got <= 0) break;
    read.append(block, static_cast<size_t>(got));
  }
  return read;
}

size_t ChildProcess::ResidentBytes() const {
  std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // VmRSS is in kB: "VmRSS:   1234 kB" gives 1234 * 1024 = 1263616, since stoul skips the spaces
    // and stops at " kB". The result is 0 when the line or the file is missing.
    if (line.rfind("VmRSS:", 0) == 0) return std::stoul(line.substr(6)) * 1024;
  }
  return 0;
}

void ChildProcess::Signal(int signal) {
  if (pid_ > 0) kill(pid_, signal);
}

int ChildProcess::Wait() {
  int status = 0;
  if (pid_ <= 0 || waitpid(pid_, &status, 0) != pid_) return -1;
  // Clearing pid_ keeps the destructor from killing and reaping it again.
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace testing
}  // namespace programs
