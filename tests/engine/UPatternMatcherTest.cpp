#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <random>
#include <thread>

#include "engine/UEngine.h"
#include "engine/UPatternMatcher.h"
#include "engine/UVariables.h"
#include "tests/TestSupport.h"

namespace {

struct TCategory {
  std::string Pattern, That, Topic, Template;
};

struct TMatchCase {
  const char* Name;
  std::vector<TCategory> Categories;
  std::string Input, That, Topic;
  std::string Template;                         // "" when nothing matches
  std::vector<std::vector<std::string>> Stars;  // per section, rightmost first
};

// The captures of a section, rightmost wildcard first.
std::vector<std::string> Stars(const TMatch& match, int section) {
  std::vector<std::string> stars;
  for (int index = 1; index <= match.StarCount(section); ++index)
    stars.push_back(match.GetStar(section, index));
  return stars;
}

std::string Path(const TCategory& c) {
  return c.Pattern + " <that> " + c.That + " <topic> " + c.Topic;
}

std::vector<TMatchCase> MatchCases() {
  return {
      {"StarTakesTheRest",
       {{W("Я ЛЮБЛЮ *"), "*", "*", "love"}},
       W("я люблю кошек и собак"),
       "*",
       "*",
       "love",
       {{W("кошек и собак ")}, {}, {}}},
      {"CapturesRightmostFirst",
       {{W("* ЛЮБИТ *"), "*", "*", "t"}},
       W("мама любит папу"),
       "*",
       "*",
       "t",
       {{W("папу "), W("мама ")}, {}, {}}},
      {"UnderscoreBeforeExact",
       {{W("ПРИВЕТ _"), "*", "*", "u"}, {W("ПРИВЕТ БОТ"), "*", "*", "e"}, {W("ПРИВЕТ *"), "*", "*", "s"}},
       W("привет бот"),
       "*",
       "*",
       "u",
       {{W("бот ")}, {}, {}}},
      {"ExactBeforeStar",
       {{W("ПРИВЕТ БОТ"), "*", "*", "e"}, {W("ПРИВЕТ *"), "*", "*", "s"}},
       W("привет бот"),
       "*",
       "*",
       "e",
       {{}, {}, {}}},
      {"ExactFirstWordWins",
       {{W("А *"), "*", "*", "a"}, {W("* В"), "*", "*", "b"}},
       W("а б в"),
       "*",
       "*",
       "a",
       {{W("б в ")}, {}, {}}},
      {"ShortestWildcardFirst",
       {{W("* КОШКИ *"), "*", "*", "k"}},
       W("я люблю кошки и собак"),
       "*",
       "*",
       "k",
       {{W("и собак "), W("я люблю ")}, {}, {}}},
      {"TopicWildcardTakesAll",
       {{W("ТЕМА"), "*", "*", "t"}},
       W("тема"),
       "*",
       W("животные и питомцы"),
       "t",
       {{}, {}, {W("животные и питомцы ")}}},
      {"LeftoverWordFails", {{W("ПРИВЕТ"), "*", "*", "p"}}, W("привет бот"), "*", "*", "", {{}, {}, {}}},
      {"BacktracksOutOfExact",
       {{W("А Б В"), "*", "*", "x"}, {W("А *"), "*", "*", "y"}},
       W("а б г"),
       "*",
       "*",
       "y",
       {{W("б г ")}, {}, {}}},
      {"ThatSectionCaptures",
       {{W("ДА"), W("ТЫ *"), "*", "d"}},
       W("да"),
       W("ты любишь чай"),
       "*",
       "d",
       {{}, {W("любишь чай ")}, {}}},
      {"WildcardTakesMarkerWords",
       {{"A *", "B", "*", "m"}},
       "a x",
       "y <that> b",
       "*",
       "m",
       {{"x <that> y "}, {}, {}}},
      {"CapturesOfWordsSpacedApart",
       {{W("Я *"), W("ТЫ *"), "*", "s"}},
       W("я  люблю   кошек  "),
       W("ты  любишь   чай  "),
       W("  тема   дня "),
       "s",
       {{W("люблю кошек ")}, {W("любишь чай ")}, {W("тема дня ")}}},
      {"WildcardTakesSpacedWordsOfBothParts",
       {{"A *", "B", "*", "m"}},
       "a  x   ",
       "  y   <that>  b",
       "*",
       "m",
       {{"x <that> y "}, {}, {}}},
      {"NoCategories", {}, "hello", "*", "*", "", {{}, {}, {}}},
  };
}

class MatchTableTest : public ::testing::TestWithParam<TMatchCase> {};

TEST_P(MatchTableTest, FindsTemplateAndCaptures) {
  const TMatchCase& c = GetParam();
  TPatternMatcher matcher;
  for (const TCategory& category : c.Categories) matcher.Insert(Path(category), category.Template);
  auto match = matcher.Match(c.Input, c.That, c.Topic);
  EXPECT_EQ(match->Template, c.Template);
  for (int s = 0; s < 3; ++s) EXPECT_EQ(Stars(*match, s), c.Stars[s]) << "section " << s;
}

INSTANTIATE_TEST_SUITE_P(Cases, MatchTableTest, ::testing::ValuesIn(MatchCases()),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(PatternMatcherTest, FirstTemplateWinsAndCounts) {
  TPatternMatcher matcher;
  EXPECT_TRUE(matcher.Insert("HELLO <that> * <topic> *", ""));
  EXPECT_EQ(matcher.Count(), 1);
  EXPECT_EQ(matcher.Match("hello", "*", "*")->Template, "");
  EXPECT_TRUE(matcher.Insert("HELLO <that> * <topic> *", "first"));
  EXPECT_FALSE(matcher.Insert("hello   <That>  *  <TOPIC> *", "second"));
  EXPECT_EQ(matcher.Count(), 2);
  auto match = matcher.Match("Hello", "*", "*");
  EXPECT_EQ(match->Template, "first");
  EXPECT_EQ(match->Pattern, "HELLO <that> * <topic> *");
}

// Paths split ahead of the insert are stored as their text would be, also when other paths are
// inserted between them: the words a path shares with the one before are found again only when they
// are the same (here keys longer than eight bytes differ only at the end).
TEST(PatternMatcherTest, PreparedPathsInsertLikeTheirText) {
  const std::vector<std::pair<std::string, bool>> paths = {
      {"A B C <that> * <topic> *", true},         {"a  b D <That> * <topic> *", true},
      {" \tA B C <that> * <topic> *\r\n", false}, {"LONGERWORD1 X <that> * <topic> *", true},
      {"LONGERWORD2 X <that> * <topic> *", true}, {W("привет мир <that> * <topic> *"), true},
      {W("ПРИВЕТ МИР <that> * <topic> *"), false}};
  TPreparedPaths batch;
  for (const auto& path : paths) batch.Add(path.first);
  ASSERT_EQ(batch.Size(), paths.size());
  TPatternMatcher matcher;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    EXPECT_EQ(matcher.Insert(batch, i, "t" + std::to_string(i)), paths[i].second) << i;
    matcher.Insert("A X <that> * <topic> *", "between");
  }
  EXPECT_EQ(matcher.Count(), 6);
  const std::vector<std::pair<std::string, std::string>> lookups = {
      {"a b c", "A B C <that> * <topic> * = t0"},
      {"A B D", "A B D <That> * <topic> * = t1"},
      {"LONGERWORD1 X", "LONGERWORD1 X <that> * <topic> * = t3"},
      {"longerword2 x", "LONGERWORD2 X <that> * <topic> * = t4"},
      {W("Привет Мир"), W("привет мир <that> * <topic> * = t5")},
      {"A X", "A X <that> * <topic> * = between"}};
  for (const auto& [input, expected] : lookups) {
    const auto match = matcher.Match(input, "*", "*");
    EXPECT_EQ(match->Pattern + " = " + match->Template, expected) << input;
  }
  // Cleared, the batch is a new one: its spellings are not those of the paths it held before.
  batch.Clear();
  batch.Add("Q R <that> * <topic> *");
  batch.Add("Q S <that> * <topic> *");
  EXPECT_TRUE(matcher.Insert(batch, 1, "s"));
  EXPECT_TRUE(matcher.Insert(batch, 0, "r"));
  EXPECT_EQ(matcher.Match("q s", "*", "*")->Pattern, "Q S <that> * <topic> *");
  EXPECT_EQ(matcher.Match("q r", "*", "*")->Pattern, "Q R <that> * <topic> *");
}

// Batches numbering their spellings together are stored as their text would be, in any order and
// between batches of other numberings, more of them than the index keeps the spellings of.
TEST(PatternMatcherTest, BatchesSharingTheirNumberingInsertLikeTheirText) {
  const std::shared_ptr<TPreparedPaths::TNumbering> numbering = TPreparedPaths::NewNumbering();
  TPreparedPaths first, second;
  first.Clear(numbering);
  for (const char* path : {"Alpha beta <that> * <topic> *", "alpha Gamma <that> * <topic> *"})
    first.Add(path);
  second.Clear(numbering);
  for (const char* path : {"ALPHA beta delta <that> * <topic> *", "Gamma alpha <that> * <topic> *",
                           "alpha beta <that> * <topic> *"})
    second.Add(path);
  struct TStep {
    TPreparedPaths* Batch;  // nullptr: a batch of its own numbering holding Path
    std::size_t Index;
    std::string Path;
  };
  std::vector<TStep> steps = {{&second, 0, "ALPHA beta delta <that> * <topic> *"},
                              {&first, 1, "alpha Gamma <that> * <topic> *"}};
  for (int n = 0; n < 6; ++n)
    steps.push_back({nullptr, 0, "gamma beta Z" + std::to_string(n) + " <that> * <topic> *"});
  steps.push_back({&first, 0, "Alpha beta <that> * <topic> *"});
  steps.push_back({&second, 1, "Gamma alpha <that> * <topic> *"});
  steps.push_back({&second, 2, "alpha beta <that> * <topic> *"});

  TPatternMatcher prepared, text;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const TStep& step = steps[i];
    const std::string templ = "t" + std::to_string(i);
    TPreparedPaths own;
    own.Add(step.Path);
    EXPECT_EQ(prepared.Insert(step.Batch ? *step.Batch : own, step.Index, templ),
              text.Insert(step.Path, templ))
        << i;
  }
  EXPECT_EQ(prepared.Count(), text.Count());
  EXPECT_EQ(prepared.NodeCount(), text.NodeCount());
  for (const TStep& step : steps) {
    const auto expected = text.MatchPath(step.Path), got = prepared.MatchPath(step.Path);
    EXPECT_EQ(got->Pattern + " = " + got->Template, expected->Pattern + " = " + expected->Template)
        << step.Path;
  }
}

TEST(PatternMatcherTest, PathsCompareIgnoringCaseAndSpacing) {
  TPatternMatcher matcher;
  matcher.Insert(W("привет   <That>  *  <topic> *"), "a");
  matcher.Insert(W("ПРИВЕТ <that> * <topic> *"), "b");
  EXPECT_EQ(matcher.Count(), 1);
  EXPECT_EQ(matcher.MatchPath(W(" \tПрИвЕт <THAT> * <TOPIC> *\r\n"))->Template, "a");
}

TEST(PatternMatcherTest, EmptyPathMatchesNothing) {
  TPatternMatcher matcher;
  matcher.Insert("*", "any");
  EXPECT_EQ(matcher.MatchPath("")->Template, "");
  EXPECT_EQ(matcher.MatchPath(" \t ")->Template, "");
  EXPECT_EQ(matcher.MatchPath("x")->Template, "any");
}

TEST(PatternMatcherTest, StarOutsideTheListIsEmpty) {
  TMatch match;
  match.AddStar(0, "a ");
  EXPECT_EQ(match.GetStar(0, 0), "");
  EXPECT_EQ(match.GetStar(0, 1), "a ");
  EXPECT_EQ(match.GetStar(0, 2), "");
  EXPECT_EQ(match.StarCount(3), 0);
  EXPECT_EQ(match.StarCount(-1), 0);
  EXPECT_EQ(match.GetStar(3, 1), "");
}

// A memory of a test's own, its variables file in a temporary folder; dropped at the end of the test.
struct TTestMemory {
  TTestMemory() {
    Memory = std::make_unique<TMemory>();
    Memory->SetBotId(Dir.File("bot"));
  }
  ~TTestMemory() { Memory.reset(); }
  TTestMemory(const TTestMemory&) = delete;
  TTestMemory& operator=(const TTestMemory&) = delete;
  TTempDir Dir;
};

TEST(PatternMatcherTest, MatchInputUsesThatAndTopicOfMemory) {
  const TTestMemory memory;
  TPatternMatcher matcher;
  matcher.Insert("YES <that> * <topic> *", "plain");
  matcher.Insert("YES <that> DO YOU * <topic> PETS", "pets");
  EXPECT_EQ(matcher.MatchInput("yes")->Template, "plain");
  Memory->SetVar("that", "do you like cats");
  Memory->SetVar("topic", "pets");
  auto match = matcher.MatchInput("yes");
  EXPECT_EQ(match->Template, "pets");
  EXPECT_EQ(match->GetStar(1, 1), "like cats ");
  Memory->SetVar("that", "  ");
  Memory->SetVar("topic", " \t ");
  EXPECT_EQ(matcher.MatchInput("yes")->Template, "plain");
}

// A straightforward recursive matcher over an ordinary tree, against which the index is checked.
class TPlainMatcher {
 public:
  void Insert(const std::string& path, const std::string& templ) {
    TNode* node = &Root;
    int section = 0;
    for (const std::string& word : Split(path)) {
      const std::string key = UpperCase1251(word);
      if (key == "<THAT>") section = 1;
      if (key == "<TOPIC>") section = 2;
      node = &node->Children[key];
      node->Section = section;
    }
    if (node->Template.empty()) node->Template = templ;
  }
  std::string Match(const std::string& path, TMatch& match) const {
    auto words = Split(path);
    const TNode* r = words.empty() ? nullptr : From(Root, words, 0, match);
    return r ? r->Template : "";
  }

 private:
  struct TNode {
    std::map<std::string, TNode> Children;
    std::string Template;
    int Section = 0;
  };
  static std::vector<std::string> Split(const std::string& text) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while ((i = text.find_first_not_of(' ', i)) != std::string::npos) {
      const std::size_t end = std::min(text.find(' ', i), text.size());
      words.push_back(text.substr(i, end - i));
      i = end;
    }
    return words;
  }
  const TNode* Wild(const TNode& n, const TNode& w, const std::vector<std::string>& words, std::size_t i,
                    TMatch& match) const {
    for (std::size_t e = i; e < words.size(); ++e) {
      const TNode* r = nullptr;
      if (e + 1 < words.size())
        r = w.Children.empty() ? nullptr : From(w, words, e + 1, match);
      else
        r = w.Template.empty() ? nullptr : &w;
      if (r) {
        std::string capture;
        for (std::size_t k = i; k <= e; ++k) capture += words[k] + " ";
        match.AddStar(n.Section, capture);
        return r;
      }
    }
    return nullptr;
  }
  const TNode* From(const TNode& n, const std::vector<std::string>& words, std::size_t i,
                    TMatch& match) const {
    if (auto it = n.Children.find("_"); it != n.Children.end())
      if (auto r = Wild(n, it->second, words, i, match)) return r;
    if (auto it = n.Children.find(UpperCase1251(words[i])); it != n.Children.end()) {
      if (i + 1 < words.size()) {
        if (auto r = From(it->second, words, i + 1, match)) return r;
      } else if (!it->second.Template.empty()) {
        return &it->second;
      }
    }
    if (auto it = n.Children.find("*"); it != n.Children.end())
      if (auto r = Wild(n, it->second, words, i, match)) return r;
    return nullptr;
  }
  TNode Root;
};

std::size_t Pick(std::mt19937& random, std::size_t n) {
  return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
}

// 1 to maxWords words drawn from the first `kinds` of the vocabulary.
std::string Phrase(std::mt19937& random, const std::vector<std::string>& vocabulary, std::size_t kinds,
                   std::size_t maxWords) {
  std::string text;
  for (std::size_t k = 0, n = 1 + Pick(random, maxWords); k < n; ++k)
    text += (k ? " " : "") + vocabulary[Pick(random, kinds)];
  return text;
}

// Random bases of 1 to 12 categories of storedPath(), each matched with 30 paths of matchedPath():
// the index finds what the plain search finds, captures included.
void ExpectAgreesWithPlainSearch(std::mt19937& random, const std::function<std::string()>& storedPath,
                                 const std::function<std::string()>& matchedPath) {
  for (int base = 0; base < 200; ++base) {
    TPatternMatcher matcher;
    TPlainMatcher plain;
    for (int c = 0, n = 1 + static_cast<int>(Pick(random, 12)); c < n; ++c) {
      const std::string path = storedPath();
      const std::string templ = "t" + std::to_string(c);
      matcher.Insert(path, templ);
      plain.Insert(path, templ);
    }
    for (int q = 0; q < 30; ++q) {
      const std::string path = matchedPath();
      TMatch expected;
      const std::string templ = plain.Match(path, expected);
      auto actual = matcher.MatchPath(path);
      ASSERT_EQ(actual->Template, templ) << path;
      for (int s = 0; s < 3; ++s) ASSERT_EQ(Stars(*actual, s), Stars(expected, s)) << path;
    }
  }
}

TEST(PatternMatcherTest, AgreesWithPlainSearchOnRandomBases) {
  const std::vector<std::string> vocabulary = {"A", "B", "C", "*", "_"};
  std::mt19937 random(12345);
  auto phrase = [&](std::size_t kinds, std::size_t maxWords) {
    return Phrase(random, vocabulary, kinds, maxWords);
  };
  ExpectAgreesWithPlainSearch(
      random, [&] { return phrase(5, 5) + " <that> " + phrase(5, 2) + " <topic> " + phrase(5, 2); },
      [&] { return phrase(3, 7) + " <that> " + phrase(4, 2) + " <topic> " + phrase(4, 2); });
}

// Marker words anywhere in the stored paths, or none at all, and in the matched paths, a sentence's
// own among them: a node whose templates all need a marker word further on is given up only where
// none follows, so that every match of the plain search is found still.
TEST(PatternMatcherTest, MarkerWordsAnywhereAgreeWithPlainSearch) {
  const std::vector<std::string> vocabulary = {"<that>", "A", "<TOPIC>", "B", "*", "_"};
  std::mt19937 random(2468);
  auto phrase = [&](std::size_t kinds, std::size_t maxWords) {
    return Phrase(random, vocabulary, kinds, maxWords);
  };
  ExpectAgreesWithPlainSearch(
      random,
      [&] {
        return Pick(random, 2) ? phrase(6, 6)
                               : phrase(6, 3) + " <that> " + phrase(6, 2) + " <topic> " + phrase(6, 2);
      },
      [&] {
        return Pick(random, 2) ? phrase(5, 8)
                               : phrase(5, 4) + " <that> " + phrase(5, 2) + " <topic> " + phrase(5, 2);
      });
}

// Nodes with many children (the root, a wildcard followed by many words) find them another way than
// nodes with few: both agree with the plain search, upper or lower case.
TEST(PatternMatcherTest, WideNodesAgreeWithPlainSearch) {
  std::mt19937 random(777);
  auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
  auto word = [&] {
    const std::size_t w = pick(102);
    if (w >= 100) return std::string(w == 100 ? "*" : "_");
    return (pick(2) ? "w" : "LONGWORD") + std::to_string(w);
  };
  TPatternMatcher matcher;
  TPlainMatcher plain;
  for (int c = 0; c < 1500; ++c) {
    std::string path = word();
    for (std::size_t k = 0, n = pick(3); k < n; ++k) path += " " + word();
    path += " <that> * <topic> *";
    matcher.Insert(path, "t" + std::to_string(c));
    plain.Insert(path, "t" + std::to_string(c));
  }
  for (int q = 0; q < 2000; ++q) {
    std::string path = word();
    for (std::size_t k = 0, n = pick(4); k < n; ++k) path += " " + word();
    path += " <that> * <topic> *";
    TMatch expected;
    const std::string templ = plain.Match(path, expected);
    auto actual = matcher.MatchPath(path);
    ASSERT_EQ(actual->Template, templ) << path;
    for (int s = 0; s < 3; ++s) ASSERT_EQ(Stars(*actual, s), Stars(expected, s)) << path;
  }
}

// The children of a wide node whose keys share their first sixteen bytes and more are told apart by
// the rest, of any length.
TEST(PatternMatcherTest, WideNodeKeysDifferingPastSixteenBytes) {
  const std::string common = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  TPatternMatcher matcher;
  for (int k = 0; k < 100; ++k)
    matcher.Insert(common + std::to_string(k) + " <that> * <topic> *", "t" + std::to_string(k));
  for (int k = 0; k < 100; ++k)
    EXPECT_EQ(matcher.Match("abcdefghijklmnopqrstuvwxyz" + std::to_string(k), "*", "*")->Template,
              "t" + std::to_string(k));
  EXPECT_EQ(matcher.Match(common, "*", "*")->Template, "");
  EXPECT_EQ(matcher.Match(common + "100", "*", "*")->Template, "");
}

// A wildcard followed by one word finds it among words sharing its size and first eight bytes, or its
// first bytes and not its size, where the plain search does.
TEST(PatternMatcherTest, OnlyWordAfterAWildcardAmongLookalikes) {
  const std::string stored[] = {"* LONGWORDX END", "_ AB", "X * ABCDEFGHIJKLMNOPQ", "Y * <THAT> Z"};
  const std::string inputs[] = {
      "a longwordy end",
      "a longwordy longwordx end",
      std::string("q ab\0", 5),
      "longwordxy longword longwordx end",
      "longwordx longwordx end end",
      "q abc a ab",
      "q ab ab",
      "x abcdefghijklmnopz abcdefghijklmnopq",
      "x abcdefghijklmnop abcdefghijklmnopqr ABCDEFGHIJKLMNOPQ",
      "x abcdefghijklmnopqrstuvwxyz",
      "y <thatx> <that> z",
      "y <that> <th> <that> z",
  };
  TPatternMatcher matcher;
  TPlainMatcher plain;
  for (const std::string& path : stored) {
    matcher.Insert(path + " <that> * <topic> *", path);
    plain.Insert(path + " <that> * <topic> *", path);
  }
  int matched = 0;
  for (const std::string& input : inputs) {
    const std::string path = input + " <that> * <topic> *";
    TMatch expected;
    const std::string templ = plain.Match(path, expected);
    auto actual = matcher.MatchPath(path);
    EXPECT_EQ(actual->Template, templ) << path;
    for (int s = 0; s < 3; ++s) EXPECT_EQ(Stars(*actual, s), Stars(expected, s)) << path;
    matched += !templ.empty();
  }
  EXPECT_EQ(matched, 8);
}

// Inputs of any length are matched without recursion: neither a long input nor a long path can
// exhaust the stack.
TEST(PatternMatcherTest, HundredThousandWordsDoNotOverflow) {
  constexpr int kWords = 100000;
  std::string words;
  for (int i = 0; i < kWords; ++i) words += (i ? " w" : "w") + std::to_string(i % 7);
  TPatternMatcher matcher;
  matcher.Insert("W0 * <that> * <topic> *", "star");
  matcher.Insert(words + " <that> * <topic> *", "exact");
  EXPECT_EQ(matcher.Match(words, "*", "*")->Template, "exact");
  auto match = matcher.Match(words + " tail", "*", "*");
  EXPECT_EQ(match->Template, "star");
  EXPECT_EQ(match->GetStar(0, 1), words.substr(3) + " tail ");
}

// Every failed trial of a wildcard at a word position is remembered for the rest of the match, so a
// pattern with many wildcards cannot make the search exponential on a long input.
TEST(PatternMatcherTest, ManyWildcardsOnLongInputStayPolynomial) {
  const std::string a = W("А"), b = W("В");
  TPatternMatcher matcher;
  matcher.Insert("* " + a + " * " + a + " * " + a + " * " + a + " * " + b + " <that> * <topic> *", "found");
  std::string input;
  for (int i = 0; i < 20000; ++i) input += (i ? " " : "") + a;
  EXPECT_EQ(matcher.Match(input, "*", "*")->Template, "");

  auto match = matcher.Match(input + " " + b, "*", "*");
  ASSERT_EQ(match->Template, "found");
  ASSERT_EQ(match->StarCount(0), 5);
  EXPECT_EQ(match->GetStar(0, 5), a + " ");
  EXPECT_EQ(match->GetStar(0, 2), a + " ");
  EXPECT_EQ(match->GetStar(0, 1).size(), (20000 - 8) * (a.size() + 1));
}

TEST(PatternMatcherTest, ConcurrentInsertAndMatch) {
  TPatternMatcher matcher;
  matcher.Insert("PING <that> * <topic> *", "pong");
  std::thread loader([&] {
    for (int i = 0; i < 5000; ++i) matcher.Insert("WORD" + std::to_string(i) + " * <that> * <topic> *", "t");
  });
  for (int i = 0; i < 5000; ++i) ASSERT_EQ(matcher.Match("ping", "*", "*")->Template, "pong");
  loader.join();
  EXPECT_EQ(matcher.Count(), 5001);
  EXPECT_EQ(matcher.Match("word4999 x", "*", "*")->Template, "t");
}

// Words of every length from one byte to past sixteen, of ASCII bytes around the letters or of Cyrillic
// and Latin mixed, spaced apart by runs of any length, with spaces at the ends of a part or not, a part
// ending with a word of eight or sixteen bytes or another: each word is found by its upper-case key and
// captured as written, the words one space apart, whether the path is matched whole or in parts.
TEST(PatternMatcherTest, WordsOfEveryLengthAndSpacingFoundAndCapturedAsWritten) {
  const std::string alphabets[] = {"!`az{@[AZ\x7f~09-", W("яЁёЖжaZ`{!")};
  const std::string spacings[] = {" ", "  ", "   ", std::string(9, ' ')};
  auto join = [](const std::vector<std::string>& words, std::size_t from, const std::string& space) {
    std::string text;
    for (std::size_t w = from; w < words.size(); ++w) text += (w > from ? space : "") + words[w];
    return text;
  };
  for (const std::string& letters : alphabets) {
    for (const std::size_t count : {8, 16, 19}) {
      // Word k is k + 1 bytes long.
      std::vector<std::string> words, keys;
      for (std::size_t size = 1; size <= count; ++size) {
        std::string word;
        for (std::size_t k = 0; k < size; ++k) word += letters[(size * 5 + k) % letters.size()];
        words.push_back(word);
        keys.push_back(UpperCase1251(word));
      }
      const std::vector<std::string> that(words.rbegin(), words.rend()), thatKeys(keys.rbegin(), keys.rend());
      TPatternMatcher matcher;
      matcher.Insert(keys[0] + " * <that> " + join(thatKeys, 0, " ") + " <topic> *", "found");
      for (const std::string& space : spacings) {
        for (const std::string& ends : {std::string(), space}) {
          const std::string input = ends + join(words, 0, space) + ends,
                            thatText = ends + join(that, 0, space);
          const std::string topic = join(words, count / 2, space) + ends;
          auto parts = matcher.Match(input, thatText, topic);
          auto whole = matcher.MatchPath(input + " <that> " + thatText + " <topic> " + topic);
          for (const TMatch* match : {parts.get(), whole.get()}) {
            EXPECT_EQ(match->Template, "found") << input;
            EXPECT_EQ(Stars(*match, 0), std::vector<std::string>{join(words, 1, " ") + " "}) << input;
            EXPECT_EQ(Stars(*match, 1), std::vector<std::string>{}) << input;
            EXPECT_EQ(Stars(*match, 2), std::vector<std::string>{join(words, count / 2, " ") + " "}) << input;
          }
        }
      }
    }
  }
}

// Match of three parts, controls at their ends or inside, gives the template, captures and pattern of
// MatchPath of input + " <that> " + that + " <topic> " + topic.
TEST(PatternMatcherTest, MatchOfPartsAgreesWithTheJoinedPath) {
  TPatternMatcher matcher;
  matcher.Insert("* <that> * <topic> *", "any");
  matcher.Insert("_ B <that> _ <topic> *", "b");
  matcher.Insert("A <that> <TOPIC> <topic> *", "marker");
  matcher.Insert("A * <that> * <topic> _ Z", "z");
  const struct {
    std::string Input, That, Topic;
  } cases[] = {
      {"a b", "x y", "t"},
      {" \t\x01a  b\t ", " x\t ", " t \r\n"},
      {"", "", ""},
      {"\x01\x02", "*", "\t"},
      {"a", "<topic>", "*"},
      {"a\tb", "\tx", "t\t"},
      {"a <that> q", "r", "y z"},
      {"a b c", "", " \x1f"},
      {" a ", "p", "  q z  "},
  };
  for (const auto& c : cases) {
    const std::string path = c.Input + " <that> " + c.That + " <topic> " + c.Topic;
    auto joined = matcher.MatchPath(path);
    auto parts = matcher.Match(c.Input, c.That, c.Topic);
    EXPECT_EQ(parts->Template, joined->Template) << path;
    EXPECT_EQ(parts->Pattern, joined->Pattern.Text()) << path;
    for (int s = 0; s < 3; ++s) EXPECT_EQ(Stars(*parts, s), Stars(*joined, s)) << path << " section " << s;
  }
}

// Matches one after another, each with the "that" and "topic" of its own, changed or not, agree with
// MatchPath of the joined path in a matcher of their own, a MatchPath in between included.
TEST(PatternMatcherTest, MatchAfterThatOrTopicChangedSeesTheNewOnes) {
  const std::pair<std::string, std::string> categories[] = {
      {"YES <that> * <topic> *", "plain"},
      {"YES <that> DO YOU LIKE * <topic> PETS", "pets"},
      {"YES <that> * <topic> _ CARS", "cars"},
      {"* <that> * DOGS <topic> *", "dogs"},
      {"YES <that> * <TOPIC> * <topic> *", "marker"},
  };
  TPatternMatcher matcher, reference;
  for (const auto& [path, templ] : categories) {
    matcher.Insert(path, templ);
    reference.Insert(path, templ);
  }
  const struct {
    std::string Input, That, Topic;
    bool ByPath;  // MatchPath of the joined path instead of Match
  } steps[] = {
      {"yes", "do you like cats", "pets", false},
      {"yes", "do you like cats", "pets", false},
      {"yes", "do you like rats", "pets", false},
      {"yes", "do you like rats", "pots", false},
      {"yes", "do you like", "rats pets", false},
      {"yes", "do you like rats pets", "", false},
      {"no", "i like dogs", "fast cars", false},
      {"yes", "i like dogs", "fast cars", false},
      {"yes", "i like dogs", "fast cars", true},
      {"yes", "i like dogs", "fast cars", false},
      {"yes", "a <topic> b", "c", false},
      {"yes", "a", "b <topic> c", false},
      {"yes", "*", "*", false},
      {"yes", "do you like cats", "pets\t", false},
  };
  for (const auto& step : steps) {
    const std::string path = step.Input + " <that> " + step.That + " <topic> " + step.Topic;
    auto expected = reference.MatchPath(path);
    auto got = step.ByPath ? matcher.MatchPath(path) : matcher.Match(step.Input, step.That, step.Topic);
    EXPECT_EQ(got->Template, expected->Template) << path;
    EXPECT_EQ(got->Pattern, expected->Pattern.Text()) << path;
    for (int s = 0; s < 3; ++s) EXPECT_EQ(Stars(*got, s), Stars(*expected, s)) << path << " section " << s;
  }
}

// MatchInput reads "that" and "topic" of Memory at every match: a template that sets one between the
// match of a turn and its srai leaves the next match to see the new value.
TEST(PatternMatcherTest, MatchInputSeesThatAndTopicSetBetweenMatches) {
  const TTestMemory memory;
  TPatternMatcher matcher;
  matcher.Insert("YES <that> * <topic> *", "plain");
  matcher.Insert("YES <that> * <topic> PETS", "pets");
  matcher.Insert("YES <that> DO YOU * <topic> *", "question");
  const struct {
    const char *Var, *Value, *Template;
  } steps[] = {
      {"topic", "pets", "pets"},       {"topic", "pots", "plain"}, {"that", "do you bite", "question"},
      {"that", "do we bite", "plain"}, {"topic", "pets", "pets"},  {"topic", "", "plain"},
  };
  for (const auto& step : steps) {
    EXPECT_EQ(matcher.MatchInput("yes")->Template, matcher.MatchInput("yes")->Template);
    Memory->SetVar(step.Var, step.Value);
    EXPECT_EQ(matcher.MatchInput("yes")->Template, step.Template) << step.Var << "=" << step.Value;
  }
}

// MatchInput reads "that" and "topic" again only once the variables may have changed: every way of
// changing them, a memory put in the place of another and a match of other parts in between are seen
// by the next match.
TEST(PatternMatcherTest, MatchInputSeesEveryChangeOfTheVariables) {
  const TTestMemory memory;
  Memory->SetSaveAtExit(false);
  TPatternMatcher matcher;
  matcher.Insert("YES <that> * <topic> *", "plain");
  matcher.Insert("YES <that> * <topic> PETS", "pets");
  matcher.Insert("YES <that> DO YOU * <topic> *", "question");
  matcher.Insert("NO <that> * <topic> *", "no");
  const TMemory::TVarName topic("topic"), that("that");
  const struct {
    const char* Name;
    std::function<void()> Change;
    const char* Template;
  } steps[] = {
      {"SetVarAt", [] { Memory->SetVarAt("topic", 0, "pets"); }, "pets"},
      {"WriteVar", [&] { Memory->WriteVar(topic, "pots"); }, "plain"},
      {"SetVar", [] { Memory->SetVar("that", "do you bite"); }, "question"},
      {"LoadVars",
       [&] {
         memory.Dir.Write("bot.variables", "that[0]=do we bite\r\ntopic[0]=pets\r\n");
         Memory->LoadVars();
       },
       "pets"},
      {"ClearVars", [] { Memory->ClearVars(); }, "plain"},
      {"WriteVar that", [&] { Memory->WriteVar(that, "do you swim"); }, "question"},
      {"Match in between", [&] { matcher.Match("yes", "*", "pets"); }, "question"},
      {"MatchPath in between", [&] { matcher.MatchPath("no <that> * <topic> pets"); }, "question"},
      {"another memory",
       [&] {
         Memory = std::make_unique<TMemory>();
         Memory->SetSaveAtExit(false);
       },
       "plain"},
      {"nothing", [] {}, "plain"},
  };
  TMatch reused;
  for (const auto& step : steps) {
    matcher.MatchInput("yes", reused);
    step.Change();
    matcher.MatchInput("yes", reused);
    EXPECT_EQ(reused.Template, step.Template) << step.Name;
    EXPECT_EQ(matcher.MatchInput("yes")->Template, step.Template) << step.Name;
  }
}

// A match filled again holds what a new one would: its template, pattern and captures, whatever the
// match before it held.
TEST(PatternMatcherTest, ReusedMatchEqualsANewOne) {
  const TTestMemory memory;
  Memory->SetSaveAtExit(false);
  Memory->SetVar("that", "what do you like");
  TPatternMatcher matcher;
  matcher.Insert("I LIKE * AND * <that> WHAT * <topic> *", "two");
  matcher.Insert("I LIKE _ <that> * <topic> *", "one");
  matcher.Insert("HELLO <that> * <topic> *", "none");
  const char* inputs[] = {"i like cats and dogs", "hello", "i like tea", "nothing here", "", "i like a and b",
                          "i like cats and dogs"};
  TMatch reused;
  for (const char* input : inputs) {
    matcher.MatchInput(input, reused);
    const std::unique_ptr<TMatch> fresh = matcher.MatchInput(input);
    EXPECT_EQ(reused.Template, fresh->Template.Text()) << input;
    EXPECT_EQ(reused.Pattern, fresh->Pattern.Text()) << input;
    for (int section = 0; section < 3; ++section)
      EXPECT_EQ(Stars(reused, section), Stars(*fresh, section)) << input << " section " << section;
  }
}

// The captures of a match stay its own after later matches reuse the matcher's buffers, in the match
// and in a copy of it; a text added after them follows them in its section, and a match that held
// added texts is filled again as a new one would be.
TEST(PatternMatcherTest, CapturesStayWithTheMatchAndTextsAddedFollowThem) {
  TPatternMatcher matcher;
  matcher.Insert("A * <that> * <topic> *", "a");
  matcher.Insert("_ B * <that> * <topic> *", "b");
  matcher.Insert("C <that> * X <topic> _", "c");
  const struct {
    std::string Input, That, Topic;
    std::vector<std::vector<std::string>> Stars;  // per section, rightmost first
  } cases[] = {
      {"a  x   y", "*", "*", {{"x y "}, {}, {}}},
      {"q b r  s", "t", "u v", {{"r s ", "q "}, {"t "}, {"u v "}}},
      {"c", "long  words  here  x", "  topic ", {{}, {"long words here "}, {"topic "}}},
      {"a x <that> c", "d", "e", {{"x "}, {"c <that> d "}, {"e "}}},
      {"none", "*", "*", {{}, {}, {}}},
  };
  const TTestMemory memory;
  TMatch reused;
  for (const auto& c : cases) {
    Memory->SetVar("that", c.That);
    Memory->SetVar("topic", c.Topic);
    reused.AddStar(0, "before ");
    matcher.MatchInput(c.Input, reused);
    const std::unique_ptr<TMatch> match = matcher.Match(c.Input, c.That, c.Topic);
    const TMatch copy = *match;
    matcher.Match("a other words", "other", "other");
    for (int s = 0; s < 3; ++s) {
      EXPECT_EQ(Stars(reused, s), c.Stars[s]) << c.Input << " section " << s;
      EXPECT_EQ(Stars(*match, s), c.Stars[s]) << c.Input << " section " << s;
      EXPECT_EQ(Stars(copy, s), c.Stars[s]) << c.Input << " section " << s;
    }
    match->AddStar(1, "added ");
    std::vector<std::string> that = c.Stars[1];
    that.push_back("added ");
    EXPECT_EQ(Stars(*match, 1), that) << c.Input;
    EXPECT_EQ(Stars(*match, 0), c.Stars[0]) << c.Input;
  }
}

// The pattern of a match is spelled out when read, after later matches and inserts have reused the
// matcher's buffers; a copied match or a pattern given as text reads the same.
TEST(PatternMatcherTest, PatternIsTheMatchsOwnWhenReadLater) {
  TPatternMatcher matcher;
  matcher.Insert(W("Привет * <that> * <topic> *"), "hi");
  matcher.Insert("BYE <that> * <topic> *", "bye");
  auto first = matcher.Match(W("привет бот"), "*", "*");
  const TMatch copy = *first;
  auto second = matcher.Match("bye", "*", "*");
  matcher.Insert("ANOTHER ONE <that> * <topic> *", "x");
  EXPECT_EQ(first->Pattern, W("Привет * <that> * <topic> *"));
  EXPECT_EQ(copy.Pattern, W("Привет * <that> * <topic> *"));
  EXPECT_EQ(second->Pattern, "BYE <that> * <topic> *");
  EXPECT_EQ(matcher.Match("nothing", "x", "y")->Pattern, "");
  TMatch given;
  given.Pattern = "GIVEN <that> * <topic> *";
  EXPECT_EQ("[" + given.Pattern + "]", "[GIVEN <that> * <topic> *]");
}

// The template of a match views the matcher's own text, which stays in place as later inserts fill
// the matcher's text blocks and more; a copy of the match and a template given as text read the same.
TEST(PatternMatcherTest, TemplateOfAMatchStaysWhenReadAfterManyInserts) {
  TPatternMatcher matcher;
  const std::string templ = "<srai>HELLO</srai>" + std::string(300, 'x');
  matcher.Insert("HI <that> * <topic> *", templ);
  auto match = matcher.Match("hi", "*", "*");
  const TMatch copy = *match;
  for (int i = 0; i < 5000; ++i)
    matcher.Insert("WORD" + std::to_string(i) + " <that> * <topic> *", std::string(200, 'a' + i % 26));
  EXPECT_EQ(match->Template, templ);
  EXPECT_EQ(copy.Template, templ);
  TMatch given = copy;
  given.Template = std::string("own");
  const TMatch copyOfGiven = given;
  EXPECT_EQ(copyOfGiven.Template, "own");
  EXPECT_NE(copyOfGiven.Template.Text().data(), given.Template.Text().data());
}

// A template assigned over another, each a text of its own or a view of the matcher's, reads as the one
// assigned: a text of its own is copied, a view goes on viewing the matcher's text.
TEST(PatternMatcherTest, TemplateAssignedOverAnotherReadsAsTheOneAssigned) {
  TPatternMatcher matcher;
  matcher.Insert("HI <that> * <topic> *", "stored");
  TMatch own;
  own.Template = std::string("own");
  const std::unique_ptr<TMatch> viewed = matcher.Match("hi", "*", "*");
  const std::unique_ptr<TMatch> none = matcher.Match("nothing", "*", "*");
  const TMatch* const steps[] = {&own, viewed.get(), none.get(),   &own,
                                 &own, viewed.get(), viewed.get(), &own};
  TMatch assigned;
  for (const TMatch* step : steps) {
    assigned = *step;
    EXPECT_EQ(assigned.Template, step->Template.Text());
    if (step == &own) {
      EXPECT_NE(assigned.Template.Text().data(), own.Template.Text().data());
    } else if (step == viewed.get()) {
      EXPECT_EQ(assigned.Template.Text().data(), viewed->Template.Text().data());
    }
  }
  matcher.Insert("OTHER <that> * <topic> *", std::string(300, 'o'));
  EXPECT_EQ(assigned.Template, "own");
  EXPECT_EQ(viewed->Template, "stored");
}

TEST(PatternMatcherTest, ConcurrentInsertAndPatternOfMatch) {
  TPatternMatcher matcher;
  matcher.Insert("PING * <that> * <topic> *", "pong");
  std::thread loader([&] {
    for (int i = 0; i < 5000; ++i) matcher.Insert("WORD" + std::to_string(i) + " <that> * <topic> *", "t");
  });
  std::vector<std::unique_ptr<TMatch>> matches;
  for (int i = 0; i < 200; ++i) matches.push_back(matcher.Match("ping " + std::to_string(i), "*", "*"));
  for (const auto& match : matches) ASSERT_EQ(match->Pattern, "PING * <that> * <topic> *");
  loader.join();
}

}  // namespace
