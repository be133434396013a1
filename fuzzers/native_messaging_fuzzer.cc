// The native host's framing: the byte stream from the browser split into
// frames, and the JSON strings of the replies written back.
//
// Input: the first byte is the size of the blocks the stream arrives in
// (0: all at once); the rest is the stream, each frame a 32-bit length in
// the machine's byte order and its bytes.
//
// Properties: whatever the block size, the reader reports exactly what
// reading the whole stream front to back gives: each frame's bytes, a
// length over 64 MiB (its bytes skipped), and an end inside a header or a
// frame with the bytes had; a frame encoded again reads back as itself.
// Each frame's bytes written as a JSON string are strict JSON, valid
// UTF-8 with no raw control byte, and read back as the bytes with each one
// that starts no well-formed sequence replaced by U+FFFD.
#include <json/json.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzzers/fuzz_support.h"
#include "programs/native_messaging.h"

namespace {

using native_messaging::FrameReader;

std::vector<std::string> Read(const std::string& stream, size_t block) {
  std::vector<std::string> events;
  FrameReader reader([&events](FrameReader::Event event, std::string& payload,
                               uint64_t length) {
    switch (event) {
      case FrameReader::Event::kFrame:
        FUZZ_CHECK(payload.size() == length);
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
  if (block == 0) block = stream.size();
  for (size_t at = 0; at < stream.size(); at += block) {
    reader.Append(stream.data() + at, std::min(block, stream.size() - at));
  }
  reader.Finish();
  return events;
}

// The plain way: the whole stream in hand, front to back.
std::vector<std::string> Expected(const std::string& stream) {
  std::vector<std::string> events;
  size_t at = 0;
  while (at < stream.size()) {
    const size_t left = stream.size() - at;
    if (left < 4) {
      events.push_back("truncated:" + std::to_string(left));
      break;
    }
    uint32_t length = 0;
    std::memcpy(&length, stream.data() + at, 4);
    at += 4;
    if (length > native_messaging::kMaxIncomingLength) {
      events.push_back("too-long:" + std::to_string(length));
    }
    if (stream.size() - at < length) {
      events.push_back("truncated:" + std::to_string(stream.size() - at));
      break;
    }
    if (length <= native_messaging::kMaxIncomingLength) {
      events.push_back("frame:" + stream.substr(at, length));
    }
    at += length;
  }
  return events;
}

// The code point of a well-formed UTF-8 sequence at `text[at]`, by value:
// no overlong form, no surrogate, nothing above U+10FFFF.
bool DecodeOne(const std::string& text, size_t at, uint32_t* point,
               size_t* length) {
  const auto byte = [&text](size_t i) { return static_cast<uint8_t>(text[i]); };
  const uint8_t lead = byte(at);
  size_t count;
  uint32_t value;
  uint32_t least;
  if (lead < 0x80) {
    *point = lead;
    *length = 1;
    return true;
  } else if ((lead & 0xE0) == 0xC0) {
    count = 2, value = lead & 0x1F, least = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    count = 3, value = lead & 0x0F, least = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    count = 4, value = lead & 0x07, least = 0x10000;
  } else {
    return false;
  }
  if (at + count > text.size()) return false;
  for (size_t i = 1; i < count; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return false;
    value = value << 6 | (byte(at + i) & 0x3F);
  }
  if (value < least || value > 0x10FFFF) return false;
  if (value >= 0xD800 && value <= 0xDFFF) return false;
  *point = value;
  *length = count;
  return true;
}

std::string Repaired(const std::string& text) {
  std::string out;
  for (size_t at = 0; at < text.size();) {
    uint32_t point = 0;
    size_t length = 0;
    if (DecodeOne(text, at, &point, &length)) {
      out.append(text, at, length);
      at += length;
    } else {
      out += "\xEF\xBF\xBD";
      ++at;
    }
  }
  return out;
}

void CheckJsonString(const std::string& bytes) {
  std::string json;
  native_messaging::AppendJsonString(bytes, &json);
  for (char c : json) FUZZ_CHECK(static_cast<uint8_t>(c) >= 0x20);
  FUZZ_CHECK(Repaired(json) == json);
  Json::CharReaderBuilder builder;
  Json::CharReaderBuilder::strictMode(&builder.settings_);
  builder.settings_["strictRoot"] = false;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value value;
  std::string errors;
  FUZZ_CHECK(
      reader->parse(json.data(), json.data() + json.size(), &value, &errors));
  FUZZ_CHECK(value.isString());
  const char* begin = nullptr;
  const char* end = nullptr;
  value.getString(&begin, &end);
  FUZZ_CHECK(std::string(begin, end) == Repaired(bytes));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::FuzzInput input(data, size);
  const size_t block = input.Byte();
  const std::string stream = input.Rest();
  const std::vector<std::string> events = Read(stream, block);
  FUZZ_CHECK(events == Expected(stream));
  for (const std::string& event : events) {
    if (event.rfind("frame:", 0) != 0) continue;
    const std::string payload = event.substr(6);
    const std::string again = native_messaging::EncodeFrame(payload);
    FUZZ_CHECK(Read(again, 1) == std::vector<std::string>{event});
    CheckJsonString(payload);
  }
  return 0;
}
