// make_phrase_table: the phrase converter's word table, derived at build
// time from Debian's hanja.txt, the word scores of freq-hanjaeo.txt and
// hunspell-ko's dictionary, written as a C++ source that holds it.
//
// Usage: make_phrase_table HANJA_TXT FREQ_TXT KO_DIC KO_AFF OUT_CC
//
// The table is text, one entry a line, "reading:word:tag", sorted bytewise
// by line; phrase_table.h describes the tags. Readings are precomposed
// Hangul syllables; hunspell's words and affixes, which are conjoining jamo,
// are composed first.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace {

typedef std::u32string U32;

U32 Decode(const std::string& s) {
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

std::string Encode(const U32& s) {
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

bool IsSyllable(char32_t c) { return c >= 0xAC00 && c <= 0xD7A3; }
bool IsHan(char32_t c) {
  return (c >= 0x3400 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0x20000 && c <= 0x3FFFF);
}
bool IsLeading(char32_t c) { return c >= 0x1100 && c <= 0x1112; }
bool IsVowel(char32_t c) { return c >= 0x1161 && c <= 0x1175; }
bool IsTrailing(char32_t c) { return c >= 0x11A8 && c <= 0x11C2; }

// Conjoining jamo composed into syllables (modern jamo only); anything
// else is copied.
U32 Compose(const U32& s) {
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

bool AllOf(const U32& s, bool (*test)(char32_t)) {
  return !s.empty() && std::all_of(s.begin(), s.end(), test);
}

// One suffix rule of the affix file, as hunspell reads it.
struct Rule {
  U32 strip;
  U32 add;
  std::vector<std::pair<bool, U32>> condition;  // (negated, set) per char
};

std::vector<std::pair<bool, U32>> ParseCondition(const U32& text) {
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

bool Matches(const Rule& rule, const U32& word) {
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

// Precomposed syllables, U+AC00 to U+D7A3.
constexpr size_t kSyllables = 11172;

// Suffix flags from this one on are those of nouns.
constexpr int kNounFlags = 530;
// Words of the score list that a Hanja must make to be a common one.
constexpr int kCommonHanja = 50;
// The flag of a noun's particles ("은", "의", "에").
constexpr int kNounParticles = 530;

// Whether `word`, a word hunspell-ko lists as a noun or the like, is a
// Sino-Korean one that the Hanja words of the table already make: a
// compound of Hanja readings of two syllables or more, with at most one
// one-syllable reading among them ("행정기관", "예산안"), or such a reading
// followed by a form of 하다 or 되다 ("관한", "의하여", "개정된"). Words of
// one or two syllables stay: whether they are native is for the lattice
// to weigh.
bool IsSinoKorean(const U32& word,
                  const std::unordered_set<std::string>& readings) {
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
        if (readings.count(Encode(word.substr(i, length)))) {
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
std::unordered_map<std::string, int> CountContained(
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

std::vector<std::string> Split(const std::string& line, char by) {
  std::vector<std::string> out;
  std::stringstream stream(line);
  std::string field;
  while (std::getline(stream, field, by)) out.push_back(field);
  return out;
}

// What the glosses of single Hanja in hanja.txt tell ("배울 학, 학문 학":
// meanings, each followed by the reading).
struct Glosses {
  // A reading's first Hanja glossed "X할 X", the root of "X하다".
  std::map<std::string, std::string> roots;
  // A reading's first Hanja, of its first few, with a gloss "...할 X".
  std::map<std::string, std::string> verb_roots;
  // Words that gloss a Hanja of another reading ("물" of 水, "물 수"): a
  // one-syllable noun that glosses none is Sino-Korean (법, 학, 면).
  std::unordered_set<std::string> meanings;
  // Readings glossed by themselves ("법 법").
  std::unordered_set<std::string> self_glossed;

  void Read(const std::string& reading, const std::string& hanja,
            const std::string& gloss, int rank) {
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
      if (rank < 4 && meaning.size() >= 3 &&
          meaning.compare(meaning.size() - 3, 3, "할") == 0) {
        verb_roots.emplace(reading, hanja);
      }
    }
  }

  bool SinoKoreanSyllable(const std::string& syllable) const {
    return self_glossed.count(syllable) > 0 || meanings.count(syllable) == 0;
  }
};

// The X of each verb "X하다" of hunspell-ko whose X is one syllable.
std::unordered_set<std::string> OneSyllableHaVerbs(
    const std::vector<std::string>& dic) {
  std::unordered_set<std::string> out;
  for (const std::string& line : dic) {
    const U32 word = Compose(Decode(line.substr(0, line.find('/'))));
    if (word.size() == 3 && word.substr(1) == U"하다" && IsSyllable(word[0])) {
      out.insert(Encode(word.substr(0, 1)));
    }
  }
  return out;
}

bool ReadLines(const char* path, std::vector<std::string>* lines) {
  std::ifstream in(path);
  if (!in) {
    std::cerr << "make_phrase_table: cannot read " << path << "\n";
    return false;
  }
  std::string line;
  while (std::getline(in, line)) lines->push_back(line);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::cerr << "Usage: make_phrase_table HANJA_TXT FREQ_TXT KO_DIC KO_AFF "
                 "OUT_CC\n";
    return 2;
  }
  std::vector<std::string> hanja, freq, dic, aff;
  if (!ReadLines(argv[1], &hanja) || !ReadLines(argv[2], &freq) ||
      !ReadLines(argv[3], &dic) || !ReadLines(argv[4], &aff)) {
    return 1;
  }
  std::set<std::string> lines;

  // Hanja words with their scores; single Hanja with their rank among the
  // reading's candidates, which hanja.txt keeps in frequency order.
  std::unordered_map<std::string, std::string> scores;
  for (const std::string& line : freq) {
    const size_t colon = line.rfind(':');
    if (colon != std::string::npos) {
      scores[line.substr(0, colon)] = line.substr(colon + 1);
    }
  }
  const std::unordered_map<std::string, int> contained = CountContained(freq);
  std::unordered_map<std::string, int> rank;
  std::unordered_set<std::string> hanja_readings;
  Glosses glosses;
  std::map<std::string, std::vector<std::string>> singles;
  for (const std::string& line : hanja) {
    if (line.empty() || line[0] == '#') continue;
    const std::vector<std::string> fields = Split(line, ':');
    if (fields.size() < 2) continue;
    const U32 reading = Decode(fields[0]);
    const U32 word = Decode(fields[1]);
    if (!AllOf(reading, IsSyllable) || !AllOf(word, IsHan) ||
        reading.size() != word.size()) {
      continue;
    }
    hanja_readings.insert(fields[0]);
    if (reading.size() == 1) {
      singles[fields[0]].push_back(fields[1]);
      const int r = rank[fields[0]];
      if (fields.size() >= 3) glosses.Read(fields[0], fields[1], fields[2], r);
      rank[fields[0]]++;
      if (r < 4) {
        lines.insert(fields[0] + ":" + fields[1] + ":s" + std::to_string(r));
      }
      continue;
    }
    const auto score = scores.find(fields[1]);
    if (score != scores.end()) {
      const auto in = contained.find(fields[1]);
      lines.insert(fields[0] + ":" + fields[1] + ":h" + score->second + "+" +
                   std::to_string(in == contained.end() ? 0 : in->second));
    }
  }

  // Roots of "X하다" verbs: a Hanja whose gloss reads "X할 X" (定: 정할
  // 정), or, where hunspell-ko has the verb "X하다", one of the reading's
  // first Hanja whose gloss is "to do" something ("착할 선" 善 of 선하다).
  const std::unordered_set<std::string> ha_verbs = OneSyllableHaVerbs(dic);
  std::unordered_set<std::string> roots;
  for (const auto& [reading, root] : glosses.roots) {
    lines.insert(reading + ":" + root + ":t");
    roots.insert(reading);
  }
  for (const auto& [reading, root] : glosses.verb_roots) {
    if (ha_verbs.count(reading) && roots.insert(reading).second) {
      lines.insert(reading + ":" + root + ":t");
    }
  }

  // The counters of formal writing after an Arabic number, and the
  // ordinal prefix before one, whatever the numerals' words count.
  static const std::vector<std::pair<std::string, std::string>> kCountersAfter =
      {{"년", "年"}, {"월", "月"}, {"일", "日"}, {"시", "時"}, {"분", "分"},
       {"초", "秒"}, {"조", "條"}, {"항", "項"}, {"호", "號"}, {"차", "次"},
       {"회", "回"}, {"세", "歲"}, {"개", "個"}, {"명", "名"}, {"인", "人"},
       {"권", "卷"}, {"장", "章"}, {"절", "節"}, {"편", "篇"}, {"번", "番"},
       {"배", "倍"}, {"층", "層"}, {"도", "度"}};
  static const std::vector<std::pair<std::string, std::string>>
      kCountersBefore = {{"제", "第"}};
  // Hanja next to a number: of a one-syllable reading's Hanja, the one
  // that the words with a numeral (一 to 十) on the other side count most,
  // "a" after a number (一年, 三月), "b" before one (第一).
  static const char* const kNumerals[] = {"一", "二", "三", "四", "五",
                                          "六", "七", "八", "九", "十"};
  for (const auto& [reading, hanjas] : singles) {
    for (const bool after : {true, false}) {
      long best = 0;
      std::string choice;
      for (const std::string& hanja : hanjas) {
        long count = 0;
        for (const char* numeral : kNumerals) {
          const auto found =
              scores.find(after ? numeral + hanja : hanja + numeral);
          if (found != scores.end()) {
            count += std::atol(found->second.c_str()) % 1000000;
          }
        }
        if (count > best) {
          best = count;
          choice = hanja;
        }
      }
      // The counters and the ordinal prefix of formal writing decide
      // before the counts, "c" and "d": 第1條, 第2項, 1948年, 8次.
      char tag = after ? 'a' : 'b';
      for (const auto& [counter_reading, counter] :
           after ? kCountersAfter : kCountersBefore) {
        if (reading == counter_reading) {
          choice = counter;
          tag = after ? 'c' : 'd';
        }
      }
      if (!choice.empty()) lines.insert(reading + ":" + choice + ":" + tag);
    }
  }

  // The affix file: flag aliases and suffix rules.
  std::vector<std::vector<int>> aliases(1);
  std::map<int, std::vector<Rule>> rules;
  for (const std::string& line : aff) {
    if (line.rfind("AF ", 0) == 0) {
      std::vector<int> flags;
      for (const std::string& f : Split(line.substr(3), ',')) {
        flags.push_back(std::atoi(f.c_str()));
      }
      aliases.push_back(flags);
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
    rules[std::atoi(f[1].c_str())].push_back(std::move(rule));
  }
  aliases.erase(aliases.begin());  // the "AF count" line

  // Endings: what each suffix adds from its first syllable on. What comes
  // before that merges into the word's last syllable (its final consonant
  // or a contracted vowel) and is applied to the words themselves below.
  // The suffixes of nouns (flags from 530 on: particles and the copula's
  // forms) are particles, "p"; those of verbs and adjectives are endings,
  // "e", which only a stem takes.
  for (const auto& [flag, list] : rules) {
    for (const Rule& rule : list) {
      size_t head = 0;
      while (head < rule.add.size() && !IsLeading(rule.add[head])) ++head;
      const U32 tail = Compose(rule.add.substr(head));
      if (AllOf(tail, IsSyllable)) {
        lines.insert(Encode(tail) + (flag >= kNounFlags ? "::p" : "::e"));
      }
    }
  }

  // Words. A verb or adjective ("...다" with conjugation flags) gives its
  // stem as each suffix leaves it before the ending proper; other words are
  // taken whole. A stem "X하" whose X is a Hanja reading is a Sino-Korean
  // verb: its X converts and its 하 is the verb 하다's own.
  // Words of one syllable, and whether any entry of each is other than a
  // noun ("안", "못", adverbs too).
  std::map<std::string, bool> one_syllable;
  for (const std::string& line : dic) {
    const size_t slash = line.find('/');
    if (slash == std::string::npos) continue;
    const U32 raw = Decode(line.substr(0, slash));
    const U32 word = Compose(raw);
    if (!AllOf(word, IsSyllable) || word.size() > 8) continue;
    const int alias = std::atoi(line.c_str() + slash + 1);
    const std::vector<int>* flags =
        alias >= 1 && alias <= static_cast<int>(aliases.size())
            ? &aliases[alias - 1]
            : nullptr;
    bool verb = false;
    if (flags != nullptr && word.size() >= 2 && word.back() == U'다') {
      for (int flag : *flags) verb |= flag >= 30 && flag < kNounFlags;
    }
    if (!verb) {
      if (word.size() == 1) {
        bool noun = false;
        if (flags != nullptr) {
          for (int flag : *flags) noun |= flag == kNounParticles;
        }
        one_syllable[Encode(word)] |= !noun;
      } else if (!IsSinoKorean(word, hanja_readings)) {
        lines.insert(Encode(word) + "::n");
      }
      continue;
    }
    const U32 stem = word.substr(0, word.size() - 1);
    // "X하다" with X a Hanja word, or with X a root (定 of 정하다), is
    // left to the lattice as X and 하다; "위하다", whose 위 has no root,
    // stays a verb of its own. So is "X되다", the passive, with X a Hanja
    // word ("제정되다": 制定되다).
    if (stem.size() >= 2 && (stem.back() == U'하' || stem.back() == U'되')) {
      const std::string x = Encode(stem.substr(0, stem.size() - 1));
      const bool ha = stem.back() == U'하';
      if (stem.size() == 2 ? ha && roots.count(x) > 0
                           : hanja_readings.count(x) > 0) {
        continue;
      }
    }
    std::set<U32> stems;
    for (int flag : *flags) {
      const auto found = rules.find(flag);
      if (found == rules.end()) continue;
      for (const Rule& rule : found->second) {
        if (!Matches(rule, raw)) continue;
        size_t head = 0;
        while (head < rule.add.size() && !IsLeading(rule.add[head])) ++head;
        const U32 surface =
            Compose(raw.substr(0, raw.size() - rule.strip.size()) +
                    rule.add.substr(0, head));
        if (AllOf(surface, IsSyllable) && !surface.empty()) {
          stems.insert(surface);
        }
      }
    }
    stems.insert(stem);
    for (const U32& s : stems) {
      lines.insert(Encode(s) + (s == stem ? "::v" : "::f"));
    }
  }

  // A one-syllable noun that glosses no Hanja of another reading is a
  // Sino-Korean one ("법은", "학의"), if its first Hanja is a common one
  // (not 唟 of 것): its Hanja is chosen, not the Hangul.
  std::unordered_map<std::string, int> in_words;
  for (const auto& [word, score] : scores) {
    const U32 chars = Decode(word);
    for (char32_t c : std::set<char32_t>(chars.begin(), chars.end())) {
      ++in_words[Encode(U32(1, c))];
    }
  }
  for (const auto& [word, not_only_noun] : one_syllable) {
    const auto hanjas = singles.find(word);
    if (not_only_noun || hanjas == singles.end() ||
        in_words[hanjas->second.front()] < kCommonHanja ||
        !glosses.SinoKoreanSyllable(word)) {
      lines.insert(word + "::n");
    }
  }

  std::ofstream out(argv[5]);
  out << "// Generated by make_phrase_table from hanja.txt, freq-hanjaeo.txt "
         "and\n// hunspell-ko. Do not edit.\n"
         "#include \"phrase/phrase_table.h\"\n\nnamespace phrase_table {\n\n"
         "const char kText[] =\n";
  size_t size = 0;
  // starts[k]: where the lines whose reading begins with syllable k do.
  std::vector<size_t> starts(kSyllables + 1, 0);
  size_t next = 0;
  for (const std::string& line : lines) {
    const size_t syllable = Decode(line.substr(0, 3))[0] - 0xAC00;
    while (next <= syllable) starts[next++] = size;
    out << "    \"" << line << "\\n\"\n";
    size += line.size() + 1;
  }
  while (next <= kSyllables) starts[next++] = size;
  out << "    ;\nconst size_t kTextSize = " << size << ";\n\n"
      << "const uint32_t kSyllableStarts[] = {";
  for (size_t k = 0; k <= kSyllables; ++k) {
    out << (k % 8 == 0 ? "\n    " : " ") << starts[k] << ",";
  }
  out << "\n};\n\n}  // namespace phrase_table\n";
  return out ? 0 : 1;
}
