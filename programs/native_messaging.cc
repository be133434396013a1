/*
 * Reads and writes the browser's native-messaging frames. FrameReader is a small state machine fed
 * in blocks of any size: it collects a 4-byte header, then either collects that many payload bytes
 * or, for a length over the limit, discards them, and Finish reports where the input stopped.
 * EncodeFrame writes the same layout, and AppendJsonString quotes text for the host's frames,
 * checking each multi-byte sequence with Utf8SequenceLength.
 */
#include "programs/native_messaging.h"

#include <algorithm>
#include <cstring>

namespace native_messaging {

void FrameReader::Append(const char* data, size_t size) {
  while (size > 0) {
    if (skip_left_ > 0) {
      // Drops as much of a too-long frame as this block holds; whatever is left is skipped on
      // later calls.
      size_t step = static_cast<size_t>(std::min<uint64_t>(skip_left_, size));
      skip_left_ -= step;
      data += step;
      size -= step;
      continue;
    }
    if (!in_payload_) {
      size_t step = std::min(size, sizeof(header_) - header_size_);
      std::memcpy(header_ + header_size_, data, step);
      header_size_ += step;
      data += step;
      size -= step;
      // The header is incomplete: header_size_ keeps what arrived, and the next Append continues
      // it.
      if (header_size_ < sizeof(header_)) return;
      header_size_ = 0;
      // Host byte order, as EncodeFrame writes it.
      std::memcpy(&length_, header_, sizeof(length_));
      if (length_ > kMaxIncomingLength) {
        handler_(Event::kTooLong, payload_, length_);
        skip_left_ = length_;
        continue;
      }
      in_payload_ = true;
      payload_.clear();
      // Reserving the announced length at once would let a lying header
      // pin memory that never arrives; grow with the bytes instead.
    }
    // A complete header falls through to here in the same pass, so an empty frame is reported even
    // when its header ends the block: for length 0 the step is 0 and the sizes already match.
    size_t step = std::min<size_t>(size, length_ - payload_.size());
    payload_.append(data, step);
    data += step;
    size -= step;
    if (payload_.size() == length_) {
      in_payload_ = false;
      handler_(Event::kFrame, payload_, length_);
      // Cleared after the call because the handler may have moved from it.
      payload_.clear();
    }
  }
}

// At most one of these states holds. The reported length is the bytes of the frame that arrived: 3
// for a header cut after 3 bytes, or for 3 bytes skipped of a too-long frame, since length_ minus
// skip_left_ counts what went by.
void FrameReader::Finish() {
  if (header_size_ > 0) {
    handler_(Event::kTruncated, payload_, header_size_);
  } else if (in_payload_) {
    handler_(Event::kTruncated, payload_, payload_.size());
  } else if (skip_left_ > 0) {
    handler_(Event::kTruncated, payload_, length_ - skip_left_);
  }
  header_size_ = 0;
  in_payload_ = false;
  skip_left_ = 0;
  payload_.clear();
}

std::string EncodeFrame(const std::string& json) {
  uint32_t length = static_cast<uint32_t>(json.size());
  std::string frame(sizeof(length), '\0');
  std::memcpy(&frame[0], &length, sizeof(length));
  frame += json;
  return frame;
}

namespace {

// The length of the well-formed UTF-8 sequence at `s[i]`, or 0.
size_t Utf8SequenceLength(const std::string& s, size_t i) {
  auto byte = [&s](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char lead = byte(i);
  size_t length;
  unsigned char low = 0x80, high = 0xBF;  // range of the second byte
  // Leads from 0x80 to 0xC1 (continuation bytes, and the overlong two-byte leads C0 and C1) and
  // from 0xF5 upward reach the last branch and return 0.
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    return 0;
  }
  if (i + length > s.size()) return 0;
  // Only the second byte's range depends on the lead: for ED A0 80, A0 is above 9F (a surrogate),
  // so the result is 0.
  if (byte(i + 1) < low || byte(i + 1) > high) return 0;
  for (size_t k = 2; k < length; ++k) {
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  }
  return length;
}

}  // namespace

void AppendJsonString(const std::string& text, std::string* out) {
  static const char kHex[] = "0123456789ABCDEF";
  out->push_back('"');
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      out->push_back('\\');
      out->push_back(static_cast<char>(c));
      ++i;
    } else if (c < 0x20) {
      out->append("\\u00");
      out->push_back(kHex[c >> 4]);
      out->push_back(kHex[c & 0xF]);
      ++i;
    } else if (c < 0x80) {
      out->push_back(static_cast<char>(c));
      ++i;
    } else if (size_t length = Utf8SequenceLength(text, i)) {
      out->append(text, i, length);
      i += length;
    } else {
      // One U+FFFD for each rejected byte, after which the next byte is tried as a lead: a cut-off
      // EC 95 becomes two of them.
      out->append("\xEF\xBF\xBD");
      ++i;
    }
  }
  out->push_back('"');
}

}  // namespace native_messaging
