// Diagnostics carry bytes from outside: table lines, URLs, what peers
// sent. Written raw, an escape sequence in them would drive the terminal
// that shows the log (retitle it, move the cursor, hide lines). The
// programs therefore send std::cerr through EscapedStderr, which writes
// each control byte as a visible escape.
#ifndef PROGRAMS_ESCAPED_STDERR_H_
#define PROGRAMS_ESCAPED_STDERR_H_

#include <streambuf>
#include <string>
#include <string_view>

#include "platform/mutex.h"

namespace programs {

// `text` with every C0 control byte but line feed and tab, and DEL,
// written as "\xHH", the UTF-8 form of a C1 control (U+0080 to U+009F) as
// "\u00HH". Everything else, invalid UTF-8 included, is kept as it is. Example:
// "a\x1b]0;x" gives "a\\x1b]0;x".
std::string EscapeControls(std::string_view text);

// While it lives, std::cerr writes to standard error through
// EscapeControls, a line at a time (and at each flush). Threads may write
// at once, as the server's loops do: each write is whole.
class EscapedStderr final : private std::streambuf {
 public:
  EscapedStderr();
  // Writes what is left and gives std::cerr its buffer back.
  ~EscapedStderr() override;
  EscapedStderr(const EscapedStderr&) = delete;
  EscapedStderr& operator=(const EscapedStderr&) = delete;

 private:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* data, std::streamsize count) override;
  int sync() override;
  // Writes the pending bytes but a trailing first half of a C1 control.
  void Flush() REQUIRES(mutex_);

  platform::Mutex mutex_;  // over pending_ and each write
  std::string pending_ GUARDED_BY(mutex_);
  std::streambuf* const previous_;
};

}  // namespace programs

#endif  // PROGRAMS_ESCAPED_STDERR_H_
