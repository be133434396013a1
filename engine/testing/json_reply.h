// Replies built the plain way, as Json::Value trees written by a general
// writer of the compact form, for tests and fuzzers as the oracle of the
// reply writer. Strings are escaped by expected_reply.h's byte-at-a-time
// writer, not by the writer checked.
#ifndef ENGINE_TESTING_JSON_REPLY_H_
#define ENGINE_TESTING_JSON_REPLY_H_

#include <json/value.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/reply.h"
#include "engine/testing/expected_reply.h"

namespace reply {
namespace testing {

inline void WriteValue(const Json::Value& value, std::string* out) {
  switch (value.type()) {
    case Json::nullValue:
      out->append("null");
      break;
    case Json::intValue:
      out->append(std::to_string(value.asLargestInt()));
      break;
    case Json::uintValue:
      out->append(std::to_string(value.asLargestUInt()));
      break;
    case Json::realValue: {
      char buffer[32];
      std::snprintf(buffer, sizeof(buffer), "%.17g", value.asDouble());
      out->append(buffer);
      break;
    }
    case Json::stringValue: {
      const char* begin = nullptr;
      const char* end = nullptr;
      value.getString(&begin, &end);
      expected_reply::PutQuoted(std::string_view(begin, end - begin), out);
      break;
    }
    case Json::booleanValue:
      out->append(value.asBool() ? "true" : "false");
      break;
    case Json::arrayValue:
      out->push_back('[');
      for (Json::ArrayIndex i = 0; i < value.size(); ++i) {
        if (i > 0) out->push_back(',');
        WriteValue(value[i], out);
      }
      out->push_back(']');
      break;
    case Json::objectValue: {
      std::vector<std::string> keys = value.getMemberNames();
      std::sort(keys.begin(), keys.end());
      out->push_back('{');
      for (size_t i = 0; i < keys.size(); ++i) {
        if (i > 0) out->push_back(',');
        expected_reply::PutQuoted(keys[i], out);
        out->push_back(':');
        WriteValue(*value.find(keys[i].data(), keys[i].data() + keys[i].size()),
                   out);
      }
      out->push_back('}');
      break;
    }
  }
}

// Compact JSON text of any value, followed by one line feed.
inline std::string Write(const Json::Value& value) {
  std::string out;
  WriteValue(value, &out);
  out.push_back('\n');
  return out;
}

inline std::string ErrorThroughJson(const std::string& message) {
  Json::Value result(Json::arrayValue);
  result.append(kResponseError);
  result.append(message);
  return Write(result);
}

// Five lists that start as null and grow an element per candidate, the
// attribute object, and the reply around them.
inline std::string SuccessThroughJson(const std::string& text,
                                      const std::vector<Candidate>& candidates,
                                      Annotations annotations) {
  Json::Value values;
  Json::Value matched_lengths;
  Json::Value annotation_list;
  Json::Value candidate_types;
  Json::Value confidences;
  for (const Candidate& candidate : candidates) {
    values.append(std::string(candidate.text));
    matched_lengths.append(candidate.matched_length);
    annotation_list.append(std::string(candidate.annotation));
    candidate_types.append(0);
    confidences.append(candidate.is_confident);
  }
  Json::Value attributes(Json::objectValue);
  attributes["matched_length"] = matched_lengths;
  if (annotations == Annotations::kListed) {
    attributes["annotation"] = annotation_list;
  }
  attributes["candidate_type"] = candidate_types;
  attributes["is_confident"] = confidences;
  Json::Value entry(Json::arrayValue);
  entry.append(text);
  entry.append(values);
  entry.append(matched_lengths);
  entry.append(attributes);
  Json::Value results(Json::arrayValue);
  results.append(entry);
  Json::Value result(Json::arrayValue);
  result.append(kResponseSuccess);
  result.append(results);
  return Write(result);
}

}  // namespace testing
}  // namespace reply

#endif  // ENGINE_TESTING_JSON_REPLY_H_
