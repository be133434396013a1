// phrase_quality: the phrase converter scored against sentences with their
// standard mixed-script forms, character by character.
//
// Usage: phrase_quality [FILE...]  (default: phrase/testdata/dev.tsv of the
// source tree)
//
// Each line of a file is a Hangul text, a tab and its reference; lines
// starting with "#" are comments. Of the characters the reference writes in
// Hanja, the share the converter writes the same ("Hanja kept"); of the
// Hangul syllables, the share it leaves in Hangul ("Hangul kept"). Every
// word it gets wrong is listed with the reference's form.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "phrase/phrase_converter.h"

namespace {

std::u32string Decode(const std::string& s) {
  std::u32string out;
  for (size_t i = 0; i < s.size();) {
    const unsigned char b = s[i];
    const int n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t c = n == 1 ? b : b & (0x7F >> n);
    for (int k = 1; k < n && i + k < s.size(); ++k) {
      c = (c << 6) | (s[i + k] & 0x3F);
    }
    out.push_back(c);
    i += n;
  }
  return out;
}

std::string Encode(const std::u32string& s) {
  std::string out;
  for (char32_t c : s) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

bool IsSyllable(char32_t c) { return c >= 0xAC00 && c <= 0xD7A3; }

struct Score {
  long hanja = 0, hanja_right = 0, hangul = 0, hangul_right = 0;
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) files.push_back(argv[i]);
  if (files.empty()) {
    files.push_back(std::string(HANGUL_SOURCE_DIR) +
                    "/phrase/testdata/dev.tsv");
  }
  Score score;
  for (const std::string& file : files) {
    std::ifstream in(file);
    if (!in) {
      std::cerr << "phrase_quality: cannot read " << file << "\n";
      return 1;
    }
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#') continue;
      const size_t tab = line.find('\t');
      if (tab == std::string::npos) continue;
      const std::string text = line.substr(0, tab);
      const std::u32string reference = Decode(line.substr(tab + 1));
      std::string output;
      const auto pieces = phrase_converter::Convert(text, {});
      for (const auto& piece : pieces) {
        output += piece.hangul
                      ? piece.choice
                      : text.substr(piece.begin, piece.end - piece.begin);
      }
      const std::u32string got = Decode(output);
      const std::u32string reading = Decode(text);
      if (got.size() != reference.size()) {
        std::cerr << "length differs: " << text << "\n";
        return 1;
      }
      for (size_t k = 0; k < got.size(); ++k) {
        if (!IsSyllable(reading[k])) continue;
        if (IsSyllable(reference[k])) {
          ++score.hangul;
          score.hangul_right += got[k] == reference[k];
        } else {
          ++score.hanja;
          score.hanja_right += got[k] == reference[k];
        }
      }
      // The wrong words, by piece.
      size_t at = 0;
      for (const auto& piece : pieces) {
        const std::string reading_text =
            text.substr(piece.begin, piece.end - piece.begin);
        const size_t length = Decode(reading_text).size();
        if (piece.hangul) {
          const std::u32string want = reference.substr(at, length);
          const std::u32string have = got.substr(at, length);
          if (want != have) {
            std::cout << "  " << reading_text << ": got " << piece.choice
                      << ", want " << Encode(want) << "\n";
          }
        }
        at += length;
      }
    }
  }
  std::printf("Hanja kept:  %ld of %ld (%.1f %%)\n", score.hanja_right,
              score.hanja, 100.0 * score.hanja_right / score.hanja);
  std::printf("Hangul kept: %ld of %ld (%.1f %%)\n", score.hangul_right,
              score.hangul, 100.0 * score.hangul_right / score.hangul);
  return 0;
}
