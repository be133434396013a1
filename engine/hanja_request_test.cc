// Hanja requests end to end: the instance downloads its tables through the
// host, and requests are answered from what has arrived.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "engine/hangul_module.h"
#include "engine/testing/request_text.h"
#include "host/testing/test_host.h"
#include "host/var.h"

namespace {

using velt::testing::Script;
using velt::testing::TestHost;

// Each line is reading, value and annotation split by colons; empty third fields give empty
// annotations, and the last line keeps its quotes and tab inside the value and annotation, so the
// reply must escape them (see the 따 case).
constexpr char kHanjaTable[] =
    "# readings in order, the commonest candidate first\n"
    "가:可:옳을 가\n"
    "대:大:큰 대\n"
    "대:對:대할 대\n"
    "대한:大韓:\n"
    "대한민국:大韓民國:\n"
    "따:\"引\":\"인용\"\tand a tab\n";
// Shares the reading 가 with the Hanja table, so a reply for 가 merges both tables, and adds ㄱ, a
// reading only this table has.
constexpr char kSymbolTable[] =
    "가:㉠:\n"
    "ㄱ:！:\n"
    "ㄱ:＂:quotation mark\n";

using request::testing::Request;

// The reply for text found in no table: every list is null, and the annotation key is present
// because Hanja replies list annotations.
std::string NullReply(const std::string& text) {
  return R"(["SUCCESS",[[")" + text +
         R"(",null,null,{"annotation":null,"candidate_type":null,"is_confident":null,"matched_length":null}]]])"
         "\n";
}

class HanjaRequestTest : public testing::Test {
 protected:
  // Tables are fetched by name relative to the test page, so each script is registered under this
  // URL.
  static std::string Url(const std::string& name) {
    return std::string(TestHost::kPageUrl) + name;
  }
  // Serves both tables, each held at a pause until Release.
  void ServePaused() {
    // The pause comes before the response, so nothing of this table reaches the instance until
    // Release.
    host_.fetcher().Add(
        Url("hanja.txt"),
        Script().Pause().Response(velt::Var(200)).Data(kHanjaTable).End());
    host_.fetcher().Add(
        Url("symbol.txt"),
        Script().Pause().Response(velt::Var(200)).Data(kSymbolTable).End());
  }
  void Release(const std::string& name) {
    // ASSERT_TRUE ends the test if Resume reports false, since the expectations after it depend on
    // the table arriving; running until idle lets the resumed script finish before the next
    // request.
    ASSERT_TRUE(host_.fetcher().Resume(Url(name)));
    host_.RunUntilIdle();
  }
  std::string Ask(VELT_Instance instance, const std::string& text,
                  long long num) {
    return host_.Ask(instance, velt::Var(Request(text, num)));
  }

  TestHost host_;
};

TEST_F(HanjaRequestTest, RepliesFromBothTables) {
  host_.fetcher().Add(Url("hanja.txt"), Script::Ok(kHanjaTable));
  host_.fetcher().Add(Url("symbol.txt"), Script::Ok(kSymbolTable));
  VELT_Instance instance = host_.Create();
  // Both downloads finish before any request, so every case sees both tables.
  host_.RunUntilIdle();
  EXPECT_EQ(host_.fetcher().requested(),
            (std::vector<std::string>{Url("hanja.txt"), Url("symbol.txt")}));
  struct Case {
    std::string text;
    long long num;
    std::string reply;
  };
  // For 대한민국, candidates run from the longest matched prefix down (lengths 4, 2, 1, 1), entries of
  // one reading keep table order so 大 precedes 對, num 1 keeps only 大韓民國, and 0 and -1 list all
  // four.
  const Case cases[] = {
      {"대한민국", 0,
       R"(["SUCCESS",[["대한민국",["大韓民國","大韓","大","對"],[4,2,1,1],{"annotation":["","","큰 대","대할 대"],"candidate_type":[0,0,0,0],"is_confident":[0,0,0,0],"matched_length":[4,2,1,1]}]]])"},
      {"대한민국", 1,
       R"(["SUCCESS",[["대한민국",["大韓民國"],[4],{"annotation":[""],"candidate_type":[0],"is_confident":[0],"matched_length":[4]}]]])"},
      {"대한민국", -1,
       R"(["SUCCESS",[["대한민국",["大韓民國","大韓","大","對"],[4,2,1,1],{"annotation":["","","큰 대","대할 대"],"candidate_type":[0,0,0,0],"is_confident":[0,0,0,0],"matched_length":[4,2,1,1]}]]])"},
      {"가", 0,
       R"(["SUCCESS",[["가",["可","㉠"],[1,1],{"annotation":["옳을 가",""],"candidate_type":[0,0],"is_confident":[0,0],"matched_length":[1,1]}]]])"},
      {"ㄱ", 0,
       R"(["SUCCESS",[["ㄱ",["！","＂"],[1,1],{"annotation":["","quotation mark"],"candidate_type":[0,0],"is_confident":[0,0],"matched_length":[1,1]}]]])"},
      {"따", 0,
       R"(["SUCCESS",[["따",["\"引\""],[1],{"annotation":["\"인용\"\tand a tab"],"candidate_type":[0],"is_confident":[0],"matched_length":[1]}]]])"},
  };
  for (const Case& c : cases) {
    // The same text appears with three counts, so the trace names both.
    SCOPED_TRACE(c.text + " " + std::to_string(c.num));
    EXPECT_EQ(Ask(instance, c.text, c.num), c.reply + "\n");
  }
  // A reading in neither table.
  EXPECT_EQ(Ask(instance, "나", 0), NullReply("나"));
}

TEST_F(HanjaRequestTest, RequestsBeforeTheTablesFindWhatHasArrived) {
  ServePaused();
  VELT_Instance instance = host_.Create();
  host_.RunUntilIdle();
  // A request made before any table arrives is still answered, with no candidate.
  EXPECT_EQ(Ask(instance, "가", 0), NullReply("가"));
  // Releasing the symbol table first makes it the first one parsed.
  Release("symbol.txt");
  EXPECT_EQ(
      Ask(instance, "가", 0),
      R"(["SUCCESS",[["가",["㉠"],[1],{"annotation":[""],"candidate_type":[0],"is_confident":[0],"matched_length":[1]}]]])"
      "\n");
  Release("hanja.txt");
  // The table parsed first keeps its entries first among equal readings.
  EXPECT_EQ(
      Ask(instance, "가", 0),
      R"(["SUCCESS",[["가",["㉠","可"],[1,1],{"annotation":["","옳을 가"],"candidate_type":[0,0],"is_confident":[0,0],"matched_length":[1,1]}]]])"
      "\n");
}

TEST_F(HanjaRequestTest, ACutTableKeepsTheLinesThatArrived) {
  // The body stops inside its second line, with no line feed after 집, and then fails; the reply
  // still lists 家 with annotation 집, so the unterminated last line counts.
  host_.fetcher().Add(Url("hanja.txt"), Script()
                                            .Response(velt::Var(200), 1000)
                                            .Data("가:可:옳을 가\n가:家:집")
                                            .Error());
  testing::internal::CaptureStderr();
  VELT_Instance instance = host_.Create();
  host_.RunUntilIdle();
  // symbol.txt has no script here, so its fetch ends with status 404; both failures are logged,
  // yet the instance still answers from the lines that arrived.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "velt::URLLoader::ReadResponseBody() result < 0: hanja.txt\n"
            "velt::URLLoader::Open() failed: symbol.txt Status code: 404\n");
  EXPECT_EQ(
      Ask(instance, "가", 0),
      R"(["SUCCESS",[["가",["可","家"],[1,1],{"annotation":["옳을 가","집"],"candidate_type":[0,0],"is_confident":[0,0],"matched_length":[1,1]}]]])"
      "\n");
}

// The dictionary outlives its instance only while a download into it can
// still complete.
TEST_F(HanjaRequestTest, DictionaryIsFreedOnceNoDownloadCanReachIt) {
  struct Case {
    const char* name;
    std::vector<std::string> done_before;  // tables released before Destroy
  };
  const Case cases[] = {
      {"both downloads pending", {}},
      {"one download pending", {"symbol.txt"}},
      {"no download pending", {"symbol.txt", "hanja.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The module is declared outside the host's scope so its counts can be read after the host is
    // destroyed.
    HangulModule module;
    {
      TestHost host(&module);
      host.fetcher().Add(
          Url("hanja.txt"),
          Script().Pause().Response(velt::Var(200)).Data(kHanjaTable).End());
      host.fetcher().Add(
          Url("symbol.txt"),
          Script().Pause().Response(velt::Var(200)).Data(kSymbolTable).End());
      VELT_Instance instance = host.Create();
      host.RunUntilIdle();
      for (const std::string& name : c.done_before) {
        host.fetcher().Resume(Url(name));
        host.RunUntilIdle();
      }
      // While the instance lives it is the one borrower, whatever state the downloads are in.
      EXPECT_EQ(module.tables().live_borrowers(), 1u);
      // Whatever is written to stderr from here on is captured and discarded, not checked.
      testing::internal::CaptureStderr();
      host.Destroy(instance);
      // With both downloads finished nothing else holds the dictionary, so Destroy frees it at
      // once; with one or both pending, one borrower remains.
      if (c.done_before.size() == 2) {
        EXPECT_EQ(module.tables().live_borrowers(), 0u);
      } else {
        EXPECT_EQ(module.tables().live_borrowers(), 1u);
      }
      // The host ends the downloads of the destroyed instance; each
      // completion reaches the dictionary, and the last one frees it.
      host.RunUntilIdle();
      EXPECT_EQ(module.tables().live_borrowers(), 0u);
      // Resuming the scripts after their downloads were ended must leave no fetch alive; the
      // results are ignored.
      host.fetcher().Resume(Url("hanja.txt"));
      host.fetcher().Resume(Url("symbol.txt"));
      host.RunUntilIdle();
      testing::internal::GetCapturedStderr();
      EXPECT_EQ(host.fetcher().live_fetches(), 0u);
    }
    EXPECT_EQ(module.tables().live_borrowers(), 0u);
  }
}

// Instances whose pages serve the same table texts share one parse of
// each; a table lives as long as some instance holds it.
TEST(TableSharing, InstancesShareEqualTextsAndFreeThemWithTheLast) {
  const std::string kPage = TestHost::kPageUrl;
  const std::string kOther = "http://test.invalid/other/";
  const std::string kCut = "http://test.invalid/cut/";
  const std::string kLate = "http://test.invalid/late/";
  // Two lines of nine bytes each: a three-byte syllable, a colon, a three-byte character, a colon
  // and a line feed.
  const std::string kHanja = "대:大:\n대:對:\n";
  struct Case {
    const char* name;
    std::vector<std::string> pages;  // one instance each
    std::vector<size_t> destroyed;   // before the late downloads end
    size_t tables_alive;
  };
  // tables_alive counts the symbol table too, shared because all four pages serve one text:
  // identical pages give 2, a different or cut Hanja text adds a third, and destroying every
  // instance leaves 0.
  const Case cases[] = {
      {"identical texts share one table", {kPage, kPage, kPage}, {}, 2},
      {"a different text does not", {kPage, kOther}, {}, 3},
      {"a text cut short does not", {kPage, kCut}, {}, 3},
      {"a table outlives the instance that parsed it", {kPage, kPage}, {0}, 2},
      {"tables go with their last instance", {kPage, kPage}, {1, 0}, 0},
      {"a download that completes after its instance is gone", {kLate}, {0}, 0},
  };
  // Per page, its Hanja entries and then the shared symbol entry; kLate has no entry because its
  // instance is destroyed before anything is asked.
  const std::map<std::string, std::string> candidates = {
      {kPage, R"(["大","對","㉣"])"},
      {kOther, R"(["代","㉣"])"},
      {kCut, R"(["大","㉣"])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HangulModule module;
    {
      TestHost host(&module);
      for (const std::string& page : {kPage, kOther, kCut, kLate}) {
        host.fetcher().Add(page + "symbol.txt", Script::Ok("대:㉣:\n"));
      }
      host.fetcher().Add(kPage + "hanja.txt", Script::Ok(kHanja, 3));
      host.fetcher().Add(kOther + "hanja.txt", Script::Ok("대:代:\n"));
      // Ten bytes reach one byte into the second line, so only 大 survives and the text differs
      // from kPage's, giving a table of its own.
      host.fetcher().Add(
          kCut + "hanja.txt",
          Script().Response(velt::Var(200)).Data(kHanja.substr(0, 10)).Error());
      // Pauses mid-line; the resume below completes a download whose instance was already
      // destroyed.
      host.fetcher().Add(kLate + "hanja.txt", Script()
                                                  .Response(velt::Var(200))
                                                  .Data("대:")
                                                  .Pause()
                                                  .Data("臺:\n")
                                                  .End());
      testing::internal::CaptureStderr();
      std::vector<VELT_Instance> instances;
      for (const std::string& page : c.pages) {
        instances.push_back(host.Create(page));
        host.RunUntilIdle();
      }
      // Destroyed in the listed order, so {1, 0} removes the second instance first.
      for (size_t i : c.destroyed) {
        host.Destroy(instances[i]);
        host.RunUntilIdle();
      }
      // Its result is ignored, as only the last case has a kLate download waiting.
      host.fetcher().Resume(kLate + "hanja.txt");
      host.RunUntilIdle();
      testing::internal::GetCapturedStderr();
      EXPECT_EQ(module.tables().live_tables(), c.tables_alive);
      for (size_t i = 0; i < instances.size(); ++i) {
        if (std::count(c.destroyed.begin(), c.destroyed.end(), i)) continue;
        const std::string reply =
            host.Ask(instances[i], velt::Var(Request("대", 0)));
        // The list must follow the echoed text directly, so candidate order is checked, not only
        // presence.
        EXPECT_NE(reply.find(",[[\"대\"," + candidates.at(c.pages[i]) + ","),
                  std::string::npos)
            << reply;
      }
    }
    // With the host gone, every table and borrower must be freed in every case.
    EXPECT_EQ(module.tables().live_tables(), 0u);
    EXPECT_EQ(module.tables().live_borrowers(), 0u);
  }
}

}  // namespace
