/*
 * Turns a request target into a relative path, finds it as a regular file under the first serving
 * folder that holds it once resolved, and labels files by extension. TargetToPath only rewrites
 * text, while FindFile checks the resolved file system, so a file is served only when both pass.
 */
#include "net/static_files.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>

namespace net {
namespace static_files {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The canonical absolute form of `path`, or "" if it does not exist.
std::string RealPath(const std::string& path) {
  // realpath resolves every symbolic link, "." and "..", so callers compare final locations rather
  // than the names asked for; any failure, not only a missing file, gives "".
  char resolved[PATH_MAX];
  if (realpath(path.c_str(), resolved) == nullptr) return std::string();
  return resolved;
}

struct Type {
  const char* extension;
  const char* content_type;
};

// Matched exactly after lowercasing, so each extension here is listed in lower case.
constexpr Type kTypes[] = {
    {".html", "text/html; charset=utf-8"},
    {".htm", "text/html; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".json", "application/json; charset=utf-8"},
    {".txt", "text/plain; charset=utf-8"},
    {".md", "text/markdown; charset=utf-8"},
    {".svg", "image/svg+xml; charset=utf-8"},
    {".png", "image/png"},
    {".ico", "image/x-icon"},
    {".woff2", "font/woff2"},
};

}  // namespace

std::string TargetToPath(std::string_view target) {
  if (target.empty() || target[0] != '/') return std::string();
  // Cut at the first "?" or "#" before decoding, so an encoded "%3F" stays part of the name.
  size_t end = target.find_first_of("?#");
  if (end != std::string_view::npos) target = target.substr(0, end);

  std::string decoded;
  for (size_t i = 0; i < target.size(); ++i) {
    char c = target[i];
    if (c == '%') {
      // Two hex digits must follow the "%": "/bad%2" ends one short and is refused.
      if (i + 2 >= target.size()) return std::string();
      int high = HexValue(target[i + 1]);
      int low = HexValue(target[i + 2]);
      if (high < 0 || low < 0) return std::string();
      c = static_cast<char>(high * 16 + low);
      i += 2;
    }
    // Checked after decoding, so "%00" and "%5c" are refused like their plain forms; a decoded "/"
    // is kept and split below, which is how "/a%2F..%2Fb" meets its ".." segment.
    if (c == '\0' || c == '\\') return std::string();
    decoded += c;
  }

  // Every segment between the leading "/" and the last "/" must be a
  // plain name; the last one may be empty, meaning the folder's index.
  std::string path;
  size_t start = 1;
  while (true) {
    size_t slash = decoded.find('/', start);
    bool last = slash == std::string::npos;
    std::string segment =
        decoded.substr(start, last ? std::string::npos : slash - start);
    // Example: "/css/" gives the segment "css" and then an empty last one, so the path becomes
    // "css/index.html".
    if (last && segment.empty()) {
      path += "index.html";
      break;
    }
    // An empty segment comes from "//"; a leading "." covers ".", ".." and hidden names alike.
    if (segment.empty() || segment[0] == '.') return std::string();
    path += segment;
    if (last) break;
    path += '/';
    start = slash + 1;
  }
  return path;
}

std::string FindFile(const std::vector<std::string>& roots,
                     const std::string& relative) {
  if (relative.empty()) return std::string();
  for (const std::string& root : roots) {
    std::string real_root = RealPath(root);
    if (real_root.empty()) continue;
    std::string real = RealPath(real_root + "/" + relative);
    if (real.empty()) continue;
    // The resolved file must lie under the resolved root plus "/"; a link or ".." leading out is
    // passed over and the next root tried.
    if (real.compare(0, real_root.size() + 1, real_root + "/") != 0) continue;
    // A plainly named link to a hidden file is refused like the name.
    if (real.find("/.", real_root.size()) != std::string::npos) continue;
    struct stat info;
    if (stat(real.c_str(), &info) == 0 && S_ISREG(info.st_mode)) return real;
  }
  return std::string();
}

std::string ContentType(std::string_view path) {
  size_t slash = path.rfind('/');
  // Only a dot after the last slash counts: "dir.d/README" has no extension, and "archive.tar.gz"
  // is looked up as ".gz".
  size_t dot = path.rfind('.');
  if (dot != std::string_view::npos &&
      (slash == std::string_view::npos || dot > slash)) {
    std::string extension(path.substr(dot));
    for (char& c : extension) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    for (const Type& type : kTypes) {
      if (extension == type.extension) return type.content_type;
    }
  }
  return "application/octet-stream";
}

bool IsLibraryFile(std::string_view relative) {
  // rfind from position 0 tests only for the "ime/" prefix, so "imes/a.js" does not match, and
  // "ime.js" must match whole.
  return relative == "ime.js" || relative.rfind("ime/", 0) == 0;
}

}  // namespace static_files
}  // namespace net
