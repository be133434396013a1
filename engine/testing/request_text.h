// The text of a match request, for tests and benchmarks that send one.
#ifndef ENGINE_TESTING_REQUEST_TEXT_H_
#define ENGINE_TESTING_REQUEST_TEXT_H_

#include <string>
#include <string_view>

#include "engine/testing/expected_reply.h"

namespace request {
namespace testing {

// {"app":"ime","text":TEXT,"num":NUM}, the text escaped as a JSON string.
// Example: Request("rk") is {"app":"ime","text":"rk","num":0}.
inline std::string Request(std::string_view text, long long num = 0) {
  std::string out = R"({"app":"ime","text":)";
  expected_reply::PutQuoted(text, &out);
  out += R"(,"num":)" + std::to_string(num) + "}";
  return out;
}

}  // namespace testing
}  // namespace request

#endif  // ENGINE_TESTING_REQUEST_TEXT_H_
