/*
 * Table-driven tests of origin_check. They cover how OwnHosts builds its list, how HostAllowed
 * treats own and public entries, and PublicHost, OriginAllowed, CanonicalOrigin, OriginListed and
 * CheckHost. Each table pairs an input with its expected result, and SCOPED_TRACE names the input
 * when a case fails.
 */
#include "net/origin_check.h"

#include <gtest/gtest.h>

namespace net {
namespace origin_check {
namespace {

TEST(OwnHosts, AddsASpecificAddressButNotAWildcard) {
  std::vector<std::string> loopback = {"127.0.0.1", "localhost", "[::1]"};
  EXPECT_EQ(OwnHosts("127.0.0.1", {}), loopback);
  EXPECT_EQ(OwnHosts("0.0.0.0", {}), loopback);
  EXPECT_EQ(OwnHosts("::", {}), loopback);
  // "::1" would be "[::1]", which is already listed, so nothing is added.
  EXPECT_EQ(OwnHosts("::1", {}), loopback);
  std::vector<std::string> lan = {"127.0.0.1", "localhost", "[::1]",
                                  "192.0.2.7", "ime.example"};
  // The specific address follows the loopback names, then the extra hosts in order.
  EXPECT_EQ(OwnHosts("192.0.2.7", {"ime.example"}), lan);
  // An empty name would admit an empty Host.
  EXPECT_EQ(OwnHosts("192.0.2.7", {"", "ime.example"}), lan);
  std::vector<std::string> v6 = {"127.0.0.1", "localhost", "[::1]",
                                 "[fe80::1]"};
  EXPECT_EQ(OwnHosts("fe80::1", {}), v6);
}

TEST(HostAllowed, AcceptsOwnNamesOnOwnPortOnly) {
  std::vector<std::string> hosts = OwnHosts("127.0.0.1", {});
  struct Case {
    const char* host;
    uint16_t port;
    bool allowed;
  } cases[] = {
      {"127.0.0.1:8080", 8080, true},
      {"LocalHost:8080", 8080, true},
      {"[::1]:8080", 8080, true},
      {"127.0.0.1", 80, true},
      {"127.0.0.1", 8080, false},
      {"127.0.0.1:8081", 8080, false},
      {"evil.example:8080", 8080, false},
      {"localhost.evil.example:8080", 8080, false},
      {"127.0.0.1:8080x", 8080, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(HostAllowed(c.host, hosts, c.port), c.allowed);
  }
}

TEST(HostAllowed, APublicHostMatchesItsOwnAuthorityOnAnyServerPort) {
  // Both entries carry their own ports, and every case runs with server port 8080.
  std::vector<std::string> hosts =
      OwnHosts("127.0.0.1", {"ime.example:443", "alt.example:8443"});
  struct Case {
    const char* host;
    bool allowed;
  } cases[] = {
      {"ime.example", true},  // the default port, left out by browsers
      {"IME.example:443", true},
      {"ime.example:8080", false},
      {"ime.example:80", false},
      {"alt.example:8443", true},
      {"alt.example", false},
      {"alt.example:8080", false},
      {"evil.example", false},
      {"127.0.0.1:8080", true},  // the server's own names still pass
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(HostAllowed(c.host, hosts, 8080), c.allowed);
  }
}

TEST(PublicHost, MakesTheDefaultPortExplicit) {
  EXPECT_EQ(PublicHost("https://ime.example"), "ime.example:443");
  EXPECT_EQ(PublicHost("http://ime.example"), "ime.example:80");
  EXPECT_EQ(PublicHost("https://ime.example:8443"), "ime.example:8443");
  // The colons inside the brackets are not taken for a port, so ":80" is appended.
  EXPECT_EQ(PublicHost("http://[::1]"), "[::1]:80");
  EXPECT_EQ(PublicHost("http://[::1]:8000"), "[::1]:8000");
  // Without "://" the result is "".
  EXPECT_EQ(PublicHost(""), "");
}

TEST(OriginAllowed, AcceptsTheServersOwnOriginOnly) {
  std::vector<std::string> hosts = OwnHosts("127.0.0.1", {});
  struct Case {
    const char* origin;
    bool allowed;
  } cases[] = {
      {"http://127.0.0.1:9000", true},
      {"http://localhost:9000", true},
      {"HTTP://LOCALHOST:9000", true},
      {"https://127.0.0.1:9000", false},
      {"http://127.0.0.1:9001", false},
      {"http://127.0.0.1", false},
      {"http://evil.example:9000", false},
      {"null", false},
      {"http://", false},
      {"file://", false},
      // a public host is admitted as an Origin only when it is listed
      {"http://ime.example", false},
      {"http://ime.example:443", false},
  };
  // The public entry is added after the list is built. OriginAllowed skips entries with their own
  // port, so both "ime.example" cases stay false.
  hosts.push_back("ime.example:443");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.origin);
    EXPECT_EQ(OriginAllowed(c.origin, hosts, 9000), c.allowed);
  }
}

TEST(CanonicalOrigin, GivesTheFormBrowsersSend) {
  struct Case {
    const char* text;
    const char* canonical;  // "" for refused
  } cases[] = {
      {"https://notes.example", "https://notes.example"},
      {"HTTP://Notes.Example:8080/", "http://notes.example:8080"},
      {"http://notes.example:80", "http://notes.example"},
      {"https://notes.example:443", "https://notes.example"},
      {"https://notes.example:80", "https://notes.example:80"},
      {"http://localhost:03000", "http://localhost:3000"},
      {"http://[::1]:8080", "http://[::1]:8080"},
      {"http://127.0.0.1:9", "http://127.0.0.1:9"},
      // not an origin
      {"notes.example", ""},
      {"ftp://notes.example", ""},
      {"file:///etc", ""},
      {"null", ""},
      {"*", ""},
      {"http://", ""},
      {"http://notes.example/page", ""},
      {"http://notes.example//", ""},
      {"http://notes.example?x", ""},
      {"http://user@notes.example", ""},
      {"http://notes.example:", ""},
      {"http://notes.example:0", ""},
      {"http://notes.example:65536", ""},
      {"http://notes.example:8o", ""},
      {"http://[::1", ""},
      {"http://[]:80", ""},
      {"http://notes example", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(CanonicalOrigin(c.text), c.canonical);
  }
}

TEST(OriginListed, AdmitsExactlyTheListedOrigins) {
  // The list holds canonical forms only.
  std::vector<std::string> listed = {"https://notes.example",
                                     "http://localhost:3000"};
  struct Case {
    const char* origin;
    bool listed;
  } cases[] = {
      {"https://notes.example", true},
      {"http://localhost:3000", true},
      {"http://notes.example", false},
      {"https://notes.example:443", false},
      {"https://notes.example.evil.example", false},
      {"https://evil.example", false},
      {"http://localhost:3001", false},
      {"null", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.origin);
    EXPECT_EQ(OriginListed(c.origin, listed), c.listed);
  }
  EXPECT_FALSE(OriginListed("https://notes.example", {}));
}

TEST(CheckHost, OneOwnHostInHttp11NoneNeededInHttp10) {
  std::vector<std::string> hosts = OwnHosts("127.0.0.1", {});
  struct Case {
    std::vector<std::string_view> values;
    unsigned version;
    HostVerdict verdict;
  } cases[] = {
      {{"localhost:8080"}, 11, HostVerdict::kOwn},
      {{}, 10, HostVerdict::kOwn},
      {{}, 11, HostVerdict::kMalformed},
      {{""}, 11, HostVerdict::kMalformed},
      {{"localhost:8080", "localhost:8080"}, 11, HostVerdict::kMalformed},
      // The first Host must not win over a second, foreign one.
      {{"localhost:8080", "evil.example"}, 11, HostVerdict::kMalformed},
      {{"evil.example"}, 10, HostVerdict::kForeign},
      {{"evil.example:8080"}, 11, HostVerdict::kForeign},
  };
  for (const Case& c : cases) {
    // PrintToString renders the vector of values for the trace.
    SCOPED_TRACE(testing::PrintToString(c.values) + " HTTP/" +
                 std::to_string(c.version));
    EXPECT_EQ(CheckHost(c.values, c.version, hosts, 8080), c.verdict);
  }
}

}  // namespace
}  // namespace origin_check
}  // namespace net
