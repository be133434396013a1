// Phrase requests end to end: the request parsed, the text converted, and
// the reply as the page receives it, candidates from the instance's tables.
#include <gtest/gtest.h>

#include <string>

#include "host/testing/test_host.h"
#include "host/var.h"

namespace {

using velt::testing::Script;
using velt::testing::TestHost;

constexpr char kHanjaTable[] =
    "국가:國家:\n"
    "국가:國歌:\n"
    "는:\"는\":a made-up entry with quotes\n"
    "법률:法律:\n";

class PhraseRequestTest : public testing::Test {
 protected:
  PhraseRequestTest() {
    host_.fetcher().Add(std::string(TestHost::kPageUrl) + "hanja.txt",
                        Script::Ok(kHanjaTable));
    instance_ = host_.Create();
    host_.RunUntilIdle();
  }
  std::string Ask(const std::string& message) {
    return host_.Ask(instance_, velt::Var(message));
  }

  TestHost host_;
  VELT_Instance instance_;
};

TEST_F(PhraseRequestTest, AnswersSegmentsWithTheChoiceFirst) {
  struct Case {
    const char* request;
    const char* reply;
  };
  const Case kCases[] = {
      // The choice, the table's other entries, then the reading; a particle
      // stays in Hangul and lists what the tables have for it.
      {R"({"app":"ime","phrase":"국가는 법률로"})",
       R"(["SUCCESS",[["국가",["國家","國歌","국가"]],["는",["는","\"는\""]],[" ",[]],["법률",["法律","법률"]],["로",[]]]])"},
      // The person's word is chosen and listed second to nothing.
      {R"({"app":"ime","phrase":"국가","words":[["국가","國歌"]]})",
       R"(["SUCCESS",[["국가",["國歌","國家","국가"]]]])"},
      // Words that are not Hangul readings are ignored.
      {R"({"app":"ime","phrase":"국가","words":[["kuk","國歌"],["",""]]})",
       R"(["SUCCESS",[["국가",["國家","國歌","국가"]]]])"},
      {R"({"app":"ime","phrase":""})", R"(["SUCCESS",[]])"},
      {R"({"app":"ime","phrase":"abc 漢字\n"})",
       R"(["SUCCESS",[["abc 漢字\n",[]]]])"},
      // A text and a keyboard take precedence, as before.
      {R"({"app":"ime","phrase":"국가","keyboard":"2"})", nullptr},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.request);
    if (c.reply == nullptr) {
      EXPECT_TRUE(host_.Send(instance_, velt::Var(c.request)).empty());
    } else {
      EXPECT_EQ(Ask(c.request), std::string(c.reply) + "\n");
    }
  }
}

TEST_F(PhraseRequestTest, BadWordListsAndPhrasesAreErrors) {
  const std::string kWords =
      R"(["ERROR","Invalid format: property 'words' is not a list of [reading, word] pairs"])"
      "\n";
  for (const char* request : {
           R"({"app":"ime","phrase":"국가","words":{}})",
           R"({"app":"ime","phrase":"국가","words":"국가"})",
           R"({"app":"ime","phrase":"국가","words":[["국가"]]})",
           R"({"app":"ime","phrase":"국가","words":[["국가","國家","x"]]})",
           R"({"app":"ime","phrase":"국가","words":[["국가",1]]})",
           R"({"app":"ime","phrase":"국가","words":[null]})",
       }) {
    SCOPED_TRACE(request);
    EXPECT_EQ(Ask(request), kWords);
  }
  // A phrase that is not a string is no phrase request.
  EXPECT_EQ(Ask(R"({"app":"ime","phrase":1})"),
            R"(["ERROR","Invalid request: {\"app\":\"ime\",\"phrase\":1}"])"
            "\n");
}

}  // namespace
