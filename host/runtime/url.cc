/*
 * Finds URL schemes, resolves a relative reference against a page URL and turns a directory path
 * into a file URL. Resolve splits the base into a scheme-and-authority prefix and a path, then
 * joins the reference onto that path's directory. Both Resolve and FromDirectory pass the path
 * through RemoveDotSegments, which keeps a trailing slash, so a folder stays a folder.
 */
#include "host/runtime/url.h"

#include <unistd.h>

#include <cctype>
#include <vector>

namespace velt {
namespace runtime {
namespace url {
namespace {

// Length of "scheme:" at the start of `s`, or 0.
size_t SchemeLength(const std::string& s) {
  if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0]))) return 0;
  for (size_t i = 1; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == ':') return i + 1;
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return 0;
  }
  return 0;
}

// Removes "." and ".." segments from an absolute path.
std::string RemoveDotSegments(const std::string& path) {
  std::vector<std::string> out;
  size_t start = 1;  // past the leading "/"
  bool trailing_slash = false;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string segment = path.substr(start, end - start);
    trailing_slash = false;
    // Each branch records whether the path so far ends in a folder: "." and ".." do, and so does
    // an empty last segment. An empty middle segment, as in "a//b", is kept.
    if (segment == ".") {
      trailing_slash = true;
    } else if (segment == "..") {
      // A ".." at the root is dropped rather than climbing above it: "/a/../../../x" pops "a",
      // ignores the next two and gives "/x".
      if (!out.empty()) out.pop_back();
      trailing_slash = true;
    } else if (end < path.size() || !segment.empty()) {
      out.push_back(segment);
    } else {
      trailing_slash = true;  // the path ends in "/": a folder
    }
    if (end == path.size()) break;
    start = end + 1;
  }
  std::string result;
  for (const std::string& segment : out) result += "/" + segment;
  // A path with no segments left is the root "/".
  if (result.empty() || trailing_slash) result += "/";
  return result;
}

}  // namespace

std::string Scheme(const std::string& s) {
  size_t length = SchemeLength(s);
  std::string scheme = length > 0 ? s.substr(0, length - 1) : std::string();
  for (char& c : scheme) c = static_cast<char>(std::tolower(c));
  return scheme;
}

std::string Resolve(const std::string& base, const std::string& reference) {
  size_t scheme_length = SchemeLength(reference);
  std::string target = reference;
  if (scheme_length == 0) {
    size_t base_scheme = SchemeLength(base);
    // A network-path reference such as "//other/x" takes only the base's scheme.
    if (reference.compare(0, 2, "//") == 0) {
      return base.substr(0, base_scheme) + reference;
    }
    // Authority of the base: "//host" after the scheme, possibly empty.
    size_t path_start = base_scheme;
    if (base.compare(base_scheme, 2, "//") == 0) {
      path_start = base.find('/', base_scheme + 2);
      if (path_start == std::string::npos) path_start = base.size();
    }
    std::string prefix = base.substr(0, path_start);
    std::string base_path = base.substr(path_start);
    size_t cut = base_path.find_first_of("?#");
    if (cut != std::string::npos) base_path.erase(cut);
    if (base_path.empty()) base_path = "/";
    std::string path;
    if (!reference.empty() && reference[0] == '/') {
      path = reference;
    } else {
      // A relative reference replaces everything after the base path's last '/': "/dir/page.html"
      // with "hanja.txt" gives "/dir/hanja.txt".
      path = base_path.substr(0, base_path.rfind('/') + 1) + reference;
    }
    // The reference's query or fragment is set aside so that dot-segment removal never touches it,
    // then appended again.
    size_t query = path.find_first_of("?#");
    std::string tail;
    if (query != std::string::npos) {
      tail = path.substr(query);
      path.erase(query);
    }
    return prefix + RemoveDotSegments(path) + tail;
  }
  // A reference with a scheme of its own is returned unchanged.
  return target;
}

std::string FromDirectory(const std::string& path) {
  std::string absolute = path;
  if (absolute.empty() || absolute[0] != '/') {
    char buffer[4096];
    // If the working directory can't be read, "/" stands in for it.
    std::string cwd = getcwd(buffer, sizeof(buffer)) ? buffer : "/";
    absolute = cwd + "/" + absolute;
  }
  std::string resolved = RemoveDotSegments(absolute);
  // RemoveDotSegments drops a trailing slash only when no segment ends in a folder, so "/srv/page"
  // gets one added here and "/srv/page/" does not.
  if (resolved.back() != '/') resolved += '/';
  return "file://" + resolved;
}

}  // namespace url
}  // namespace runtime
}  // namespace velt
