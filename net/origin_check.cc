/*
 * Judges Host and Origin headers against a list of the server's names. OwnHosts builds the list.
 * HostAllowed and CheckHost judge Host headers, and OriginAllowed judges Origin against the same
 * list and the server's port. CanonicalOrigin normalises origins a user names, PublicHost turns
 * one into a Host entry, and OriginListed matches an Origin header byte for byte against them.
 */
#include "net/origin_check.h"

#include <algorithm>
#include <cctype>

namespace net {
namespace origin_check {
namespace {

// Sizes are checked first, so std::equal never reads past the end of b.
bool SameText(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Where the port of a host entry starts (its ':'), or npos for a bare
// name. A bracketed IPv6 address's own colons do not count.
size_t PortStart(std::string_view host) {
  // For "[::1]:80", name_end is 4 and the search finds ':' at 5; for "host:80" the search starts
  // at 0. An unclosed bracket gives npos, so the entry is treated as a bare name.
  size_t name_end = host.empty() || host[0] != '[' ? 0 : host.find(']');
  if (name_end == std::string_view::npos) return std::string_view::npos;
  return host.find(':', name_end);
}

bool HostPortAllowed(std::string_view authority,
                     const std::vector<std::string>& hosts, uint16_t port,
                     bool public_hosts) {
  // For port 8080 this is ":8080".
  std::string with_port = ":" + std::to_string(port);
  for (const std::string& host : hosts) {
    size_t port_start = PortStart(host);
    if (port_start != std::string::npos) {
      // OriginAllowed passes false, so entries with their own port never admit an Origin.
      if (!public_hosts) continue;
      if (SameText(authority, host)) return true;
      std::string_view own_port = std::string_view(host).substr(port_start);
      // The entry "ime.example:443" also matches the bare "ime.example", but "alt.example:8443"
      // matches only exactly.
      if ((own_port == ":80" || own_port == ":443") &&
          SameText(authority, std::string_view(host).substr(0, port_start))) {
        return true;
      }
      continue;
    }
    // The bare entry "localhost" with port 8080 matches "localhost:8080". The bare authority
    // matches only when the server port is 80.
    if (SameText(authority, host + with_port)) return true;
    if (port == 80 && SameText(authority, host)) return true;
  }
  return false;
}

}  // namespace

std::vector<std::string> OwnHosts(const std::string& address,
                                  const std::vector<std::string>& extra) {
  std::vector<std::string> hosts = {"127.0.0.1", "localhost", "[::1]"};
  // A colon marks an IPv6 address, which gets brackets. The duplicate check keeps "::1" from
  // adding "[::1]" twice, but extra hosts are not deduplicated.
  if (!address.empty() && address != "0.0.0.0" && address != "::") {
    std::string host =
        address.find(':') != std::string::npos ? "[" + address + "]" : address;
    if (std::find(hosts.begin(), hosts.end(), host) == hosts.end()) {
      hosts.push_back(host);
    }
  }
  for (const std::string& host : extra) {
    // An empty name would admit requests with an empty Host.
    if (!host.empty()) hosts.push_back(host);
  }
  return hosts;
}

bool HostAllowed(std::string_view host, const std::vector<std::string>& hosts,
                 uint16_t port) {
  return HostPortAllowed(host, hosts, port, /*public_hosts=*/true);
}

HostVerdict CheckHost(const std::vector<std::string_view>& values,
                      unsigned version, const std::vector<std::string>& hosts,
                      uint16_t port) {
  if (values.empty()) {
    // Any version of 11 or above needs a Host.
    return version >= 11 ? HostVerdict::kMalformed : HostVerdict::kOwn;
  }
  // Two Host headers are refused even when they are equal.
  if (values.size() > 1 || values[0].empty()) return HostVerdict::kMalformed;
  return HostAllowed(values[0], hosts, port) ? HostVerdict::kOwn
                                             : HostVerdict::kForeign;
}

bool OriginAllowed(std::string_view origin,
                   const std::vector<std::string>& hosts, uint16_t port) {
  constexpr std::string_view kScheme = "http://";
  if (origin.size() <= kScheme.size() ||
      !SameText(origin.substr(0, kScheme.size()), kScheme)) {
    return false;
  }
  return HostPortAllowed(origin.substr(kScheme.size()), hosts, port,
                         /*public_hosts=*/false);
}

std::string CanonicalOrigin(std::string_view text) {
  std::string origin;
  origin.reserve(text.size());
  for (char c : text) {
    origin += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  if (!origin.empty() && origin.back() == '/') origin.pop_back();
  std::string default_port;
  size_t host_start = 0;
  // rfind with position 0 tests for a prefix.
  if (origin.rfind("http://", 0) == 0) {
    host_start = 7;
    default_port = "80";
  } else if (origin.rfind("https://", 0) == 0) {
    host_start = 8;
    default_port = "443";
  } else {
    return "";
  }
  std::string_view authority = std::string_view(origin).substr(host_start);
  // The host: a bracketed IPv6 address, or name characters.
  size_t host_end = 0;
  if (!authority.empty() && authority[0] == '[') {
    host_end = authority.find(']');
    // host_end == 1 means "[]", an empty address.
    if (host_end == std::string_view::npos || host_end == 1) return "";
    for (char c : authority.substr(1, host_end - 1)) {
      if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' &&
          c != '.') {
        return "";
      }
    }
    ++host_end;
  } else {
    while (host_end < authority.size() &&
           (std::isalnum(static_cast<unsigned char>(authority[host_end])) ||
            authority[host_end] == '-' || authority[host_end] == '.')) {
      ++host_end;
    }
    if (host_end == 0) return "";
  }
  std::string_view rest = authority.substr(host_end);
  if (rest.empty()) return origin;
  // Length 2 to 6 means ':' and one to five digits, so value stays at most 99999 and cannot
  // overflow.
  if (rest[0] != ':' || rest.size() < 2 || rest.size() > 6) return "";
  std::string_view port = rest.substr(1);
  unsigned value = 0;
  for (char c : port) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return "";
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value == 0 || value > 65535) return "";
  std::string number = std::to_string(value);  // drops leading zeros
  std::string canonical =
      origin.substr(0, host_start) + std::string(authority.substr(0, host_end));
  if (number != default_port) canonical += ":" + number;
  return canonical;
}

std::string PublicHost(std::string_view canonical_origin) {
  size_t authority = canonical_origin.find("://");
  if (authority == std::string_view::npos) return "";
  std::string host(canonical_origin.substr(authority + 3));
  if (PortStart(host) == std::string::npos) {
    host += canonical_origin.substr(0, authority) == "https" ? ":443" : ":80";
  }
  return host;
}

bool OriginListed(std::string_view origin,
                  const std::vector<std::string>& listed) {
  // An empty origin is never listed, even if listed holds "".
  return !origin.empty() &&
         std::find(listed.begin(), listed.end(), origin) != listed.end();
}

}  // namespace origin_check
}  // namespace net
