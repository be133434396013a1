// without_huge_pages COMMAND [ARG ...]: runs COMMAND with transparent huge
// pages off for it and whatever it starts, as on a machine that has none.
// process_bench.py starts the programs it measures through it, rather than
// turning them off in a forked copy of itself, whose work before the exec
// would count as the measured program's.
#include <unistd.h>

#include <cstdio>

#include "platform/memory.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: without_huge_pages COMMAND [ARG ...]\n", stderr);
    return 2;
  }
  if (!platform::TurnOffHugePages()) {
    std::perror("without_huge_pages: cannot turn huge pages off");
    return 1;
  }
  execvp(argv[1], argv + 1);
  std::perror("without_huge_pages: cannot run the command");
  return 127;
}
