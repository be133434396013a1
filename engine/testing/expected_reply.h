// Replies written the plain way, a byte at a time by the rules of the
// compact form (engine/reply.h): the oracle of the reply writer for its
// tests and the request fuzzer, compared with each reply whole. It shares
// no code with the writer it checks, escapes included.
#ifndef ENGINE_TESTING_EXPECTED_REPLY_H_
#define ENGINE_TESTING_EXPECTED_REPLY_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace expected_reply {

// `s` as a JSON string in double quotes.
inline void PutQuoted(std::string_view s, std::string* out) {
  static const char kHex[] = "0123456789ABCDEF";
  out->push_back('"');
  for (const char c : s) {
    const unsigned char byte = static_cast<unsigned char>(c);
    switch (byte) {
      case '"':
        out->append("\\\"");
        break;
      case '\\':
        out->append("\\\\");
        break;
      case '\b':
        out->append("\\b");
        break;
      case '\f':
        out->append("\\f");
        break;
      case '\n':
        out->append("\\n");
        break;
      case '\r':
        out->append("\\r");
        break;
      case '\t':
        out->append("\\t");
        break;
      default:
        if (byte < 0x20) {
          out->append("\\u00");
          out->push_back(kHex[byte >> 4]);
          out->push_back(kHex[byte & 0xF]);
        } else {
          out->push_back(c);
        }
    }
  }
  out->push_back('"');
}

// "[e0,e1,...]", each element written by `element(i)`, or "null" for none.
template <typename Element>
void PutList(size_t count, std::string* out, Element element) {
  if (count == 0) {
    out->append("null");
    return;
  }
  for (size_t i = 0; i < count; ++i) {
    out->push_back(i == 0 ? '[' : ',');
    element(i);
  }
  out->push_back(']');
}

inline std::string ErrorReply(std::string_view message) {
  std::string out = "[\"ERROR\",";
  PutQuoted(message, &out);
  out.append("]\n");
  return out;
}

struct ReplyCandidate {
  std::string_view text;
  std::string_view annotation;  // written only in annotated replies
  unsigned int matched_length = 0;
};

// A success reply for `text`; the first candidate's confidence is
// `first_confidence`, every other one's 0.
inline std::string SuccessReply(std::string_view text,
                                const std::vector<ReplyCandidate>& candidates,
                                bool annotated, int first_confidence) {
  const size_t count = candidates.size();
  std::string out = "[\"SUCCESS\",[[";
  PutQuoted(text, &out);
  out.push_back(',');
  PutList(count, &out, [&](size_t i) { PutQuoted(candidates[i].text, &out); });
  const auto put_lengths = [&] {
    PutList(count, &out, [&](size_t i) {
      out.append(std::to_string(candidates[i].matched_length));
    });
  };
  out.push_back(',');
  put_lengths();
  out.append(",{");
  if (annotated) {
    out.append("\"annotation\":");
    PutList(count, &out,
            [&](size_t i) { PutQuoted(candidates[i].annotation, &out); });
    out.push_back(',');
  }
  out.append("\"candidate_type\":");
  PutList(count, &out, [&](size_t) { out.push_back('0'); });
  out.append(",\"is_confident\":");
  PutList(count, &out, [&](size_t i) {
    out.append(std::to_string(i == 0 ? first_confidence : 0));
  });
  out.append(",\"matched_length\":");
  put_lengths();
  out.append("}]]]\n");
  return out;
}

}  // namespace expected_reply

#endif  // ENGINE_TESTING_EXPECTED_REPLY_H_
