/*
 * Table-driven tests of Parse and SameOrigin: URLs that parse with their expected parts, URLs that
 * must be refused, and origin comparisons.
 */
#include "net/http_url.h"

#include <gtest/gtest.h>

namespace net {
namespace http_url {
namespace {

TEST(HttpUrlParse, TakesTheUrlsAClientCanRequest) {
  struct Case {
    const char* url;
    const char* host;
    uint16_t port;
    const char* host_header;
    const char* target;
  } cases[] = {
      {"http://127.0.0.1:8080/a/b.txt", "127.0.0.1", 8080, "127.0.0.1:8080",
       "/a/b.txt"},
      {"HTTP://Example.org", "Example.org", 80, "Example.org", "/"},
      {"http://h:/x", "h", 80, "h:", "/x"},
      {"http://[::1]:9/x?q=1#frag", "::1", 9, "[::1]:9", "/x?q=1"},
      {"http://h?q", "h", 80, "h", "/?q"},
  };
  for (const Case& c : cases) {
    // Tags any failure with the URL under test.
    SCOPED_TRACE(c.url);
    Target target;
    // A failed parse ends the whole test, because ASSERT returns from the test function and not
    // just from this iteration.
    ASSERT_TRUE(Parse(c.url, &target));
    EXPECT_EQ(target.host, c.host);
    EXPECT_EQ(target.port, c.port);
    EXPECT_EQ(target.host_header, c.host_header);
    EXPECT_EQ(target.target, c.target);
  }
}

TEST(HttpUrlParse, RefusesWhatWouldBreakOrForgeTheRequest) {
  // The cases reach each refusal in Parse in turn: wrong scheme, empty authority, user
  // information, port range and digits, unbalanced brackets, an extra colon, and bytes up to 0x20
  // or equal to 0x7F.
  const char* cases[] = {
      "https://h/",
      "http://",
      "http:///x",
      "http://user@h/",
      "http://h:0/",
      "http://h:65536/",
      "http://h:8x/",
      "http://[::1/",
      "http://[::1]x/",
      "http://a:b:80/",
      // A line break or a space would end the request line early.
      "http://h/a\r\nX-Forged: 1",
      "http://h/a b",
      "http://h\n/",
      "http://h/\x7f",
      "http://h/a\tb",
  };
  for (const char* url : cases) {
    SCOPED_TRACE(url);
    Target target;
    EXPECT_FALSE(Parse(url, &target));
  }
}

TEST(HttpUrlSameOrigin, SameHostWithoutRegardToCaseAndSamePort) {
  Target a, b, c, d;
  ASSERT_TRUE(Parse("http://LocalHost:8080/x", &a));
  ASSERT_TRUE(Parse("http://localhost:8080/y", &b));
  ASSERT_TRUE(Parse("http://localhost:8081/x", &c));
  ASSERT_TRUE(Parse("http://127.0.0.1:8080/x", &d));
  EXPECT_TRUE(SameOrigin(a, b));
  EXPECT_FALSE(SameOrigin(a, c));
  EXPECT_FALSE(SameOrigin(a, d));
}

}  // namespace
}  // namespace http_url
}  // namespace net
