/*
 * Runs the loader over small AIML texts written through the fixture's Dir, then checks two
 * results: what the pattern matcher holds, seen through Lookup and Count, and which lines were
 * logged, seen through Messages. A table of file texts drives one parameterised test of the
 * format, and the separate tests after it cover masks, reading errors, progress lines, encodings,
 * threads and stopping. Files and bot properties have to be in place before LoadAIML is called.
 * The matcher keeps its categories between the calls of one test, so the total in a "Done" line
 * covers earlier calls too.
 */
#include <unistd.h>

#include <algorithm>

#include "engine/UVariables.h"
#include "loading/UAIMLLoader.h"
#include "tests/loading/LoadingSupport.h"

namespace {

// One row of the format table: a whole input file with the paths and the total expected after
// loading it. A lookup names the stored path as well as the template, so a row can tell an exact
// match from a wildcard one: asking for "A <that> X <topic> *" and getting "A <that> * <topic> * =
// a" proves that the category was stored with a star for its that.
struct TFormatCase {
  // Becomes part of the test name, so it must be unique in the table and hold nothing but ASCII
  // letters, digits and underscores, as GoogleTest requires.
  const char* Name;
  // The complete text of the file, deliberately malformed or cut short in some rows, since what
  // survives bad input is part of the expected behaviour.
  const char* File;
  // Paths looked up after loading, each with "stored pattern = template" or "" for no match.
  std::vector<std::pair<const char*, const char*>> Lookups;
  // Paths the matcher holds afterwards, not categories in the text. In the row with patterns "A"
  // and "a" both categories lead to the same path, so two categories give a count of 1 and the
  // first template stays.
  int Count;
};

// Rows with a broken category usually end with a sound one, which shows that the loader recovers
// and reads on. Two results are easy to misread. After the nested topic IN closes, the category
// AFTER is stored under topic *, not under OUT, so it answers for both ANY and OUT. In "x
// <template>y</template> z</template>" the first end tag closes the template, leaving "x
// <template>y". Where the input breaks off, a category whose template is complete is kept, even if
// its pattern or that was still open, while an unfinished template is dropped.
const TFormatCase kFormatCases[] = {
    {"topic_element_names_the_topic",
     "<aiml><topic name=\"WEATHER\"><category><pattern>IS IT RAINING</pattern>"
     "<template>I do not know</template></category></topic></aiml>",
     {{"IS IT RAINING <that> X <topic> WEATHER", "IS IT RAINING <that> * <topic> WEATHER = I do not know"},
      {"IS IT RAINING <that> X <topic> SUN", ""}},
     1},
    {"that_missing_empty_or_blank_is_star",
     "<aiml><category><pattern>A</pattern><template>a</template></category>"
     "<category><pattern>B</pattern><that></that><template>b</template></category>"
     "<category><pattern>C</pattern><that> \n </that><template>c</template></category></aiml>",
     {{"A <that> X <topic> *", "A <that> * <topic> * = a"},
      {"B <that> X <topic> *", "B <that> * <topic> * = b"},
      {"C <that> X <topic> *", "C <that> * <topic> * = c"}},
     3},
    {"that_text_and_comments",
     "<aiml><category><pattern>A</pattern><that>HELLO <!-- no --> THERE</that><template>a</template>"
     "</category></aiml>",
     {{"A <that> HELLO THERE <topic> *", "A <that> HELLO THERE <topic> * = a"},
      {"A <that> HELLO <topic> *", ""}},
     1},
    {"that_refuses_every_other_part",
     "<aiml><category><pattern>A</pattern><that><bot name=\"name\"/></that><template>a</template></category>"
     "<category><pattern>B</pattern><that>X<b>Y</b></that><template>b</template></category>"
     "<category><pattern>C</pattern><that><![CDATA[X]]></that><template>c</template></category>"
     "<category><pattern>D</pattern><template>d</template></category></aiml>",
     {{"A <that> MARY <topic> *", ""},
      {"B <that> X <topic> *", ""},
      {"C <that> X <topic> *", ""},
      {"D <that> * <topic> *", "D <that> * <topic> * = d"}},
     1},
    {"bot_property_in_pattern",
     "<aiml><category><pattern>WHO ARE YOU <bot name=\"name\"/></pattern><template>me</template></category>"
     "<category><pattern>FULL <bot name=\"full\"/></pattern><template>two words</template></category>"
     "<category><pattern>UNSET <bot name=\"unset\"/></pattern><template>x</template></category>"
     "<category><pattern>NAMELESS <bot/></pattern><template>x</template></category></aiml>",
     {{"WHO ARE YOU MARY <that> * <topic> *", "WHO ARE YOU MARY <that> * <topic> * = me"},
      {"FULL MARY ANN <that> * <topic> *", "FULL MARY ANN <that> * <topic> * = two words"},
      {"UNSET <that> * <topic> *", ""},
      {"NAMELESS <that> * <topic> *", ""}},
     2},
    {"pattern_references_resolved_template_raw",
     "<aiml><category><pattern>A &amp; B <!-- c --> C</pattern>"
     "<template>x &amp; <b>y</b>\n  <!-- c --> <![CDATA[<z>]]> &#65;</template></category></aiml>",
     {{"A & B C <that> * <topic> *",
       "A & B C <that> * <topic> * = x &amp; <b>y</b>\n  <!-- c --> <![CDATA[<z>]]> &#65;"}},
     1},
    {"pattern_refuses_every_other_part",
     "<aiml><category><pattern>A <set name=\"x\">B</set></pattern><template>a</template></category>"
     "<category><pattern>B <star/></pattern><template>b</template></category>"
     "<category><pattern>C <![CDATA[D]]></pattern><template>c</template></category>"
     "<category><pattern>D <?pi x?></pattern><template>d</template></category>"
     "<category><pattern>E </x></pattern><template>e</template></category>"
     "<category><pattern>F</pattern><template>f</template></category></aiml>",
     {{"A <that> * <topic> *", ""},
      {"A B <that> * <topic> *", ""},
      {"B <that> * <topic> *", ""},
      {"C <that> * <topic> *", ""},
      {"D <that> * <topic> *", ""},
      {"E <that> * <topic> *", ""},
      {"F <that> * <topic> *", "F <that> * <topic> * = f"}},
     1},
    {"failed_category_is_skipped_to_its_end",
     "<aiml><category><pattern>A<x/></pattern><template><b>t</b></template><pattern>Z</pattern></category>"
     "<category><pattern>B</category>"
     "<category><pattern>C</pattern><template>c</template></category></aiml>",
     {{"Z <that> * <topic> *", ""},
      {"A <that> * <topic> *", ""},
      {"B <that> * <topic> *", ""},
      {"C <that> * <topic> *", "C <that> * <topic> * = c"}},
     1},
    {"only_aiml_elements_are_read",
     "<category><pattern>BEFORE</pattern><template>x</template></category>"
     "<aiml/><category><pattern>EMPTY</pattern><template>x</template></category>"
     "<aiml><category><pattern>FIRST</pattern><template>1</template></category></aiml>"
     "<category><pattern>BETWEEN</pattern><template>x</template></category>"
     "<x><aiml><category><pattern>NESTED</pattern><template>2</template></category></aiml></x>",
     {{"BEFORE <that> * <topic> *", ""},
      {"EMPTY <that> * <topic> *", ""},
      {"BETWEEN <that> * <topic> *", ""},
      {"FIRST <that> * <topic> *", "FIRST <that> * <topic> * = 1"},
      {"NESTED <that> * <topic> *", "NESTED <that> * <topic> * = 2"}},
     2},
    {"aiml_level_passes_over_other_parts",
     "<aiml>text <!-- c --><category/><topic name=\"T\"/>"
     "<group><category><pattern>GROUPED</pattern><template>g</template></category></group>"
     "<CATEGORY><pattern>UPPER</pattern><template>u</template></CATEGORY></aiml>",
     {{"GROUPED <that> * <topic> *", "GROUPED <that> * <topic> * = g"}, {"UPPER <that> * <topic> *", ""}},
     1},
    {"topic_without_name_and_nested_topics",
     "<aiml><topic><category><pattern>NONAME</pattern><template>n</template></category></topic>"
     "<topic name=\"OUT\"><topic name=\"IN\"><category><pattern>INNER</pattern><template>i</template>"
     "</category></topic><category><pattern>AFTER</pattern><template>a</template></category></topic></aiml>",
     {{"NONAME <that> * <topic>", "NONAME <that> * <topic> = n"},
      {"INNER <that> * <topic> IN", "INNER <that> * <topic> IN = i"},
      {"AFTER <that> * <topic> ANY", "AFTER <that> * <topic> * = a"},
      {"AFTER <that> * <topic> OUT", "AFTER <that> * <topic> * = a"}},
     3},
    {"category_level_passes_over_other_parts",
     "<aiml><category>words<!-- c --><extra><pattern>A</pattern></extra><template>t</template></category>"
     "<category><pattern/><template>x</template></category>"
     "<category><pattern>B</pattern><template/></category>"
     "<category><pattern>C</pattern><that/><template>c</template></category></aiml>",
     {{"A <that> * <topic> *", "A <that> * <topic> * = t"},
      {"B <that> * <topic> *", ""},
      {"C <that> * <topic> *", "C <that> * <topic> * = c"}},
     2},
    {"categories_without_pattern_or_template_are_dropped",
     "<aiml><category><pattern>A</pattern><template>a</template></category>"
     "<category><template>no pattern</template></category>"
     "<category><pattern>B</pattern></category>"
     "<category><pattern>C</pattern><template></template></category></aiml>",
     {{"A <that> * <topic> *", "A <that> * <topic> * = a"}, {"B <that> * <topic> *", ""}},
     2},
    {"the_first_template_of_a_path_stays",
     "<aiml><category><pattern>A</pattern><template>first</template></category>"
     "<category><pattern>a</pattern><template>second</template></category></aiml>",
     {{"A <that> * <topic> *", "A <that> * <topic> * = first"}},
     1},
    {"template_ends_at_its_first_real_end_tag",
     "<aiml><category><pattern>A</pattern><template>a <!-- </template> --> <![CDATA[</template>]]> b"
     "</template></category>"
     "<category><pattern>B</pattern><template>x <template>y</template> z</template></category></aiml>",
     {{"A <that> * <topic> *", "A <that> * <topic> * = a <!-- </template> --> <![CDATA[</template>]]> b"},
      {"B <that> * <topic> *", "B <that> * <topic> * = x <template>y"}},
     2},
    {"template_begun_inside_an_entity_is_dropped",
     "<!DOCTYPE aiml [<!ENTITY open \"<template>\"><!ENTITY close \"</template>\">]><aiml>"
     "<category><pattern>A</pattern>&open;a</template></category>"
     "<category><pattern>B</pattern><template>b&close;</category>"
     "<category><pattern>C</pattern><template>c</template></category></aiml>",
     {{"A <that> * <topic> *", ""},
      {"B <that> * <topic> *", ""},
      {"C <that> * <topic> *", "C <that> * <topic> * = c"}},
     1},
    {"input_ending_inside_a_pattern_keeps_it",
     "<aiml><category><template>t</template><pattern>A B",
     {{"A B <that> * <topic> *", "A B <that> * <topic> * = t"}},
     1},
    {"input_ending_inside_a_that_keeps_it",
     "<aiml><category><pattern>A</pattern><template>t</template><that>X",
     {{"A <that> X <topic> *", "A <that> X <topic> * = t"}},
     1},
    {"input_ending_after_the_template_keeps_the_category",
     "<aiml><category><pattern>A</pattern><template>t</template>",
     {{"A <that> * <topic> *", "A <that> * <topic> * = t"}},
     1},
    {"input_ending_inside_a_template_drops_it",
     "<aiml><category><pattern>A</pattern><template>a</template></category>"
     "<category><pattern>B</pattern><template>never closed",
     {{"A <that> * <topic> *", "A <that> * <topic> * = a"}, {"B <that> * <topic> *", ""}},
     1},
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of TFormatCase. Without it a failing row would be printed as raw bytes instead of its name.
void PrintTo(const TFormatCase& row, std::ostream* out) {
  *out << row.Name;
}

// Joins the loading fixture with the row parameter, so each row is loaded by a fixture set up anew
// and no category leaks from one row into the next.
class FormatTest : public LoadingTest, public ::testing::WithParamInterface<TFormatCase> {};

// Writes the row's text to a file, loads it, and compares the lookups, the matcher's count and the
// closing message with the row.
TEST_P(FormatTest, StoresWhatTheFormatSays) {
  // Patterns take in bot properties while the file is being loaded, so both must be set before
  // LoadAIML. "WHO ARE YOU <bot name="name"/>" is then stored as "WHO ARE YOU MARY". The property
  // "unset" is left out on purpose: its row expects the category to be dropped.
  Memory->SetProperty("name", "MARY");
  // A value of two words, to show that a property may add more than one word to a path: "FULL MARY
  // ANN".
  Memory->SetProperty("full", "MARY ANN");
  Dir.Write("kb.aiml", GetParam().File);
  AIMLLoader->LoadAIML("kb.aiml");
  // The path is added to the failure text because several lookups share this one line.
  for (const auto& [path, expected] : GetParam().Lookups) EXPECT_EQ(Lookup(path), expected) << path;
  // Catches categories that were stored under a path no lookup asks for.
  EXPECT_EQ(PatternMatcher->Count(), GetParam().Count);
  // Looks at the last line alone, because a row whose first category is refused can also log a
  // progress line for 0 categories before the total.
  EXPECT_EQ(Messages().back(),
            "aimlloader: Done, loaded " + std::to_string(GetParam().Count) + " categories");
}

// The generator turns the row's Name into the test's suffix, so a single row can be picked with a
// test filter and stays findable when rows are added or moved.
INSTANTIATE_TEST_SUITE_P(Rows, FormatTest, ::testing::ValuesIn(kFormatCases),
                         [](const auto& info) { return std::string(info.param.Name); });

using AIMLLoaderTest = LoadingTest;

// The second call names the same file with a backslash. The message shows a forward slash, so the
// mask is normalised before it is reported, and the total stays 2 rather than 4 because the
// repeated paths are not stored twice.
TEST_F(AIMLLoaderTest, ReportsEachFileThenTheTotal) {
  Dir.Write("kb/a.aiml", NumberedCategories(2));
  AIMLLoader->LoadAIML("kb/a.aiml");
  AIMLLoader->LoadAIML("kb\\a.aiml");
  EXPECT_EQ(Messages(), (std::vector<std::string>{
                            "aimlloader: Loading kb/a.aiml", "aimlloader: Done, loaded 2 categories",
                            "aimlloader: Loading kb/a.aiml", "aimlloader: Done, loaded 2 categories"}));
}

// A mask without a match, a missing directory and a bare directory name are no errors: the five
// calls leave five total lines and nothing else.
TEST_F(AIMLLoaderTest, MaskMatchingNothingOnlyReportsTheTotal) {
  Dir.Write("kb/a.aiml", NumberedCategories(1));
  for (const char* mask : {"kb/*.xml", "missing/*.aiml", "kb/", "", "kb"}) AIMLLoader->LoadAIML(mask);
  EXPECT_EQ(Messages(), std::vector<std::string>(5, "aimlloader: Done, loaded 0 categories"));
}

// Each file gets its own pattern prefix, so a file loaded by mistake shows up in the count and can
// be looked up by name, as with "HIDDEN 0".
TEST_F(AIMLLoaderTest, MaskFindsRegularVisibleFilesOnly) {
  Dir.Write("kb/a.aiml", NumberedCategories(1, "A"));
  Dir.Write("kb/bb.aiml", NumberedCategories(1, "B"));
  Dir.Write("kb/.hidden.aiml", NumberedCategories(1, "HIDDEN"));
  Dir.Write("kb/sub.aiml/inner.aiml", NumberedCategories(1, "INNER"));
  Dir.Write("kb/notes.txt", NumberedCategories(1, "NOTES"));
  Dir.Write("kb/a.aimlx", NumberedCategories(1, "LONGER"));
  // Links are judged by their target: the one to a regular file is loaded, the one to a directory
  // is passed over although its name fits the mask.
  std::filesystem::create_symlink("a.aiml", Dir.Path / "kb/link.aiml");
  std::filesystem::create_symlink("sub.aiml", Dir.Path / "kb/dirlink.aiml");

  // An absolute mask with a backslash before the file part; the messages are expected with a
  // forward slash there.
  AIMLLoader->LoadAIML((Dir.Path / "kb").string() + "\\*.aiml");
  // Leaves off the last message, which is the total and not a file.
  std::vector<std::string> loaded(Messages().begin(), Messages().end() - 1);
  // A directory lists its entries in no fixed order, so the messages are sorted before they are
  // compared.
  std::sort(loaded.begin(), loaded.end());
  const std::string prefix = "aimlloader: Loading " + (Dir.Path / "kb").string() + "/";
  EXPECT_EQ(loaded, (std::vector<std::string>{prefix + "a.aiml", prefix + "bb.aiml", prefix + "link.aiml"}));
  // Three files are loaded but two paths are stored, since link.aiml brings the same category as
  // a.aiml.
  EXPECT_EQ(PatternMatcher->Count(), 2);
  EXPECT_EQ(Lookup("HIDDEN 0 <that> * <topic> *"), "");
  EXPECT_EQ(Lookup("INNER 0 <that> * <topic> *"), "");

  // Drops the messages of the first call so that the next comparison sees the second call alone.
  Sink.Lines.clear();
  // The question mark stands for exactly one character: a.aiml fits, bb.aiml does not. The total
  // is still 2 because a.aiml adds nothing new.
  AIMLLoader->LoadAIML("kb/?.aiml");
  EXPECT_EQ(Messages(), (std::vector<std::string>{"aimlloader: Loading kb/a.aiml",
                                                  "aimlloader: Done, loaded 2 categories"}));
}

// Masks and messages are Windows-1251; a file found is opened under the name the file system gave it,
// whatever characters it holds.
TEST_F(AIMLLoaderTest, FilesAreOpenedUnderTheirOwnNames) {
  Dir.Write("kb/привет.aiml", NumberedCategories(1));
  Dir.Write("kb/日本.aiml", NumberedCategories(1, "OTHER"));
  Dir.Write("kb/café.aiml", NumberedCategories(1, "CAFE"));
  // The mask goes through W because the loader expects Windows-1251, while Dir.Write is given the
  // name as it stands in this source.
  AIMLLoader->LoadAIML(W("kb/привет.aiml"));
  AIMLLoader->LoadAIML("kb/??.aiml");
  AIMLLoader->LoadAIML("kb/caf*.aiml");
  // The totals rise by one per call, 1, 2, 3, which proves that the files were really opened.
  // Opening the name as shown, such as "kb/caf?.aiml", would have found no file.
  EXPECT_EQ(Messages(), (std::vector<std::string>{
                            W("aimlloader: Loading kb/привет.aiml"), "aimlloader: Done, loaded 1 categories",
                            "aimlloader: Loading kb/??.aiml", "aimlloader: Done, loaded 2 categories",
                            "aimlloader: Loading kb/caf?.aiml", "aimlloader: Done, loaded 3 categories"}));
}

// A file that cannot be read yields an error line between its "Loading" line and the total, and
// the call still ends normally.
TEST_F(AIMLLoaderTest, UnreadableFileIsReportedWithTheReason) {
  if (geteuid() == 0) GTEST_SKIP() << "file permissions do not bind the super-user";
  Dir.Write("kb/a.aiml", NumberedCategories(3));
  std::filesystem::permissions(Dir.Path / "kb/a.aiml", std::filesystem::perms::none);
  AIMLLoader->LoadAIML("kb/a.aiml");
  EXPECT_EQ(Messages(),
            (std::vector<std::string>{"aimlloader: Loading kb/a.aiml",
                                      "aimlloader: Error: cannot read kb/a.aiml: Permission denied",
                                      "aimlloader: Done, loaded 0 categories"}));
}

// The progress line depends on the matcher's total after a category has been met, stored or not.
// The refused category leaves the total at 0, a multiple of 5000, hence "0 categories...". The big
// file then passes 5000 and 10000 and ends at 10001, so meeting the refused category again reports
// nothing.
TEST_F(AIMLLoaderTest, ReportsProgressEveryFiveThousandCategories) {
  Dir.Write("kb/big.aiml", NumberedCategories(10001));
  Dir.Write("kb/failed.aiml",
            "<aiml><category><pattern><x/></pattern><template>t</template></category></aiml>");
  AIMLLoader->LoadAIML("kb/failed.aiml");
  AIMLLoader->LoadAIML("kb/big.aiml");
  AIMLLoader->LoadAIML("kb/failed.aiml");
  EXPECT_EQ(Messages(), (std::vector<std::string>{
                            "aimlloader: Loading kb/failed.aiml", "aimlloader: 0 categories...",
                            "aimlloader: Done, loaded 0 categories", "aimlloader: Loading kb/big.aiml",
                            "aimlloader: 5000 categories...", "aimlloader: 10000 categories...",
                            "aimlloader: Done, loaded 10001 categories", "aimlloader: Loading kb/failed.aiml",
                            "aimlloader: Done, loaded 10001 categories"}));
}

// The first file reaches 5000 and reports once. Both categories of the second repeat stored paths,
// so the total stands at 5000 after each of them and the line comes twice more, three in all.
TEST_F(AIMLLoaderTest, CategoryMetAtAMultipleOfFiveThousandReportsAgain) {
  Dir.Write("kb/five.aiml", NumberedCategories(5000));
  Dir.Write("kb/repeat.aiml", NumberedCategories(2));
  AIMLLoader->LoadAIML("kb/five.aiml");
  AIMLLoader->LoadAIML("kb/repeat.aiml");
  EXPECT_EQ(std::count(Messages().begin(), Messages().end(), "aimlloader: 5000 categories..."), 3);
}

TEST_F(AIMLLoaderTest, EveryFileStartsWithoutTheEncodingOfTheFileBefore) {
  // Files that declare UTF-8 and files without a prolog, in whatever order the directory lists them:
  // the Windows-1251 text of the files without a prolog is read as it stands.
  for (int i = 0; i < 4; ++i) {
    Dir.Write("kb/utf8-" + std::to_string(i) + ".aiml",
              "<?xml version=\"1.0\"?><aiml><category><pattern>U" + std::to_string(i) +
                  "</pattern><template>u</template></category></aiml>");
    // W gives the file Windows-1251 bytes. Were they decoded under an encoding left over from
    // another file, the stored path would differ and the lookup below would fail.
    Dir.Write("kb/plain-" + std::to_string(i) + ".aiml",
              W("<aiml><category><pattern>ПРИВЕТ ") + std::to_string(i) +
                  W("</pattern><template>Здравствуй</template></category></aiml>"));
  }
  // One mask for all eight files, so that a single call passes from one kind of file to the other.
  AIMLLoader->LoadAIML("kb/*.aiml");
  EXPECT_EQ(PatternMatcher->Count(), 8);
  for (int i = 0; i < 4; ++i) {
    const std::string path = W("ПРИВЕТ ") + std::to_string(i) + " <that> * <topic> *";
    EXPECT_EQ(Lookup(path), path + W(" = Здравствуй"));
  }
}

// A template keeps its markup and references as written, but its characters are converted like the
// pattern's: "<star/> &amp;" comes back unchanged and the Cyrillic text as Windows-1251. The
// second file is in that encoding already and must come through unaltered.
TEST_F(AIMLLoaderTest, TemplatesOfUtf8FilesAreDecodedLikeTheirText) {
  Dir.Write("kb/ru.aiml",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><aiml><category><pattern>ПРИВЕТ *</pattern>"
            "<template>Здравствуй, <star/> &amp; «ты»</template></category></aiml>");
  Dir.Write("kb/cp.aiml", W("<?xml version=\"1.0\" encoding=\"windows-1251\"?><aiml><category>"
                            "<pattern>ПОКА</pattern><template>До встречи</template></category></aiml>"));
  AIMLLoader->LoadAIML("kb/ru.aiml");
  AIMLLoader->LoadAIML("kb/cp.aiml");
  EXPECT_EQ(Lookup(W("ПРИВЕТ ВАСЯ <that> * <topic> *")),
            W("ПРИВЕТ * <that> * <topic> * = Здравствуй, <star/> &amp; «ты»"));
  EXPECT_EQ(Lookup(W("ПОКА <that> * <topic> *")), W("ПОКА <that> * <topic> * = До встречи"));
}

// Two loads run at once through the same loader into the same matcher. Each file sets its own
// topic, so a topic shared between the calls would put categories of one file under the topic of
// the other.
TEST_F(AIMLLoaderTest, CallsOnTwoThreadsKeepTheirOwnStateConcurrently) {
  // substr(7) cuts the first seven characters of the generated text, and the literal in front
  // takes their place. The number depends on how NumberedCategories begins its text, so the two
  // must change together.
  Dir.Write("kb/one.aiml", "<aiml><topic name=\"ONE\">" + NumberedCategories(3000, "ONE").substr(7));
  Dir.Write("kb/two.aiml", "<aiml><topic name=\"TWO\">" + NumberedCategories(3000, "TWO").substr(7));
  std::thread other([] { AIMLLoader->LoadAIML("kb/one.aiml"); });
  AIMLLoader->LoadAIML("kb/two.aiml");
  // The matcher is read after the join, when no load is still adding to it.
  other.join();
  // The two sets of 3000 have different prefixes, so a lower count would mean that a category was
  // lost.
  EXPECT_EQ(PatternMatcher->Count(), 6000);
  EXPECT_EQ(Lookup("ONE 2999 <that> * <topic> ONE"), "ONE 2999 <that> * <topic> ONE = answer 2999");
  EXPECT_EQ(Lookup("TWO 17 <that> * <topic> TWO"), "TWO 17 <that> * <topic> TWO = answer 17");
}

// With the stop requested before the call, no file is begun and even the total line is left out,
// unlike a mask that matches nothing.
TEST_F(AIMLLoaderTest, StopRequestedBeforehandLoadsNothing) {
  Dir.Write("kb/a.aiml", NumberedCategories(10));
  Dir.Write("kb/b.aiml", NumberedCategories(10, "B"));
  std::stop_source stop;
  stop.request_stop();
  AIMLLoader->LoadAIML("kb/*.aiml", stop.get_token());
  EXPECT_EQ(PatternMatcher->Count(), 0);
  EXPECT_TRUE(Messages().empty());
}

}  // namespace
