// tivona-console --check run on small knowledge bases in a temporary directory: the exact report lines
// on standard output and the exit status, one case per kind of report.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "console/ConsoleFixture.h"

namespace {

using namespace console_test;
using TFiles = std::vector<std::pair<std::string, std::string>>;

// A knowledge file: the prolog on line 1, <aiml> on line 2, the body from line 3.
std::string Aiml(std::string_view body,
                 std::string_view prolog = "<?xml version=\"1.0\" encoding=\"windows-1251\"?>") {
  return std::string(prolog) + "\n<aiml>\n" + std::string(body) + "</aiml>\n";
}

// Both arguments go in without escaping, which lets a case put tags, broken markup or entity
// references into them. As long as they hold no line break, the category takes exactly one line
// and moves the next text down by one.
std::string Category(std::string_view pattern, std::string_view templ) {
  return "<category><pattern>" + std::string(pattern) + "</pattern><template>" + std::string(templ) +
         "</template></category>\n";
}

// Summary(1, 2, 0, 0) gives "files: 1, categories stored: 2, dropped: 0, duplicates: 0, traps: 0".
// If the console's wording changes, edit this and BundledBotIsClean, which spells out the end of
// the same line.
std::string Summary(int files, int stored, int dropped, int duplicates, int traps = 0) {
  return "files: " + std::to_string(files) + ", categories stored: " + std::to_string(stored) +
         ", dropped: " + std::to_string(dropped) + ", duplicates: " + std::to_string(duplicates) +
         ", traps: " + std::to_string(traps);
}

// Adds what a check needs to the console fixture: files laid out in the bot folder, and runs that
// take arguments but no typed input.
class CheckTest : public ConsoleTest {
 protected:
  void Write(const TFiles& files) const {
    // A name may contain a subdirectory, such as aiml/a.aiml; no code here creates it, so that is
    // left to WriteFile.
    for (const auto& [name, bytes] : files) WriteFile(Bot / name, bytes);
  }
  // Hides the base Run, whose first parameter is the typed input. Here Run("--check") passes an
  // argument, while in a plain ConsoleTest the same call would send that text to standard input.
  TRun Run(const std::string& arguments) const { return ConsoleTest::Run("", arguments); }
};

struct TCheckCase {
  // Becomes the last part of the test's name, so it has to be unique in the table and made of
  // letters, digits or underscores, as gtest demands.
  const char* Name;
  // Paths relative to the bot folder, with the exact bytes of each file. An empty list leaves the
  // folder empty, as NoConfiguration needs.
  TFiles Files;
  std::string Arguments;
  Lines Expected;  // standard output, the summary line last
  // In the table 1 goes with a dropped category, a duplicate, a mask without files or a
  // startup.xml that gives no bot. Notes and traps alone leave it 0: MarkupReadOtherwise counts
  // six traps and still expects 0.
  int Status;
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of TCheckCase.
// Without it a failure would print the raw bytes of the struct.
void PrintTo(const TCheckCase& c, std::ostream* os) {
  *os << c.Name;
}

std::vector<TCheckCase> CheckCases() {
  const std::string hello = Category("HELLO", "Hi.");
  return {
      {"CleanFilesPass",
       {{"a.aiml", Aiml(hello + Category("HI", "<srai>HELLO</srai>"))}},
       "--check a.aiml",
       {Summary(1, 2, 0, 0)},
       0},
      {"TagInsidePattern",
       {{"a.aiml", Aiml(hello + "<category>\n<pattern>MY <set name=\"x\">NAME</set></pattern>\n"
                                "<template>ok</template></category>\n")}},
       "--check a.aiml",
       {"a.aiml:5: category dropped: tag <set> inside the pattern", Summary(1, 1, 1, 0)},
       1},
      {"PartsInsideThat",
       {{"a.aiml", Aiml("<category><pattern>YES</pattern><that><bot name=\"x\"/></that><template>t</template>"
                        "</category>\n<category><pattern>NO</pattern><that>A</b></that><template>t</template>"
                        "</category>\n")}},
       "--check a.aiml",
       {"a.aiml:3: category dropped: tag <bot/> inside the that",
        "a.aiml:4: category dropped: end tag </b> inside the that", Summary(1, 0, 2, 0)},
       1},
      {"UnsetBotProperty",
       {{"a.aiml",
         Aiml("<category><pattern>WHO IS <bot name=\"master\"/></pattern><template>t</template>"
              "</category>\n<category><pattern>X <bot/></pattern><template>t</template></category>\n")}},
       "--check a.aiml",
       {"a.aiml:3: category dropped: the bot property \"master\" is not set",
        "a.aiml:4: category dropped: <bot/> without a name inside the pattern", Summary(1, 0, 2, 0)},
       1},
      {"TemplateNeverEnds",
       {{"a.aiml", Aiml(hello + "<category><pattern>BYE</pattern>\n<template>Bye.\n</category>\n")}},
       "--check a.aiml",
       {"a.aiml:5: category dropped: the template never ends (no </template> before the end of the file)",
        Summary(1, 1, 1, 0)},
       1},
      {"MissingPatternOrTemplate",
       {{"a.aiml", Aiml("<category><template>t</template></category>\n"
                        "<category><pattern>P</pattern></category>\n")}},
       "--check a.aiml",
       {"a.aiml:3: category dropped: it has no pattern, nothing was inserted",
        "a.aiml:4: category dropped: it has no template, nothing was inserted", Summary(1, 0, 2, 0)},
       1},
      {"CategoryOutsideAiml",
       {{"a.aiml", "<?xml version=\"1.0\"?>\n" + Category("LOST", "t") + "<aiml>\n" + hello + "</aiml>\n"}},
       "--check a.aiml",
       {"a.aiml:2: category outside any aiml element, ignored", Summary(1, 1, 1, 0)},
       1},
      {"FileEndsInsideCategory",
       {{"a.aiml", "<aiml>\n<category><pattern>END</pattern><template>t</template>"}},
       "--check a.aiml",
       {"a.aiml:2: the file ends inside this category", Summary(1, 1, 0, 0)},
       0},
      {"NulByteEndsTheFile",
       {{"a.aiml", "<aiml>\n" + hello + std::string(1, '\0') + Category("LOST", "x") + "</aiml>\n"}},
       "--check a.aiml",
       {"a.aiml:3: NUL byte: the file is read only up to here", Summary(1, 1, 0, 0)},
       0},
      {"DuplicateNamesTheAnsweringCategory",
       {{"a.aiml", Aiml(hello + "\n" + Category("hello", "Again."))},
        {"b.aiml", Aiml("<topic name=\"X\">" + hello + "</topic>\n" + Category("HELLO  ", "Third."))}},
       "--check a.aiml b.aiml",
       {"a.aiml:5: duplicate of a.aiml:3 (the first one answers)",
        "b.aiml:5: duplicate of a.aiml:3 (the first one answers)", Summary(2, 2, 0, 2)},
       1},
      {"EmptyTemplate",
       {{"a.aiml", Aiml(Category("SILENT", ""))}},
       "--check a.aiml",
       {"a.aiml:3: empty template: the category is stored but never answers", Summary(1, 1, 0, 0)},
       0},
      {"UnresolvedEntityInPattern",
       {{"a.aiml", Aiml("<category><pattern>A&nbsp;B &amp; &#65; &x;</pattern><template>t</template>"
                        "</category>\n<category><pattern>Q</pattern><that>&z;</that><template>t</template>"
                        "</category>\n")}},
       "--check a.aiml",
       {"a.aiml:3: unresolved entity reference &nbsp; in the pattern, read as \"nbsp\"",
        "a.aiml:3: unresolved entity reference &x; in the pattern, read as \"x\"",
        "a.aiml:4: unresolved entity reference &z; in the that, read as \"z\"", Summary(1, 2, 0, 0)},
       0},
      {"DeclaredEntitiesResolve",
       {{"a.aiml", "<?xml version=\"1.0\"?>\n<!DOCTYPE aiml [<!ENTITY me \"ME\">]>\n<aiml>\n" +
                       Category("TELL &me;", "t") + "</aiml>\n"}},
       "--check a.aiml",
       {Summary(1, 1, 0, 0)},
       0},
      {"SraiMatchingNothing",
       {{"a.aiml", Aiml(hello + "<category><pattern>HI</pattern><template>\n<srai>HELLO</srai>\n"
                                "<srai> GOOD   BYE </srai>\n<srai>SAY <star/></srai>\n<srai/>\n"
                                "</template></category>\n")}},
       "--check a.aiml",
       {"a.aiml:6: srai \"GOOD BYE\" matches no category (with that and topic \"*\")", Summary(1, 2, 0, 0)},
       0},
      {"SraiNeedsThatOrTopicStar",
       {{"a.aiml", Aiml("<topic name=\"GAMES\">" + Category("PLAY", "t") + "</topic>\n" +
                        Category("GO", "<srai>PLAY</srai>"))}},
       "--check a.aiml",
       {"a.aiml:5: srai \"PLAY\" matches no category (with that and topic \"*\")", Summary(1, 2, 0, 0)},
       0},
      {"SraiReachingOnlyTheCatchAll",
       {{"a.aiml", Aiml(Category("*", "What?") + Category("_ THANKS", "t") +
                        "<category><pattern>FINE</pattern><that>HOW ARE YOU</that><template>Good.</template>"
                        "</category>\n" +
                        Category("FINE THANKS", "<srai>FINE</srai><srai>A THANKS</srai>"))}},
       "--check a.aiml",
       {"a.aiml:6: srai \"FINE\" reaches only the catch-all \"* <that> * <topic> *\"", Summary(1, 4, 0, 0)},
       0},
      {"UnknownTemplateTagsCounted",
       {{"a.aiml", Aiml(Category("A", "<html>x<br/><b>y</b></html>") +
                        Category("B", "<random><li><B>z</B></li></random><Srai>A</Srai>"))}},
       "--check a.aiml",
       {"a.aiml:3: no element is registered for the template tag <html> (1 time)",
        "a.aiml:3: no element is registered for the template tag <b> (1 time)",
        "a.aiml:4: no element is registered for the template tag <B> (1 time)", Summary(1, 2, 0, 0)},
       0},
      {"Utf8DeclaredButWindows1251Bytes",
       {{"a.aiml", Aiml(Category("A", "a") + Category("B", W("Привет")),
                        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>")}},
       "--check a.aiml",
       {"a.aiml:4: bytes that are not UTF-8 in a file declared \"UTF-8\": they are garbled (declare "
        "encoding=\"windows-1251\" if the file is saved so)",
        Summary(1, 2, 0, 0)},
       0},
      {"ReportsOfAFileInLineOrder",
       {{"a.aiml", Aiml(Category("A", W("Привет")) + Category("B <x/>", "t"),
                        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>")}},
       "--check a.aiml",
       {"a.aiml:3: bytes that are not UTF-8 in a file declared \"UTF-8\": they are garbled (declare "
        "encoding=\"windows-1251\" if the file is saved so)",
        "a.aiml:4: category dropped: tag <x/> inside the pattern", Summary(1, 1, 1, 0)},
       1},
      {"NoEncodingNamedButWindows1251Bytes",
       {{"a.aiml", Aiml(Category("B", W("Привет")), "<?xml version=\"1.0\"?>")}},
       "--check a.aiml",
       {"a.aiml:3: no encoding declared, and the bytes are not UTF-8: they are read as Windows-1251 "
        "(declare encoding=\"windows-1251\")",
        Summary(1, 1, 0, 0)},
       0},
      {"NoPrologWindows1251Bytes",
       {{"a.aiml", "<aiml>\n" + Category("B", W("Привет")) + "</aiml>\n"}},
       "--check a.aiml",
       {"a.aiml:2: no encoding declared, and the bytes are not UTF-8: they are read as Windows-1251 "
        "(declare encoding=\"windows-1251\")",
        Summary(1, 1, 0, 0)},
       0},
      {"NoPrologUtf8Text",
       {{"a.aiml", "<aiml>\n" + Category("B", "Привет") + "</aiml>\n"}},
       "--check a.aiml",
       {Summary(1, 1, 0, 0)},
       0},
      {"Windows1251DeclaredUtf8Text",
       {{"a.aiml", Aiml(Category("B", "Привет"))}},
       "--check a.aiml",
       {"a.aiml:3: encoding \"windows-1251\" declared, but the text is UTF-8: it is read as Windows-1251",
        Summary(1, 1, 0, 0)},
       0},
      {"DeclaredEncodingsAreDecoded",
       {{"koi8.aiml",
         Aiml(Category("B", "\xF0\xF2\xE9\xF7\xE5\xF4"), "<?xml version=\"1.0\" encoding=\"KOI8-R\"?>")},
        {"utf16.aiml", std::string("\xFF\xFE<\0a\0i\0m\0l\0/\0>\0", 16)}},
       "--check koi8.aiml utf16.aiml",
       {Summary(2, 1, 0, 0)},
       0},
      {"UnknownEncoding",
       {{"a.aiml", Aiml(Category("B", W("Привет")), "<?xml version=\"1.0\" encoding=\"x-nope\"?>")}},
       "--check a.aiml",
       {"a.aiml:3: encoding \"x-nope\" is unknown: its bytes are taken as Windows-1251", Summary(1, 1, 0, 0)},
       0},
      {"StarOrderOfAPatternWithTwoWildcards",
       {{"a.aiml", Aiml(Category("* LOVES *", "<star/> and <star index=\"2\"/>") +
                        Category("* SAYS *", "<sr/>") + Category("ONE *", "<star/>") +
                        "<category><pattern>X</pattern><that>* AND *</that><template><thatstar "
                        "index=\"2\"/></template></category>\n")}},
       "--check a.aiml",
       {"a.aiml:3: <star/> reads a capture of a pattern with two or more wildcards: here index 1 is the "
        "rightmost wildcard, in public AIML sets the leftmost (star-order=\"leftmost\" on the bot in "
        "startup.xml reads them so) (3 times in this file)",
        Summary(1, 4, 0, 0, 3)},
       0},
      {"StarOrderLeftmostBot",
       {{"startup.xml", "<bots><bot id=\"a\" star-order=\"leftmost\"><learn>a.aiml</learn></bot></bots>\n"},
        {"a.aiml", Aiml(Category("* LOVES *", "<star/>"))}},
       "--check",
       {Summary(1, 1, 0, 0)},
       0},
      {"StarOrderNamedRightmost",
       {{"startup.xml", "<bots><bot id=\"a\" star-order=\"rightmost\"><learn>a.aiml</learn></bot></bots>\n"},
        {"a.aiml", Aiml(Category("* LOVES *", "<star/>"))}},
       "--check",
       {Summary(1, 1, 0, 0)},
       0},
      {"Aiml2Wildcards",
       {{"a.aiml", Aiml(Category("^ HELLO ^", "hi") + Category("# BYE", "bye"))}},
       "--check a.aiml",
       {"a.aiml:3: \"^\" in a pattern is a word here, not the AIML 2.0 wildcard: it matches only itself (2 "
        "times in this file)",
        Summary(1, 2, 0, 0, 2)},
       0},
      {"MarkupReadOtherwise",
       {{"a.aiml", Aiml(Category("A", "<star index=2/>") + Category("B", "<random><li>a</random>") +
                        Category("C", "a</think>b") + Category("D", "<think><set name='x'>1</set>") +
                        Category("E", "<learn><category><pattern>X</pattern><template>Y") +
                        "</category></learn></template></category>\n")}},
       "--check a.aiml",
       {"a.aiml:3: attribute value without quotes (index=2): it is read as empty",
        "a.aiml:4: <li> is never closed: it takes the rest of the template (3 times in this file)",
        "a.aiml:5: </think> closes nothing: the template is read otherwise than it looks",
        "a.aiml:7: a category inside the template: the template ends at the inner </template>, and the rest "
        "is "
        "read as text",
        "a.aiml:7: no element is registered for the template tag <category> (1 time)",
        "a.aiml:7: no element is registered for the template tag <pattern> (1 time)",
        "a.aiml:7: no element is registered for the template tag <template> (1 time)",
        Summary(1, 5, 0, 0, 6)},
       0},
      {"DeclaredEncodingThatIsNotTheText",
       {{"latin.aiml", Aiml(Category("B", "caf\xC3\xA9"), "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>")},
        {"wide.aiml", Aiml(Category("B", "b"), "<?xml version=\"1.0\" encoding=\"UTF-16\"?>")}},
       "--check latin.aiml wide.aiml",
       {"latin.aiml:3: encoding \"ISO-8859-1\" declared, but the text is UTF-8: it is read as \"ISO-8859-1\"",
        "wide.aiml:1: encoding \"UTF-16\" declared, but the file has no byte-order mark and its text is "
        "8-bit: it "
        "is read as a file that declares no encoding",
        "wide.aiml:3: duplicate of latin.aiml:3 (the first one answers)", Summary(2, 1, 0, 1)},
       1},
      {"MarkupReadAsMeant",
       {{"a.aiml", Aiml(Category("A", "<Random><li>a</li></random><bot name=\"name\"></bot><star></star>") +
                        Category("B", "<a href=http://x/>link</a><br/>"))}},
       "--check a.aiml",
       {"a.aiml:4: no element is registered for the template tag <a> (1 time)", Summary(1, 2, 0, 0)},
       0},
      {"ByteOrderMark",
       {{"a.aiml",
         "\xEF\xBB\xBF" + Aiml(Category("B", "Привет"), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>")}},
       "--check a.aiml",
       {"a.aiml:1: byte-order mark: its bytes are read as text before the XML declaration",
        Summary(1, 1, 0, 0)},
       0},
      {"MaskMatchingNothing",
       {{"a.aiml", Aiml(hello)}},
       "--check a.aiml 'aiml/*.aiml'",
       {"aiml/*.aiml: no file matches this mask", Summary(1, 1, 0, 0)},
       1},
      {"BotOfTheDirectory",
       {{"startup.xml",
         "<bots><bot id=\"anna\"><property name=\"name\" value=\"Anna\"/>"
         "<learn>aiml/*.aiml</learn><learn>more/*.aiml</learn></bot></bots>\n"},
        {"aiml/a.aiml", Aiml(Category("I AM <bot name=\"name\"/>", "t") + Category("X", "<y/>"))}},
       "--check",
       {"more/*.aiml: no file matches this mask",
        "aiml/a.aiml:4: no element is registered for the template tag <y> (1 time)", Summary(1, 2, 0, 0)},
       1},
      {"NoConfiguration", {}, "--check", {"startup.xml: cannot be read", Summary(0, 0, 0, 0)}, 1},
      {"ConfigurationWithoutABot",
       {{"startup.xml", "<bots><bot id=\"a\" enabled=\"false\"/></bots>\n"}},
       "--check",
       {"startup.xml: names no enabled bot", Summary(0, 0, 0, 0)},
       1},
  };
}

// CheckTest already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in that base a second time. A class apart from CheckTest also lets the
// TEST_F tests below run without a parameter.
class CheckCaseTest : public CheckTest, public ::testing::WithParamInterface<TCheckCase> {};

// Output and status are compared without stopping at the first mismatch, so a failing row shows
// both. Standard error is not compared.
TEST_P(CheckCaseTest, ReportsExactLinesAndStatus) {
  const TCheckCase& c = GetParam();
  Write(c.Files);
  const TRun run = Run(c.Arguments);
  // Whole lists are compared, so an extra line, a missing one or a changed order fails too.
  EXPECT_EQ(run.Out, c.Expected);
  // A console killed by a signal gives a status above 128 from the shell, or -1 from Run, and so
  // fails whichever row it was running.
  EXPECT_EQ(run.Status, c.Status);
}

// CheckCases is called while gtest registers the tests, before they run, so it cannot depend on a
// fixture. The lambda puts the row's name where gtest would put an index:
// Cases/CheckCaseTest.ReportsExactLinesAndStatus/CleanFilesPass.
INSTANTIATE_TEST_SUITE_P(Cases, CheckCaseTest, ::testing::ValuesIn(CheckCases()),
                         [](const auto& info) { return std::string(info.param.Name); });

// A check reads the bot without changing any of its files: no chat log, no variables written.
TEST_F(CheckTest, LeavesTheBotsFilesAlone) {
  // The template sets a variable and the folder already holds a saved one, so a check that ran
  // templates or saved state at its end would show in the files.
  Write({{"startup.xml", "<bot id=\"anna\"><learn>a.aiml</learn></bot>\n"},
         {"a.aiml", Aiml(Category("HELLO", "<think><set name=\"x\">1</set></think>Hi."))},
         {"anna.variables", "mood[0]=good\r\n"}});
  const auto before = fs::last_write_time(Bot / "anna.variables");
  const TRun run = Run("--check");
  EXPECT_EQ(run.Out, Lines{Summary(1, 1, 0, 0)});
  EXPECT_EQ(run.Status, 0);
  std::vector<std::string> names;
  // The console's redirected input and output lie in Root, beside the bot folder, and so do not
  // turn up in this listing. directory_iterator gives no fixed order, hence the sort before
  // comparing.
  for (const auto& entry : fs::directory_iterator(Bot)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.aiml", "anna.variables", "startup.xml"}));
  EXPECT_EQ(ReadFile(Bot / "anna.variables"), "mood[0]=good\r\n");
  // Equal contents alone would not show a file rewritten with the same bytes; the time of the last
  // write can.
  EXPECT_EQ(fs::last_write_time(Bot / "anna.variables"), before);
}

// The bundled bot, copied so that nothing is written into the source tree: no category dropped or
// duplicated, and every plain srai finds a category.
TEST_F(CheckTest, BundledBotIsClean) {
  UseBundledBot();
  const TRun run = Run("--check");
  // Stops the test on empty output, since back() on an empty vector is undefined.
  ASSERT_FALSE(run.Out.empty());
  // Only the end of the summary is compared, so the bundled bot may gain files and categories
  // without a change here. Traps have to be 0 too, although they alone would not change the
  // status.
  EXPECT_TRUE(run.Out.back().ends_with(", dropped: 0, duplicates: 0, traps: 0")) << run.Out.back();
  // Other notes that leave the status at 0, such as an srai that reaches only the catch-all, may
  // appear.
  for (const std::string& line : run.Out)
    EXPECT_EQ(line.find("matches no category"), std::string::npos) << line;
  EXPECT_EQ(run.Status, 0);
}

// Covers an unknown option, a mask without --check and a -C without its directory. Run already
// puts a valid -C before these arguments, so the last one is a second -C with nothing after it.
TEST_F(CheckTest, UsageErrors) {
  for (const char* arguments : {"--check --bogus", "a.aiml", "--check -C"}) {
    SCOPED_TRACE(arguments);
    const TRun run = Run(arguments);
    // A wrong command line gives 2, distinct from the 1 of a check that found something.
    EXPECT_EQ(run.Status, 2);
    EXPECT_TRUE(run.Out.empty());
  }
}

}  // namespace
