// The static files' mapping: any request target, and any relative path,
// against a folder that holds hidden files and links out, up and to
// hidden things.
//
// Input: the whole input is the request target; it is also given to
// FindFile as a relative path as it stands.
//
// Properties: a mapped path is relative, made of plain names (none empty,
// ".", ".." or hidden) with no NUL or backslash; a file found is a regular
// file inside the root's real path and nothing on its way from the root
// is hidden, whatever the path asked for.
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "fuzzers/fuzz_support.h"
#include "net/static_files.h"

namespace {

using net::static_files::FindFile;
using net::static_files::TargetToPath;

// The served folder, made once per process, and its real path.
struct Root {
  Root() {
    char pattern[] = "/tmp/static_path_fuzzer.XXXXXX";
    if (mkdtemp(pattern) == nullptr) std::abort();
    base = pattern;
    std::string root = base + "/root";
    mkdir(root.c_str(), 0755);
    mkdir((root + "/sub").c_str(), 0755);
    mkdir((root + "/.git").c_str(), 0755);
    std::ofstream(root + "/index.html") << "page";
    std::ofstream(root + "/sub/a.txt") << "a";
    std::ofstream(root + "/.env") << "secret";
    std::ofstream(root + "/.git/config") << "secret";
    std::ofstream(base + "/outside.txt") << "secret";
    symlink("../outside.txt", (root + "/out.txt").c_str());
    symlink(".env", (root + "/env.txt").c_str());
    symlink(".git", (root + "/repo").c_str());
    symlink("..", (root + "/up").c_str());
    symlink("/etc", (root + "/etc").c_str());
    mkfifo((root + "/fifo").c_str(), 0644);
    char resolved[PATH_MAX];
    if (realpath(root.c_str(), resolved) == nullptr) std::abort();
    real = resolved;
    roots = {root};
  }
  std::string base;
  std::string real;
  std::vector<std::string> roots;
};

void CheckFound(const Root& root, const std::string& found) {
  if (found.empty()) return;
  FUZZ_CHECK(found.compare(0, root.real.size() + 1, root.real + "/") == 0);
  FUZZ_CHECK(found.find("/.", root.real.size()) == std::string::npos);
  struct stat info;
  FUZZ_CHECK(lstat(found.c_str(), &info) == 0 && S_ISREG(info.st_mode));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const Root root;
  const std::string target(reinterpret_cast<const char*>(data), size);

  const std::string path = TargetToPath(target);
  if (!path.empty()) {
    FUZZ_CHECK(path[0] != '/');
    FUZZ_CHECK(path.find('\0') == std::string::npos);
    FUZZ_CHECK(path.find('\\') == std::string::npos);
    for (const std::string& segment : fuzzing::Split(path, '/')) {
      FUZZ_CHECK(!segment.empty() && segment[0] != '.');
    }
    CheckFound(root, FindFile(root.roots, path));
  }
  if (target.find('\0') == std::string::npos) {
    CheckFound(root, FindFile(root.roots, target));
  }
  return 0;
}
