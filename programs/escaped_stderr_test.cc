#include "programs/escaped_stderr.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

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

// Two threads writing at once, as the server's loops do: every byte
// written comes out, and nothing but what was written. Before each write
// was whole, the threads tore the pending bytes and the heap apart.
TEST(EscapedStderr, ThreadsWritingAtOnceLoseAndMixNothing) {
  constexpr int kLines = 2000;
  std::fflush(stderr);
  FILE* capture = std::tmpfile();
  ASSERT_NE(capture, nullptr);
  const int saved = dup(STDERR_FILENO);
  ASSERT_GE(dup2(fileno(capture), STDERR_FILENO), 0);
  {
    EscapedStderr escaped;
    auto write_lines = [](char letter) {
      for (int i = 0; i < kLines; ++i) {
        std::cerr << std::string(7, letter) << '\x01' << std::endl;
      }
    };
    std::thread a(write_lines, 'a');
    std::thread b(write_lines, 'b');
    a.join();
    b.join();
  }
  dup2(saved, STDERR_FILENO);
  close(saved);
  std::rewind(capture);
  std::string out;
  for (int c = std::fgetc(capture); c != EOF; c = std::fgetc(capture)) {
    out.push_back(static_cast<char>(c));
  }
  std::fclose(capture);
  size_t counts[256] = {};
  for (unsigned char c : out) ++counts[c];
  // Each line: seven letters, "\x01" and a line feed.
  EXPECT_EQ(out.size(), size_t{2} * kLines * 12);
  EXPECT_EQ(counts['a'], size_t{kLines} * 7);
  EXPECT_EQ(counts['b'], size_t{kLines} * 7);
  EXPECT_EQ(counts['\\'], size_t{2} * kLines);
  EXPECT_EQ(counts['\n'], size_t{2} * kLines);
}

}  // namespace
}  // namespace programs
