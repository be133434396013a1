/*
 * Turns one raw message into a Request. It parses the JSON leniently with one JsonCpp reader per
 * thread, and any exception the reader throws counts as a parse failure. It then requires a string
 * "app" and picks the kind from the first of "text", "keyboard" and "phrase" that holds a string.
 * Each failing check returns a Request whose kind stays kError, with the matching message constant
 * in `error`.
 */
#include "engine/request.h"

#include <json/reader.h>
#include <json/value.h>

#include <exception>

namespace request {
namespace {

// The kind is left at its default kError, so the only thing set here is the message.
Request Error(std::string message) {
  Request request;
  request.error = std::move(message);
  return request;
}

// A number JsonCpp read as an integer (not 3.0 nor 1e2) within 32 signed
// bits.
bool IsInteger(const Json::Value& value) {
  // isInt alone would accept a real such as 3.0; the type test rejects it. A value of 2^31 is
  // uintValue but fails isInt.
  return (value.type() == Json::intValue || value.type() == Json::uintValue) &&
         value.isInt();
}

// Non-objects give nullptr, so a root that is an array fails on "app".
const Json::Value* Member(const Json::Value& object, const char* key) {
  return object.isObject()
             ? object.find(key, key + std::char_traits<char>::length(key))
             : nullptr;
}

// A phrase request: "words", when present, is an array of two-string
// arrays.
Request ParsePhrase(const Json::Value& root, const Json::Value& phrase) {
  Request request;
  request.kind = Request::Kind::kPhrase;
  request.text = phrase.asString();
  const Json::Value* words = Member(root, "words");
  if (words == nullptr) return request;
  if (!words->isArray()) return Error(kWordsInvalid);
  request.words.reserve(words->size());
  for (const Json::Value& pair : *words) {
    if (!pair.isArray() || pair.size() != 2 || !pair[0].isString() ||
        !pair[1].isString()) {
      // One bad pair throws away the pairs already collected.
      return Error(kWordsInvalid);
    }
    request.words.push_back({pair[0].asString(), pair[1].asString()});
  }
  return request;
}

}  // namespace

Request Parse(std::string_view raw) {
  Json::Value root;
  bool parsed = false;
  try {
    // The reader throws past its nesting limit. Making one allocates, and
    // each parse starts afresh: one per thread is kept.
    thread_local Json::Reader reader;
    parsed = reader.parse(raw.data(), raw.data() + raw.size(), root,
                          /*collectComments=*/false);
  } catch (const std::exception&) {
    parsed = false;
  }
  if (!parsed) return Error(kParseFailed);

  const Json::Value* app = Member(root, "app");
  if (app == nullptr || !app->isString()) return Error(kAppNotString);

  const Json::Value* text = Member(root, "text");
  if (text != nullptr && text->isString()) {
    const Json::Value* num = Member(root, "num");
    // "num" is checked only when "text" is a string; -1 is stored as 4294967295.
    if (num == nullptr || !IsInteger(*num)) return Error(kNumNotInteger);
    Request request;
    request.kind = Request::Kind::kMatch;
    request.text = text->asString();
    request.num = static_cast<unsigned int>(num->asInt());
    return request;
  }

  const Json::Value* keyboard = Member(root, "keyboard");
  if (keyboard != nullptr && keyboard->isString()) {
    Request request;
    request.kind = Request::Kind::kKeyboard;
    request.keyboard = keyboard->asString();
    return request;
  }
  const Json::Value* phrase = Member(root, "phrase");
  if (phrase != nullptr && phrase->isString())
    return ParsePhrase(root, *phrase);
  // The whole raw message is appended, e.g. {"app":"x"} gives "Invalid request: {"app":"x"}".
  return Error(std::string(kInvalidRequest).append(raw));
}

}  // namespace request
