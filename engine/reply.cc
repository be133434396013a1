#include "engine/reply.h"

#include <charconv>

namespace reply {
namespace {

void AppendUnsigned(unsigned int value, std::string* out) {
  char digits[16];
  const auto end = std::to_chars(digits, digits + sizeof(digits), value).ptr;
  out->append(digits, end - digits);
}

// "[e0,e1,...]", each element written by `element(i, out)`, or "null".
template <typename Element>
void AppendList(size_t count, std::string* out, Element element) {
  if (count == 0) {
    out->append("null");
    return;
  }
  out->push_back('[');
  for (size_t i = 0; i < count; ++i) {
    element(i, out);
    out->push_back(',');
  }
  out->back() = ']';  // over the last ","
}

}  // namespace

// Bytes that need no escape are copied in runs.
void AppendString(std::string_view s, std::string* out) {
  static const char kHex[] = "0123456789ABCDEF";
  out->push_back('"');
  size_t plain = 0;  // start of the run not yet copied
  for (size_t i = 0; i < s.size(); ++i) {
    const unsigned char byte = static_cast<unsigned char>(s[i]);
    if (byte >= 0x20 && byte != '"' && byte != '\\') continue;
    out->append(s.data() + plain, i - plain);
    plain = i + 1;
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
        out->append("\\u00");
        out->push_back(kHex[byte >> 4]);
        out->push_back(kHex[byte & 0xF]);
    }
  }
  out->append(s.data() + plain, s.size() - plain);
  out->push_back('"');
}

std::string Error(std::string_view message) {
  std::string out;
  out.reserve(message.size() + 16);
  out.append("[\"").append(kResponseError).append("\",");
  AppendString(message, &out);
  out.append("]\n");
  return out;
}

// Written list by list in one buffer sized up front; the matched lengths
// appear twice and are written once.
std::string Success(std::string_view text,
                    const std::vector<Candidate>& candidates,
                    Annotations annotations) {
  const size_t count = candidates.size();
  size_t size = text.size() + 128;
  for (const Candidate& candidate : candidates) {
    size += candidate.text.size() + candidate.annotation.size() + 32;
  }
  std::string lengths;
  AppendList(count, &lengths, [&candidates](size_t i, std::string* list) {
    AppendUnsigned(candidates[i].matched_length, list);
  });
  std::string out;
  out.reserve(size + lengths.size());
  out.append("[\"").append(kResponseSuccess).append("\",[[");
  AppendString(text, &out);
  out.push_back(',');
  AppendList(count, &out, [&candidates](size_t i, std::string* list) {
    AppendString(candidates[i].text, list);
  });
  out.push_back(',');
  out.append(lengths).append(",{");
  if (annotations == Annotations::kListed) {
    out.append("\"annotation\":");
    AppendList(count, &out, [&candidates](size_t i, std::string* list) {
      AppendString(candidates[i].annotation, list);
    });
    out.push_back(',');
  }
  out.append("\"candidate_type\":");
  AppendList(count, &out,
             [](size_t, std::string* list) { list->push_back('0'); });
  out.append(",\"is_confident\":");
  AppendList(count, &out, [&candidates](size_t i, std::string* list) {
    const int confident = candidates[i].is_confident;
    if (confident == 0 || confident == 1) {
      list->push_back(static_cast<char>('0' + confident));
    } else {
      list->append(std::to_string(confident));
    }
  });
  out.append(",\"matched_length\":").append(lengths).append("}]]]\n");
  return out;
}

}  // namespace reply
