// http_url: the parts of an http:// URL that the HTTP client needs, and
// whether two URLs share an origin. Pure functions, apart from the client,
// so that they can be tested and fuzzed on their own.
#ifndef NET_HTTP_URL_H_
#define NET_HTTP_URL_H_

#include <cstdint>
#include <string>

namespace net {
namespace http_url {

struct Target {
  std::string host;  // without the brackets of an IPv6 literal
  uint16_t port = 80;
  std::string host_header;  // the authority as the URL spells it
  std::string target;       // path and query, at least "/"
};

// Accepts http://HOST[:PORT][/PATH][?QUERY][#FRAGMENT], the scheme in any
// case, HOST a name, an IPv4 address or a bracketed IPv6 address; the
// fragment is dropped. Refused: user information ("user@host"), a port
// outside 1 to 65535, and any space or control byte, which would break
// the request line or smuggle in a header. Example:
// "HTTP://[::1]:8080/a?b#c" gives host "::1", port 8080, host_header
// "[::1]:8080", target "/a?b".
bool Parse(const std::string& url, Target* out);

// True if both are on the same host (without regard to case) and port.
bool SameOrigin(const Target& a, const Target& b);

}  // namespace http_url
}  // namespace net

#endif  // NET_HTTP_URL_H_
