#include <gtest/gtest.h>

#include "engine/UText.h"
#include "tests/TestSupport.h"

namespace {

struct TCasePair {
  unsigned char Upper, Lower;
};

// Latin, the Russian alphabet with Ё, and the letters of the other Cyrillic alphabets of the code page.
constexpr TCasePair kPairs[] = {
    {'A', 'a'},   {'Z', 'z'},   {0xC0, 0xE0}, {0xDF, 0xFF}, {0xA8, 0xB8}, {0x80, 0x90}, {0x81, 0x83},
    {0x8A, 0x9A}, {0x8C, 0x9C}, {0x8D, 0x9D}, {0x8E, 0x9E}, {0x8F, 0x9F}, {0xA1, 0xA2}, {0xA3, 0xBC},
    {0xA5, 0xB4}, {0xAA, 0xBA}, {0xAF, 0xBF}, {0xB2, 0xB3}, {0xBD, 0xBE},
};

TEST(TextTest, EveryLetterPairMapsBothWays) {
  for (const TCasePair& p : kPairs) {
    const char upper = static_cast<char>(p.Upper), lower = static_cast<char>(p.Lower);
    EXPECT_EQ(UpCase1251(lower), upper) << int(p.Lower);
    EXPECT_EQ(LoCase1251(upper), lower) << int(p.Upper);
    EXPECT_EQ(UpCase1251(upper), upper);
    EXPECT_EQ(LoCase1251(lower), lower);
  }
}

TEST(TextTest, NonLettersKeepTheirCase) {
  for (char c : std::string("1*_< \x98\xB9\xAB")) {
    EXPECT_EQ(UpCase1251(c), c);
    EXPECT_EQ(LoCase1251(c), c);
  }
  EXPECT_EQ(UpperCase1251(W("ёлка Ёж")), W("ЁЛКА ЁЖ"));
  EXPECT_EQ(LowerCase1251(W("ПРИВЕТ, Bob!")), W("привет, bob!"));
}

TEST(TextTest, ComparisonIgnoresCaseAndOrdersByUpperCaseBytes) {
  struct TRow {
    std::string A, B;
    int Sign;
  };
  const TRow rows[] = {
      {W("привет"), W("ПРИВЕТ"), 0},
      {W("ёж"), W("ЁЖ"), 0},
      {"abc", "ABD", -1},
      {"ab", "abc", -1},
      {"", "", 0},
      {"Z", W("А"), -1},
      {W("Я"), W("ё"), 1},
      {"*", "A", -1},
      {"_", "A", 1},
  };
  for (const TRow& r : rows) {
    const int c = CompareText1251(r.A, r.B);
    EXPECT_EQ((c > 0) - (c < 0), r.Sign) << r.A << " / " << r.B;
    EXPECT_EQ(SameText1251(r.A, r.B), r.Sign == 0);
    EXPECT_EQ(TTextLess{}(r.A, r.B), r.Sign < 0);
  }
}

TEST(TextTest, EveryDefinedByteSurvivesTheRoundTrip) {
  std::string all;
  for (int b = 1; b < 256; ++b)
    if (b != 0x98) all += static_cast<char>(b);
  EXPECT_EQ(Utf8ToCp1251(Cp1251ToUtf8(all)), all);
  EXPECT_EQ(Cp1251ToUtf8(W("Тивона №1 — «да»")), "Тивона №1 — «да»");
  EXPECT_EQ(Cp1251ToUtf8(std::string(1, static_cast<char>(0x98))), "?");
}

TEST(TextTest, UnmappableAndMalformedUtf8BecomeQuestionMarks) {
  const std::pair<std::string, std::string> rows[] = {
      {"a\xe4\xb8\xad"
       "b",
       "a?b"},                      // a character outside the code page
      {"\xf0\x9f\x98\x80!", "?!"},  // a character outside the basic plane
      {"x\xff"
       "y",
       "x?y"},          // a byte that never occurs in UTF-8
      {"x\xd0", "x?"},  // a sequence cut short by the end
      {"x\xd0"
       "y",
       "x?y"},                // a sequence cut short by an ASCII byte
      {"\xed\xa0\x80", "?"},  // an encoded surrogate
  };
  for (const auto& [utf8, expected] : rows) EXPECT_EQ(Utf8ToCp1251(utf8), expected) << expected;
}

TEST(TextTest, TypedEmojiBecomeEmoticonsAndOtherForeignCharactersSpaces) {
  const std::pair<std::string, std::string> rows[] = {
      {"😊", " :) "},
      {"Привет! 😊", W("Привет!  :) ")},
      {"🙂😀", " :)  :) "},
      {"ну 😉", W("ну  ;) ")},
      {"😂😆", " :D  :D "},
      {"🙁😢", " :(  :( "},
      {"❤️ и 😍", W(" <3  и  <3 ")},  // the variation selector after ❤ goes with it
      {"👍🏽 да", W(" :)  да")},       // the skin tone goes with the emoji
      {"🚀 да", W("  да")},                   // no emoticon: the emoji a space
      {"中文", "  "},                        // characters outside the code page
      {"xÿ"
       "y",
       "x y"},                            // malformed UTF-8
      {"«Ёж» №5 — €", W("«Ёж» №5 — €")},  // the code page's own characters stay
  };
  for (const auto& [typed, expected] : rows) EXPECT_EQ(TypedUtf8ToCp1251(typed), expected) << typed;
}

TEST(TextTest, ValidUtf8IsToldFromOtherBytes) {
  EXPECT_TRUE(IsValidUtf8("plain ASCII"));
  EXPECT_TRUE(IsValidUtf8("Привет, мир 😊"));
  EXPECT_FALSE(IsValidUtf8(W("Привет")));  // Windows-1251 Russian
  EXPECT_FALSE(IsValidUtf8("\xed\xa0\x80"));
  EXPECT_FALSE(IsValidUtf8("\xd0"));
}

TEST(TextTest, OsPathsAreUtf8WithSlashes) {
  EXPECT_EQ(ToOsPath(W("боты\\анна.chatlog")), "боты/анна.chatlog");
  EXPECT_EQ(ToOsPath("a/b"), "a/b");
}

}  // namespace
