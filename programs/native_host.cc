/*
 * Routes native-messaging frames from the browser to engine instances kept in a map keyed by the
 * frame's instance number. HandleFrame parses and checks a frame, then either hands its message to
 * Deliver, which creates the instance on first use, or asks Close to destroy it. Replies come back
 * through the callback registered at creation and are wrapped with their number by SendReply.
 * Errors of every kind go out through the same writer by SendError, with the number left out when
 * the frame named no valid one.
 */
#include "programs/native_host.h"

#include <json/json.h>

#include <memory>
#include <utility>

#include "host/runtime/runtime.h"
#include "programs/native_messaging.h"

namespace native_host {
namespace {

// 2^53 - 1 is the largest integer a double holds exactly, so 9007199254740991 passes and
// 9007199254740992 does not.
constexpr uint64_t kMaxNumber = (uint64_t{1} << 53) - 1;

// Strict JSON: the browser writes nothing else, and a lenient reading
// would turn a garbled frame into a request.
bool ParseObject(const std::string& text, Json::Value* value) {
  Json::CharReaderBuilder builder;
  Json::CharReaderBuilder::strictMode(&builder.settings_);
  // strictMode turns strictRoot on, which rejects a root that is not an array or object. Turning
  // it off lets a frame such as `5` parse, so HandleFrame can answer "not a JSON object" instead
  // of "not JSON".
  builder.settings_["strictRoot"] = false;  // told apart below
  // Caps nesting depth so a deeply nested frame fails to parse instead of recursing without bound.
  builder.settings_["stackLimit"] = 64;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  // JsonCpp reports some failures, such as going past the nesting limit, by throwing; those count
  // as a failed parse.
  try {
    return reader->parse(text.data(), text.data() + text.size(), value,
                         &errors);
  } catch (const std::exception&) {
    return false;
  }
}

std::string Prefix(uint64_t number) {
  // Callers append the rest and the closing brace, e.g. 7 gives {"instance":7, and then
  // "error":"…"}.
  return "{\"instance\":" + std::to_string(number) + ",";
}

}  // namespace

NativeHost::NativeHost(velt::runtime::Runtime* runtime, std::string page_url,
                       Writer writer)
    : runtime_(runtime),
      page_url_(std::move(page_url)),
      writer_(std::move(writer)) {}

NativeHost::~NativeHost() {
  // Instances removed by Close are no longer in the map, so each handle is destroyed once.
  for (const auto& entry : instances_) runtime_->DestroyInstance(entry.second);
}

void NativeHost::HandleFrame(const std::string& json) {
  Json::Value parsed;
  if (!ParseObject(json, &parsed)) {
    return SendError(nullptr, "Frame is not JSON");
  }
  // Read through a const reference: a missing member then reads as null
  // instead of being added.
  const Json::Value& frame = parsed;
  if (!frame.isObject()) {
    return SendError(nullptr, "Frame is not a JSON object");
  }
  const Json::Value& instance = frame["instance"];
  // Written as an integer: JsonCpp reads 1.0 and 1e3 as whole doubles.
  const bool integer =
      instance.type() == Json::intValue || instance.type() == Json::uintValue;
  // A negative integer is intValue but fails isUInt64, 1.0 is a realValue and fails `integer`, and
  // a missing member is null and fails both. Each of these gets an error without a number.
  if (!integer || !instance.isUInt64() || instance.asUInt64() > kMaxNumber) {
    return SendError(nullptr,
                     "Member 'instance' is not an integer from 0 to 2^53-1");
  }
  Number number = instance.asUInt64();
  const Json::Value& message = frame["message"];
  const Json::Value& close = frame["close"];
  // Checked on presence, not type, so {"message":"x","close":null} is refused before either member
  // is acted on.
  if (frame.isMember("message") && frame.isMember("close")) {
    return SendError(&number, "Frame has both 'message' and 'close'");
  }
  if (message.isString()) {
    // asString keeps every byte, NUL included.
    const char* begin = nullptr;
    const char* end = nullptr;
    message.getString(&begin, &end);
    return Deliver(number, std::string(begin, end));
  }
  // Only the literal true closes; "close":false or "close":1 falls through to the error below.
  if (close.isBool() && close.asBool()) return Close(number);
  // Reached only when neither a string message nor close true was found, so these checks just pick
  // the error text.
  if (frame.isMember("message")) {
    return SendError(&number, "Member 'message' is not a string");
  }
  if (frame.isMember("close")) {
    return SendError(&number, "Member 'close' is not true");
  }
  SendError(&number, "Frame has neither 'message' nor 'close'");
}

void NativeHost::HandleTooLong(uint64_t length) {
  SendError(nullptr, "Frame is longer than 64 MiB",
            "\"length\":" + std::to_string(length));
}

void NativeHost::HandleTruncated(uint64_t length) {
  SendError(nullptr, "Input ended inside a frame",
            "\"length\":" + std::to_string(length));
}

void NativeHost::Deliver(Number number, const std::string& message) {
  auto found = instances_.find(number);
  if (found == instances_.end()) {
    // Only a new number counts against the limit; messages to existing instances still go through
    // when the map is full.
    if (instances_.size() >= kMaxInstances) {
      return SendError(&number, "Too many instances");
    }
    VELT_Instance created = runtime_->CreateInstance(
        page_url_,
        [this, number](const velt::Var& reply) { SendReply(number, reply); });
    // Nothing was added to the map, so the next message with this number tries to create the
    // instance again.
    if (created == 0) {
      return SendError(&number, "The engine refused the instance");
    }
    found = instances_.emplace(number, created).first;
  }
  runtime_->DeliverMessage(found->second, velt::Var(message));
}

void NativeHost::Close(Number number) {
  auto found = instances_.find(number);
  // An unknown or already closed number is ignored with no reply; a later message with that number
  // creates a fresh instance.
  if (found == instances_.end()) return;
  VELT_Instance instance = found->second;
  instances_.erase(found);
  runtime_->DestroyInstance(instance);
}

void NativeHost::SendReply(Number number, const velt::Var& reply) {
  std::string json = Prefix(number) + "\"message\":";
  native_messaging::AppendJsonString(reply.AsString(), &json);
  json += "}";
  // Measures the whole outgoing JSON, prefix included; an oversized reply is dropped and the error
  // reports the length it would have had.
  if (json.size() > native_messaging::kMaxOutgoingLength) {
    return SendError(&number, "Reply is longer than 1 MiB",
                     "\"length\":" + std::to_string(json.size()));
  }
  writer_(json);
}

void NativeHost::SendError(const Number* number, const std::string& error,
                           const std::string& extra_member) {
  // With a number and an extra member this gives, e.g.,
  // {"instance":3,"error":"…","length":1048600}. extra_member is raw JSON text appended unescaped,
  // so callers must pass a well-formed "key":value pair.
  std::string json = number ? Prefix(*number) : std::string("{");
  json += "\"error\":";
  native_messaging::AppendJsonString(error, &json);
  if (!extra_member.empty()) json += "," + extra_member;
  json += "}";
  writer_(json);
}

}  // namespace native_host
