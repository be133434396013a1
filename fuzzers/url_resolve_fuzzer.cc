// Resolving a reference against the page, as the URL loader does for the
// tables and the HTTP client for a redirect's Location.
//
// Input: records separated by "\n": the base, then references. A base
// without a scheme is replaced by "http://h:8/dir/page.html".
//
// Properties: resolution is idempotent: resolving the result again gives
// the result, and so does resolving the result's own path and query
// against it; a reference without a scheme or "//" keeps the base's scheme
// and authority; the resolved path holds no "." or ".." segment.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzzers/fuzz_support.h"
#include "host/runtime/url.h"

namespace {

using velt::runtime::url::Resolve;
using velt::runtime::url::Scheme;

// Where the path starts: after "scheme:" and a "//authority".
size_t PathStart(const std::string& url) {
  size_t start = Scheme(url).size() + 1;
  if (url.compare(start, 2, "//") == 0) {
    start = url.find('/', start + 2);
    if (start == std::string::npos) start = url.size();
  }
  return start;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<std::string> records = fuzzing::Split(
      std::string(reinterpret_cast<const char*>(data), size), '\n');
  std::string base = records[0];
  if (Scheme(base).empty()) base = "http://h:8/dir/page.html";
  const std::string origin = base.substr(0, PathStart(base));
  for (size_t i = 1; i < records.size(); ++i) {
    const std::string& reference = records[i];
    const std::string resolved = Resolve(base, reference);
    FUZZ_CHECK(Resolve(base, resolved) == resolved);
    if (!Scheme(reference).empty()) {
      FUZZ_CHECK(resolved == reference);
      continue;
    }
    if (reference.compare(0, 2, "//") == 0) continue;
    FUZZ_CHECK(resolved.compare(0, origin.size(), origin) == 0);
    std::string path = resolved.substr(origin.size());
    const std::string tail =
        path.substr(std::min(path.find_first_of("?#"), path.size()));
    path.erase(path.size() - tail.size());
    FUZZ_CHECK(!path.empty() && path[0] == '/');
    for (const std::string& segment : fuzzing::Split(path.substr(1), '/')) {
      FUZZ_CHECK(segment != "." && segment != "..");
    }
    // The result's own path (when it cannot be read as "//authority").
    if (path.compare(0, 2, "//") != 0) {
      FUZZ_CHECK(Resolve(resolved, path + tail) == resolved);
    }
  }
  return 0;
}
