/*
 * Drives NativeHost directly, without standard input and output: each test hands it frames or
 * framing events and collects the JSON it writes through its callback, running the test host's
 * loop so that the engine's replies arrive. The cases cover the frame format and its error texts,
 * instances kept apart by number, closing, the browser's limit on reply length and the cap on live
 * instances.
 */
#include "programs/native_host.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/testing/test_host.h"

namespace native_host {
namespace {

constexpr char kGa[] =
    R"({"instance":1,"message":"[\"SUCCESS\",[[\"rk\",[\"가\"],[2],{\"candidate_type\":[0],\"is_confident\":[1],\"matched_length\":[2]}]]]\u000A"})";

// Members are built in declaration order, so the test host and the vector exist before the
// NativeHost that points at the runtime and writes into the vector, and the NativeHost is
// destroyed first.
class NativeHostTest : public ::testing::Test {
 protected:
  // Handles `frame`, runs the loop until idle, and returns what was written.
  std::vector<std::string> Send(const std::string& frame) {
    native_.HandleFrame(frame);
    // Engine replies come through the runtime's loop, so without this the vector would not yet
    // hold them.
    test_host_.RunUntilIdle();
    return Take();
  }
  std::vector<std::string> Take() {
    // Swapping leaves written_ empty, so each call returns only what was written since the last
    // one.
    std::vector<std::string> written;
    written.swap(written_);
    return written;
  }

  velt::testing::TestHost test_host_;
  std::vector<std::string> written_;
  NativeHost native_{
      &test_host_.runtime(), velt::testing::TestHost::kPageUrl,
      [this](const std::string& json) { written_.push_back(json); }};
};

TEST_F(NativeHostTest, AnswersEachFrameWithItsReplyOrAnError) {
  struct Case {
    const char* frame;
    std::vector<std::string> written;
  } cases[] = {
      {R"({"instance":1,"message":"{\"app\":\"ime\",\"text\":\"rk\",\"num\":0}"})",
       {kGa}},
      // Members in any order, unknown ones ignored, white space allowed.
      {R"( { "extra": [1], "message": "{\"app\":\"ime\",\"text\":\"rk\",\"num\":0}", "instance": 1 } )",
       {kGa}},
      // A layout switch has no reply; an engine error is a reply like any.
      {R"({"instance":1,"message":"{\"app\":\"ime\",\"keyboard\":\"39\"}"})",
       {}},
      {R"({"instance":1,"message":"nope"})",
       {R"({"instance":1,"message":"[\"ERROR\",\"Failed to parse request json\"]\u000A"})"}},
      {R"({"instance":9007199254740991,"message":"{}"})",
       {R"({"instance":9007199254740991,"message":"[\"ERROR\",\"Invalid format: property 'app' is not a string\"]\u000A"})"}},
      {"", {R"({"error":"Frame is not JSON"})"}},
      {"{\"instance\":1,", {R"({"error":"Frame is not JSON"})"}},
      {R"({"instance":1,"message":"a"} trailing)",
       {R"({"error":"Frame is not JSON"})"}},
      {R"({"instance":1,"instance":2,"message":"a"})",
       {R"({"error":"Frame is not JSON"})"}},
      {"[1]", {R"({"error":"Frame is not a JSON object"})"}},
      {"\"text\"", {R"({"error":"Frame is not a JSON object"})"}},
      {R"({"message":"a"})",
       {R"({"error":"Member 'instance' is not an integer from 0 to 2^53-1"})"}},
      {R"({"instance":-1,"message":"a"})",
       {R"({"error":"Member 'instance' is not an integer from 0 to 2^53-1"})"}},
      {R"({"instance":1.5,"message":"a"})",
       {R"({"error":"Member 'instance' is not an integer from 0 to 2^53-1"})"}},
      // Whole numbers not written as integers are not instance ids.
      {R"({"instance":1.0,"message":"a"})",
       {R"({"error":"Member 'instance' is not an integer from 0 to 2^53-1"})"}},
      {R"({"instance":1e3,"message":"a"})",
       {R"({"error":"Member 'instance' is not an integer from 0 to 2^53-1"})"}},
      {R"({"instance":1E0,"message":"a"})",
       {R"({"error":"Member 'instance' is not an integer from 0 to 2^53-1"})"}},
      {R"({"instance":18446744073709551616,"message":"a"})",
       {R"({"error":"Member 'instance' is not an integer from 0 to 2^53-1"})"}},
      {R"({"instance":"1","message":"a"})",
       {R"({"error":"Member 'instance' is not an integer from 0 to 2^53-1"})"}},
      {R"({"instance":9007199254740992,"message":"a"})",
       {R"({"error":"Member 'instance' is not an integer from 0 to 2^53-1"})"}},
      {R"({"instance":2})",
       {R"({"instance":2,"error":"Frame has neither 'message' nor 'close'"})"}},
      {R"({"instance":2,"message":{"app":"ime"}})",
       {R"({"instance":2,"error":"Member 'message' is not a string"})"}},
      {R"({"instance":2,"message":null})",
       {R"({"instance":2,"error":"Member 'message' is not a string"})"}},
      {R"({"instance":2,"close":1})",
       {R"({"instance":2,"error":"Member 'close' is not true"})"}},
      {R"({"instance":2,"close":true,"message":"a"})",
       {R"({"instance":2,"error":"Frame has both 'message' and 'close'"})"}},
      // Closing an instance that does not exist is not an error: the
      // browser side may close after a restart of the host.
      {R"({"instance":77,"close":true})", {}},
  };
  // Every case goes to the same host in order, so the two instances left are 1 and
  // 9007199254740991: a frame that reaches the engine creates its instance even when the engine
  // answers with an error, while frames refused before that, such as those for instance 2, create
  // none, and neither does closing 77.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frame);
    EXPECT_EQ(Send(c.frame), c.written);
  }
  // None of the bad frames made an instance.
  EXPECT_EQ(native_.instance_count(), 2u);
}

TEST_F(NativeHostTest, InstancesAreIndependentAndClosedByNumber) {
  const std::string kRequest =
      R"("message":"{\"app\":\"ime\",\"text\":\"rk\",\"num\":0}"})";
  // A layout switch writes nothing, so its result is not checked.
  Send(R"({"instance":1,"message":"{\"app\":\"ime\",\"keyboard\":\"39\"}"})");
  // On "39", "rk" is not 가: instance 1 switched layout, instance 2 did not.
  std::vector<std::string> one = Send(R"({"instance":1,)" + kRequest);
  // Character 12 of kGa is the digit right after {"instance":, so replacing it gives the same
  // reply addressed to instance 2.
  EXPECT_EQ(Send(R"({"instance":2,)" + kRequest).at(0),
            std::string(kGa).replace(12, 1, "2"));
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].find("가"), std::string::npos) << one[0];
  EXPECT_EQ(native_.instance_count(), 2u);

  // Closed, instance 1 starts afresh on layout "2" when used again.
  EXPECT_TRUE(Send(R"({"instance":1,"close":true})").empty());
  EXPECT_EQ(native_.instance_count(), 1u);
  EXPECT_EQ(Send(R"({"instance":1,)" + kRequest),
            std::vector<std::string>{kGa});
}

TEST_F(NativeHostTest, ReplyQueuedBeforeCloseIsDropped) {
  native_.HandleFrame(
      R"({"instance":3,"message":"{\"app\":\"ime\",\"text\":\"rk\",\"num\":0}"})");
  // Both frames are handled before the loop runs, so the close arrives while the first request's
  // reply is still pending, and nothing is written for instance 3.
  native_.HandleFrame(R"({"instance":3,"close":true})");
  test_host_.RunUntilIdle();
  EXPECT_TRUE(Take().empty());
}

TEST_F(NativeHostTest, ReplyOverTheBrowsersLimitBecomesAnError) {
  // Each "rk" composes one 가, listed with its key count and attributes:
  // the reply is several times the request.
  auto request = [](size_t syllables) {
    std::string keys;
    for (size_t i = 0; i < syllables; ++i) keys += "rk";
    return R"({"instance":4,"message":"{\"app\":\"ime\",\"text\":\")" + keys +
           R"(\",\"num\":0}"})";
  };
  // 20000 syllables are 40000 key bytes, and their reply stays under the 1 MiB the browser
  // accepts.
  std::vector<std::string> small = Send(request(20000));
  ASSERT_EQ(small.size(), 1u);
  EXPECT_LT(small[0].size(), 1024u * 1024);
  // An rfind from position 0 is a prefix test: it returns 0 only when the string starts with the
  // text.
  EXPECT_EQ(small[0].rfind(R"({"instance":4,"message":"[\"SUCCESS\")", 0), 0u);

  // Ten times the keys: the request stays far below the 64 MiB incoming limit, but the reply
  // passes 1 MiB and is replaced by an error that carries its length.
  std::vector<std::string> large = Send(request(200000));
  ASSERT_EQ(large.size(), 1u);
  EXPECT_EQ(
      large[0].rfind(
          R"({"instance":4,"error":"Reply is longer than 1 MiB","length":)", 0),
      0u)
      << large[0].substr(0, 200);
}

TEST_F(NativeHostTest, FramingErrorsAreReportedWithTheirLength) {
  // One past the 64 MiB limit. No loop runs before Take, so these errors are written during the
  // calls, and they name no instance because no frame was parsed.
  native_.HandleTooLong(67108865);
  native_.HandleTruncated(3);
  EXPECT_EQ(Take(),
            (std::vector<std::string>{
                R"({"error":"Frame is longer than 64 MiB","length":67108865})",
                R"({"error":"Input ended inside a frame","length":3})"}));
}

TEST_F(NativeHostTest, RefusesInstancesBeyondTheLimit) {
  // Fills the host up to kMaxInstances with layout switches, each of which creates its instance
  // and writes nothing.
  for (size_t i = 0; i < kMaxInstances; ++i) {
    native_.HandleFrame(
        R"({"instance":)" + std::to_string(i) +
        R"(,"message":"{\"app\":\"ime\",\"keyboard\":\"2\"}"})");
  }
  test_host_.RunUntilIdle();
  EXPECT_TRUE(Take().empty());
  // The refusal comes before the engine sees "x", so the reply is this error and not the engine's
  // parse error.
  EXPECT_EQ(Send(R"({"instance":100000,"message":"x"})"),
            std::vector<std::string>{
                R"({"instance":100000,"error":"Too many instances"})"});
  // A closed one makes room.
  Send(R"({"instance":0,"close":true})");
  // No reply at all shows the switch reached a newly created instance 100000 instead of being
  // refused.
  EXPECT_EQ(
      Send(
          R"({"instance":100000,"message":"{\"app\":\"ime\",\"keyboard\":\"2\"}"})"),
      std::vector<std::string>{});
}

}  // namespace
}  // namespace native_host
