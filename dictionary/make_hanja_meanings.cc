// Build-time tool: the meanings of the single Hanja that hanja.txt lists
// with none, from Unihan's English definitions, as the JSON object that
// the front end's candidate window reads (web/ime/meanings.js):
// {"价": "great, good; middleman, agent", ...}.
//
//   make_hanja_meanings HANJA_TXT UNIHAN_READINGS_TXT OUT_JSON
//
// UNIHAN_READINGS_TXT is Unihan_Readings.txt as Debian's unicode-data has
// it, decompressed. Only kDefinition is taken: Unihan's Korean readings
// (kHangul) cover few of these characters, and the front end knows each
// candidate's reading already.
#include <json/json.h>

#include <fstream>
#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

std::vector<std::string_view> Split(std::string_view line, char separator) {
  std::vector<std::string_view> fields;
  size_t start = 0;
  while (true) {
    size_t end = line.find(separator, start);
    fields.push_back(line.substr(start, end - start));
    if (end == std::string_view::npos) return fields;
    start = end + 1;
  }
}

// The UTF-8 bytes of code point `c`.
std::string Utf8(uint32_t c) {
  std::string out;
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
  return out;
}

// Whether `text` is one character of UTF-8.
bool OneCharacter(std::string_view text) {
  if (text.empty()) return false;
  unsigned char lead = static_cast<unsigned char>(text[0]);
  size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  return text.size() == length;
}

// The single Hanja of hanja.txt ("reading:hanja:meaning" lines) that have
// no meaning in any of their lines.
std::set<std::string> WithoutMeaning(std::istream& in) {
  std::set<std::string> without;
  std::set<std::string> with;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string_view> fields = Split(line, ':');
    if (fields.size() < 3 || !OneCharacter(fields[1])) continue;
    std::string hanja(fields[1]);
    if (fields[2].empty()) {
      without.insert(hanja);
    } else {
      with.insert(hanja);
    }
  }
  for (const std::string& hanja : with) without.erase(hanja);
  return without;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: make_hanja_meanings HANJA_TXT UNIHAN_READINGS_TXT "
                 "OUT_JSON\n";
    return 2;
  }
  std::ifstream table(argv[1]);
  std::ifstream unihan(argv[2]);
  if (!table || !unihan) {
    std::cerr << "make_hanja_meanings: cannot read "
              << (table ? argv[2] : argv[1]) << "\n";
    return 1;
  }
  const std::set<std::string> wanted = WithoutMeaning(table);
  Json::Value meanings(Json::objectValue);
  std::string line;
  while (std::getline(unihan, line)) {
    // "U+4EF7<TAB>kDefinition<TAB>great, good; middleman, agent"
    if (line.rfind("U+", 0) != 0) continue;
    std::vector<std::string_view> fields = Split(line, '\t');
    if (fields.size() != 3 || fields[1] != "kDefinition") continue;
    uint32_t code = static_cast<uint32_t>(
        std::stoul(std::string(fields[0].substr(2)), nullptr, 16));
    std::string hanja = Utf8(code);
    if (wanted.count(hanja)) meanings[hanja] = std::string(fields[2]);
  }
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  std::ofstream out(argv[3], std::ios::binary);
  std::unique_ptr<Json::StreamWriter> writer(builder.newStreamWriter());
  writer->write(meanings, &out);
  out << "\n";
  if (!out) {
    std::cerr << "make_hanja_meanings: cannot write " << argv[3] << "\n";
    return 1;
  }
  return 0;
}
