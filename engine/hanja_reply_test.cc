/*
 * Checks that hanja_reply::Write, which writes the reply text directly, gives byte for byte the
 * same reply as building Json lists and passing them through reply::Write. The test table holds
 * quotes, backslashes, control bytes, empty fields and an embedded NUL, so both paths must agree
 * on escaping. A second test pins the reply for no candidates.
 */
#include "engine/hanja_reply.h"

#include <gtest/gtest.h>
#include <json/value.h>

#include <string>
#include <vector>

#include "dictionary/hanja_lookup.h"
#include "dictionary/hanja_match.h"
#include "engine/reply.h"

namespace {

// The reply as the protocol builds it: five Json lists, the attribute
// object, and the reply writer.
std::string ThroughJson(const std::string& text,
                        const std::vector<hanja_match::Run>& runs) {
  // Each candidate appends to all five lists at once, so element i of every list belongs to the
  // same entry; candidate_type and is_confident get 0 for each, as Write's zero lambda does.
  Json::Value candidates;
  Json::Value matched_lengths;
  Json::Value annotations;
  Json::Value candidate_types;
  Json::Value confidences;
  for (const hanja_match::Run& run : runs) {
    for (size_t i = run.first; i != run.last; ++i) {
      candidates.append(std::string(run.table->value(i)));
      matched_lengths.append(run.matched_length);
      annotations.append(std::string(run.table->annotation(i)));
      candidate_types.append(0);
      confidences.append(0);
    }
  }
  Json::Value attributes(Json::objectValue);
  attributes["matched_length"] = matched_lengths;
  attributes["annotation"] = annotations;
  attributes["candidate_type"] = candidate_types;
  attributes["is_confident"] = confidences;
  return reply::Write(
      reply::Success(text, candidates, matched_lengths, attributes));
}

TEST(HanjaReply, SameTextAsTheJsonReply) {
  HanjaLookup::Ptr lookup = HanjaLookup::Create(nullptr);
  // The explicit length carries the bytes after the embedded "\x00" into the table; a plain C
  // string would end there.
  lookup->LoadFromMemory(
      std::string("가:可:옳을 가\n"
                  "가:\"家\":a \"quoted\" \\ note\n"
                  "가::\n"
                  "가:\x01\x1F\x7F:\t\b\f\r\n"
                  "가나:佳那:/slash/\n"
                  "나:\xED\x95\x9C:\x00zero\n",
                  102));
  const std::string texts[] = {
      "가나다", "가", "나", "다", "", "\"가\"", std::string("가\x01", 4)};
  for (const std::string& text : texts) {
    // Both ends of the unsigned range of num are covered, along with small counts.
    for (unsigned int num : {0u, 1u, 2u, 5u, 4294967295u}) {
      SCOPED_TRACE(text + " num " + std::to_string(num));
      std::vector<hanja_match::Run> runs =
          hanja_match::Match(*lookup, text, num);
      EXPECT_EQ(hanja_reply::Write(text, runs), ThroughJson(text, runs));
    }
  }
}

// With no runs every list must be null, not "[]"; this is the branch AppendList and LengthList
// take on empty input.
TEST(HanjaReply, NoCandidateGivesNullLists) {
  EXPECT_EQ(hanja_reply::Write("뷁", {}),
            "[\"SUCCESS\",[[\"뷁\",null,null,{\"annotation\":null,"
            "\"candidate_type\":null,\"is_confident\":null,"
            "\"matched_length\":null}]]]\n");
}

}  // namespace
