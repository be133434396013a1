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
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "phrase/table_sources.h"

namespace {

using table_sources::AllOf;
using table_sources::Compose;
using table_sources::CountContained;
using table_sources::Decode;
using table_sources::Encode;
using table_sources::Glosses;
using table_sources::IsHan;
using table_sources::IsLeading;
using table_sources::IsSinoKorean;
using table_sources::IsSyllable;
using table_sources::IsTrailing;
using table_sources::IsVowel;
using table_sources::Matches;
using table_sources::ReadAffixes;
using table_sources::ReadLines;
using table_sources::Rule;
using table_sources::Split;
using table_sources::U32;

// Precomposed syllables, U+AC00 to U+D7A3.
constexpr size_t kSyllables = 11172;

// Suffix flags from this one on are those of nouns.
constexpr int kNounFlags = 530;
// Words of the score list that a Hanja must make to be a common one.
constexpr int kCommonHanja = 50;
// The corpus count, or the compounds of the score list, from which a
// Hanja word is a part of compounds (part_words).
constexpr long kPartCount = 150;
constexpr int kPartCompounds = 5;
// Words of the score list that a Hanja must end to be a suffix.
constexpr int kSuffixWords = 20;
// The flag of a noun's particles ("은", "의", "에").
constexpr int kNounParticles = 530;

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
  std::unordered_set<std::string> hanja_readings;
  // Readings of two syllables or more with a Hanja word common enough to
  // be taken for a part of a compound (IsSinoKorean).
  std::unordered_set<std::string> part_words;
  Glosses glosses;
  std::map<std::string, std::vector<std::string>> singles;
  // Each Hanja's readings that hanja.txt glosses it under.
  std::unordered_map<std::string, std::set<std::string>> glossed;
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
      if (fields.size() >= 3 && !fields[2].empty()) {
        glosses.Read(fields[0], fields[1], fields[2]);
        glossed[fields[1]].insert(fields[0]);
      }
      continue;
    }
    const auto score = scores.find(fields[1]);
    if (score != scores.end()) {
      const auto in = contained.find(fields[1]);
      if (std::atol(score->second.c_str()) % 1000000 >= kPartCount ||
          (in != contained.end() && in->second >= kPartCompounds)) {
        part_words.insert(fields[0]);
      }
      lines.insert(fields[0] + ":" + fields[1] + ":h" + score->second + "+" +
                   std::to_string(in == contained.end() ? 0 : in->second));
    }
  }

  // A Hanja listed without a gloss under a reading other than those it is
  // glossed under is there for the reading it takes in some words only
  // (十 as 시 of 시월, whose own is 십): it comes after the reading's own
  // Hanja, which otherwise keep hanja.txt's order of frequency.
  for (auto& [reading, hanjas] : singles) {
    std::stable_partition(hanjas.begin(), hanjas.end(),
                          [&, &reading = reading](const std::string& h) {
                            const auto found = glossed.find(h);
                            return found == glossed.end() ||
                                   found->second.count(reading) > 0;
                          });
    for (size_t r = 0; r < hanjas.size() && r < 4; ++r) {
      lines.insert(reading + ":" + hanjas[r] + ":s" + std::to_string(r));
    }
  }

  // How many words of the score list each Hanja is in.
  std::unordered_map<std::string, int> in_words;
  for (const auto& [word, score] : scores) {
    const U32 chars = Decode(word);
    for (char32_t c : std::set<char32_t>(chars.begin(), chars.end())) {
      ++in_words[Encode(U32(1, c))];
    }
  }

  // Roots of "X하다" verbs: a Hanja whose gloss reads "X할 X" (定: 정할 정),
  // if any word of the list has it (not 晥 of the native 환하다), and the
  // roots of formal writing that no gloss names so. A gloss of another
  // verb names none: 逸 "편안할 일" is not the 일 of 일하다, nor 著 "분명할
  // 착" that of 착하다.
  static const std::vector<std::pair<std::string, std::string>> kFormalRoots = {
      {"대", "對"}, {"위", "爲"}, {"의", "依"}, {"관", "關"}, {"벌", "罰"},
      {"처", "處"}, {"속", "屬"}, {"당", "當"}, {"요", "要"}, {"준", "準"},
      {"논", "論"}, {"달", "達"}, {"접", "接"}, {"극", "極"}, {"궁", "窮"},
      {"선", "善"}, {"기", "期"}, {"행", "行"}, {"칭", "稱"}, {"명", "命"},
      {"가", "加"}, {"한", "限"}, {"통", "通"}, {"허", "許"}};
  std::unordered_set<std::string> roots;
  for (const auto& [reading, root] : glosses.roots) {
    if (in_words[root] == 0) continue;
    lines.insert(reading + ":" + root + ":t");
    roots.insert(reading);
  }
  for (const auto& [reading, root] : kFormalRoots) {
    if (roots.insert(reading).second) {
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

  // The Hanja that a Hanja word takes as its suffix, "x": of a one-syllable
  // reading's Hanja, the one whose words of the score list that end in it
  // count most (者 of 使用者, 上 of 以上), if it ends enough words to be a
  // suffix at all.
  std::unordered_map<std::string, std::pair<int, long>> ends_words;
  for (const auto& [word, score] : scores) {
    const U32 chars = Decode(word);
    if (chars.size() < 2) continue;
    auto& [words, count] = ends_words[Encode(chars.substr(chars.size() - 1))];
    ++words;
    count += std::atol(score.c_str()) % 1000000;
  }
  for (const auto& [reading, hanjas] : singles) {
    long best = 0;
    std::string choice;
    for (const std::string& hanja : hanjas) {
      const auto found = ends_words.find(hanja);
      if (found != ends_words.end() && found->second.first >= kSuffixWords &&
          found->second.second > best) {
        best = found->second.second;
        choice = hanja;
      }
    }
    if (!choice.empty()) lines.insert(reading + ":" + choice + ":x");
  }

  // The affix file: flag aliases and suffix rules.
  std::vector<std::vector<int>> aliases;
  std::map<int, std::vector<Rule>> rules;
  ReadAffixes(aff, &aliases, &rules);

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

  // 히 makes an adverb of a Sino-Korean adjective (誠實히, 確固히): after a
  // Hanja word it is taken as a particle is. hunspell-ko lists such adverbs
  // whole, which IsSinoKorean leaves to the lattice.
  lines.insert("히::p");

  // Words. A verb or adjective ("...다" with conjugation flags) gives its
  // stem as each suffix leaves it before the ending proper; other words are
  // taken whole. A stem "X하" whose X is a Hanja reading is a Sino-Korean
  // verb: its X converts and its 하 is the verb 하다's own.
  // Words of one syllable, and whether any entry of each is other than a
  // noun ("안", "못", adverbs too).
  std::map<std::string, bool> one_syllable;
  for (const std::string& line : dic) {
    // A word without flags (어느, 모든) takes no suffix but is a word.
    const size_t slash = line.find('/');
    const U32 raw = Decode(line.substr(0, slash));
    const U32 word = Compose(raw);
    if (!AllOf(word, IsSyllable) || word.size() > 8) continue;
    const int alias =
        slash == std::string::npos ? 0 : std::atoi(line.c_str() + slash + 1);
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
      } else if (!IsSinoKorean(word, hanja_readings, part_words)) {
        lines.insert(Encode(word) + "::n");
      }
      continue;
    }
    const U32 stem = word.substr(0, word.size() - 1);
    // "X하다" with X a Hanja word, or with X a root (定 of 정하다), is
    // left to the lattice as X and 하다; "일하다", whose 일 has no root,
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
