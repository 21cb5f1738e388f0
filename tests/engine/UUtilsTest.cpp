/*
 * Drives the tokenizer, the rule substituter and the sentence splitters with tables of cases,
 * seeded random input and concurrent threads. Tokenizer cases run a full split and the last-token
 * shortcut over the same rows, so the two have to agree. Substituter results are compared with
 * literals or with a plain reference that applies the rules one after another. Several tests keep
 * one object alive through a list of steps, so the order of those steps matters: state left over
 * from an earlier step would show up in a later one. The splitters hand their characters to a
 * tokenizer, which then has to hold the split for them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <thread>

#include "engine/UText.h"
#include "engine/UUtils.h"
#include "tests/TestSupport.h"

namespace {

// One row serves both parameterized tokenizer tests: Tokens is the whole expected split, and its
// last element is what the last-token calls must give. An empty Tokens means that the last token
// is the empty string.
struct TTokenizeCase {
  const char* Name;
  std::string Delimiters, Text;
  std::vector<std::string> Tokens;
};

class TokenizeTest : public ::testing::TestWithParam<TTokenizeCase> {};

TEST_P(TokenizeTest, SplitsOnEveryDelimiter) {
  const TTokenizeCase& c = GetParam();
  TStringTokenizer tokenizer(c.Delimiters);
  tokenizer.Tokenize(c.Text);
  EXPECT_EQ(tokenizer.Tokens, c.Tokens);
  EXPECT_EQ(tokenizer.Count, static_cast<int>(c.Tokens.size()));
  // back() on an empty vector is undefined, so a row without tokens expects "" instead.
  EXPECT_EQ(tokenizer.LastToken(), c.Tokens.empty() ? "" : c.Tokens.back());
  EXPECT_EQ(tokenizer.Text, c.Text);
}

// Runs of delimiters, and those at either end, yield no empty tokens: "..a!b.." split on ".!"
// gives just "a" and "b". Other white space is ordinary text, so with a space as the delimiter
// "a\tb  c\n" gives "a\tb" and "c\n".
INSTANTIATE_TEST_SUITE_P(
    Cases, TokenizeTest,
    ::testing::Values(
        TTokenizeCase{"RunsOfDelimiters", ".!", "..a!b..", {"a", "b"}}, TTokenizeCase{"Empty", ".", "", {}},
        TTokenizeCase{"OnlyDelimiters", "?!", "?!?", {}},
        TTokenizeCase{"SpacesStayInsideSentences", ".?", W("Хорошо. Как ты?"), {W("Хорошо"), W(" Как ты")}},
        TTokenizeCase{"TabsStayInsideWords", " ", "a\tb  c\n", {"a\tb", "c\n"}},
        TTokenizeCase{"CaseKept", " ", W("ПрИвЕт бот"), {W("ПрИвЕт"), W("бот")}},
        TTokenizeCase{"RepeatedDelimiterCharacters", "..", "a.b", {"a", "b"}}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_P(TokenizeTest, LastTokenOfGivesTheLastTokenAndLeavesTheSplit) {
  const TTokenizeCase& c = GetParam();
  TStringTokenizer tokenizer(c.Delimiters);
  // No row has a delimiter that occurs in "kept", so this split is the single token "kept". If
  // LastTokenOf stored its own text or tokens, the last two checks would see it.
  tokenizer.Tokenize("kept");
  EXPECT_EQ(tokenizer.LastTokenOf(c.Text), c.Tokens.empty() ? "" : c.Tokens.back());
  EXPECT_EQ(tokenizer.Text, "kept");
  EXPECT_EQ(tokenizer.Tokens, std::vector<std::string>{"kept"});
}

// The delimiters of the moment, changed directly or through SetDelimiters between the calls.
TEST(TokenizerTest, LastTokenOfUsesTheDelimitersOfTheMoment) {
  // Direct chooses between assigning the public field and calling SetDelimiters; both must take
  // effect in the very next LastTokenOf.
  struct TStep {
    bool Direct;
    std::string Delimiters, Text, Last;
  };
  // An empty set acts as a space whichever way it is given: "a b.c" ends in "b.c". Trailing
  // delimiters are passed over, so "a.b!c!" gives "c", while a space that is no delimiter is a
  // token of its own, as in the last step.
  const TStep steps[] = {{true, "", "a b.c", "b.c"},  {false, ".", "a b.c", "c"},
                         {true, "!", "a!b.c", "b.c"}, {false, "", "a b.", "b."},
                         {true, ".!", "a.b!c!", "c"}, {false, W("ы"), W("aыbы "), " "}};
  TStringTokenizer tokenizer(".");
  for (const TStep& step : steps) {
    if (step.Direct)
      tokenizer.Delimiters = step.Delimiters;
    else
      tokenizer.SetDelimiters(step.Delimiters);
    EXPECT_EQ(tokenizer.LastTokenOf(step.Text), step.Last) << "'" << step.Delimiters << "'";
  }
}

// Random texts over delimiters and other bytes, with sets of delimiters of every size up to more than
// are looked for eight bytes at a time.
TEST(TokenizerTest, LastTokenOfSameAsTheLastTokenOfTheSplit) {
  // The fixed seed repeats the same rounds on each run with the same standard library, so a
  // reported round number is enough to find the failing input again.
  std::mt19937 random(5);
  // The NUL is appended as a char because a string built from a literal ends at the first NUL. The
  // bytes 0x85 and 0xff are negative where char is signed, which would expose a lookup indexed by
  // a plain char.
  const std::string bytes = std::string("ab.!?;,\x85\xff ") + '\0';
  // Both bounds of the length are inclusive, so the result may be empty and may repeat bytes.
  const auto pick = [&](std::size_t longest) {
    std::string text(std::uniform_int_distribution<std::size_t>(0, longest)(random), ' ');
    for (char& c : text) c = bytes[std::uniform_int_distribution<std::size_t>(0, bytes.size() - 1)(random)];
    return text;
  };
  for (int round = 0; round < 2000; ++round) {
    std::string delimiters = pick(7);
    // With 'a' taken out, there is always a byte in the alphabet that does not split. The set may
    // end up empty, which both tokenizers must treat as a space.
    delimiters.erase(std::remove(delimiters.begin(), delimiters.end(), 'a'), delimiters.end());
    // Two tokenizers are used so that LastTokenOf cannot draw on anything the full split has
    // stored.
    TStringTokenizer split(delimiters);
    TStringTokenizer last(delimiters);
    const std::string text = pick(40);
    split.Tokenize(text);
    ASSERT_EQ(last.LastTokenOf(text), split.LastToken()) << "round " << round;
  }
}

// The space is not just assumed during the split: after it, the Delimiters field itself reads " ".
TEST(TokenizerTest, EmptyDelimitersBecomeASpace) {
  TStringTokenizer tokenizer("");
  tokenizer.Tokenize(W("привет как дела"));
  EXPECT_EQ(tokenizer.Delimiters, " ");
  EXPECT_EQ(tokenizer.Tokens, (std::vector<std::string>{W("привет"), W("как"), W("дела")}));
}

TEST(TokenizerTest, SetDelimitersSplitsTheLastTextAgainOnlyWhenChanged) {
  TStringTokenizer tokenizer(" ");
  tokenizer.Tokenize("a b.c d");
  // A hand-written token that no split of the text could give. It survives the call with the same
  // delimiters and so proves that no new split took place; the call with "." then replaces it by
  // splitting the stored text "a b.c d" into "a b" and "c d".
  tokenizer.Tokens = {"marker"};
  tokenizer.SetDelimiters(" ");
  EXPECT_EQ(tokenizer.Tokens, std::vector<std::string>{"marker"});
  tokenizer.SetDelimiters(".");
  EXPECT_EQ(tokenizer.Tokens, (std::vector<std::string>{"a b", "c d"}));
  EXPECT_EQ(tokenizer.Text, "a b.c d");
}

// Delimiters assigned between splits, directly or through SetDelimiters, on one tokenizer.
TEST(TokenizerTest, EverySplitUsesTheDelimitersOfTheMoment) {
  struct TStep {
    std::string Delimiters, Text;
    std::vector<std::string> Tokens;
  };
  // The order of the characters has no effect: ".!" and "!." split "a!b.c" alike. The last step
  // drops "!" again, so "a!b" must stay whole; a delimiter remembered from the step before would
  // cut it.
  const TStep steps[] = {{" ", "a b.c", {"a", "b.c"}},     {".", "a b.c", {"a b", "c"}},
                         {"", "a b.c", {"a", "b.c"}},      {".!", "a!b.c", {"a", "b", "c"}},
                         {"!.", "a!b.c", {"a", "b", "c"}}, {".", "a!b.c", {"a!b", "c"}}};
  TStringTokenizer direct(".");
  TStringTokenizer throughSet(".");
  for (const TStep& step : steps) {
    direct.Delimiters = step.Delimiters;
    direct.Tokenize(step.Text);
    EXPECT_EQ(direct.Tokens, step.Tokens) << "'" << step.Delimiters << "'";
    // From the second step on, a changed set first splits the previous step's text again; the
    // Tokenize call that follows must replace those tokens with the ones of the new text.
    throughSet.SetDelimiters(step.Delimiters);
    throughSet.Tokenize(step.Text);
    EXPECT_EQ(throughSet.Tokens, step.Tokens) << "'" << step.Delimiters << "'";
  }
}

// Rules are applied in the order of the vector, so the same two rules in another order can give
// another Expected.
struct TSubstituteCase {
  const char* Name;
  std::vector<std::pair<std::string, std::string>> Rules;
  std::string Text, Expected;
};

class SubstituteTest : public ::testing::TestWithParam<TSubstituteCase> {};

// Gives an empty string when times is zero or negative.
std::string Repeat(const std::string& text, int times) {
  std::string result;
  for (int i = 0; i < times; ++i) result += text;
  return result;
}

TEST_P(SubstituteTest, AppliesRulesInOrder) {
  const TSubstituteCase& c = GetParam();
  TSimpleSubstituter substituter;
  for (const auto& [find, replace] : c.Rules) substituter.AddRule(find, replace);
  EXPECT_EQ(substituter.Substitute(c.Text), c.Expected);
  // The in-place form works on a copy, since the case is const and shared. It runs second on the
  // same substituter, so it also shows that a first substitution leaves nothing behind that alters
  // the next.
  std::string text = c.Text;
  substituter.SubstituteInPlace(text);
  EXPECT_EQ(text, c.Expected);
}

// A rule goes once from left to right and does not look at its own output: "ab" to "a" turns
// "aabb" into "aab", although a new "ab" has formed. Later rules do see it: "xabx" becomes "qabq",
// then "1bq", then "12". In the long text, 1001 letters hold 500 pairs and leave one "a" over.
INSTANTIATE_TEST_SUITE_P(
    Cases, SubstituteTest,
    ::testing::Values(
        TSubstituteCase{"CaseInsensitiveFind", {{W("ВЫ"), W("Вы")}}, W("вы и ВЫ"), W("Вы и Вы")},
        TSubstituteCase{"LaterRulesSeeEarlierOutput", {{W("А"), W("Б")}, {W("Б"), W("В")}}, W("А"), W("В")},
        TSubstituteCase{"OtherOrder", {{W("Б"), W("В")}, {W("А"), W("Б")}}, W("А"), W("Б")},
        TSubstituteCase{"PaddedFindMatchesFirstWord", {{W(" Я "), W(" ты ")}}, W(" я тут "), W(" ты тут ")},
        TSubstituteCase{"PaddedFindMissesUnpadded", {{W(" Я "), W(" ты ")}}, W("Я тут"), W("Я тут")},
        TSubstituteCase{"NoOverlapLeftToRight", {{"AA", "b"}}, "aaaaa", "bba"},
        TSubstituteCase{"InsertedTextNotRescanned", {{"a", "aa"}}, "xax", "xaax"},
        TSubstituteCase{"ReplacementGrowsIntoMatch", {{"ab", "a"}}, "aabb", "aab"},
        TSubstituteCase{"EmptyFindChangesNothing", {{"", "x"}}, "abc", "abc"},
        TSubstituteCase{"EmptyReplacementDeletes", {{" ", ""}}, "a b c", "abc"},
        TSubstituteCase{"YoMatchesIgnoringCase", {{W("Ё"), W("е")}}, W("ёлка"), W("елка")},
        TSubstituteCase{"FindLongerThanText", {{"abcdef", "x"}}, "abc", "abc"},
        TSubstituteCase{"DeletionJoinsNeighboursForLaterRules", {{"b", ""}, {"AC", "x"}}, "abc", "x"},
        TSubstituteCase{"ReplacementJoinsTheByteBefore", {{"b", "q"}, {"AQ", "z"}}, "abc", "zc"},
        TSubstituteCase{"ReplacementJoinsTheByteAfter", {{"b", "q"}, {"QC", "y"}}, "abc", "ay"},
        TSubstituteCase{"ReplacementHoldsALaterFind", {{"b", "pqr"}, {"QR", "s"}}, "abc", "apsc"},
        TSubstituteCase{"ReplacementsAtBothEnds", {{"x", "q"}, {"QA", "1"}, {"BQ", "2"}}, "xabx", "12"},
        TSubstituteCase{"OnlyALaterOccurrenceJoins", {{"b", "q"}, {"QD", "v"}}, "abcbd", "aqcv"},
        TSubstituteCase{
            "LongTextNoOverlap", {{"AA", "b"}}, std::string(1001, 'a'), std::string(500, 'b') + "a"},
        TSubstituteCase{"LongTextPaddedWords",
                        {{W(" Я "), W(" ты ")}, {" X", ""}},
                        Repeat(W(" я x"), 300) + " ",
                        Repeat(W(" ты"), 300) + " "}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(SubstituterTest, RulesAddedAfterASubstituteApplyToTheNext) {
  TSimpleSubstituter substituter;
  substituter.AddRule("ab", "x");
  EXPECT_EQ(substituter.Substitute("abc"), "xc");
  // This rule stands before the one for "c", so "abc" becomes "xc" and then "y", leaving no "c" to
  // replace. In "cab" the first rule gives "cx", which has no "xc", and the "c" then becomes "z".
  substituter.AddRule("XC", "y");
  substituter.AddRule("c", "z");
  EXPECT_EQ(substituter.Substitute("abc"), "y");
  EXPECT_EQ(substituter.Substitute("cab"), "zx");
}

// Each rule turns the text into the find string of the next one, across more rules than fit in one
// machine word.
TEST(SubstituterTest, EveryRuleSeesWhatTheRulesBeforeItLeft) {
  TSimpleSubstituter substituter;
  for (int i = 0; i < 150; ++i)
    substituter.AddRule("<" + std::to_string(i) + ">", "<" + std::to_string(i + 1) + ">");
  // Closes the ring without starting it again, since each rule has one turn: "<0>" climbs to
  // "<150>" and comes back to "<0>" here. "<100>" joins the climb at rule 100, and "<149>" meets
  // just the last two rules.
  substituter.AddRule("<150>", "<0>");
  EXPECT_EQ(substituter.Substitute("<0> <100>"), "<0> <0>");
  EXPECT_EQ(substituter.Substitute("<149>"), "<0>");
}

// The rules applied one by one, each by a plain search of the whole upper-case text.
std::string SubstituteOneByOne(const std::vector<std::pair<std::string, std::string>>& rules,
                               std::string text) {
  for (const auto& [find, replace] : rules) {
    // An empty find would match at the position where the search resumes and never move on, so the
    // loop below would not end.
    if (find.empty()) continue;
    const std::string upperFind = UpperCase1251(find);
    // Made anew for each rule, so that the rule sees what the earlier ones inserted. Positions
    // found here are used in text, which requires both strings to have the same length.
    const std::string upper = UpperCase1251(text);
    std::string result;
    std::size_t copied = 0;
    for (std::size_t at = upper.find(upperFind); at != std::string::npos;
         at = upper.find(upperFind, copied)) {
      // Unmatched bytes come from text, not from its upper-case copy, and so keep their case. The
      // search resumes behind the match in the old text, never in the replacement: for "aabb" with
      // "ab" to "a", the match at 1 sets copied to 3, and the tail "b" completes "aab".
      result.append(text, copied, at - copied).append(replace);
      copied = at + find.size();
    }
    // Without a match copied is still 0 and the whole text is taken over unchanged.
    text = result.append(text, copied, std::string::npos);
  }
  return text;
}

// Random rule sets over a few letters of both cases, on short texts and on texts long enough to be
// searched with skips.
TEST(SubstituterTest, SameResultAsTheRulesOneByOne) {
  std::mt19937 random(7);
  // So small an alphabet makes matches frequent and lets the output of one rule often form the
  // find string of another.
  const std::string letters = W("abAB ыЫ");
  const auto word = [&](std::size_t longest) {
    std::string text(std::uniform_int_distribution<std::size_t>(0, longest)(random), ' ');
    for (char& c : text)
      c = letters[std::uniform_int_distribution<std::size_t>(0, letters.size() - 1)(random)];
    return text;
  };
  for (int round = 0; round < 300; ++round) {
    std::vector<std::pair<std::string, std::string>> rules;
    TSimpleSubstituter substituter;
    for (int r = 0; r < 12; ++r) {
      // Either word may be empty: an empty find has to change nothing, and an empty replacement
      // deletes.
      rules.emplace_back(word(3), word(3));
      substituter.AddRule(rules.back().first, rules.back().second);
    }
    // One round in ten may draw a text of up to 700 bytes, the others one of up to 30.
    const std::string text = word(round % 10 == 0 ? 700 : 30);
    ASSERT_EQ(substituter.Substitute(text), SubstituteOneByOne(rules, text)) << "round " << round;
  }
}

// There is no expected text here: it is computed by SubstituteOneByOne, so a new row needs just
// rules and a text.
struct TWordRulesCase {
  const char* Name;
  std::vector<std::pair<std::string, std::string>> Rules;
  std::string Text;
};

class WordRulesTest : public ::testing::TestWithParam<TWordRulesCase> {};

// Rules of the form " word " found through the words of the text, against the rules one by one.
TEST_P(WordRulesTest, SameResultAsTheRulesOneByOne) {
  const TWordRulesCase& c = GetParam();
  TSimpleSubstituter substituter;
  for (const auto& [find, replace] : c.Rules) substituter.AddRule(find, replace);
  EXPECT_EQ(substituter.Substitute(c.Text), SubstituteOneByOne(c.Rules, c.Text));
}

// A space used up by one match cannot open the next: " a a a  a " becomes " b a b  b ", the second
// "a" having lost its leading space. A rule also misses what later rules produce, so in " a b "
// the "b" made from "a" stays. Strings with NUL bytes carry their length, because they would
// otherwise end at the first NUL; a changed literal needs its count changed too.
INSTANTIATE_TEST_SUITE_P(
    Cases, WordRulesTest,
    ::testing::Values(
        TWordRulesCase{"OccurrencesShareASpace", {{" a ", " b "}}, " a a a  a "},
        TWordRulesCase{
            "ChainThroughInsertedWords", {{" x ", " y w "}, {" y ", " z "}, {" w ", " v "}}, " x  x "},
        TWordRulesCase{"EarlierRuleDoesNotSeeLaterOutput", {{" b ", " c "}, {" a ", " b "}}, " a b "},
        TWordRulesCase{"DeletionJoinsAWord", {{"--", ""}, {" ab ", " ok "}}, " a--b  a-b "},
        TWordRulesCase{
            "ReplacementEndsInsideAWord", {{" q", " a"}, {" ab ", "!"}, {" bq ", "?"}}, " qb  bq "},
        TWordRulesCase{"ReplacementBringsTheSpaceAfter", {{"x", " "}, {" ab ", "+"}}, " abx abxx"},
        TWordRulesCase{"WordAtTheEdgesOfTheText", {{" ab ", "+"}, {"cd", " "}}, "ab cdab cd"},
        TWordRulesCase{"CaseChanges",
                       {{W(" Привет "), W(" ЗДРАВСТВУЙ ")}, {W(" здравствуй "), " hi "}, {" HI ", W(" ты ")}},
                       W(" пРиВеТ  Hi ")},
        TWordRulesCase{"TwoRulesOfOneWord", {{" a ", " a "}, {" A ", " b "}, {" b ", " a "}}, " a  b "},
        TWordRulesCase{"ByteMapBetweenWordRules", {{" a ", " b "}, {"b", "c"}, {" c ", " d "}}, " a  c "},
        TWordRulesCase{"TabsInsideAWord", {{" a\tb ", " c "}, {" c ", "d"}}, " a\tb  a b "},
        TWordRulesCase{
            "WordBetweenPairRules", {{" -", "  "}, {" no ", " yes "}, {"s ", "s! "}}, " -no  nos "},
        TWordRulesCase{
            "LongText", {{" a ", " b c "}, {" c ", " "}, {" b ", " a "}}, Repeat(" a  b c", 200) + " "},
        TWordRulesCase{"ZeroBytesInsideWords",
                       {{" ", "  "}, {std::string(" a\0b ", 5), " x "}, {std::string(" \0 ", 3), "0"}},
                       std::string(" a\0b \0 a\0b\0", 11)},
        TWordRulesCase{
            "ExpansionsOfSpacesEndWords", {{" ", "  "}, {",", "  "}, {" hi ", " hello "}}, " hi,hi ,hi"},
        TWordRulesCase{"EmptyExpansionJoinsAWord", {{",", ""}, {"-", ""}, {" ab ", "!"}}, " a,b  a-,b ,ab"},
        TWordRulesCase{"ExpansionBeginsAPairWithTheNextByte",
                       {{"x", "a-"}, {"y", " "}, {"- ", "+"}, {" -", "="}, {" a+ ", "!"}},
                       " x bxy yx-x"}),
    [](const auto& info) { return std::string(info.param.Name); });

// One thread substituting with two substituters in turn, between rules added to either and substituters
// made anew in the place of others.
TEST(SubstituterTest, EverySubstitutionAppliesTheRulesOfItsSubstituterOfTheMoment) {
  // Within a step the order is fixed: renew the substituter if asked, add the rule unless its find
  // string is empty, then substitute.
  struct TStep {
    int Substituter;
    bool Renewed;
    std::pair<std::string, std::string> Rule;
    std::string Text, Expected;
  };
  // Rules pile up until a renewal: the fourth step applies "c" to "d" and then "B" to "e", giving
  // "aed", while the sixth renews that substituter and leaves "abc" untouched.
  const TStep steps[] = {{0, false, {"a", "b"}, "abc", "bbc"}, {1, false, {"c", "d"}, "abc", "abd"},
                         {0, false, {}, "abc", "bbc"},         {1, false, {"B", "e"}, "abc", "aed"},
                         {0, false, {"C", "f"}, "abc", "bbf"}, {1, true, {}, "abc", "abc"},
                         {1, false, {"a", "b"}, "abc", "bbc"}, {1, true, {"a", "c"}, "abc", "cbc"},
                         {0, true, {"A", "b"}, "abc", "bbc"},  {1, false, {}, "aa", "cc"}};
  // An optional holds its value inside itself, so a renewed substituter has the same address as
  // the one it replaces. Rules remembered by address alone would therefore be taken for those of
  // the new object.
  std::optional<TSimpleSubstituter> substituters[2];
  substituters[0].emplace();
  substituters[1].emplace();
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    const TStep& step = steps[i];
    std::optional<TSimpleSubstituter>& used = substituters[step.Substituter];
    if (step.Renewed) {
      used.reset();
      used.emplace();
    }
    if (!step.Rule.first.empty()) used->AddRule(step.Rule.first, step.Rule.second);
    std::string text = step.Text;
    used->SubstituteInPlace(text);
    EXPECT_EQ(text, step.Expected) << "step " << i;
  }
}

TEST(SubstituterTest, ConcurrentSubstitutesOfOneSubstituterWhileRulesAreAdded) {
  TSimpleSubstituter substituter;
  // Added before the threads start, so that each substitution must already find it. The loader's
  // finds, such as "{7}", do not occur in the texts, so the expected results hold however many of
  // them have been added.
  substituter.AddRule("cat", "dog");
  std::thread loader([&] {
    for (int i = 0; i < 2000; ++i) substituter.AddRule("{" + std::to_string(i) + "}", "x");
  });
  std::thread other([&] {
    for (int i = 0; i < 2000; ++i) ASSERT_EQ(substituter.Substitute(" a cat "), " a dog ");
  });
  for (int i = 0; i < 2000; ++i) ASSERT_EQ(substituter.Substitute(" my cat "), " my dog ");
  other.join();
  loader.join();
  // Checked after the loader is joined, when both the first and the last of its rules are certain
  // to be there.
  EXPECT_EQ(substituter.Substitute("{0}{1999}"), "xx");
}

TEST(SubstituterTest, ConcurrentAddRuleAndSubstitute) {
  TSimpleSubstituter substituter;
  substituter.AddRule("cat", "dog");
  std::thread loader([&] {
    for (int i = 0; i < 2000; ++i) substituter.AddRule("{" + std::to_string(i) + "}", "x");
  });
  for (int i = 0; i < 2000; ++i) ASSERT_EQ(substituter.Substitute(" my cat "), " my dog ");
  loader.join();
  // The "cat" rule plus the 2000 added by the loader.
  EXPECT_EQ(substituter.RuleCount(), 2001);
  EXPECT_EQ(substituter.Substitute("{1999}"), "x");
}

TEST(SentenceSplittersTest, SetDelimitersOfGivesEveryCharacterAppendedSoFar) {
  TSentenceSplitters splitters;
  TStringTokenizer tokenizer(" ");
  // Split before any characters are handed over, so the tokens checked below can only come from
  // SetDelimitersOf splitting the stored text again.
  tokenizer.Tokenize("a.b!c d");
  splitters.Append(".");
  splitters.SetDelimitersOf(tokenizer);
  EXPECT_EQ(tokenizer.Tokens, (std::vector<std::string>{"a", "b!c d"}));
  splitters.Append("!");
  splitters.SetDelimitersOf(tokenizer);
  EXPECT_EQ(tokenizer.Delimiters, ".!");
  EXPECT_EQ(tokenizer.Tokens, (std::vector<std::string>{"a", "b", "c d"}));
}

// One tokenizer given the characters of two splitters in turn, between appends, direct changes of its
// delimiters and splitters made anew in the place of others.
TEST(SentenceSplittersTest, SetDelimitersOfGivesTheCharactersOfTheMomentToEveryTokenizer) {
  // An empty Appended adds no characters, and an empty Assigned leaves the tokenizer's delimiters
  // alone. Delimiters is what the tokenizer must hold at the end of the step.
  struct TStep {
    int Splitters;
    bool Renewed;
    std::string Appended, Assigned, Delimiters;
  };
  // Splitters without characters give a space, as in the first step and after a bare renewal. A
  // direct change is overruled: "!" assigned in the fourth step gives way to ".". The last step
  // shows that the first splitters kept their "." all along, now ".!".
  const TStep steps[] = {{0, false, "", "", " "},  {0, false, ".", "", "."}, {0, false, "", "", "."},
                         {0, false, "", "!", "."}, {1, false, "?", "", "?"}, {0, false, "", "", "."},
                         {1, false, "", " ", "?"}, {1, true, "", "", " "},   {1, true, "?", "", "?"},
                         {1, true, ";", "", ";"},  {0, false, "!", "", ".!"}};
  const std::string text = "a.b!c?d;e f";
  // As with the substituters above, renewal builds the new object in the same place, so an address
  // does not tell the new splitters from the old.
  std::optional<TSentenceSplitters> splitters[2];
  splitters[0].emplace();
  splitters[1].emplace();
  TStringTokenizer tokenizer(" ");
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    const TStep& step = steps[i];
    std::optional<TSentenceSplitters>& used = splitters[step.Splitters];
    if (step.Renewed) {
      used.reset();
      used.emplace();
    }
    used->Append(step.Appended);
    if (!step.Assigned.empty()) tokenizer.Delimiters = step.Assigned;
    // Splits with the delimiters left by the step before, or just assigned, so SetDelimitersOf has
    // to correct the tokens as well as the field.
    tokenizer.Tokenize(text);
    used->SetDelimitersOf(tokenizer);
    EXPECT_EQ(tokenizer.Delimiters, step.Delimiters) << "step " << i;
    // A tokenizer without a past gives the reference split for these delimiters.
    TStringTokenizer fresh(step.Delimiters);
    fresh.Tokenize(text);
    EXPECT_EQ(tokenizer.Tokens, fresh.Tokens) << "step " << i;
  }
}

TEST(SentenceSplittersTest, ConcurrentAppendAndValue) {
  TSentenceSplitters splitters;
  std::thread loader([&] {
    // Two characters go in with each call, so an odd size seen by the reader would mean that it
    // caught half an append.
    for (int i = 0; i < 1000; ++i) splitters.Append(".!");
  });
  for (int i = 0; i < 1000; ++i) {
    const std::string value = splitters.Value();
    ASSERT_EQ(value.size() % 2, 0u);
  }
  loader.join();
  // 1000 appends of two characters: repeated characters are kept, not merged.
  EXPECT_EQ(splitters.Value().size(), 2000u);
}

}  // namespace
