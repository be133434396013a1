/*
 * Checks both conversions of unicode_util. Encoding is checked at each length boundary up to 31
 * bits, and out-of-range values must empty the result with one line on standard error. The tests
 * pin the limits set by a count or a zero, the lenient decoding of malformed bytes, silent
 * decoding failures, and a round trip across the boundaries.
 */
#include "unicode/unicode_util.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Renders bytes as upper-case hex pairs joined by spaces, e.g. "\xC3\xA9" gives "C3 A9", so
// expectations read as byte dumps.
std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char b : bytes) {
    if (!out.empty()) out += ' ';
    out += kDigits[b >> 4];
    out += kDigits[b & 0xF];
  }
  return out;
}

TEST(Ucs4ToUtf8, EncodesEachRangeInItsShortestForm) {
  struct Case {
    unsigned int code_point;
    const char* bytes;
  };
  // Each pair sits on a boundary of EncodedLength. For example, 0x80 takes two bytes: the lead is
  // (0xFF00 >> 2) cut to 0xC0, OR 0x80 >> 6 = 2, giving C2; the tail is 0x80 | (0x80 & 0x3F) = 80.
  const Case kCases[] = {
      {0x41, "41"},
      {0x7F, "7F"},
      {0x80, "C2 80"},
      {0x7FF, "DF BF"},
      {0x800, "E0 A0 80"},
      {0xD800, "ED A0 80"},
      {0xFFFF, "EF BF BF"},
      {0x10000, "F0 90 80 80"},
      {0x10FFFF, "F4 8F BF BF"},
      {0x110000, "F4 90 80 80"},
      {0x1FFFFF, "F7 BF BF BF"},
      {0x200000, "F8 88 80 80 80"},
      {0x3FFFFFF, "FB BF BF BF BF"},
      {0x4000000, "FC 84 80 80 80 80"},
      {0x7FFFFFFF, "FD BF BF BF BF BF"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.code_point);
    // With a count of 1, Extent stops after the first element, so a pointer to one value with no
    // zero after it is enough.
    EXPECT_EQ(Hex(unicode_util::Ucs4ToUtf8(&c.code_point, 1)), c.bytes);
    // The leading "x" (78) shows that AppendUtf8 appends rather than replaces.
    std::string appended = "x";
    EXPECT_TRUE(unicode_util::AppendUtf8(c.code_point, &appended));
    EXPECT_EQ(Hex(appended), "78 " + std::string(c.bytes));
  }
}

TEST(AppendUtf8, ZeroIsOneByteAndBeyond31BitsAppendsNothing) {
  std::string out = "x";
  EXPECT_TRUE(unicode_util::AppendUtf8(0, &out));
  // Unlike Ucs4ToUtf8, which stops at a zero, AppendUtf8 writes the zero as a byte.
  EXPECT_EQ(out, std::string("x\0", 2));
  EXPECT_FALSE(unicode_util::AppendUtf8(0x80000000u, &out));
  EXPECT_FALSE(unicode_util::AppendUtf8(0xFFFFFFFFu, &out));
  EXPECT_EQ(out, std::string("x\0", 2));
}

TEST(Ucs4ToUtf8, ValueBeyond31BitsEmptiesTheWholeResultAndSaysSo) {
  const unsigned int kSingle[] = {0x80000000u, 0};
  // The diagnostic prints the value in decimal with no space: 0x80000000 is 2147483648.
  testing::internal::CaptureStderr();
  EXPECT_EQ(unicode_util::Ucs4ToUtf8(kSingle, 1), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Invalid UCS4 char2147483648\n");

  // A and B are encoded before the failing value, yet the whole result is empty.
  const unsigned int kAfterText[] = {0x41, 0x42, 0xFFFFFFFFu, 0};
  testing::internal::CaptureStderr();
  EXPECT_EQ(unicode_util::Ucs4ToUtf8(kAfterText, 0), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Invalid UCS4 char4294967295\n");
}

TEST(Ucs4ToUtf8, StopsAtTheCountOrTheFirstZero) {
  const unsigned int kAB[] = {0x41, 0x42, 0};
  EXPECT_EQ(unicode_util::Ucs4ToUtf8(kAB, 1), "A");
  EXPECT_EQ(unicode_util::Ucs4ToUtf8(kAB, 0), "AB");
  EXPECT_EQ(unicode_util::Ucs4ToUtf8(kAB, 5), "AB");
  const unsigned int kInnerZero[] = {0x41, 0, 0x42, 0};
  // The zero at index 1 stops the text before the count of 3 is reached.
  EXPECT_EQ(unicode_util::Ucs4ToUtf8(kInnerZero, 3), "A");
  const unsigned int kLeadingZero[] = {0, 0x41, 0};
  EXPECT_EQ(unicode_util::Ucs4ToUtf8(kLeadingZero, 0), "");
  EXPECT_EQ(unicode_util::Ucs4ToUtf8(kLeadingZero, 2), "");
}

struct DecodeCase {
  const char* name;
  std::string bytes;
  unsigned int count;
  std::vector<unsigned int> code_points;
};

TEST(Utf8ToUcs4, DecodesLeniently) {
  // Lengths come from the first byte alone. For 0x80, bit 5 is clear, so the length is 2 and the
  // value is (0x80 & 0x1F) << 6 | (0x41 & 0x3F) = 0x01. For 0xA0, the length is 3, giving (1 << 6)
  // | 2 = 0x42.
  const DecodeCase kCases[] = {
      {"empty", "", 0, {}},
      {"ascii", "A", 0, {0x41}},
      {"two bytes", "\xC3\xA9", 0, {0xE9}},
      {"three bytes", "\xE1\x84\x80", 0, {0x1100}},
      {"four bytes", "\xF0\x9F\x98\x80", 0, {0x1F600}},
      {"five bytes", "\xF8\x88\x80\x80\x80", 0, {0x200000}},
      {"six bytes", "\xFC\x84\x80\x80\x80\x80", 0, {0x4000000}},
      {"surrogate", "\xED\xA0\x80", 0, {0xD800}},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", 0, {0x110000}},
      {"overlong", "\xC0\x81", 0, {0x01}},
      {"overlong zero ends the text",
       std::string("a\xC0\x80"
                   "b"),
       0,
       {0x61}},
      {"stray continuation starts a sequence", "\x80\x41", 0, {0x01}},
      {"continuation bits unchecked", "\xC3\x41", 0, {0xC1}},
      {"three-byte stray continuation", "\xA0\x41\x42", 0, {0x42}},
      {"count cuts the text", "AB", 1, {0x41}},
  };
  for (const DecodeCase& c : kCases) {
    SCOPED_TRACE(c.name);
    Ucs4String decoded = unicode_util::Utf8ToUcs4(c.bytes.c_str(), c.count);
    EXPECT_EQ(std::vector<unsigned int>(decoded.begin(), decoded.end()),
              c.code_points);
  }
}

TEST(Utf8ToUcs4, FailureGivesAnEmptyResultAndNoDiagnostic) {
  // 0xBE and 0xBF have bits 5 to 1 all set, so SequenceLength gives 0. A count of 1 cuts C3 A9 to
  // one byte, shorter than its two-byte sequence.
  const DecodeCase kCases[] = {
      {"cut off at the end", "abc\xC3", 0, {}},
      {"cut off by the count", "\xC3\xA9", 1, {}},
      {"FE", "\xFE", 0, {}},
      {"FF after text", "abc\xFF", 0, {}},
      {"BE", "\xBE", 0, {}},
      {"BF after text", "x\xBF", 0, {}},
      {"failure after a decoded zero", std::string("a\xC0\x80\xFF"), 0, {}},
  };
  for (const DecodeCase& c : kCases) {
    SCOPED_TRACE(c.name);
    testing::internal::CaptureStderr();
    // Decoding failures write nothing, unlike the encoder's diagnostic.
    EXPECT_TRUE(unicode_util::Utf8ToUcs4(c.bytes.c_str(), c.count).empty());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  }
}

TEST(Utf8RoundTrip, EveryRangeBoundarySurvives) {
  const unsigned int kValues[] = {
      0x1,      0x7F,     0x80,      0x7FF,     0x800,      0xFFFF, 0x10000,
      0x1FFFFF, 0x200000, 0x3FFFFFF, 0x4000000, 0x7FFFFFFF, 0xAC00, 0};
  // The trailing zero of kValues ends the encoding. Every value takes its shortest form, so no
  // zero byte appears.
  std::string encoded = unicode_util::Ucs4ToUtf8(kValues, 0);
  EXPECT_EQ(encoded.find('\0'), std::string::npos);
  Ucs4String decoded = unicode_util::Utf8ToUcs4(encoded.c_str(), 0);
  // Ucs4String(kValues) reads up to the zero, so all thirteen nonzero values are compared.
  EXPECT_EQ(decoded, Ucs4String(kValues));
}

}  // namespace
