// The oracle the request fuzzer checks its round trips with: a general
// writer of the compact form, its strings escaped by expected_reply.h.
#include <gtest/gtest.h>
#include <json/value.h>

#include <string>

#include "engine/testing/json_reply.h"

namespace {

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

}  // namespace
