#include "net/http_url.h"

#include <algorithm>
#include <cctype>

namespace net {
namespace http_url {
namespace {

// The five-digit cap keeps value within int before the range check. "00080" gives 80, while "0"
// and "00000" fail as value <= 0.
bool ParsePort(const std::string& text, uint16_t* port) {
  if (text.empty() || text.size() > 5) return false;
  int value = 0;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    value = value * 10 + (c - '0');
  }
  if (value <= 0 || value > 65535) return false;
  *port = static_cast<uint16_t>(value);
  return true;
}

// Bytes up to 0x20 cover space, tab, CR and LF; 0x7F is DEL.
bool HasSpaceOrControl(const std::string& text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    unsigned char byte = static_cast<unsigned char>(c);
    return byte <= 0x20 || byte == 0x7F;
  });
}

std::string Lower(std::string text) {
  for (char& c : text) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return text;
}

}  // namespace

bool Parse(const std::string& url, Target* out) {
  constexpr size_t kSchemeLength = 7;  // "http://"
  if (url.size() <= kSchemeLength || HasSpaceOrControl(url)) return false;
  if (Lower(url.substr(0, kSchemeLength)) != "http://") return false;
  size_t authority_end = url.find_first_of("/?#", kSchemeLength);
  if (authority_end == std::string::npos) authority_end = url.size();
  const std::string authority =
      url.substr(kSchemeLength, authority_end - kSchemeLength);
  // Refusing '@' keeps user information out of the Host header.
  if (authority.empty() || authority.find('@') != std::string::npos) {
    return false;
  }
  Target target;
  std::string port;
  bool has_port = false;
  if (authority[0] == '[') {
    size_t close = authority.find(']');
    if (close == std::string::npos) return false;
    target.host = authority.substr(1, close - 1);
    if (close + 1 < authority.size()) {
      if (authority[close + 1] != ':') return false;
      port = authority.substr(close + 2);
      has_port = true;
    }
    // A second bracket, as in "[[::1]", is refused.
    if (target.host.find_first_of("[]") != std::string::npos) return false;
  } else {
    size_t colon = authority.rfind(':');
    target.host = authority.substr(0, colon);
    if (colon != std::string::npos) {
      port = authority.substr(colon + 1);
      has_port = true;
    }
    if (target.host.find_first_of("[]:") != std::string::npos) return false;
  }
  if (target.host.empty()) return false;
  // An empty port is the default one, as in "http://host:/".
  if (has_port && !port.empty() && !ParsePort(port, &target.port)) {
    return false;
  }
  target.host_header = authority;
  std::string rest = url.substr(authority_end);
  // std::min turns npos into size(), because erase with a position past the end would throw.
  rest.erase(std::min(rest.find('#'), rest.size()));
  // "/" is prefixed when rest is empty or starts with '?', so "?q" becomes "/?q".
  target.target = rest.empty() || rest[0] != '/' ? "/" + rest : rest;
  *out = std::move(target);
  return true;
}

bool SameOrigin(const Target& a, const Target& b) {
  // The scheme is not compared, since Parse takes only http. A port left empty and one given as
  // ":80" both hold 80 and so match.
  return a.port == b.port && Lower(a.host) == Lower(b.host);
}

}  // namespace http_url
}  // namespace net
