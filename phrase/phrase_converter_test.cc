#include "phrase/phrase_converter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using phrase_converter::Convert;
using phrase_converter::Piece;
using phrase_converter::UserWord;

// The text as converted: each Hangul piece's choice, other pieces as they
// are.
std::string Converted(const std::string& text,
                      const std::vector<UserWord>& words = {}) {
  std::string out;
  for (const Piece& piece : Convert(text, words)) {
    out += piece.hangul ? piece.choice
                        : text.substr(piece.begin, piece.end - piece.begin);
  }
  return out;
}

// Whether every byte is in exactly one piece, in order, Hangul pieces hold
// only syllables, and other pieces none.
void ExpectPiecesCover(const std::string& text) {
  size_t at = 0;
  for (const Piece& piece : Convert(text, {})) {
    ASSERT_EQ(piece.begin, at);
    ASSERT_LT(piece.begin, piece.end);
    const std::string bytes = text.substr(piece.begin, piece.end - piece.begin);
    if (piece.hangul) {
      ASSERT_EQ(bytes.size() % 3, 0u);
      for (size_t k = 0; k < bytes.size(); k += 3) {
        const unsigned int c = ((bytes[k] & 0x0F) << 12) |
                               ((bytes[k + 1] & 0x3F) << 6) |
                               (bytes[k + 2] & 0x3F);
        ASSERT_TRUE(c >= 0xAC00 && c <= 0xD7A3) << bytes;
      }
      ASSERT_FALSE(piece.choice.empty());
    } else {
      ASSERT_TRUE(piece.choice.empty());
    }
    at = piece.end;
  }
  EXPECT_EQ(at, text.size());
}

TEST(PhraseConverter, PiecesCoverAnyBytes) {
  const std::string kTexts[] = {
      "",
      "abc",
      "국가",
      "국가는 법률로 정한다.",
      std::string("가\0나", 7),
      "\xEA\xB0",              // a syllable cut short
      "\xEA\xB0\x80\xEA\xB0",  // a whole one, then a cut one
      "\xED\xA0\x80",          // a surrogate's encoding
      "\xEA\x80\x80",          // U+A000, just below the syllables
      "\xED\x9E\xA4",          // U+D7A4, just above them
      "\xC0\xAC\xEA\xB0\x80\xFF",
      "漢字와 한글을 함께 쓴다\t\n",
      "ㄱㄴ 가ㅏ",
  };
  for (const std::string& text : kTexts) {
    SCOPED_TRACE(text);
    ExpectPiecesCover(text);
  }
}

TEST(PhraseConverter, TextWithoutHangulIsOnePiece) {
  for (const std::string text : {"abc, 123!", "漢字", "\x01\x7F\xFF"}) {
    SCOPED_TRACE(text);
    const std::vector<Piece> pieces = Convert(text, {});
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_FALSE(pieces[0].hangul);
    EXPECT_EQ(pieces[0].end, text.size());
  }
}

TEST(PhraseConverter, SinoKoreanWordsConvertAndParticlesAndEndingsStay) {
  struct Case {
    const char* text;
    const char* converted;
  };
  const Case kCases[] = {
      {"국가는 법률로", "國家는 法律로"},
      {"정부는 예산을 제출하였다", "政府는 豫算을 提出하였다"},
      {"학생들이 도서관에서 공부한다", "學生들이 圖書館에서 工夫한다"},
      // Native words and their endings stay in Hangul.
      {"나무를 심었다", "나무를 심었다"},
      {"하늘이 맑고 바람이 분다", "하늘이 맑고 바람이 분다"},
      // A one-syllable noun that no Hanja's gloss uses for a meaning is
      // Sino-Korean; adverbs, nouns that gloss Hanja (물, 집) and syllables
      // whose Hanja are rare (것) stay, and so does a syllable in a word
      // the table does not know.
      {"학의 발전", "學의 發展"},
      {"면에 관한 서류", "面에 關한 書類"},
      {"그것은 왜 안 되는 것이냐", "그것은 왜 안 되는 것이냐"},
      {"물을 집에", "물을 집에"},
      {"깡총깡총이", "깡총깡총이"},
      // A word of hunspell-ko made of syllables that read only rare Hanja
      // words is native; one made of common ones, or a Hanja word whole,
      // is not.
      {"그녀의 목소리는 피아노 소리 같다", "그녀의 목소리는 피아노 소리 같다"},
      {"애물단지가 된 촌사람", "애물단지가 된 촌사람"},
      // A word's flags are those of its own alias in hunspell-ko's affix
      // file (별 is a noun that takes 이), not the alias before it.
      {"밤하늘에 별이 빛난다", "밤하늘에 별이 빛난다"},
      {"행정기관의 노심초사", "行政機關의 勞心焦思"},
      // Of homonyms, the one that more words of the list are made of.
      {"이사 3인", "理事 3人"},
      // A passive in 되다 converts its noun, as 하다's verbs do.
      {"헌법이 제정된 날", "憲法이 制定된 날"},
      {"법률이 개정되었다", "法律이 改正되었다"},
      // A form of 하다 after a Hanja word is that word's verb, not a
      // Hanja word of its own (夏至, 下車); so is one after a root.
      {"분명하지 아니한 때", "分明하지 아니한 때"},
      {"의결에 찬성하거나", "議決에 贊成하거나"},
      {"착오로 인하여", "錯誤로 因하여"},
      // The roots of formal writing that no gloss names; a native verb or
      // adjective whose syllable has a Hanja glossed by another verb (逸
      // "편안할 일", 欣 "기뻐할 흔") or only a rare one (晥) stays.
      {"나라를 위하여 일한다", "나라를 爲하여 일한다"},
      {"그에 대한 생각", "그에 對한 생각"},
      {"착한 사람이 흔한 세상", "착한 사람이 흔한 世上"},
      {"환한 얼굴", "환한 얼굴"},
      // One syllable right after a Hanja word is its suffix (等, 下, 者),
      // rather than a native word or a particle followed by another; 히 of
      // an adverb stays.
      {"공작물등의 점유자", "工作物等의 占有者"},
      {"상태하에서", "狀態下에서"},
      {"재물을 보관자는", "財物을 保管者는"},
      {"확고히 하여", "確固히 하여"},
      // A word that hunspell-ko lists without flags is a word too.
      {"어느 사무에", "어느 事務에"},
      // Counters after a number and 第 before one; a particle after a
      // number stays.
      {"제3조 제2항", "第3條 第2項"},
      {"1948년 7월 12일에", "1948年 7月 12日에"},
      {"1과 2", "1과 2"},
      // One Hanja for one syllable: the reading's own, not one listed there
      // for the words it is read so in (十 as 시 of 시월).
      {"오후 세 시에", "午後 세 時에"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Converted(c.text), c.converted);
  }
}

TEST(PhraseConverter, ThePersonsWordsTakePart) {
  EXPECT_EQ(Converted("국가는"), "國家는");
  // A learned pick replaces the table's choice for its reading.
  EXPECT_EQ(Converted("국가는", {{"국가", "國歌"}}), "國歌는");
  // An own word is a word of the lattice, even one no table has.
  EXPECT_EQ(Converted("깡총깡총", {{"깡총깡총", "跳跳"}}), "跳跳");
  // The last of two words for one reading counts; others are ignored.
  EXPECT_EQ(Converted("국가는", {{"국가", "國歌"}, {"국가", "國家"}}),
            "國家는");
  EXPECT_EQ(Converted("국가는", {{"국", ""}, {"kuk", "國"}}), "國家는");
}

TEST(PhraseConverter, ALongRunWithoutSpacesIsConvertedInParts) {
  std::string text;
  for (int i = 0; i < 3000; ++i) text += "국가";
  ExpectPiecesCover(text);
  EXPECT_EQ(Converted(text).size(), text.size());
}

}  // namespace
