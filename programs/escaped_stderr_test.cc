#include "programs/escaped_stderr.h"

#include <gtest/gtest.h>

namespace programs {
namespace {

TEST(EscapeControls, ControlBytesBecomeVisibleTheRestStays) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"plain text\n", "plain text\n"},
      {"Invalid hanja table: \x1b]0;owned\x07:x\n",
       "Invalid hanja table: \\x1b]0;owned\\x07:x\n"},
      {"a\rb\bc\x7f", "a\\x0db\\x08c\\x7f"},
      {std::string("nul\0!", 5), "nul\\x00!"},
      {"tab\tkept", "tab\tkept"},
      // U+009B, a one-character escape introducer for some terminals.
      {"csi\xc2\x9b"
       "31m",
       "csi\\u009b31m"},
      {"한글 \xc2\xa0 kept", "한글 \xc2\xa0 kept"},
      {"bad utf-8 \xff\xc2", "bad utf-8 \xff\xc2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(EscapeControls(c.in), c.out);
  }
}

}  // namespace
}  // namespace programs
