// Replies to the page: their two shapes, written straight as their exact
// compact text.
#ifndef ENGINE_REPLY_H_
#define ENGINE_REPLY_H_

#include <string>
#include <string_view>
#include <vector>

namespace reply {

constexpr char kResponseSuccess[] = "SUCCESS";
constexpr char kResponseError[] = "ERROR";

// One candidate of a match result. The views must outlive the call that
// writes them.
struct Candidate {
  std::string_view text;
  std::string_view annotation;  // written for kListed results only
  unsigned int matched_length = 0;
  int is_confident = 0;
};

// Whether the attribute object lists "annotation": Hanja results do.
enum class Annotations { kNone, kListed };

// The reply text, each ended by one line feed. JSON in compact form: no
// white space, object members in ascending byte order of their keys,
// strings escaped only where JSON requires (\" \\ \b \f \n \r \t, other
// bytes below 0x20 as \u00XX in upper case), every other byte, UTF-8
// included, copied as it is. This is the one escaper of the engine's
// replies; the native host's frames (programs/native_messaging.h) have
// their own, which must replace bytes that are not UTF-8.

// ["ERROR",message]
std::string Error(std::string_view message);

// ["SUCCESS",[[text,candidates,matched lengths,attributes]]], where the
// attribute object holds "annotation" (kListed only), "candidate_type"
// (0 each), "is_confident" and "matched_length"; with no candidate every
// list is null. Example, for "gks" on layout "2":
// ["SUCCESS",[["gks",["한"],[3],{"candidate_type":[0],"is_confident":[1],
// "matched_length":[3]}]]] (one line).
std::string Success(std::string_view text,
                    const std::vector<Candidate>& candidates,
                    Annotations annotations);

// One segment of a phrase result: its reading and its candidates. The
// views must outlive the call that writes them.
struct Segment {
  std::string_view reading;
  std::vector<std::string_view> candidates;
};

// ["SUCCESS",[[reading,[candidate,...]],...]], one pair per segment, an
// empty candidate list as [] (not null, unlike a match result). Example,
// for "국가는": ["SUCCESS",[["국가",["國家","國歌","국가"]],["는",[]]]]
// (one line, the lists cut short here).
std::string Phrase(const std::vector<Segment>& segments);

}  // namespace reply

#endif  // ENGINE_REPLY_H_
