// origin_check: whether a request comes to this server under one of its
// own names, and, for a WebSocket, from a page of its own origin or of an
// origin the user named. Together they keep other sites' pages (and DNS
// rebinding) away from the engine.
#ifndef NET_ORIGIN_CHECK_H_
#define NET_ORIGIN_CHECK_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace net {
namespace origin_check {

// The host names a server on `address` answers to: "127.0.0.1",
// "localhost" and "[::1]", and `address` itself when it is a specific
// address (an IPv6 one in brackets). A wildcard address ("0.0.0.0", "::")
// adds nothing: such a server names itself with `extra` hosts.
std::vector<std::string> OwnHosts(const std::string& address,
                                  const std::vector<std::string>& extra);

// True if the Host header `host` is one of `hosts` with `port`, compared
// without regard to case. The port may be left out when it is 80.
// Example: HostAllowed("LocalHost:8080", {"localhost"}, 8080) is true.
// An entry that names its own port, such as "ime.example:443" (see
// PublicHost), is how the server is reached through a reverse proxy: it
// matches that authority whatever `port` is, and its bare name when its
// port is 80 or 443, which browsers leave out.
bool HostAllowed(std::string_view host, const std::vector<std::string>& hosts,
                 uint16_t port);

// What the Host headers of a request say, by the rules of HTTP/1.1.
enum class HostVerdict {
  kOwn,        // one Host that is one of the server's names (or none, in
               // HTTP/1.0)
  kMalformed,  // more than one Host, none in HTTP/1.1, or an empty one
  kForeign,    // one Host that is not one of the server's names
};

// `values` are the request's Host headers in order; `version` is 10 for
// HTTP/1.0, 11 for HTTP/1.1. Example: CheckHost({"localhost:8080",
// "evil.example"}, 11, {"localhost"}, 8080) is kMalformed: a server must
// not pick one of two.
HostVerdict CheckHost(const std::vector<std::string_view>& values,
                      unsigned version, const std::vector<std::string>& hosts,
                      uint16_t port);

// True if the Origin header `origin` is "http://" + one of `hosts` +
// ":" + `port` (the port left out when it is 80). "null" and every other
// scheme or port are refused, and so are the entries that name their own
// port: a public origin is admitted by name (OriginListed).
bool OriginAllowed(std::string_view origin,
                   const std::vector<std::string>& hosts, uint16_t port);

// The canonical form of an origin a user names (serve --allow-origin):
// "http://" or "https://", a host, and a port unless it is the scheme's
// default, all in lower case, as a browser sends it in an Origin header.
// A single trailing "/" is dropped. "" when `text` is not such an origin:
// a path, a query, user info, "null", "*", another scheme, an empty host
// or a bad port. Example: "HTTP://Example.COM:80/" gives
// "http://example.com"; "https://a.example:8443" stays as it is.
std::string CanonicalOrigin(std::string_view text);

// The Host entry for a public origin (from CanonicalOrigin) that people
// reach this server at through a reverse proxy: its host with its port,
// the scheme's default made explicit. "https://ime.example" gives
// "ime.example:443"; "http://[::1]:8000" gives "[::1]:8000"; "" for "".
std::string PublicHost(std::string_view canonical_origin);

// True if the Origin header `origin` is one of `listed` (canonical forms
// from CanonicalOrigin). Compared byte for byte: browsers send origins in
// canonical form, so "http://a.example:80" or "HTTP://a.example" are not
// admitted.
bool OriginListed(std::string_view origin,
                  const std::vector<std::string>& listed);

}  // namespace origin_check
}  // namespace net

#endif  // NET_ORIGIN_CHECK_H_
