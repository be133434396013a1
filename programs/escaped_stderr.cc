/*
 * Escapes control bytes and routes std::cerr through that escaping. EscapedStderr installs itself
 * as std::cerr's buffer. overflow and xsputn append to pending_ under the mutex and flush once a
 * line feed is present, and sync flushes on demand. The destructor restores the old buffer and
 * writes what is left.
 */
#include "programs/escaped_stderr.h"

#include <unistd.h>

#include <cstdio>
#include <iostream>

namespace programs {
namespace {

constexpr unsigned char kC1Lead = 0xC2;  // U+0080..U+00BF in UTF-8

void AppendHex(std::string* out, const char* prefix, unsigned char byte) {
  char escaped[8];
  std::snprintf(escaped, sizeof(escaped), "%s%02x", prefix, byte);
  *out += escaped;
}

void WriteAll(const std::string& bytes) {
  size_t written = 0;
  while (written < bytes.size()) {
    ssize_t count =
        write(STDERR_FILENO, bytes.data() + written, bytes.size() - written);
    if (count <= 0) return;  // nowhere left to report to
    written += static_cast<size_t>(count);
  }
}

}  // namespace

std::string EscapeControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char byte = static_cast<unsigned char>(text[i]);
    // Line feed and tab pass through, so lines and indentation survive.
    if ((byte < 0x20 && byte != '\n' && byte != '\t') || byte == 0x7F) {
      AppendHex(&out, "\\x", byte);
    } else if (byte == kC1Lead && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      AppendHex(&out, "\\u00", static_cast<unsigned char>(text[++i]));
    } else {
      out += static_cast<char>(byte);
    }
  }
  return out;
}

EscapedStderr::EscapedStderr() : previous_(std::cerr.rdbuf(this)) {}

EscapedStderr::~EscapedStderr() {
  std::cerr.rdbuf(previous_);
  platform::MutexLock lock(&mutex_);
  WriteAll(EscapeControls(pending_));
}

EscapedStderr::int_type EscapedStderr::overflow(int_type c) {
  // EOF carries no byte, so nothing is appended.
  if (traits_type::eq_int_type(c, traits_type::eof())) return 0;
  char byte = traits_type::to_char_type(c);
  xsputn(&byte, 1);
  return c;
}

std::streamsize EscapedStderr::xsputn(const char* data, std::streamsize count) {
  platform::MutexLock lock(&mutex_);
  pending_.append(data, static_cast<size_t>(count));
  if (pending_.find('\n') != std::string::npos) Flush();
  return count;
}

int EscapedStderr::sync() {
  platform::MutexLock lock(&mutex_);
  Flush();
  return 0;
}

// Example: with pending_ ending in a C2 byte, everything before it is written and the C2 is kept.
// A next write starting with 9B is then still escaped as one control.
void EscapedStderr::Flush() {
  // A C1 control may be split between two writes: hold its first byte.
  size_t keep = !pending_.empty() &&
                        static_cast<unsigned char>(pending_.back()) == kC1Lead
                    ? 1
                    : 0;
  WriteAll(EscapeControls(
      std::string_view(pending_).substr(0, pending_.size() - keep)));
  pending_.erase(0, pending_.size() - keep);
}

}  // namespace programs
