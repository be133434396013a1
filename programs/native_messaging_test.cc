/*
 * Tests the frame reader, the frame encoder and JSON string quoting. Each stream is fed in pieces
 * of several sizes, so a header or payload split across Append calls must yield the same events as
 * a single block.
 */
#include "programs/native_messaging.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace native_messaging {
namespace {

// A bare length header in host byte order, like EncodeFrame's, so a stream can announce more bytes
// than follow it.
std::string Header(uint32_t length) {
  return std::string(reinterpret_cast<const char*>(&length), 4);
}

// What a reader reports for `stream`, fed in pieces of `piece` bytes, as
// "frame:<payload>", "too-long:<n>" and "truncated:<n>".
std::vector<std::string> Read(const std::string& stream, size_t piece) {
  std::vector<std::string> events;
  FrameReader reader([&events](FrameReader::Event event, std::string& payload,
                               uint64_t length) {
    switch (event) {
      case FrameReader::Event::kFrame:
        events.push_back("frame:" + payload);
        break;
      case FrameReader::Event::kTooLong:
        events.push_back("too-long:" + std::to_string(length));
        break;
      case FrameReader::Event::kTruncated:
        events.push_back("truncated:" + std::to_string(length));
        break;
    }
  });
  // The last piece is shorter when the stream's size is not a multiple of piece.
  for (size_t at = 0; at < stream.size(); at += piece) {
    reader.Append(stream.data() + at, std::min(piece, stream.size() - at));
  }
  // Without this call, no truncation would ever be reported.
  reader.Finish();
  return events;
}

TEST(FrameReader, SplitsStreamsWhateverTheBlockSize) {
  // kMaxIncomingLength + 1, that is 67108865, the smallest length reported as too long.
  const std::string kOver = Header(kMaxIncomingLength + 1);
  struct Case {
    const char* name;
    std::string stream;
    std::vector<std::string> events;
  } cases[] = {
      {"empty input", "", {}},
      {"one frame", EncodeFrame("{\"a\":1}"), {"frame:{\"a\":1}"}},
      {"an empty frame between two",
       EncodeFrame("x") + EncodeFrame("") + EncodeFrame("y"),
       {"frame:x", "frame:", "frame:y"}},
      {"a NUL in the payload",
       EncodeFrame(std::string("a\0b", 3)),
       {std::string("frame:a\0b", 9)}},
      {"end inside the header",
       EncodeFrame("x") + Header(5).substr(0, 3),
       {"frame:x", "truncated:3"}},
      {"end inside the payload", Header(10) + "abc", {"truncated:3"}},
      {"end right after a header", Header(1), {"truncated:0"}},
      {"a frame of exactly the limit is announced as such",
       Header(kMaxIncomingLength) + "ab",
       {"truncated:2"}},
      {"a frame longer than a block, then the next",
       Header(70) + std::string(70, 'z') + EncodeFrame("after"),
       {"frame:" + std::string(70, 'z'), "frame:after"}},
      {"over the limit, ended while skipping",
       kOver + "abc",
       {"too-long:67108865", "truncated:3"}},
      {"over the limit by the largest length",
       Header(0xFFFFFFFFu),
       {"too-long:4294967295", "truncated:0"}},
  };
  for (const Case& c : cases) {
    // With 1, every header byte arrives in its own call; with 3, each header straddles two calls;
    // 4096 holds each of these streams whole.
    for (size_t piece : {size_t{1}, size_t{3}, size_t{4096}}) {
      SCOPED_TRACE(std::string(c.name) + ", pieces of " +
                   std::to_string(piece));
      EXPECT_EQ(Read(c.stream, piece), c.events);
    }
  }
}

TEST(FrameReader, SkipsAnOverlongFrameAndReadsTheNext) {
  // More than 64 MiB is skipped across over a thousand 64 KiB appends before the next frame's
  // header is found.
  std::string stream = Header(kMaxIncomingLength + 5) +
                       std::string(kMaxIncomingLength + 5, 'x') +
                       EncodeFrame("next");
  EXPECT_EQ(Read(stream, 1 << 16),
            (std::vector<std::string>{"too-long:67108869", "frame:next"}));
}

TEST(EncodeFrame, LengthInMachineOrderThenBytes) {
  std::string frame = EncodeFrame("{}");
  uint32_t length = 0;
  // Reads the header back the same way FrameReader does.
  memcpy(&length, frame.data(), 4);
  EXPECT_EQ(length, 2u);
  EXPECT_EQ(frame.substr(4), "{}");
}

// 0x7F is not below 0x20, so it passes unescaped. A lead that fails its check is replaced alone,
// and each following continuation byte, not being a lead, is replaced too, so F4 90 80 80 gives
// four replacements.
TEST(AppendJsonString, EscapesControlsAndReplacesIllFormedUtf8) {
  struct Case {
    std::string text;
    std::string json;
  } cases[] = {
      {"", "\"\""},
      {"[\"SUCCESS\"]\n", "\"[\\\"SUCCESS\\\"]\\u000A\""},
      {"a\\b\x01\x1F\x7F", "\"a\\\\b\\u0001\\u001F\x7F\""},
      {"안녕 \xF0\x9F\x98\x80", "\"안녕 \xF0\x9F\x98\x80\""},
      {"\xFF", "\"\xEF\xBF\xBD\""},                  // never a lead byte
      {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},  // overlong
      {"\xED\xA0\x80",
       "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // surrogate
      {"\xF4\x90\x80\x80",
       "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"\xEC\x95", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},  // cut short
      {"\xEC\x95x", "\"\xEF\xBF\xBD\xEF\xBF\xBDx\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string out;
    AppendJsonString(c.text, &out);
    EXPECT_EQ(out, c.json);
  }
}

}  // namespace
}  // namespace native_messaging
