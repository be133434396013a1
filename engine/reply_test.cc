/*
 * Checks that reply::Success and reply::Error produce exactly the bytes of the byte-at-a-time
 * writer in expected_reply, over chosen cases, a sweep of every byte value at every position of
 * short and long strings, and the literal examples of the protocol. Expected adapts the candidates
 * to that writer, which knows only one confidence, so each compared reply gives 0 to every
 * candidate but the first.
 */
#include "engine/reply.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/testing/expected_reply.h"

namespace {

using reply::Annotations;
using reply::Candidate;

// The byte-at-a-time writer's reply; it takes the first candidate's
// confidence and 0 for the others.
std::string Expected(std::string_view text,
                     const std::vector<Candidate>& candidates,
                     Annotations annotations) {
  // The per-candidate confidence is dropped here; only the first one reaches the oracle.
  std::vector<expected_reply::ReplyCandidate> plain;
  for (const Candidate& candidate : candidates) {
    plain.push_back(
        {candidate.text, candidate.annotation, candidate.matched_length});
  }
  return expected_reply::SuccessReply(
      text, plain, annotations == Annotations::kListed,
      candidates.empty() ? 0 : candidates[0].is_confident);
}

TEST(ReplyWriter, SameBytesAsTheByteAtATimeWriter) {
  // A literal would stop at the NUL, so the one-byte string is built with an explicit length.
  const std::string zero("\0", 1);
  const std::string zero_z = zero + "z";  // outlives the views of the table
  struct Case {
    const char* name;
    std::string text;
    std::vector<Candidate> candidates;
  };
  // Later candidates all have confidence 0, as Expected requires; 4294967295 has ten digits, and
  // the last case checks that bytes which are not UTF-8 pass through unchanged.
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
      {"raw bytes that are not UTF-8",
       "\xFF\xC3",
       {{"\xED\xA0\x80", "", 1, 0}}},
  };
  for (const Case& c : cases) {
    // Each case is written with and without the annotation list, which changes the attribute
    // object's first member.
    for (Annotations annotations : {Annotations::kNone, Annotations::kListed}) {
      SCOPED_TRACE(std::string(c.name) +
                   (annotations == Annotations::kListed ? ", annotated" : ""));
      EXPECT_EQ(reply::Success(c.text, c.candidates, annotations),
                Expected(c.text, c.candidates, annotations));
    }
  }
  // Error messages with a quote, a line feed, a control byte and a lone NUL, each compared with
  // the oracle's error reply.
  for (const std::string& message :
       {std::string("Request is not a string"),
        std::string("Invalid request: {\"app\":\"ime\"}\n// x\x01"), zero}) {
    SCOPED_TRACE(message);
    EXPECT_EQ(reply::Error(message), expected_reply::ErrorReply(message));
  }
}

// Strings are scanned eight bytes at a time, and a word with a byte to
// escape is written a byte at a time: every byte value, at every place of
// a word and in the bytes after the last whole word, in every string of
// both shapes, against the byte-at-a-time writer.
TEST(ReplyWriter, EveryByteAtEveryPlaceOfLongAndShortStrings) {
  for (int value = 0; value < 256; ++value) {
    const char byte = static_cast<char>(value);
    // Lengths 1 and 7 reach only the tail loop; 27 is three whole words plus three tail bytes, so
    // places 0 to 23 take the word path and 24 to 26 the tail.
    for (size_t length : {size_t{1}, size_t{7}, size_t{27}}) {
      for (size_t place = 0; place < length; ++place) {
        std::string text(length, 'a');
        text[place] = byte;
        SCOPED_TRACE(std::to_string(value) + " at " + std::to_string(place) +
                     " of " + std::to_string(length));
        // The string is the text, a candidate and both annotations, and an empty candidate is
        // added, so every string the writer emits carries the byte.
        const std::vector<Candidate> candidates = {{text, text, 1, 1},
                                                   {"", text, 2, 0}};
        // ASSERT stops at the first mismatch, since one writer fault would otherwise fail
        // thousands of iterations.
        ASSERT_EQ(reply::Success(text, candidates, Annotations::kListed),
                  Expected(text, candidates, Annotations::kListed));
        ASSERT_EQ(reply::Error(text), expected_reply::ErrorReply(text));
      }
    }
  }
}

TEST(ReplyWriter, TheProtocolsExamples) {
  EXPECT_EQ(reply::Error("Request is not a string"),
            "[\"ERROR\",\"Request is not a string\"]\n");
  EXPECT_EQ(reply::Success("gks", {{"한", "", 3, 1}}, Annotations::kNone),
            "[\"SUCCESS\",[[\"gks\",[\"한\"],[3],{\"candidate_type\":[0],"
            "\"is_confident\":[1],\"matched_length\":[3]}]]]\n");
  // With no candidate every list is null, and the annotation key appears only for kListed, as the
  // next reply shows.
  EXPECT_EQ(reply::Success("", {}, Annotations::kNone),
            "[\"SUCCESS\",[[\"\",null,null,{\"candidate_type\":null,"
            "\"is_confident\":null,\"matched_length\":null}]]]\n");
  EXPECT_EQ(reply::Success("뷁", {}, Annotations::kListed),
            "[\"SUCCESS\",[[\"뷁\",null,null,{\"annotation\":null,"
            "\"candidate_type\":null,\"is_confident\":null,"
            "\"matched_length\":null}]]]\n");
  // Confidences other than 0 and 1 are written as they are.
  EXPECT_EQ(
      reply::Success("x", {{"a", "", 1, 2}, {"b", "", 1, 1}},
                     Annotations::kNone),
      "[\"SUCCESS\",[[\"x\",[\"a\",\"b\"],[1,1],{\"candidate_type\":[0,0],"
      "\"is_confident\":[2,1],\"matched_length\":[1,1]}]]]\n");
}

}  // namespace
