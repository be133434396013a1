// Request handling: any sequence of messages, of any var type and any
// bytes, through the test host into HandleMessage.
//
// Input: the first byte is the separator, and the rest is cut at every
// separator into records, so a message can hold any byte; the first 32
// records are played, and the rest is ignored. A record whose
// first byte is one of these is an action:
//   0x01 an undefined var     0x02 a null var
//   0x03 a bool var (true unless the rest is empty)
//   0x04 an int32 var and 0x05 a double var (the rest read as a number)
//   0x06 an array buffer of the rest
//   0x07 a string var of the rest (for strings that begin with 0x01-0x0A)
//   0x08 destroy the instance and create a fresh one
//   0x09 and 0x0A play the next piece of "hanja.txt" and of "symbol.txt"
// Every other record is a string message of its bytes. Both tables come in
// pieces with a pause between them, so messages arrive between pieces.
//
// Properties: exactly one reply to each message except a keyboard
// request, which gets none; every reply is, to the byte, the one written
// the plain way (engine/testing/expected_reply.h) for what the request
// should give: errors carry the message for their cause; a keystroke reply
// holds the characters and key counts of the straightforward segmentation
// on the layout last selected; a Hanja reply holds what looking every prefix up
// in the tables parsed so far gives. A keystroke text too long for the
// segmentation oracle gets a reply of one line of strict JSON in canonical
// form (writing the parsed value again gives the same bytes) and of the
// success shape, with all lists null or all arrays of one length.
#include <json/reader.h>
#include <json/value.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dictionary/testing/table_oracle.h"
#include "engine/hangul_match.h"
#include "engine/input_context.h"
#include "engine/reply.h"
#include "engine/request.h"
#include "engine/testing/expected_reply.h"
#include "engine/testing/json_reply.h"
#include "engine/testing/segment_oracle.h"
#include "fuzzers/fuzz_support.h"
#include "host/testing/test_host.h"
#include "host/var.h"
#include "unicode/unicode_util.h"

namespace {

namespace table_oracle = hanja_match::testing;

using velt::Var;
using velt::testing::Script;
using velt::testing::TestHost;

constexpr char kHanjaURL[] = "http://test.invalid/page/hanja.txt";
constexpr char kSymbolURL[] = "http://test.invalid/page/symbol.txt";
// Keystroke texts longer than this are not checked against the oracle,
// whose cost grows with the cube of the keys in the worst case.
constexpr size_t kOracleKeys = 96;
// Records past this many are not played. What an instance can come to hold
// takes a few records to reach; long runs of short records, which the
// mutations readily make, would only repeat their paths at a cost per
// record.
constexpr size_t kMaxRecords = 32;

// Small tables, each in three pieces that cut lines and characters.
const char* const kHanjaPieces[] = {
    "# readings\n\xED\x95\x9C:\xE9\x9F\x93:\xED\x95\x9C\xEA\xB5\xAD\n\xED",
    ("\x95\x9C\xEC\x9E\x90:\xE6\xBC\xA2\xE5\xAD\x97:\"quoted\" \\ \t\n"
     "\xED\x95\x9C:\xE6\xBC\xA2:"),
    "\xEC\x9D\xB4\xEB\xA6\x84\n::\nga:\xE5\xAE\xB6:a:b:c\r\n"};
const char* const kSymbolPieces[] = {
    "\xE3\x84\xB1:\xE3\x80\x80:",
    "space\n\xE3\x84\xB1:\xE2\x80\xBB:\x01 mark\n\xED\x95\x9C:",
    "\xE2\x98\x85:star"};

Script PiecedTable(const char* const (&pieces)[3]) {
  std::string body;
  for (const char* piece : pieces) body += piece;
  Script script;
  script.Response(Var(200), static_cast<int64_t>(body.size()));
  for (size_t i = 0; i < 3; ++i) {
    script.Pause();
    script.Data(pieces[i]);
  }
  script.End();
  return script;
}

// What a message asks for, read the way the engine reads requests.
struct Expected {
  enum class Kind { kError, kMatch, kKeyboard, kPhrase } kind = Kind::kError;
  std::string error;
  std::string text;
  unsigned int num = 0;
  std::string keyboard;
};

Expected Error(std::string message) {
  Expected expected;
  expected.error = std::move(message);
  return expected;
}

// Written without a fraction or an exponent, within 32 signed bits.
bool IsInteger(const Json::Value& value) {
  return (value.type() == Json::intValue || value.type() == Json::uintValue) &&
         value.isInt();
}

const Json::Value* Member(const Json::Value& object, const char* key) {
  if (!object.isObject() || !object.isMember(key)) return nullptr;
  return &object[key];
}

Expected Classify(const Var& message) {
  if (!message.is_string()) return Error(request::kNotAString);
  const std::string_view raw = message.AsStringView();
  Json::Value root;
  bool parsed = false;
  try {
    static Json::Reader reader;
    parsed = reader.parse(raw.data(), raw.data() + raw.size(), root, false);
  } catch (const std::exception&) {
    parsed = false;
  }
  if (!parsed) return Error(request::kParseFailed);
  const Json::Value* app = Member(root, "app");
  if (app == nullptr || !app->isString()) return Error(request::kAppNotString);
  const Json::Value* text = Member(root, "text");
  if (text != nullptr && text->isString()) {
    const Json::Value* num = Member(root, "num");
    if (num == nullptr || !IsInteger(*num)) {
      return Error(request::kNumNotInteger);
    }
    Expected expected;
    expected.kind = Expected::Kind::kMatch;
    expected.text = text->asString();
    expected.num = static_cast<unsigned int>(num->asInt());
    return expected;
  }
  const Json::Value* keyboard = Member(root, "keyboard");
  if (keyboard != nullptr && keyboard->isString()) {
    Expected expected;
    expected.kind = Expected::Kind::kKeyboard;
    expected.keyboard = keyboard->asString();
    return expected;
  }
  const Json::Value* phrase = Member(root, "phrase");
  if (phrase != nullptr && phrase->isString()) {
    const Json::Value* words = Member(root, "words");
    if (words != nullptr) {
      if (!words->isArray()) return Error(request::kWordsInvalid);
      for (Json::ArrayIndex i = 0; i < words->size(); ++i) {
        const Json::Value& pair = (*words)[i];
        if (!pair.isArray() || pair.size() != 2 || !pair[0u].isString() ||
            !pair[1u].isString()) {
          return Error(request::kWordsInvalid);
        }
      }
    }
    Expected expected;
    expected.kind = Expected::Kind::kPhrase;
    expected.text = phrase->asString();
    return expected;
  }
  return Error(std::string(request::kInvalidRequest).append(raw));
}

// Made once: building a reader costs more than most inputs.
Json::CharReader& StrictReader() {
  static Json::CharReader* const reader = [] {
    Json::CharReaderBuilder builder;
    Json::CharReaderBuilder::strictMode(&builder.settings_);
    builder.settings_["stackLimit"] = 64;
    return builder.newCharReader();
  }();
  return *reader;
}

Json::Value ParseStrictly(const std::string& text) {
  Json::CharReader& reader = StrictReader();
  Json::Value value;
  std::string errors;
  FUZZ_CHECK(
      reader.parse(text.data(), text.data() + text.size(), &value, &errors));
  return value;
}

bool IsAscii(const std::string& text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// One list of a result: null when there is no candidate, else an array of
// `count` elements.
void CheckList(const Json::Value& list, Json::ArrayIndex count) {
  if (count == 0) {
    FUZZ_CHECK(list.isNull());
  } else {
    FUZZ_CHECK(list.isArray());
    FUZZ_CHECK(list.size() == count);
  }
}

// What the instance should hold: the layout last selected and the tables
// parsed so far, in the order they completed.
struct Model {
  InputContext layout;
  int pieces[2] = {0, 0};  // pieces of "hanja.txt" and "symbol.txt" played
  std::vector<table_oracle::ParsedTable> tables;
  std::vector<table_oracle::TableEntry> sorted;  // the entries of `tables`

  void Restart() {
    layout.SelectKeyboard(InputContext::kDefaultKeyboard);
    pieces[0] = pieces[1] = 0;
    tables.clear();
    sorted.clear();
  }
  // The next piece of table `t` has been played; after the last one the
  // body ends and the table is parsed.
  void Played(int t) {
    if (++pieces[t] != 3) return;
    std::string body;
    for (const char* piece : t == 0 ? kHanjaPieces : kSymbolPieces) {
      body += piece;
    }
    tables.push_back(table_oracle::ParseTable(body));
    sorted = table_oracle::SortedEntries(tables);
  }
};

std::string HanjaReply(const Expected& expected, const Model& model) {
  std::vector<expected_reply::ReplyCandidate> candidates;
  for (const table_oracle::ExpectedCandidate& found :
       table_oracle::ExpectedCandidates(model.sorted, expected.text,
                                        expected.num)) {
    candidates.push_back(
        {found.entry->value, found.entry->annotation, found.matched_length});
  }
  return expected_reply::SuccessReply(expected.text, candidates,
                                      /*annotated=*/true,
                                      /*first_confidence=*/0);
}

std::string KeystrokeReply(const Expected& expected, Model* model) {
  const hangul_match::Segmentation oracle =
      hangul_match::testing::SegmentByRecomposing(&model->layout,
                                                  expected.text);
  std::vector<std::string> characters;
  for (const auto& character : oracle.characters) {
    characters.push_back(unicode_util::Ucs4ToUtf8(&character, 1));
  }
  std::vector<expected_reply::ReplyCandidate> candidates;
  for (size_t i = 0; i < characters.size(); ++i) {
    candidates.push_back({characters[i], {}, oracle.lengths[i]});
  }
  return expected_reply::SuccessReply(expected.text, candidates,
                                      /*annotated=*/false,
                                      /*first_confidence=*/1);
}

// A keystroke reply past the oracle's reach is checked for its form: strict
// JSON in canonical form, the text and a list of one-character candidates.
void CheckKeystrokeForm(const std::string& reply, const Expected& expected) {
  FUZZ_CHECK(reply.find('\n') == reply.size() - 1);
  const Json::Value value = ParseStrictly(reply);
  FUZZ_CHECK(reply::testing::Write(value) == reply);
  FUZZ_CHECK(value.isArray() && value.size() == 2);
  FUZZ_CHECK(value[0] == Json::Value(reply::kResponseSuccess));
  FUZZ_CHECK(value[1].isArray() && value[1].size() == 1);
  const Json::Value& result = value[1][0];
  FUZZ_CHECK(result.isArray() && result.size() == 4);
  FUZZ_CHECK(result[0] == Json::Value(expected.text));
  const Json::Value& candidates = result[1];
  const Json::Value& lengths = result[2];
  const Json::Value& attributes = result[3];
  FUZZ_CHECK(candidates.isNull() || candidates.isArray());
  const Json::ArrayIndex count = candidates.isArray() ? candidates.size() : 0;
  CheckList(candidates, count);
  CheckList(lengths, count);
  FUZZ_CHECK(attributes.isObject());
  const std::vector<std::string> keys = {"candidate_type", "is_confident",
                                         "matched_length"};
  FUZZ_CHECK(attributes.getMemberNames() == keys);
  for (const std::string& key : keys) CheckList(attributes[key], count);
  FUZZ_CHECK(attributes["matched_length"] == lengths);
  for (Json::ArrayIndex i = 0; i < count; ++i) {
    FUZZ_CHECK(candidates[i].isString());
    FUZZ_CHECK(lengths[i].type() != Json::realValue && lengths[i].isUInt());
    FUZZ_CHECK(lengths[i].asUInt() >= 1);
    FUZZ_CHECK(attributes["candidate_type"][i] == Json::Value(0));
    FUZZ_CHECK(attributes["is_confident"][i] == Json::Value(i == 0 ? 1 : 0));
  }
}

// Whether `bytes` holds a precomposed Hangul syllable's UTF-8.
bool HasSyllable(const std::string& bytes) {
  for (size_t i = 0; i + 3 <= bytes.size(); ++i) {
    const unsigned char b0 = bytes[i], b1 = bytes[i + 1], b2 = bytes[i + 2];
    if ((b0 & 0xF0) != 0xE0 || (b1 & 0xC0) != 0x80 || (b2 & 0xC0) != 0x80) {
      continue;
    }
    const unsigned int c =
        ((b0 & 0x0F) << 12) | ((b1 & 0x3F) << 6) | (b2 & 0x3F);
    if (c >= 0xAC00 && c <= 0xD7A3) return true;
  }
  return false;
}

// A phrase reply, by its form: segments whose readings join to the text,
// none empty; a segment without Hangul lists nothing, and two such never
// stand side by side; a list that is not empty is all strings.
void CheckPhraseForm(const std::string& reply, const Expected& expected) {
  const Json::Value value = ParseStrictly(reply);
  FUZZ_CHECK(value.isArray() && value.size() == 2);
  FUZZ_CHECK(value[0u] == Json::Value("SUCCESS"));
  const Json::Value& segments = value[1u];
  FUZZ_CHECK(segments.isArray());
  std::string joined;
  bool last_without_hangul = false;
  for (Json::ArrayIndex i = 0; i < segments.size(); ++i) {
    const Json::Value& segment = segments[i];
    FUZZ_CHECK(segment.isArray() && segment.size() == 2);
    FUZZ_CHECK(segment[0u].isString() && segment[1u].isArray());
    const std::string reading = segment[0u].asString();
    FUZZ_CHECK(!reading.empty());
    joined += reading;
    const bool hangul = HasSyllable(reading);
    if (!hangul) {
      FUZZ_CHECK(segment[1u].empty());
      FUZZ_CHECK(!last_without_hangul);
    }
    last_without_hangul = !hangul;
    for (const Json::Value& candidate : segment[1u]) {
      FUZZ_CHECK(candidate.isString());
    }
  }
  FUZZ_CHECK(joined == expected.text);
}

// A reply must be the expected one to the byte; both are shown if not.
void CheckSame(const std::string& reply, const std::string& expected) {
  if (reply == expected) return;
  std::fprintf(stderr, "reply:    %s\nexpected: %s\n", reply.c_str(),
               expected.c_str());
  FUZZ_CHECK(reply == expected);
}

void CheckReplies(const std::vector<std::string>& replies,
                  const Expected& expected, Model* model) {
  if (expected.kind == Expected::Kind::kKeyboard) {
    FUZZ_CHECK(replies.empty());
    model->layout.SelectKeyboard(expected.keyboard);
    return;
  }
  FUZZ_CHECK(replies.size() == 1);
  const std::string& reply = replies[0];
  if (expected.kind == Expected::Kind::kError) {
    CheckSame(reply, expected_reply::ErrorReply(expected.error));
  } else if (expected.kind == Expected::Kind::kPhrase) {
    CheckPhraseForm(reply, expected);
  } else if (!IsAscii(expected.text)) {
    CheckSame(reply, HanjaReply(expected, *model));
  } else if (expected.text.size() <= kOracleKeys) {
    CheckSame(reply, KeystrokeReply(expected, model));
  } else {
    CheckKeystrokeForm(reply, expected);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::FuzzInput input(data, size);
  const char separator = static_cast<char>(input.Byte());
  const std::string records = input.Rest();

  fuzzing::CerrCapture capture;
  TestHost host;
  host.fetcher().Add(kHanjaURL, PiecedTable(kHanjaPieces));
  host.fetcher().Add(kSymbolURL, PiecedTable(kSymbolPieces));
  VELT_Instance instance = host.Create();
  FUZZ_CHECK(instance != 0);
  Model model;

  size_t played = 0;
  for (size_t start = 0; start <= records.size() && played < kMaxRecords;
       ++played) {
    size_t end = records.find(separator, start);
    if (end == std::string::npos) end = records.size();
    const std::string_view record(records.data() + start, end - start);
    start = end + 1;
    const char tag = record.empty() ? 0 : record[0];
    const std::string_view rest = record.substr(record.empty() ? 0 : 1);
    Var message;
    switch (tag) {
      case 0x01:
        message = Var();
        break;
      case 0x02:
        message = Var(Var::Null());
        break;
      case 0x03:
        message = Var(!rest.empty());
        break;
      case 0x04:
        message = Var(static_cast<int32_t>(
            std::strtol(std::string(rest).c_str(), nullptr, 10)));
        break;
      case 0x05:
        message = Var(std::strtod(std::string(rest).c_str(), nullptr));
        break;
      case 0x06:
        message = Var::ArrayBuffer(std::string(rest));
        break;
      case 0x07:
        message = Var(std::string(rest));
        break;
      case 0x08:
        host.Destroy(instance);
        host.RunUntilIdle();
        instance = host.Create();
        FUZZ_CHECK(instance != 0);
        model.Restart();
        continue;
      case 0x09:
      case 0x0A:
        if (host.fetcher().Resume(tag == 0x09 ? kHanjaURL : kSymbolURL)) {
          model.Played(tag - 0x09);
        }
        host.RunUntilIdle();
        continue;
      default:
        message = Var(std::string(record));
        break;
    }
    const Expected expected = Classify(message);
    CheckReplies(host.Send(instance, std::move(message)), expected, &model);
  }
  return 0;
}
