// The HTTP client's parsing of http:// URLs (the page's, and a redirect's
// Location once resolved).
//
// Input: the whole input is the URL.
//
// Properties: a URL that parses has a host, a port from 1 to 65535 and a
// target starting with "/" with no fragment; neither the target nor the
// Host header holds a space or control byte (they go into the request
// line and a header as they are); the host is the Host header's, without
// brackets and port; parsing "http://" + Host + target again gives the
// same parts; and a URL is of the same origin as itself.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzzers/fuzz_support.h"
#include "net/http_url.h"

namespace {

bool Clean(const std::string& text) {
  for (char c : text) {
    unsigned char byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7F) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string url(reinterpret_cast<const char*>(data), size);
  net::http_url::Target target;
  if (!net::http_url::Parse(url, &target)) return 0;
  FUZZ_CHECK(!target.host.empty());
  FUZZ_CHECK(target.port >= 1);
  FUZZ_CHECK(!target.target.empty() && target.target[0] == '/');
  FUZZ_CHECK(target.target.find('#') == std::string::npos);
  FUZZ_CHECK(Clean(target.target) && Clean(target.host_header));
  FUZZ_CHECK(target.host_header.find('@') == std::string::npos);
  const std::string bracketed = "[" + target.host + "]";
  FUZZ_CHECK(target.host_header.compare(0, target.host.size(), target.host) ==
                 0 ||
             target.host_header.compare(0, bracketed.size(), bracketed) == 0);
  net::http_url::Target again;
  FUZZ_CHECK(net::http_url::Parse(
      "http://" + target.host_header + target.target, &again));
  FUZZ_CHECK(again.host == target.host && again.port == target.port &&
             again.host_header == target.host_header &&
             again.target == target.target);
  FUZZ_CHECK(net::http_url::SameOrigin(target, again));
  return 0;
}
