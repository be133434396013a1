#include "dictionary/hanja_match.h"

#include <algorithm>
#include <string_view>

#include "unicode/unicode_util.h"

namespace hanja_match {

// Walks the prefixes shortest first, table by table. The entries whose
// reading begins with a prefix form one range of a sorted table, and the
// range of a longer prefix lies inside it, so each search narrows the last
// one; once no reading begins with the prefix, no longer prefix can have
// an entry and the walk of that table ends.
std::vector<Run> Match(const HanjaLookup& lookup, const std::string& text,
                       unsigned int num) {
  std::vector<Run> runs;
  if (lookup.tables().empty()) return runs;
  const Ucs4String code_points = unicode_util::Utf8ToUcs4(text.c_str(), 0);
  // The prefixes re-encoded, as far as some table has needed them: prefix
  // i + 1 is reading[0, ends[i]).
  std::string reading;
  std::vector<size_t> ends;
  for (const HanjaLookup::Table& table : lookup.tables()) {
    size_t low = 0;
    size_t high = table->size();
    for (size_t i = 0; i < code_points.size() && low != high; ++i) {
      if (i == ends.size()) {
        const std::string bytes = unicode_util::Ucs4ToUtf8(&code_points[i], 1);
        if (bytes.empty()) break;  // a decoded text never holds such a value
        reading += bytes;
        ends.push_back(reading.size());
      }
      const std::string_view prefix(reading.data(), ends[i]);
      const size_t equal_end = table->NarrowToPrefix(prefix, &low, &high);
      if (low != equal_end) {
        runs.push_back(
            {table.get(), low, equal_end, static_cast<unsigned int>(i + 1)});
      }
    }
  }
  // Longest prefix first; for one prefix, table order, as collected.
  std::stable_sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) {
    return a.matched_length > b.matched_length;
  });
  if (num == 0) return runs;
  size_t left = num;
  for (size_t k = 0; k < runs.size(); ++k) {
    const size_t size = runs[k].last - runs[k].first;
    if (size >= left) {
      runs[k].last = runs[k].first + left;
      runs.resize(k + 1);
      break;
    }
    left -= size;
  }
  return runs;
}

}  // namespace hanja_match
