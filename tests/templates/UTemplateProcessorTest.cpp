/*
 * Evaluates AIML templates through the shared engine objects and compares replies, variables and
 * log lines with expected values. Most tests add categories to PatternMatcher, call Reply, which
 * matches the input and evaluates the template found, and then look at Memory or at the pending
 * log lines. The table at the top covers markup and whitespace; the tests after it cover the
 * element registry, the bounds on recursion, text, learning and nesting, and the reuse of
 * templates already read. PatternMatcher, Memory and the log carry state within a test, so loops
 * over cases replace the matcher, reset variables or count log lines from a remembered position.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "templates/UElements.h"
#include "templates/UTemplateProcessor.h"
#include "tests/templates/TemplateFixture.h"

namespace {

// Rows of template and exact reply. A row that omits Pattern or Input relies on the defaults of
// TTemplateCase. Registered tags are evaluated while unknown ones are copied with their attributes
// as written, so &amp; survives inside the raw a tag but becomes & in plain text. A run of
// whitespace shrinks to one space, and the ends of the reply are trimmed.
std::vector<TTemplateCase> DispatchCases() {
  // Captures count from the right: for "* ЛЮБИТ *" index 2 gives мама, the earlier wildcard, and
  // the plain star gives папу. In NestedSameName the inner think takes the first end tag, so the
  // outer one runs to the second and c alone remains. In the row StrayEndTagEvaluatesToTheNextEnd
  // the first stray </think> acts as an opening: it swallows b up to the next </think>, which
  // leaves "ac".
  return {
      {.Name = "PacksAndTrims", .Template = "Hello   <b>world</b>  ", .Expected = "Hello <b>world</b>"},
      {.Name = "UnregisteredTagsVerbatim",
       .Template = R"(<b>Hi <star/></b><a href = "x&amp;y" >!</a>)",
       .Expected = R"(<b>Hi мир</b><a href = "x&amp;y" >!</a>)",
       .Input = "мир"},
      {.Name = "LineBreakInRawTag", .Template = "<b\nclass='x'>a</b>", .Expected = "<b class='x'>a</b>"},
      {.Name = "WhitespaceBetweenTagsIsOneSpace",
       .Template = "<star/>  \n  <star/>",
       .Expected = "мир мир",
       .Input = "мир"},
      {.Name = "WhitespaceBetweenTwoCapturesKeepsThemApart",
       .Template = R"(<star index="2"/> <star/>)",
       .Expected = "мама папу",
       .Pattern = "* ЛЮБИТ *"},
      {.Name = "WhitespaceAfterAnElementBeforeAnother",
       .Template = R"(Зови меня<random><li>, пожалуйста,</li></random> <bot name="name"/>)",
       .Expected = "Зови меня, пожалуйста, Тивона"},
      {.Name = "WhitespaceAroundPartsThatYieldNothingIsOneSpace",
       .Template = "<star/> <think>x</think> <!-- c --> <star/>",
       .Expected = "мир мир",
       .Input = "мир"},
      {.Name = "NoSpaceWhereNoWhitespaceWas",
       .Template = "<star/><star/>",
       .Expected = "мирмир",
       .Input = "мир"},
      {.Name = "ContentsGainNoSpaceAtTheirEnds",
       .Template = R"(<think><set name="v"> <star/> <star/> </set></think>[<get name="v"/>])",
       .Expected = "[мир мир]",
       .Input = "мир"},
      {.Name = "TextKeepsOneSpaceEachSide",
       .Template = "a <star/> ,b",
       .Expected = "a мир ,b",
       .Input = "мир"},
      {.Name = "OtherPartsYieldNothing",
       .Template = "a<![CDATA[zz]]>b<!-- c -->c<?pi x?>d",
       .Expected = "abcd"},
      {.Name = "EntitiesResolved", .Template = "&lt;b&gt; &amp;", .Expected = "<b> &"},
      {.Name = "AnyLetterCaseReachesTheElement", .Template = "<THINK>a</THINK>b", .Expected = "b"},
      {.Name = "ContentsEndOnlyAtTheExactSpelling", .Template = "<think>a</THINK>b</think>c", .Expected = ""},
      {.Name = "NestedSameName", .Template = "<think><think>a</think>b</think>c", .Expected = "c"},
      {.Name = "EndsTrimmed", .Template = "<br/>a<br/>", .Expected = "a"},
      {.Name = "SingleLine", .Template = "a\t<br/>\r\nb", .Expected = "a b"},
      {.Name = "StrayEndTagOfUnregisteredCopied", .Template = "a</b>", .Expected = "a</b>"},
      {.Name = "StrayEndTagEvaluatesToTheNextEnd", .Template = "a</think>b</think>c", .Expected = "ac"},
      {.Name = "LiOutsideItsElementCopied", .Template = "<li>x</li>", .Expected = "<li>x</li>"},
  };
}

// An alias of its own for the table fixture, so that this table forms a separate suite and other
// tables can reuse TemplateTableTest.
class DispatchTableTest : public TemplateTableTest {};

TEST_P(DispatchTableTest, Dispatches) {
  EXPECT_EQ(Evaluate(GetParam()), GetParam().Expected);
}

// A new row in DispatchCases becomes a test without further changes. gtest needs the names that
// CaseName returns to be unique within the suite.
INSTANTIATE_TEST_SUITE_P(Processor, DispatchTableTest, ::testing::ValuesIn(DispatchCases()), CaseName);

// The test adds no category, so the matcher has nothing to offer and the reply is empty rather
// than an error text.
TEST_F(TemplateTest, NoTemplateNoReply) {
  EXPECT_EQ(Reply("nothing matches"), "");
}

// Counts its destructions; registers under the names it is given.
class TProbeElement final : public TTemplateElement {
 public:
  // Keeps a reference to the caller's counter, so the counter must outlive the element and thereby
  // the registry that owns it.
  TProbeElement(std::vector<std::string> names, int& destroyed)
      : Names(std::move(names)), Destroyed(destroyed) {}
  ~TProbeElement() override { ++Destroyed; }
  // The registry receives a plain pointer for each name; ownership was passed separately through
  // AddElement. One element can therefore stand under several names and still be destroyed once.
  void RegisterNames(TElementFactory& registry) override {
    for (const std::string& name : Names) registry.RegisterElement(name, this);
  }
  // Assigns instead of appending, and leaves the parser where it is, so contents of the tag would
  // not be consumed here. The template that uses the probe has the empty tag <x/>, which has none.
  void Process(const TMatch&, TXmlParser&, std::string& out) override { out = "probe"; }

 private:
  std::vector<std::string> Names;
  int& Destroyed;
};

// The equal count rules out both a missing name and an extra one, since a name registered twice
// counts once. The list has to be extended together with the registry.
TEST(ElementFactoryTest, RegistersTheNamesOfEveryElement) {
  std::unique_ptr<TElementFactory> registry = CreateElementFactory();
  const char* names[] = {
      "bot",      "get",     "star",           "thatstar",  "topicstar", "learn",      "set",        "sr",
      "think",    "srai",    "random",         "condition", "br",        "uppercase",  "lowercase",  "formal",
      "sentence", "that",    "justbeforethat", "botsaid",   "version",   "getversion", "id",         "get_ip",
      "size",     "getsize", "date",           "gossip",    "input",     "justthat",   "beforethat", "person",
      "person2",  "gender",  "javascript",     "system",    "forget"};
  EXPECT_EQ(registry->Count(), std::size(names));
  // "li" is not a registered name, so looking it up yields the default element. Comparing each
  // listed name with that pointer tells a real registration from a fallback.
  TTemplateElement* fallback = registry->ElementFor("li");
  ASSERT_NE(fallback, nullptr);
  for (const char* name : names) EXPECT_NE(registry->ElementFor(name), fallback) << name;
  // Lookup ignores letter case, and related names share one element object: star with topicstar,
  // person2 with gender. srai and sr are separate objects.
  EXPECT_EQ(registry->ElementFor("STAR"), registry->ElementFor("topicstar"));
  EXPECT_EQ(registry->ElementFor("Person2"), registry->ElementFor("gender"));
  EXPECT_NE(registry->ElementFor("srai"), registry->ElementFor("sr"));
}

// Both probes fold to the same keys: x, привет and y come from the first, and X and ПРИВЕТ then
// replace two of them. The count stays 3, and y still leads to the first probe, which must stay
// alive although it lost its other names.
TEST(ElementFactoryTest, LatestRegistrationWinsAndEachElementDiesOnce) {
  int destroyed = 0;
  {
    TElementFactory registry;
    TTemplateElement& first = registry.AddElement(
        std::make_unique<TProbeElement>(std::vector<std::string>{"x", W("привет"), "y"}, destroyed));
    TTemplateElement& second = registry.AddElement(
        std::make_unique<TProbeElement>(std::vector<std::string>{"X", W("ПРИВЕТ")}, destroyed));
    EXPECT_EQ(registry.Count(), 3u);
    EXPECT_EQ(registry.ElementFor("x"), &second);
    EXPECT_EQ(registry.ElementFor(W("Привет")), &second);
    EXPECT_EQ(registry.ElementFor("Y"), &first);
    // Without a default element an unknown name gives null; after SetDefaultElement the same
    // lookup gives the default.
    EXPECT_EQ(registry.ElementFor("z"), nullptr);
    registry.SetDefaultElement(&first);
    EXPECT_EQ(registry.ElementFor("z"), &first);
  }
  // The inner block has destroyed the registry by now. Two destructions for two probes show that
  // neither the several names nor the role of default element causes a second delete.
  EXPECT_EQ(destroyed, 2);
}

// The log lines held so far (no front end is attached in these tests).
std::vector<std::string> LogLines() {
  // Lines pile up over the whole test, so a test with several cases notes the size beforehand and
  // looks at the growth.
  return Log->PendingLines();
}

// True if at least one line contains the text; an empty list gives false.
bool Mentions(const std::vector<std::string>& lines, const std::string& text) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& l) { return l.find(text) != l.npos; });
}

// The outermost evaluation is not a nested one, hence kMaxSraiDepth + 1 letters a. The b after
// each srai is still written on the way back, so reaching the bound cuts off the innermost call
// without abandoning the levels around it.
TEST_F(TemplateTest, SelfRecursionEndsAndTheReplyGoesOn) {
  Category("LOOP", "a<srai>loop</srai>b");
  const std::string reply = Reply("loop");
  EXPECT_EQ(reply, std::string(kMaxSraiDepth + 1, 'a') + std::string(kMaxSraiDepth + 1, 'b'));
  const std::vector<std::string> lines = LogLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(Mentions(lines, "LOOP <that> * <topic> *")) << lines[0];
}

// Depth alone would not end these quickly. FAN calls itself twice per level, so n levels mean 2^n
// evaluations, and DOUBLE turns "x" into "x x", then "x x x x", so its input doubles per level.
// The reply has to stop as a whole and leave one line, not one per abandoned branch.
TEST_F(TemplateTest, RecursionBoundsEndQuicklyAndLogOncePerReply) {
  const struct {
    const char* Pattern;
    const char* Template;
    const char* Input;
    const char* Topic;
  } cases[] = {
      {"FAN <that> * <topic> *", "<srai>fan</srai><srai>fan</srai>", "fan", ""},
      {"DOUBLE * <that> * <topic> *", "<srai>double <star/> <star/></srai>", "double x", ""},
      {"BOTH * <that> * <topic> *", "<srai>both <star/></srai><sr/>", "both x", ""},
      {"* <that> * <topic> SR", "<sr/>", "x", "sr"},
  };
  // Insert takes the full path with that and topic, unlike Category, which is given the bare
  // pattern. All the cases stay in one matcher.
  for (const auto& c : cases) PatternMatcher->Insert(c.Pattern, c.Template);
  for (const auto& c : cases) {
    // The topic decides which cases are reachable: the catch-all "*" matches under topic "sr"
    // alone, so the empty topic keeps it out of the first three.
    Memory->SetVar("topic", c.Topic);
    const std::size_t before = LogLines().size();
    EXPECT_EQ(Reply(c.Input), "") << c.Pattern;
    const std::vector<std::string> lines = LogLines();
    ASSERT_EQ(lines.size(), before + 1) << c.Pattern;
    EXPECT_NE(lines.back().find(c.Pattern), std::string::npos) << lines.back();
  }
}

// The text that set and get build counts against the reply's bound: a variable that doubles itself,
// on the way back from nested srai, flat, or once per reply, stops growing there; the reply ends, the
// log says so once per reply (for the srai loop, the depth is reached first), and the next reply is
// answered as ever.
TEST_F(TemplateTest, TextBuiltBySetAndGetIsBounded) {
  const std::string longer = "reply longer than " + std::to_string(kMaxReplyText) + " characters";
  std::string flat = "<think><set name=\"v\">x</set>";
  // Each set stores the old value twice, so one x would become 2^40 characters after the 40 steps
  // if nothing stopped it.
  for (int i = 0; i < 40; ++i) flat += "<set name=\"v\"><get name=\"v\"/><get name=\"v\"/></set>";
  const struct {
    const char* Pattern;
    std::string Template;
    int Replies;
    std::string Reason;
  } cases[] = {
      {"SETLOOP", "<set name=\"v\"><srai>SETLOOP</srai>x<get name=\"v\"/><get name=\"v\"/></set>", 1,
       "nested " + std::to_string(kMaxSraiDepth) + " deep"},
      {"FLAT", flat + "</think>", 1, longer},
      {"GROW", "<think><set name=\"v\"><get name=\"v\"/><get name=\"v\"/>x</set></think>grown", 25, longer},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Pattern);
    // A fresh matcher and cleared variables keep one case's categories and its grown v out of the
    // next.
    PatternMatcher = std::make_unique<TPatternMatcher>();
    Memory->ClearVars();
    Category(c.Pattern, c.Template);
    Category("NEXT", "fine");
    const std::size_t before = LogLines().size();
    for (int i = 0; i < c.Replies; ++i) Reply(c.Pattern);
    // A set whose contents lost a piece leaves the variable as it was.
    EXPECT_FALSE(Memory->GetVar("v").empty());
    EXPECT_LE(Memory->GetVar("v").size(), kMaxReplyText);
    const std::vector<std::string> lines = LogLines();
    ASSERT_GT(lines.size(), before);
    // At most one line per reply: the early GROW replies stay below the bound and log nothing,
    // while the later ones may log one each.
    EXPECT_LE(lines.size() - before, static_cast<std::size_t>(c.Replies));
    EXPECT_TRUE(Mentions(lines, std::string(c.Pattern) + " <that> * <topic> *: " + c.Reason)) << lines.back();
    EXPECT_EQ(Reply("next"), "fine");
  }
}

// learn counts against the reply's work: its files and its categories. The load that reaches a bound
// ends there, the log says so once, the reply goes on, and the next reply learns afresh.
TEST_F(TemplateTest, LearnIsBoundedByFilesAndCategoriesPerReply) {
  // Each of these files holds a single category, so the file bound is the one reached in the FILES
  // case. The one big file below reaches the category bound instead. Both have 5 more than
  // allowed, so a load that ignored its bound would show in the count.
  for (std::size_t i = 0; i < kMaxLearnedFiles + 5; ++i) {
    WriteFile(Dir / "many" / ("f" + std::to_string(i) + ".aiml"),
              "<aiml><category><pattern>W" + std::to_string(i) +
                  "</pattern><template>w</template></category></aiml>");
  }
  std::string big = "<aiml>";
  for (std::size_t i = 0; i < kMaxLearnedCategories + 5; ++i)
    big += "<category><pattern>B" + std::to_string(i) + "</pattern><template>b</template></category>";
  WriteFile(Dir / "big" / "big.aiml", big + "</aiml>");
  const struct {
    const char* Pattern;
    const char* Mask;
    int Loaded;
  } cases[] = {
      {"FILES", "many/*.aiml", static_cast<int>(kMaxLearnedFiles)},
      {"CATEGORIES", "big/*.aiml", static_cast<int>(kMaxLearnedCategories)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Pattern);
    PatternMatcher = std::make_unique<TPatternMatcher>();
    // The srai to AGAIN asks for the same files a second time within the same reply. It must find
    // the allowance already spent, because the count belongs to the reply and not to a single
    // learn element.
    Category(c.Pattern, std::string("<think><learn>") + c.Mask + "</learn><srai>AGAIN</srai></think>done");
    Category("AGAIN", std::string("<learn>") + c.Mask + "</learn>");
    const std::size_t before = LogLines().size();
    EXPECT_EQ(Reply(c.Pattern), "done");
    // The 2 are the categories added by the test itself: the case's own pattern and AGAIN.
    EXPECT_EQ(PatternMatcher->Count(), c.Loaded + 2);
    std::vector<std::string> lines = LogLines();
    // Drops the lines of earlier cases, since the checks below count exact numbers of lines.
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(before));
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.starts_with("template: "); }),
              1);
    EXPECT_TRUE(Mentions(lines, "learn stops loading in the category " + std::string(c.Pattern) +
                                    " <that> * <topic> *: more than " + std::to_string(kMaxLearnedFiles) +
                                    " files or " + std::to_string(kMaxLearnedCategories) +
                                    " categories learned in one reply"));
    EXPECT_LE(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.starts_with("aimlloader: Loading "); }),
              static_cast<std::ptrdiff_t>(kMaxLearnedFiles));
    // A new reply starts with a fresh allowance. The learn element yields its own contents, the
    // mask, as reply text.
    EXPECT_EQ(Reply("again"), c.Mask);
  }
}

// Once replies are stopped (a front end closing during a long turn), no element runs and no text is
// added, so no variable is changed, until they are resumed.
TEST_F(TemplateTest, StoppedRepliesEvaluateNothing) {
  // The variable is the witness: an empty reply alone would not show whether set had run, but x
  // staying "0" does. After resuming, the same input gives "ab" and x becomes "1".
  Category("X", "a<think><set name=\"x\">1</set></think>b");
  Memory->SetVar("x", "0");
  StopReplies();
  EXPECT_EQ(Reply("x"), "");
  EXPECT_EQ(Memory->GetVar("x"), "0");
  ResumeReplies();
  EXPECT_EQ(Reply("x"), "ab");
  EXPECT_EQ(Memory->GetVar("x"), "1");
}

// times must not be negative: it is converted to unsigned in the multiplication and would ask
// reserve for an enormous size. Zero gives an empty string.
std::string Repeat(const std::string& text, int times) {
  std::string result;
  result.reserve(text.size() * times);
  for (int i = 0; i < times; ++i) result += text;
  return result;
}

// With 100000 levels, one native call per level could overflow the stack. The inner result is left
// open; what counts is that the matching end is still found, so that "tail" after it appears in
// the reply.
TEST_F(TemplateTest, DeepMarkupEndsWithoutExhaustingTheStack) {
  constexpr int kDeep = 100000;
  const struct {
    const char* Open;
    const char* Close;
  } shapes[] = {
      {"<think>", "</think>"},
      {"<uppercase>", "</uppercase>"},
      {"<random><li>", "</li></random>"},
      {"<condition><li>", "</li></condition>"},
      {"<srai>", "</srai>"},
      {"<set name=\"x\">", "</set>"},
      {"<b>", "</b>"},
  };
  for (const auto& s : shapes) {
    PatternMatcher = std::make_unique<TPatternMatcher>();
    Category("*", Repeat(s.Open, kDeep) + "a" + Repeat(s.Close, kDeep) + "tail");
    const std::string reply = Reply("x");
    EXPECT_TRUE(reply.ends_with("tail")) << s.Open;
  }
}

// Just below the bound the letter is evaluated and becomes A. Beyond it the innermost contents are
// dropped, yet the text after the outer end tag stays: "b" alone.
TEST_F(TemplateTest, ContentsPastTheNestingBoundYieldNothing) {
  const struct {
    int Depth;
    const char* Expected;
  } cases[] = {{kMaxNesting - 2, "Ab"}, {kMaxNesting + 10, "b"}};
  for (const auto& c : cases) {
    PatternMatcher = std::make_unique<TPatternMatcher>();
    Category("*", Repeat("<uppercase>", c.Depth) + "a" + Repeat("</uppercase>", c.Depth) + "b");
    EXPECT_EQ(Reply("x"), c.Expected) << c.Depth;
  }
}

// The templates read once and replayed: every evaluation sees its own match and memory, nested
// evaluations of one text keep apart, random moves back into its items, and dropping the kept
// templates changes no reply.

TEST_F(TemplateTest, OneTemplateTextRepliesAfreshEveryTime) {
  // Both categories carry identical text, so anything kept per text is shared between them.
  // Nothing from an earlier evaluation may leak: with v = 2 the condition fails and "second b"
  // gives "b:2:.", between two replies where it holds.
  const std::string templ = R"(<star/>:<get name="v"/>:<condition name="v" value="1">one</condition>.)";
  Category("FIRST *", templ);
  Category("SECOND *", templ);
  const struct {
    const char* Input;
    const char* Value;
    const char* Expected;
  } cases[] = {{"first a", "1", "a:1:one."}, {"second b", "2", "b:2:."}, {"first c", "1", "c:1:one."}};
  for (const auto& c : cases) {
    Memory->SetVar("v", c.Value);
    EXPECT_EQ(Reply(c.Input), c.Expected) << c.Input;
  }
}

// For "go a" the star gives a, stop is "no", so stop becomes "yes" and the srai asks "AGAIN az".
// That evaluation of the same text gives az, skips the condition and adds "!". The outer one then
// resumes after its srai and adds its own "!", which makes "aaz!!".
TEST_F(TemplateTest, TemplateEvaluatedInsideItselfThroughSrai) {
  const std::string templ =
      R"(<star/><condition name="stop" value="no"><think><set name="stop">yes</set></think>)"
      R"(<srai>AGAIN <star/>z</srai></condition>!)";
  Category("GO *", templ);
  Category("AGAIN *", templ);
  Memory->SetVar("stop", "no");
  EXPECT_EQ(Reply("go a"), "aaz!!");
}

TEST_F(TemplateTest, RandomInsideRandomAndSraiInsideAnItem) {
  Category(
      "*",
      "<random><li>a<random><li>x</li><li>y</li></random>b</li>\n <li>c<srai>LEAF</srai>d</li></random>!");
  Category("LEAF", "<random><li>1</li><li>2</li></random>");
  // The four possible replies: either item of the outer random combined with either inner choice.
  // The line break between the items must not show up in them.
  const std::set<std::string> replies = {"axb!", "ayb!", "c1d!", "c2d!"};
  std::set<std::string> seen;
  // With even choices a given reply is missed with probability (3/4)^400, so the comparison of the
  // two sets does not fail by bad luck in practice.
  for (int i = 0; i < 400; ++i) {
    const std::string reply = Reply("x");
    ASSERT_EQ(replies.count(reply), 1u) << reply;
    seen.insert(reply);
  }
  EXPECT_EQ(seen, replies);
}

TEST_F(TemplateTest, RepliesStayTheSameWhenKeptTemplatesAreDropped) {
  // Each template's record is some hundred kilobytes: the processor drops what it keeps on the way.
  constexpr int kTemplates = 40;
  // 5000 copies of 8 characters make 40000 characters of text per template. The number appended to
  // each keeps the 40 templates distinct.
  const std::string body = Repeat("<b>x</b>", 5000);
  for (int i = 0; i < kTemplates; ++i) Category("T" + std::to_string(i), body + std::to_string(i));
  // The second round asks again for templates that may have been dropped during the first, so they
  // have to be read anew with the same result.
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < kTemplates; ++i) ASSERT_EQ(Reply("t" + std::to_string(i)), body + std::to_string(i));
  }
}

// A kept template follows the registry: an element registered after the template was first read,
// and a registry made anew (at the place of the old one, as likely as not), evaluate its tags.
TEST_F(TemplateTest, KeptTemplatesFollowTheElementsRegisteredSince) {
  // While x is unregistered its tag is copied as written. think is registered from the start and
  // shows that the known elements keep working through the changes.
  Category("HI", "<x/>[<think>a</think>]");
  EXPECT_EQ(Reply("hi"), "<x/>[]");
  int destroyed = 0;
  ElementFactory->AddElement(std::make_unique<TProbeElement>(std::vector<std::string>{"x"}, destroyed));
  EXPECT_EQ(Reply("hi"), "probe[]");
  for (int i = 0; i < 3; ++i) {
    // The old registry is destroyed before the new one is made; a direct assignment would build
    // the new one while the old still holds its memory, and the two could not share an address.
    // The first reset also destroys the probe, whose counter is still in scope.
    ElementFactory.reset();
    ElementFactory = CreateElementFactory();
    EXPECT_EQ(Reply("hi"), "<x/>[]");
  }
}

// A template given as text of its own, changed between evaluations at the same place, and a copy of
// a match with such a template, each reply from their own text.
TEST_F(TemplateTest, TemplateTextOfTheMatchItselfRepliesAfterEveryChange) {
  // One match object is used throughout, so its address stays the same while its text changes. The
  // last text repeats the first, to show that going back to an earlier text works too.
  TMatch match;
  const char* const texts[] = {"a<think>b</think>c", "x<br/>y", "a<b>b</b>c", "a<think>b</think>c"};
  const char* const expected[] = {"ac", "x y", "a<b>b</b>c", "ac"};
  for (std::size_t i = 0; i < std::size(texts); ++i) {
    match.Template = std::string(texts[i]);
    EXPECT_EQ(TemplateProcessor->Process(match), expected[i]) << texts[i];
    const TMatch copy = match;
    EXPECT_EQ(TemplateProcessor->Process(copy), expected[i]) << texts[i];
  }
}

// Each level of srai has a match of its own: the captures and pattern of a template stay its own while
// the srai within it are matched and evaluated, and after them.
TEST_F(TemplateTest, EachSraiLevelKeepsItsOwnMatch) {
  // For "outer a" the calls are "middle ab" and "inner abc", which give "[abc]", then "/ab" and
  // ":a" from the outer levels. Each star after a srai is read once the inner matches are
  // finished, so it would be wrong if they overwrote the captures.
  Category("OUTER *", "<srai>middle <star/>b</srai>:<star/>");
  Category("MIDDLE *", "<srai>inner <star/>c</srai>/<star/>");
  Category("INNER *", "[<star/>]");
  // The srai without a matching category yields nothing and must leave the captures intact. For
  // "twice p and q" the plain star is q and index 2 is p, so the reply is "[q][p]=q+p".
  Category("TWICE * AND *",
           "<srai>inner <star/></srai><srai>nothing here</srai><srai>inner <star index=\"2\"/></srai>"
           "=<star/>+<star index=\"2\"/>");
  Category("DEEP *", "<srai>outer <star/></srai>;<srai>twice <star/> and y</srai>;<star/>");
  const struct {
    const char *Input, *Reply;
  } cases[] = {
      {"outer a", "[abc]/ab:a"},
      {"twice p and q", "[q][p]=q+p"},
      {"deep d", "[dbc]/db:d;[y][d]=y+d;d"},
      {"outer a", "[abc]/ab:a"},
  };
  // "outer a" comes first and last, so captures left over from the longer cases between would
  // show.
  for (const auto& c : cases) EXPECT_EQ(Reply(c.Input), c.Reply) << c.Input;
}

// Every thread evaluates templates new to it while the others do the same.
TEST_F(TemplateTest, RepliesOnSeveralThreadsConcurrently) {
  constexpr int kThreads = 4;
  constexpr int kTemplates = 100;
  // LEAF is shared by all the threads, whereas each ECHO template belongs to one. The categories
  // are in place before the first thread starts, so the threads do not change the matcher.
  Category("LEAF *", "[<star/>]");
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kTemplates; ++i) {
      const std::string id = std::to_string(t) + " " + std::to_string(i);
      Category("ECHO " + id + " *", "<star/>-" + id + "-<srai>LEAF <star/></srai>");
    }
  }
  std::atomic<int> waiting{kThreads};
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &waiting, &wrong] {
      // A simple starting gate: each thread counts itself in and waits until the last has arrived,
      // so that the first evaluations overlap instead of running one thread after another.
      waiting.fetch_sub(1);
      while (waiting.load() > 0) std::this_thread::yield();
      for (int i = 0; i < kTemplates; ++i) {
        const std::string id = std::to_string(t) + " " + std::to_string(i);
        // For thread 0 and template 5 the input "echo 0 5 w" gives "w-0 5-[w]". The ids in the
        // reply reveal a mix-up between threads, and the atomic counter leaves the check itself to
        // the main thread.
        if (Reply("echo " + id + " w") != "w-" + id + "-[w]") ++wrong;
      }
    });
  }
  // Joining first makes the counter final, and keeps the threads from using the captured locals
  // after the test returns.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, 0);
}

}  // namespace
