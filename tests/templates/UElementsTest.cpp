/*
 * Evaluates templates through the fixture's matcher, processor and memory and compares the
 * replies, and tests ConvertIndex on its own. The table cases are UTF-8 and go through Evaluate,
 * which adds a few fixed categories and converts to Windows-1251 and back. The single tests call
 * Category and Reply directly, so their Russian texts need W. Every fixture test gets new engine
 * objects and a temporary working directory, which is why relative names such as gossip.log and
 * extra/ can be used freely.
 */
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <system_error>

#include "templates/UElements.h"
#include "tests/templates/TemplateFixture.h"

namespace {

// Fields a case leaves out keep the defaults of TTemplateCase: the input "мама любит папу" and "*"
// for pattern, that and topic. Designated initializers must follow the order in which the fields
// are declared.
std::vector<TTemplateCase> WildcardAndMemoryCases() {
  // Stars count from the last wildcard: with "* ЛЮБИТ *", index 1 is "папу" and index 2 "мама",
  // while 0 and 3 give nothing. A trailing "|" or "." shows that evaluation resumes right after
  // the element's own end tag. Contents that are passed over are not evaluated either, so the <set
  // name="y"> inside them leaves y unset. Condition items are tried in order, and one without a
  // value always holds, hiding those after it. The srai cases for "ask" rely on the ASK categories
  // that Evaluate adds.
  return {
      {.Name = "StarWithoutCaptures",
       .Template = "[<star/>]",
       .Expected = "[]",
       .Input = "привет",
       .Pattern = "ПРИВЕТ"},
      {.Name = "StarIndexes",
       .Template = R"(<star/>|<star index="2"/>|<star index="3"/>|<star index="0"/>)",
       .Expected = "папу|мама||",
       .Pattern = "* ЛЮБИТ *"},
      {.Name = "StarIndexConversion",
       .Template = R"(<star index=" +2"/>,<star index="$1"/>,<star index="0x2"/>,<star index="-1"/>)",
       .Expected = "мама,папу,мама,",
       .Pattern = "* ЛЮБИТ *"},
      {.Name = "ThatAndTopicStars",
       .Template = "<thatstar/>/<topicstar/>/<THATSTAR/>/<TopicStar/>",
       .Expected = "кошек/животные и питомцы/кошек/животные и питомцы",
       .Input = "да",
       .Pattern = "ДА",
       .That = "ТЫ ЛЮБИШЬ *",
       .Vars = {{"that", 0, "ты любишь кошек"}, {"topic", 0, "животные и питомцы"}}},
      {.Name = "StarContentsInPlace", .Template = "<star>!</star>.", .Expected = "мама любит папу!."},
      {.Name = "GetUnset", .Template = R"([<get name="x"/>])", .Expected = "[]"},
      {.Name = "GetContentsWhenUnset", .Template = R"(<get name="x">nobody</get>|)", .Expected = "nobody|"},
      {.Name = "GetValuePassesOverContents",
       .Template = R"(<get name="x"><set name="y">1</set>nobody</get>|<get name="y"/>)",
       .Expected = "Петя|",
       .Vars = {{"x", 0, "Петя"}}},
      {.Name = "GetEndsAtItsOwnSpelling",
       .Template = R"(<Get name="x">nobody</Get>|)",
       .Expected = "Петя|",
       .Vars = {{"x", 0, "Петя"}}},
      {.Name = "SetPacksAndTrims",
       .Template = R"(<set name="x">  a   b  </set>|<get name="x"/>)",
       .Expected = "a b|a b"},
      {.Name = "EmptySetRemoves",
       .Template = R"(<set name="x"></set>[<get name="x"/>])",
       .Expected = "[]",
       .Vars = {{"x", 0, "1"}}},
      {.Name = "BotProperty",
       .Template = R"(<bot name="name"/>,<bot name="nope"/>,<bot name="NAME">!</bot>)",
       .Expected = "Тивона,,Тивона!"},
      {.Name = "ThinkHidesAndSets",
       .Template = R"(<think><set name="x">1</set>hidden</think>[<get name="x"/>])",
       .Expected = "[1]"},
      {.Name = "SraiAndSrOfStar",
       .Template = "<srai/>|<sr/>",
       .Expected = "Hi bob!|Hi bob!",
       .Input = "тут hello bob",
       .Pattern = "ТУТ *"},
      {.Name = "SraiOfContents",
       .Template = "<srai>hello <star/></srai>",
       .Expected = "Hi alice!",
       .Input = "alice"},
      {.Name = "SrPassesOverContents",
       .Template = R"(<sr><set name="y">1</set></sr>[<get name="y"/>])",
       .Expected = "Hi bob![]",
       .Input = "тут hello bob",
       .Pattern = "ТУТ *"},
      {.Name = "SraiSeesTopicSetBefore",
       .Template = R"(<think><set name="topic">звери</set></think><srai>ask</srai>)",
       .Expected = "про зверей"},
      {.Name = "SraiSeesThat",
       .Template = "<srai>ask</srai>",
       .Expected = "я бот",
       .Vars = {{"that", 0, "ты кто"}}},
      {.Name = "RandomPassesOverEmptyItem",
       .Template = "<random><li/><li>b</li></random>|",
       .Expected = "b|"},
      {.Name = "RandomWithoutItems",
       .Template = "<random/>|<random></random>|<random> x <br/> </random>|",
       .Expected = "|||"},
      {.Name = "RandomNested",
       .Template = "<random><li><random><li>x</li></random>y</li></random>z",
       .Expected = "xyz"},
      {.Name = "RandomItemInsideOtherTag",
       .Template = "<random><b><li>x</li></b></random>.",
       .Expected = "x."},
      {.Name = "RandomUnclosedEndingOnText", .Template = "<random><li>a</li>b", .Expected = "a"},
      {.Name = "RandomUnclosedEndingOnEmptyTag", .Template = "<random><li>a</li><br/>", .Expected = ""},
      {.Name = "RandomEndsAtItsOwnSpelling", .Template = "<Random><li>a</li></Random>|", .Expected = "a|"},
      {.Name = "ConditionHolds",
       .Template = R"(<condition name="x" value="A">yes</condition>|)",
       .Expected = "yes|",
       .Vars = {{"x", 0, "A"}}},
      {.Name = "ConditionLetterCaseCounts",
       .Template = R"(<condition name="x" value="A">yes</condition>|)",
       .Expected = "|",
       .Vars = {{"x", 0, "a"}}},
      {.Name = "ConditionPassesOverNested",
       .Template =
           R"(<condition name="x" value="B">no<condition name="x" value="A">in</condition>no</condition>|)",
       .Expected = "|",
       .Vars = {{"x", 0, "A"}}},
      {.Name = "ConditionNamedItem",
       .Template = R"(<condition name="x"><li value="1">one</li><li>other</li></condition>|)",
       .Expected = "one|",
       .Vars = {{"x", 0, "1"}}},
      {.Name = "ConditionDefaultItem",
       .Template = R"(<condition name="x"><li value="1">one</li><li>other</li></condition>|)",
       .Expected = "other|",
       .Vars = {{"x", 0, "2"}}},
      {.Name = "ConditionNoItemChosen",
       .Template = R"(<condition name="x"><li value="1">one</li></condition>|)",
       .Expected = "|",
       .Vars = {{"x", 0, "2"}}},
      {.Name = "ConditionItemsTestTheirOwnVariables",
       .Template =
           R"(<condition><li name="x" value="1">one</li><li name="y" value="2">two</li></condition>|)",
       .Expected = "two|",
       .Vars = {{"y", 0, "2"}}},
      {.Name = "ConditionDefaultFirstHidesTheRest",
       .Template = R"(<condition name="x"><li>first</li><li value="1">one</li></condition>)",
       .Expected = "first",
       .Vars = {{"x", 0, "1"}}},
      {.Name = "ConditionInsideChosenItem",
       .Template =
           R"(<condition name="x"><li value="1"><condition name="y"><li value="2">in</li></condition>!</li>)"
           R"(<li>other</li></condition>.)",
       .Expected = "in!.",
       .Vars = {{"x", 0, "1"}, {"y", 0, "2"}}},
      {.Name = "ConditionValueWithoutName",
       .Template = R"(<condition value="1">hidden</condition>|)",
       .Expected = "|"},
      {.Name = "Formal", .Template = "<formal>иван петров</formal>", .Expected = "Иван Петров"},
      {.Name = "Sentence", .Template = "<sentence>hello WORLD</sentence>", .Expected = "Hello WORLD"},
      {.Name = "UppercaseYo", .Template = "<uppercase>ёж</uppercase>", .Expected = "ЁЖ"},
      {.Name = "LowercaseCyrillic", .Template = "<lowercase>ЁЖИК Ъ</lowercase>", .Expected = "ёжик ъ"},
      {.Name = "CaseOfNothing", .Template = "<uppercase></uppercase>|<formal/>|", .Expected = "||"},
      {.Name = "CaseOtherSpellingUnchanged", .Template = "<UPPERCASE>abc</UPPERCASE>", .Expected = "abc"},
      {.Name = "CasePacksContents", .Template = "<uppercase>a <br/> b</uppercase>", .Expected = "A B"},
      {.Name = "Br", .Template = "a<br/>b<br></br>c", .Expected = "a b c"},
  };
}

std::vector<TTemplateCase> HistoryAndInformationCases() {
  // History is stored from 0 but input indexes count from 1, so index 2 reads stored entry 1,
  // "вчера". Index 0 reads entry -1, and -2147483648 wraps round to entry INT_MAX; both give text
  // only because the case stores something there. Forget clears the variables but keeps the bot's
  // properties, hence the name after the empty brackets.
  return {
      {.Name = "That",
       .Template = R"(<that/>|<botsaid/>|<that index="1,1"/>|<justbeforethat/>|<That/>)",
       .Expected = "Как ты|Как ты|||Как ты",
       .Vars = {{"that", 0, "Как ты"}}},
      {.Name = "ThatPassesOverContents",
       .Template = R"(<that><set name="y">1</set></that>.<get name="y"/>)",
       .Expected = "Как ты.",
       .Vars = {{"that", 0, "Как ты"}}},
      {.Name = "JustBeforeThat",
       .Template = "<justbeforethat/>",
       .Expected = "раньше",
       .Vars = {{"that", 1, "раньше"}}},
      {.Name = "Input",
       .Template =
           R"(<input/>|<input index="1"/>|<input index="2"/>|<justthat/>|<beforethat/>|<input index="0"/>|)"
           R"(<input index="2"></input>|<JustThat/>)",
       .Expected = "Привет, бот|Привет, бот|вчера|вчера|позавчера||вчера|вчера",
       .Vars = {{"input", 0, "Привет, бот"}, {"input", 1, "вчера"}, {"input", 2, "позавчера"}}},
      {.Name = "InputIndexBelowOneReadsOnlyLoadedKeys",
       .Template = R"([<input index="0"/>][<input index="-1"/>][<input index="-2147483648"/>])",
       .Expected = "[ноль][][максимум]",
       .Vars = {{"input", -1, "ноль"}, {"input", INT_MAX, "максимум"}}},
      {.Name = "VersionAndId",
       .Template = "<version/>|<getversion>x</getversion>|<id/>|<get_ip/>",
       .Expected = "Quorvel v1.3|Quorvel v1.3|0|0"},
      {.Name = "Person",
       .Template = "[<person/>][<person2/>][<gender>я</gender>]",
       .Expected = "[я тут ][я тут ][я]",
       .Input = "я тут"},
      {.Name = "JavaScript",
       .Template = R"(<javascript alt="нет">alert(1)</javascript>|<javascript>alert(1)</javascript>|)",
       .Expected = "нет||"},
      {.Name = "System",
       .Template = R"(<system alt="нет">dir</system>|<system>dir</system>)",
       .Expected = "нет|dir"},
      {.Name = "Forget",
       .Template = R"(<think><set name="x">1</set></think><forget/>[<get name="x"/>]<bot name="name"/>)",
       .Expected = "[]Тивона"},
  };
}

// Parameters are bound to a suite by its class name, so this empty subclass gives the two tables
// below a suite of their own.
class ElementTableTest : public TemplateTableTest {};

TEST_P(ElementTableTest, Evaluates) {
  EXPECT_EQ(Evaluate(GetParam()), GetParam().Expected);
}

INSTANTIATE_TEST_SUITE_P(WildcardsMemoryAndControl, ElementTableTest,
                         ::testing::ValuesIn(WildcardAndMemoryCases()), CaseName);
INSTANTIATE_TEST_SUITE_P(HistoryAndInformation, ElementTableTest,
                         ::testing::ValuesIn(HistoryAndInformationCases()), CaseName);

// Leading spaces and one sign may come before decimal digits or before hexadecimal ones marked by
// $ or 0x. "-$10" is -(1 * 16) = -16, and "007" is decimal 7, not octal.
TEST(ConvertIndexTest, AcceptsTheStandardForms) {
  const std::pair<const char*, int> cases[] = {
      {"12", 12},
      {"  12", 12},
      {"-3", -3},
      {"+7", 7},
      {"$1F", 31},
      {"0x1f", 31},
      {"0X10", 16},
      {"-$10", -16},
      {"007", 7},
      {"2147483647", INT_MAX},
      {"-2147483648", INT_MIN},
      {"0x7FFFFFFF", INT_MAX},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(ConvertIndex(text), value) << text;
}

// Spaces may lead but not follow, a leading tab is refused, and the sign must stand before the
// prefix. A value one beyond either end of int is an error and does not wrap.
TEST(ConvertIndexTest, RejectsEverythingElse) {
  for (const char* text : {"", " ", "1,1", "12 ", "2147483648", "-2147483649", "0x", "$", "-", "1e3", "\t1",
                           "x10", "--1", "0x-1", "$ 1", "1.0"}) {
    // Caught by hand because the message is checked too: it must quote the text exactly as given,
    // spaces included.
    try {
      ConvertIndex(text);
      ADD_FAILURE() << "accepted '" << text << "'";
    } catch (const TConversionError& e) {
      EXPECT_EQ(e.what(), "'" + std::string(text) + "' is not a valid integer value");
    }
  }
}

// The exception leaves Reply, so there is no partial reply, but nothing is rolled back: x keeps
// the value set before the bad index was met.
TEST_F(TemplateTest, BadIndexAbandonsTheReply) {
  Category("*", R"(<think><set name="x">1</set></think><star index="1,1"/>)");
  Category("HISTORY", R"(<input index="abc"/>)");
  EXPECT_THROW(Reply("hello"), TConversionError);
  EXPECT_EQ(Memory->GetVar("x"), "1");
  EXPECT_THROW(Reply("history"), TConversionError);
}

TEST_F(TemplateTest, RandomChoosesEveryItemAndGoesOn) {
  Category("*", "<random><li>a</li><li>b</li><li>c</li></random>.");
  std::set<std::string> seen;
  // If the three items are equally likely, a given one is missed in all 300 draws with chance
  // (2/3)^300, about 10^-53, so a failure here points to the choice and not to bad luck.
  for (int i = 0; i < 300; ++i) {
    const std::string reply = Reply("x");
    ASSERT_TRUE(reply == "a." || reply == "b." || reply == "c.") << reply;
    seen.insert(reply);
  }
  EXPECT_EQ(seen.size(), 3u);
}

// All three categories count, including the one being evaluated, and the contents of <getsize> do
// not reach the reply.
TEST_F(TemplateTest, SizeCountsTheCategories) {
  Category("A", "a");
  Category("B", "b");
  Category("*", "<size/>|<getsize>x</getsize>");
  EXPECT_EQ(Reply("x"), "3|3");
}

TEST_F(TemplateTest, DateIsTheTimeOfDay) {
  Category("*", "<date/>");
  // There is no end anchor, so only the beginning of the reply is fixed; the hour may have one
  // digit or two.
  EXPECT_TRUE(std::regex_search(Reply("x"), std::regex("^[0-9]{1,2}:[0-9]{2}:[0-9]{2}")));
}

// An empty format falls back to the time of day. The expression goes through W as the template
// does, because the reply is in Windows-1251 and is compared byte by byte.
TEST_F(TemplateTest, DateWithAFormatIsTheDateSoFormatted) {
  Category("*", W(R"(<date format="%Y-%m-%d, год %Y"/>|<date format=""/>)"));
  EXPECT_TRUE(std::regex_search(Reply("x"), std::regex(W("^20[0-9]{2}-[01][0-9]-[0-3][0-9], год 20[0-9]{2}\\|"
                                                         "[0-9]{1,2}:[0-9]{2}:[0-9]{2}$"))));
}

// Read in binary so that "\r\n" arrives unchanged on every platform. A file that can't be opened
// gives an empty string.
std::string FileText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The line is written even inside <think>, which hides only the reply, and an empty <gossip/>
// still adds an empty line. The file holds the lines in the order of the three replies.
TEST_F(TemplateTest, GossipAppendsItsLine) {
  Category("*", "<gossip>hello <star/></gossip>");
  Category("SILENT", W("<think><gossip>тихо</gossip></think>"));
  Category("EMPTY", "<gossip/>");
  EXPECT_EQ(Reply("bob"), "hello bob");
  EXPECT_EQ(Reply("silent"), "");
  EXPECT_EQ(Reply("empty"), "");
  EXPECT_EQ(FileText("gossip.log"), "hello bob\r\n" + W("тихо") + "\r\n\r\n");
}

TEST_F(TemplateTest, GossipWriteFailureAbandonsTheReply) {
  // A directory of that name makes opening the log fail without relying on file permissions.
  std::filesystem::create_directory("gossip.log");
  Category("*", "<gossip>x</gossip>");
  EXPECT_THROW(Reply("x"), std::system_error);
}

TEST_F(TemplateTest, LearnLoadsFilesOfTheMask) {
  std::filesystem::create_directory("extra");
  // The stream is a temporary, so the file is closed at the end of this statement, before <learn>
  // reads it.
  std::ofstream("extra/new.aiml", std::ios::binary)
      << "<?xml version=\"1.0\" encoding=\"windows-1251\"?><aiml><category><pattern>NEW</pattern>"
         "<template>"
      << W("новое") << "</template></category></aiml>";
  AIMLLoader.reset();
  Category("QUIET", "<think><learn>extra/*.aiml</learn></think><srai>new</srai>,<size/>");
  Category("LOUD", "<learn>extra/*.aiml</learn>");
  Category("NOTHING", "<learn/><size/>");
  // The order of the replies matters because the size grows: an empty <learn/> loads nothing and
  // leaves 3, then "quiet" loads NEW and makes it 4. Its <srai> already finds the category learned
  // earlier in the same template. Outside <think>, <learn> puts the mask itself into the reply.
  EXPECT_EQ(Reply("nothing"), "3");
  EXPECT_EQ(Reply("quiet"), W("новое,4"));
  EXPECT_EQ(Reply("loud"), "extra/*.aiml");
}

}  // namespace
