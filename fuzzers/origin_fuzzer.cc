// The Host and Origin checks: any header values against a server with any
// extra names, on a port the input picks.
//
// Input: two bytes, the port (big-endian, 0 taken as 80); one byte, the
// HTTP version (even: 1.0, odd: 1.1); then records separated by "\n": the
// extra host names, up to a record "--", then the Host values to check
// (each alone, then all of them as one request's headers), up to another
// "--", then Origin values.
//
// Properties: only the named origins pass. A Host passes exactly when it
// is, without regard to case, one of the server's names with ":PORT" (or
// bare on port 80), or a name that carries its own port as it is (or bare
// when that port is 80 or 443: a public origin behind a proxy); an Origin
// exactly when it is "http://" and a Host of the first kind. A request's Host
// verdict is kOwn only for one passing Host (or none in HTTP/1.0), kMalformed
// for none in HTTP/1.1, several or an empty one, and kForeign otherwise. The
// origins a user admits: the canonical form of a record (CanonicalOrigin) is
// lower case, "http://" or "https://", and its own canonical form; and an
// Origin is listed exactly when it is byte for byte one of the canonical forms
// of the extra names.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fuzzers/fuzz_support.h"
#include "net/origin_check.h"

namespace {

using namespace net::origin_check;

std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::FuzzInput input(data, size);
  uint16_t port = static_cast<uint16_t>(input.Byte() << 8);
  port = static_cast<uint16_t>(port | input.Byte());
  if (port == 0) port = 80;
  const unsigned version = input.Byte() % 2 ? 11 : 10;
  std::vector<std::string> extra, host_values, origins;
  std::vector<std::string>* list = &extra;
  for (const std::string& record : fuzzing::Split(input.Rest(), '\n')) {
    if (record == "--") {
      list = list == &extra ? &host_values : &origins;
      continue;
    }
    list->push_back(record);
  }

  const std::vector<std::string> hosts = OwnHosts("127.0.0.1", extra);
  // The names, written out the plain way: `named` for Host, `own` for
  // Origin (a name with its own port is a public origin's, admitted by
  // name instead).
  std::set<std::string> named, own;
  for (const std::string& host : hosts) {
    const size_t bracket = host.empty() || host[0] != '[' ? 0 : host.find(']');
    const size_t colon = bracket == std::string::npos ? std::string::npos
                                                      : host.find(':', bracket);
    if (colon != std::string::npos) {
      named.insert(Lower(host));
      const std::string its_port = host.substr(colon);
      if (its_port == ":80" || its_port == ":443") {
        named.insert(Lower(host.substr(0, colon)));
      }
      continue;
    }
    for (std::set<std::string>* set : {&named, &own}) {
      set->insert(Lower(host) + ":" + std::to_string(port));
      if (port == 80) set->insert(Lower(host));
    }
  }

  std::vector<std::string_view> views;
  bool all_pass = true;
  for (const std::string& host : host_values) {
    const bool allowed = HostAllowed(host, hosts, port);
    FUZZ_CHECK(allowed == (named.count(Lower(host)) == 1));
    all_pass = all_pass && allowed;
    views.push_back(host);
    FUZZ_CHECK(OriginAllowed("http://" + host, hosts, port) ==
               (own.count(Lower(host)) == 1));
  }
  const HostVerdict verdict = CheckHost(views, version, hosts, port);
  if (views.empty()) {
    FUZZ_CHECK(verdict ==
               (version == 10 ? HostVerdict::kOwn : HostVerdict::kMalformed));
  } else if (views.size() > 1 || views[0].empty()) {
    FUZZ_CHECK(verdict == HostVerdict::kMalformed);
  } else {
    FUZZ_CHECK(verdict ==
               (all_pass ? HostVerdict::kOwn : HostVerdict::kForeign));
  }
  for (const std::string& origin : origins) {
    const std::string lower = Lower(origin);
    const bool plain =
        lower.compare(0, 7, "http://") == 0 && own.count(lower.substr(7)) == 1;
    FUZZ_CHECK(OriginAllowed(origin, hosts, port) == plain);
  }
  std::vector<std::string> listed;
  for (const std::string& name : extra) {
    const std::string canonical = CanonicalOrigin(name);
    if (canonical.empty()) continue;
    FUZZ_CHECK(canonical == Lower(canonical));
    FUZZ_CHECK(canonical.compare(0, 7, "http://") == 0 ||
               canonical.compare(0, 8, "https://") == 0);
    FUZZ_CHECK(CanonicalOrigin(canonical) == canonical);
    listed.push_back(canonical);
  }
  for (const std::string& origin : origins) {
    FUZZ_CHECK(
        OriginListed(origin, listed) ==
        (std::find(listed.begin(), listed.end(), origin) != listed.end()));
  }
  // Every name passes, in any case.
  for (const std::string& host : hosts) {
    if (named.count(Lower(host)) == 1) continue;  // one with its own port
    std::string upper = host;
    for (char& c : upper) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    FUZZ_CHECK(HostAllowed(upper + ":" + std::to_string(port), hosts, port));
  }
  return 0;
}
