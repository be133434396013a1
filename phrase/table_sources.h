// What make_phrase_table reads its sources with: UTF-8 and hunspell's
// conjoining jamo, hunspell-ko's suffix rules, and what the glosses of
// hanja.txt and the word lists tell. A header of the build-time tool only.
#ifndef PHRASE_TABLE_SOURCES_H_
#define PHRASE_TABLE_SOURCES_H_

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace table_sources {

typedef std::u32string U32;

inline U32 Decode(const std::string& s) {
  U32 out;
  for (size_t i = 0; i < s.size();) {
    const unsigned char b = s[i];
    char32_t c;
    int n;
    if (b < 0x80) {
      c = b;
      n = 1;
    } else if ((b >> 5) == 6) {
      c = b & 0x1F;
      n = 2;
    } else if ((b >> 4) == 14) {
      c = b & 0x0F;
      n = 3;
    } else {
      c = b & 0x07;
      n = 4;
    }
    for (int k = 1; k < n && i + k < s.size(); ++k) {
      c = (c << 6) | (s[i + k] & 0x3F);
    }
    out.push_back(c);
    i += n;
  }
  return out;
}

inline std::string Encode(const U32& s) {
  std::string out;
  for (char32_t c : s) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

inline bool IsSyllable(char32_t c) { return c >= 0xAC00 && c <= 0xD7A3; }
inline bool IsHan(char32_t c) {
  return (c >= 0x3400 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0x20000 && c <= 0x3FFFF);
}
inline bool IsLeading(char32_t c) { return c >= 0x1100 && c <= 0x1112; }
inline bool IsVowel(char32_t c) { return c >= 0x1161 && c <= 0x1175; }
inline bool IsTrailing(char32_t c) { return c >= 0x11A8 && c <= 0x11C2; }

// Conjoining jamo composed into syllables (modern jamo only); anything
// else is copied.
inline U32 Compose(const U32& s) {
  U32 out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (IsLeading(s[i]) && i + 1 < s.size() && IsVowel(s[i + 1])) {
      char32_t syllable =
          0xAC00 + ((s[i] - 0x1100) * 21 + (s[i + 1] - 0x1161)) * 28;
      i += 1;
      if (i + 1 < s.size() && IsTrailing(s[i + 1]) &&
          !(i + 2 < s.size() && IsVowel(s[i + 2]))) {
        syllable += s[i + 1] - 0x11A7;
        i += 1;
      }
      out.push_back(syllable);
    } else if (IsTrailing(s[i]) && !out.empty() && IsSyllable(out.back()) &&
               (out.back() - 0xAC00) % 28 == 0) {
      out.back() += s[i] - 0x11A7;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

inline bool AllOf(const U32& s, bool (*test)(char32_t)) {
  return !s.empty() && std::all_of(s.begin(), s.end(), test);
}

// One suffix rule of the affix file, as hunspell reads it.
struct Rule {
  U32 strip;
  U32 add;
  std::vector<std::pair<bool, U32>> condition;  // (negated, set) per char
};

inline std::vector<std::pair<bool, U32>> ParseCondition(const U32& text) {
  std::vector<std::pair<bool, U32>> out;
  if (text == U".") return out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == U'[') {
      size_t end = text.find(U']', i);
      if (end == U32::npos) end = text.size();
      bool negated = i + 1 < text.size() && text[i + 1] == U'^';
      out.push_back(
          {negated, text.substr(i + 1 + negated, end - i - 1 - negated)});
      i = end;
    } else if (text[i] == U'.') {
      out.push_back({true, U32()});
    } else {
      out.push_back({false, U32(1, text[i])});
    }
  }
  return out;
}

inline bool Matches(const Rule& rule, const U32& word) {
  if (rule.condition.size() > word.size()) return false;
  if (rule.strip.size() > word.size() ||
      word.compare(word.size() - rule.strip.size(), rule.strip.size(),
                   rule.strip) != 0) {
    return false;
  }
  const size_t start = word.size() - rule.condition.size();
  for (size_t k = 0; k < rule.condition.size(); ++k) {
    const auto& [negated, set] = rule.condition[k];
    const bool in = set.find(word[start + k]) != U32::npos;
    if (in == negated) return false;
  }
  return true;
}

// Whether `word`, a word hunspell-ko lists as a noun or the like, is a
// Sino-Korean one that the Hanja words of the table already make: a
// compound of readings of `words` (those of Hanja words common enough to
// be parts of others), with at most one one-syllable reading among them
// ("행정기관", "예산안"; not the native "목소리", whose 소리 reads only
// rare words), a reading of three syllables or more itself, or a reading
// followed by a form of 하다 or 되다 ("관한", "의하여", "개정된"). Words of one
// or two syllables stay: whether they are native is for the lattice to weigh.
inline bool IsSinoKorean(const U32& word,
                         const std::unordered_set<std::string>& readings,
                         const std::unordered_set<std::string>& words) {
  static const char32_t* const kVerbForms[] = {
      U"한", U"할", U"함", U"해", U"했", U"하여", U"하", U"히",
      U"된", U"될", U"됨", U"돼", U"됐", U"되어", U"되"};
  for (const char32_t* form : kVerbForms) {
    const U32 tail(form);
    if (word.size() > tail.size() &&
        word.compare(word.size() - tail.size(), tail.size(), tail) == 0 &&
        readings.count(Encode(word.substr(0, word.size() - tail.size())))) {
      return true;
    }
  }
  if (word.size() < 3) return false;
  // A Hanja word whole (노심초사, 勞心焦思).
  if (readings.count(Encode(word))) return true;
  // can[i][singles]: the first i syllables split into readings, with that
  // many one-syllable ones.
  std::vector<std::array<bool, 2>> can(word.size() + 1, {false, false});
  can[0][0] = true;
  for (size_t i = 0; i < word.size(); ++i) {
    for (int singles = 0; singles < 2; ++singles) {
      if (!can[i][singles]) continue;
      for (size_t length = 1; i + length <= word.size(); ++length) {
        if (length == word.size()) break;  // the word itself is no split
        const int more = singles + (length == 1);
        if (more > 1) continue;
        if ((length == 1 ? readings : words)
                .count(Encode(word.substr(i, length)))) {
          can[i + length][more] = true;
        }
      }
    }
  }
  return can[word.size()][0] || can[word.size()][1];
}

// How many words of the score list hold each word of two to four Hanja
// inside them (大韓 in 大韓民國). The counts of the list are those of one
// corpus and miss common words (韓國 counts 104); how many compounds a
// word makes is a second, independent sign of how common it is.
inline std::unordered_map<std::string, int> CountContained(
    const std::vector<std::string>& freq) {
  std::unordered_map<std::string, int> out;
  std::unordered_set<std::string> seen;
  for (const std::string& line : freq) {
    const U32 word = Decode(line.substr(0, line.rfind(':')));
    seen.clear();
    for (size_t from = 0; from < word.size(); ++from) {
      for (size_t length = 2; length <= 4 && from + length <= word.size();
           ++length) {
        if (length < word.size())
          seen.insert(Encode(word.substr(from, length)));
      }
    }
    for (const std::string& part : seen) ++out[part];
  }
  return out;
}

inline std::vector<std::string> Split(const std::string& line, char by) {
  std::vector<std::string> out;
  std::stringstream stream(line);
  std::string field;
  while (std::getline(stream, field, by)) out.push_back(field);
  return out;
}

// The affix file's flag aliases ("AF" lines, the first being their count,
// so that `aliases` is indexed by alias number less one) and its suffix
// rules ("SFX" lines) by flag.
inline void ReadAffixes(const std::vector<std::string>& aff,
                        std::vector<std::vector<int>>* aliases,
                        std::map<int, std::vector<Rule>>* rules) {
  bool count_line = true;
  for (const std::string& line : aff) {
    if (line.rfind("AF ", 0) == 0) {
      if (count_line) {
        count_line = false;
        continue;
      }
      std::vector<int> flags;
      for (const std::string& f : Split(line.substr(3), ',')) {
        flags.push_back(std::atoi(f.c_str()));
      }
      aliases->push_back(flags);
      continue;
    }
    if (line.rfind("SFX ", 0) != 0) continue;
    std::vector<std::string> f;
    for (const std::string& piece : Split(line, ' ')) {
      if (!piece.empty()) f.push_back(piece);
    }
    if (f.size() < 5) continue;
    Rule rule;
    rule.strip = f[2] == "0" ? U32() : Decode(f[2]);
    rule.add = Decode(f[3].substr(0, f[3].find('/')));
    if (rule.add == U"0") rule.add.clear();
    rule.condition = ParseCondition(Decode(f[4]));
    (*rules)[std::atoi(f[1].c_str())].push_back(std::move(rule));
  }
}

// What the glosses of single Hanja in hanja.txt tell ("배울 학, 학문 학":
// meanings, each followed by the reading).
struct Glosses {
  // A reading's first Hanja glossed "X할 X", the root of "X하다".
  std::map<std::string, std::string> roots;
  // Words that gloss a Hanja of another reading ("물" of 水, "물 수"): a
  // one-syllable noun that glosses none is Sino-Korean (법, 학, 면).
  std::unordered_set<std::string> meanings;
  // Readings glossed by themselves ("법 법").
  std::unordered_set<std::string> self_glossed;

  void Read(const std::string& reading, const std::string& hanja,
            const std::string& gloss) {
    for (std::string part : Split(gloss, ',')) {
      while (!part.empty() && part[0] == ' ') part.erase(0, 1);
      const size_t space = part.rfind(' ');
      if (space == std::string::npos || part.substr(space + 1) != reading) {
        continue;
      }
      const std::string meaning = part.substr(0, space);
      if (meaning == reading) {
        self_glossed.insert(reading);
      } else {
        meanings.insert(meaning);
      }
      if (meaning == reading + "할") roots.emplace(reading, hanja);
    }
  }

  bool SinoKoreanSyllable(const std::string& syllable) const {
    return self_glossed.count(syllable) > 0 || meanings.count(syllable) == 0;
  }
};

inline bool ReadLines(const char* path, std::vector<std::string>* lines) {
  std::ifstream in(path);
  if (!in) {
    std::cerr << "make_phrase_table: cannot read " << path << "\n";
    return false;
  }
  std::string line;
  while (std::getline(in, line)) lines->push_back(line);
  return true;
}

}  // namespace table_sources

#endif  // PHRASE_TABLE_SOURCES_H_
