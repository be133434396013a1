// The module entry, the module, and the instance that answers the page.
#include <string>
#include <vector>

#include "dictionary/hanja_lookup.h"
#include "dictionary/hanja_match.h"
#include "engine/hangul_match.h"
#include "engine/hangul_module.h"
#include "engine/input_context.h"
#include "engine/phrase_request.h"
#include "engine/reply.h"
#include "engine/request.h"
#include "host/instance.h"
#include "host/module.h"
#include "host/var.h"
#include "unicode/unicode_util.h"

namespace {

// The dictionary tables, relative to the page.
constexpr char kHanjaTableURL[] = "hanja.txt";
constexpr char kSymbolTableURL[] = "symbol.txt";

class HangulInstance final : public velt::Instance {
 public:
  // Both table downloads are under way when the constructor returns.
  // `tables` is borrowed from the module, which outlives the instance.
  HangulInstance(VELT_Instance instance, TableCache* tables)
      : velt::Instance(instance),
        hanja_lookup_(HanjaLookup::Create(this, tables)) {
    hanja_lookup_->LoadFromURL(kHanjaTableURL);
    hanja_lookup_->LoadFromURL(kSymbolTableURL);
  }
  // Releasing hanja_lookup_ hands the dictionary to its pending downloads,
  // if any; the last of them frees it.
  ~HangulInstance() override = default;

  // Answers each request with one reply, posted before returning, except a
  // keyboard request, which gets none.
  void HandleMessage(const velt::Var& message) override;

 private:
  void ReportError(std::string message);
  void GenerateResponse(const std::string& text,
                        const std::vector<reply::Candidate>& candidates,
                        reply::Annotations annotations);
  void MatchHangul(const std::string& text, unsigned int num);
  void MatchHanja(const std::string& text, unsigned int num);

  InputContext input_context_;
  HanjaLookup::Ptr hanja_lookup_;
};

void HangulInstance::HandleMessage(const velt::Var& message) {
  if (!message.is_string()) {
    ReportError(request::kNotAString);
    return;
  }
  request::Request parsed = request::Parse(message.AsStringView());
  switch (parsed.kind) {
    case request::Request::Kind::kError:
      ReportError(std::move(parsed.error));
      return;
    case request::Request::Kind::kKeyboard:
      input_context_.SelectKeyboard(parsed.keyboard);
      return;
    case request::Request::Kind::kPhrase:
      PostMessage(velt::Var(
          phrase_request::Answer(*hanja_lookup_, parsed.text, parsed.words)));
      return;
    case request::Request::Kind::kMatch:
      for (char c : parsed.text) {
        if (static_cast<unsigned char>(c) >= 0x80) {
          MatchHanja(parsed.text, parsed.num);
          return;
        }
      }
      MatchHangul(parsed.text, parsed.num);
      return;
  }
}

void HangulInstance::ReportError(std::string message) {
  PostMessage(velt::Var(reply::Error(message)));
}

void HangulInstance::GenerateResponse(
    const std::string& text, const std::vector<reply::Candidate>& candidates,
    reply::Annotations annotations) {
  PostMessage(velt::Var(reply::Success(text, candidates, annotations)));
}

// The longest UTF-8 form of one code point (unicode_util's six-byte form).
constexpr size_t kMaxUtf8Bytes = 6;

// Every composed character is reported, whatever `num` says: the keys of a
// keystroke request are all accounted for.
void HangulInstance::MatchHangul(const std::string& text, unsigned int) {
  const hangul_match::Segmentation segmentation =
      hangul_match::Segment(&input_context_, text);
  const size_t count = segmentation.characters.size();
  // Sized so that it never moves: the candidates point into it.
  std::string characters;
  characters.reserve(count * kMaxUtf8Bytes);
  std::vector<reply::Candidate> candidates(count);
  for (size_t k = 0; k < count; ++k) {
    const size_t start = characters.size();
    unicode_util::AppendUtf8(segmentation.characters[k], &characters);
    candidates[k].text =
        std::string_view(characters.data() + start, characters.size() - start);
    candidates[k].matched_length = segmentation.lengths[k];
    candidates[k].is_confident = k == 0 ? 1 : 0;
  }
  GenerateResponse(text, candidates, reply::Annotations::kNone);
}

void HangulInstance::MatchHanja(const std::string& text, unsigned int num) {
  const std::vector<hanja_match::Run> runs =
      hanja_match::Match(*hanja_lookup_, text, num);
  size_t count = 0;
  for (const hanja_match::Run& run : runs) count += run.last - run.first;
  std::vector<reply::Candidate> candidates(count);
  auto candidate = candidates.begin();
  for (const hanja_match::Run& run : runs) {
    for (size_t i = run.first; i != run.last; ++i, ++candidate) {
      run.table->Fields(i, &candidate->text, &candidate->annotation);
      candidate->matched_length = run.matched_length;
    }
  }
  GenerateResponse(text, candidates, reply::Annotations::kListed);
}

}  // namespace

velt::Instance* HangulModule::CreateInstance(VELT_Instance instance) {
  return new HangulInstance(instance, &tables_);
}

namespace velt {

Module* CreateModule() { return new HangulModule(); }

}  // namespace velt
