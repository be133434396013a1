#include "engine/reply.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/testing/json_reply.h"

namespace {

using reply::Annotations;
using reply::Candidate;

// The oracle's writer follows the rules of the compact form.
TEST(JsonReplyOracle, EscapesOnlyWhatJsonRequiresWithUpperCaseHex) {
  std::string text = "\"\\/\b\f\n\r\t\x01\x1B\x1F\x7F \xED\x95\x9C";
  EXPECT_EQ(
      reply::testing::Write(Json::Value(text)),
      "\"\\\"\\\\/\\b\\f\\n\\r\\t\\u0001\\u001B\\u001F\x7F \xED\x95\x9C\"\n");
  EXPECT_EQ(reply::testing::Write(Json::Value(std::string("a\0b", 3))),
            "\"a\\u0000b\"\n");
}

TEST(JsonReplyOracle, CompactWithMembersInByteOrder) {
  Json::Value object(Json::objectValue);
  object["matched_length"] = Json::Value();
  object["is_confident"].append(1);
  object["annotation"].append("x");
  object["candidate_type"].append(-7);
  object["Z"] = 4294967295u;
  EXPECT_EQ(reply::testing::Write(object),
            "{\"Z\":4294967295,\"annotation\":[\"x\"],\"candidate_type\":[-7],"
            "\"is_confident\":[1],\"matched_length\":null}\n");
}

TEST(ReplyWriter, SameBytesAsTheJsonValuePath) {
  const std::string zero("\0", 1);
  const std::string zero_z = zero + "z";  // outlives the views of the table
  struct Case {
    const char* name;
    std::string text;
    std::vector<Candidate> candidates;
  };
  const std::vector<Case> cases = {
      {"no candidate", "", {}},
      {"one syllable", "gks", {{"한", "", 3, 1}}},
      {"several, the first confident",
       "dkssud",
       {{"안", "", 3, 1}, {"녕", "", 3, 0}}},
      {"escapes in every string",
       "\"q\"\t\x01",
       {{"\"", "\\ \b\f\n\r\t", 1, 0}, {"\x1F\x7F/", zero_z, 2, 0}}},
      {"empty candidate and annotation", "가", {{"", "", 1, 0}}},
      {"largest length", "가", {{"可", "옳을 가", 4294967295u, 0}}},
      {"Hanja, longest prefix first",
       "대한",
       {{"大韓", "", 2, 0}, {"大", "큰 대", 1, 0}, {"對", "대할 대", 1, 0}}},
      {"confidences other than 0 and 1",
       "x",
       {{"a", "", 1, 2}, {"b", "", 1, 1}}},
      {"raw bytes that are not UTF-8",
       "\xFF\xC3",
       {{"\xED\xA0\x80", "", 1, 0}}},
  };
  for (const Case& c : cases) {
    for (Annotations annotations : {Annotations::kNone, Annotations::kListed}) {
      SCOPED_TRACE(std::string(c.name) +
                   (annotations == Annotations::kListed ? ", annotated" : ""));
      EXPECT_EQ(reply::Success(c.text, c.candidates, annotations),
                reply::testing::SuccessThroughJson(c.text, c.candidates,
                                                   annotations));
    }
  }
  for (const std::string& message :
       {std::string("Request is not a string"),
        std::string("Invalid request: {\"app\":\"ime\"}\n// x\x01"), zero}) {
    SCOPED_TRACE(message);
    EXPECT_EQ(reply::Error(message), reply::testing::ErrorThroughJson(message));
  }
}

// Strings are scanned eight bytes at a time: a byte to escape at any place
// of a word, or in the bytes after the last whole word.
TEST(ReplyWriter, EscapesAtEveryPlaceOfLongStrings) {
  for (const char byte :
       {'"', '\\', '\x01', '\x1F', '\n', '\x7F', '\xED', '\x80', ' '}) {
    for (size_t place = 0; place < 27; ++place) {
      std::string text(27, 'a');
      text[place] = byte;
      SCOPED_TRACE(std::to_string(place) + " " + std::to_string(byte));
      const std::vector<Candidate> candidates = {{text, text, 1, 0}};
      EXPECT_EQ(reply::Success(text, candidates, Annotations::kListed),
                reply::testing::SuccessThroughJson(text, candidates,
                                                   Annotations::kListed));
    }
  }
}

TEST(ReplyWriter, TheProtocolsExamples) {
  EXPECT_EQ(reply::Error("Request is not a string"),
            "[\"ERROR\",\"Request is not a string\"]\n");
  EXPECT_EQ(reply::Success("gks", {{"한", "", 3, 1}}, Annotations::kNone),
            "[\"SUCCESS\",[[\"gks\",[\"한\"],[3],{\"candidate_type\":[0],"
            "\"is_confident\":[1],\"matched_length\":[3]}]]]\n");
  EXPECT_EQ(reply::Success("", {}, Annotations::kNone),
            "[\"SUCCESS\",[[\"\",null,null,{\"candidate_type\":null,"
            "\"is_confident\":null,\"matched_length\":null}]]]\n");
  EXPECT_EQ(reply::Success("뷁", {}, Annotations::kListed),
            "[\"SUCCESS\",[[\"뷁\",null,null,{\"annotation\":null,"
            "\"candidate_type\":null,\"is_confident\":null,"
            "\"matched_length\":null}]]]\n");
}

}  // namespace
