/*
 * Runs whole dialogue turns on a small engine and checks what the display recorded, what Memory
 * holds afterwards and what the logs contain. A test first appends splitters or rules, loads
 * categories through Learn, then calls Turn, which returns the events of that turn alone.
 * Variables such as "that" and "name" carry over between the turns of one test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "engine/UEngine.h"
#include "engine/UUtils.h"
#include "engine/UVariables.h"
#include "loading/UAIMLLoader.h"
#include "logging/ULogging.h"
#include "tests/TestDisplay.h"
#include "tests/TestSupport.h"
#include "tests/engine/TestLog.h"

namespace {

// Makes a directory the working directory while it lives.
class TWorkingDir {
 public:
  explicit TWorkingDir(const std::filesystem::path& path) { std::filesystem::current_path(path); }
  ~TWorkingDir() { std::filesystem::current_path(Saved); }
  TWorkingDir(const TWorkingDir&) = delete;
  TWorkingDir& operator=(const TWorkingDir&) = delete;

 private:
  std::filesystem::path Saved = std::filesystem::current_path();
};

class DialogueTurnTest : public ::testing::Test {
 protected:
  // Loads categories given as the content of an aiml element (Windows-1251).
  void Learn(const std::string& categories) {
    // The temporary stream closes with this statement, so the file is complete before the loader
    // opens it.
    std::ofstream(Dir.Path / "kb.aiml", std::ios::binary) << "<aiml>" + categories + "</aiml>";
    AIMLLoader->LoadAIML("kb.aiml");
  }
  static std::string Category(const std::string& pattern, const std::string& templ) {
    return "<category><pattern>" + pattern + "</pattern><template>" + templ + "</template></category>";
  }
  // The events of one turn.
  std::vector<std::string> Turn(const std::string& raw) {
    Display.Events.clear();
    DialogueTurn(Display, Tokenizer, raw);
    return Display.Events;
  }

  // The order of these members matters: the folder exists before it becomes the working directory,
  // and both before the engine starts. Destroyed in reverse, the engine goes while relative file
  // names still point into the folder.
  TTempDir Dir;
  TWorkingDir Cwd{Dir.Path};
  TEngineScope Engine;
  // Records what a turn shows, in order; writes the chat log as the window does.
  TTestDisplay Display = [] {
    TTestDisplay display;
    display.Records = display.WritesChatLog = true;
    return display;
  }();
  // Built before a test appends its splitters, so the tests count on a turn honouring splitters
  // added later.
  TStringTokenizer Tokenizer{SentenceSplitters->Value()};
};

using Events = std::vector<std::string>;

// The three words are answered a, b and c, and only c is shown; the variable "greeted" proves that
// the first template ran too.
TEST_F(DialogueTurnTest, WithoutSplittersEveryWordIsASentenceAndTheLastAnswerIsShown) {
  Learn(Category(W("ПРИВЕТ"), W("<think><set name=\"greeted\">да</set></think>a")) + Category(W("КАК"), "b") +
        Category(W("ДЕЛА"), "c"));
  EXPECT_EQ(Turn(W("привет как дела")), (Events{W("user:привет как дела"), "bot:c", "line:"}));
  EXPECT_EQ(Memory->GetVar("greeted"), W("да"));
  EXPECT_EQ(Memory->GetVar("input"), W("привет как дела"));
  EXPECT_EQ(Memory->GetVar("that"), "c");
}

TEST_F(DialogueTurnTest, SplittersEndSentencesWhichAreTrimmedBeforeMatching) {
  SentenceSplitters->Append(".!?");
  Learn(Category(W("ПРИВЕТ"), "hello") + Category(W("КАК ДЕЛА"), W("Хорошо. Как ты?")));
  EXPECT_EQ(Turn(W("Привет! Как   дела?")),
            (Events{W("user:Привет! Как   дела?"), W("bot:Хорошо. Как ты?"), "line:"}));
  // Only the last sentence of the answer is kept: its splitter is gone, its leading space is not.
  EXPECT_EQ(Memory->GetVar("that"), W(" Как ты"));
}

// A pasted text of very many sentences is answered for its last hundred; the log says so.
TEST_F(DialogueTurnTest, OnlyTheLastHundredSentencesOfALongTextAreAnswered) {
  SentenceSplitters->Append(".");
  Learn(Category("N *", "<gossip><star/></gossip>"));
  TCaptureSink sink;
  Log->SetWindow(&sink);
  std::string text;
  for (int i = 1; i <= 150; ++i) text += "n " + std::to_string(i) + ". ";
  EXPECT_EQ(Turn(text).at(1), "bot:150");
  std::ifstream in(Dir.Path / "gossip.log", std::ios::binary);
  const std::string gossip(std::istreambuf_iterator<char>(in), {});
  std::string expected;
  // Each answered sentence leaves its number in gossip.log, so with 150 - 100 = 50 skipped the
  // file starts at 51.
  for (int i = 51; i <= 150; ++i) expected += std::to_string(i) + "\r\n";
  EXPECT_EQ(gossip, expected);
  // The sink is local to the test and Log outlives it, so it is detached first.
  Log->SetWindow(nullptr);
  EXPECT_EQ(sink.Lines,
            (std::vector<std::string>{"dialogue: Only the last 100 of 150 sentences are answered"}));
}

TEST_F(DialogueTurnTest, EmptyInputRemovesInputAndThat) {
  Learn(Category("HI", "Hello there"));
  Turn("hi");
  EXPECT_EQ(Memory->GetVar("that"), "there");
  EXPECT_EQ(Turn(""), (Events{"user:", "bot:", "line:"}));
  EXPECT_EQ(Memory->GetVar("input"), "");
  EXPECT_EQ(Memory->GetVar("that"), "");
}

TEST_F(DialogueTurnTest, WhitespaceInsideIsPackedAndControlCharactersAtTheEndsTrimmed) {
  SentenceSplitters->Append(".");
  Learn(Category(W("ПРИВЕТ КАК ДЕЛА"), "fine") + Category(W("НУ ДА"), "yes"));
  EXPECT_EQ(Turn(W("\x01\tпривет\t\r\nкак  дела \x02")),
            (Events{W("user:\x01\tпривет\t\r\nкак  дела \x02"), "bot:fine", "line:"}));
  // The pieces before the first "." and after the last hold only controls and spaces; they neither
  // match nor displace the answer "yes".
  EXPECT_EQ(Turn(W("\x03 \x04. \tну \n да\t.\x05")),
            (Events{W("user:\x03 \x04. \tну \n да\t.\x05"), "bot:yes", "line:"}));
}

TEST_F(DialogueTurnTest, InputOfSplittersOnlyMatchesNothing) {
  SentenceSplitters->Append("?!");
  Learn(Category("*", "anything"));
  EXPECT_EQ(Turn("?!"), (Events{"user:?!", "bot:", "line:"}));
  EXPECT_EQ(Turn("well?!"), (Events{"user:well?!", "bot:anything", "line:"}));
}

// The rule needs a space on both sides of "Я". The answer "Я здесь" has none in front, so "that"
// keeps it unchanged, while "input" holds the text from before the substitution.
TEST_F(DialogueTurnTest, SubstitutionsSeeThePaddedInputButTheBareAnswer) {
  SentenceSplitters->Append(".");
  Substituter->AddRule(W(" Я "), W(" ТЫ "));
  Learn(Category(W("ТЫ ТУТ"), W("Я здесь")));
  EXPECT_EQ(Turn(W("  я тут ")), (Events{W("user:  я тут "), W("bot:Я здесь"), "line:"}));
  EXPECT_EQ(Memory->GetVar("input"), W("  я тут "));
  EXPECT_EQ(Memory->GetVar("that"), W("Я здесь"));
}

// "Do you?" is remembered as "Do you", which selects the category with that. Its answer "Me too"
// then replaces it, so the second "yes" gets the general category.
TEST_F(DialogueTurnTest, ThatOfTheLastAnswerSteersTheNextMatch) {
  SentenceSplitters->Append(".?");
  Learn(Category("DO YOU LIKE TEA", "Do you?") + Category("YES", "Yes to what?") +
        "<category><pattern>YES</pattern><that>DO YOU</that><template>Me too</template></category>");
  Turn("do you like tea");
  EXPECT_EQ(Turn("yes"), (Events{"user:yes", "bot:Me too", "line:"}));
  EXPECT_EQ(Turn("yes"), (Events{"user:yes", "bot:Yes to what?", "line:"}));
}

// The index "x" is no number, so evaluation throws. The user's line and "input" are already set by
// then; the answer and "that" would follow, so "that" is still "Hello".
TEST_F(DialogueTurnTest, AnErrorEndsTheTurnWhereItArises) {
  SentenceSplitters->Append(".");
  Learn(Category("HI", "Hello") + Category("BAD *", "<star index=\"x\"/>"));
  Turn("hi");
  // Turn is bypassed here, as it could not return the events after a throw.
  Display.Events.clear();
  EXPECT_ANY_THROW(DialogueTurn(Display, Tokenizer, "bad one"));
  EXPECT_EQ(Display.Events, Events{"user:bad one"});
  EXPECT_EQ(Memory->GetVar("input"), "bad one");
  EXPECT_EQ(Memory->GetVar("that"), "Hello");
}

TEST_F(DialogueTurnTest, ChatLogNamesTheUserByTheVariableNameAndTheBotByItsProperty) {
  SentenceSplitters->Append(".");
  Log->OpenChatLog("talk");
  Learn(Category("HI", "Hello") +
        Category("CALL ME *", "<think><set name=\"name\"><star/></set></think>Fine") + Category("QUIET", ""));
  Turn("hi");
  Memory->SetProperty("name", "Anna");
  Turn("call me Ivan");
  Turn("quiet");
  Log->FlushChatLog();
  std::ifstream in(Dir.Path / "talk.chatlog", std::ios::binary);
  const std::string log(std::istreambuf_iterator<char>(in), {});
  const std::size_t lines = log.find("\r\n", 2) + 2;
  // The user's line is logged before the template runs, so the name Ivan shows only a turn later.
  // The bot's name is empty until its property is set, and an empty answer leaves no line.
  EXPECT_EQ(log.substr(lines), "user> hi\r\n> Hello\r\nuser> call me Ivan\r\nAnna> Fine\r\nIvan> quiet\r\n");
}

// A typed line longer than kMaxInputLine is cut to it for the whole turn (shown, stored as "input",
// matched, logged in the chat log), and the cut is logged once.
TEST_F(DialogueTurnTest, LongTypedLineIsCutToTheBound) {
  SentenceSplitters->Append(".");
  Log->OpenChatLog("talk");
  Learn(Category("A *", "long"));
  // The bound counts the leading "a " too, so kMaxInputLine - 2 of the x's remain and "A *" still
  // matches.
  const std::string typed = "a " + std::string(kMaxInputLine + 100, 'x');
  const std::string cut = typed.substr(0, kMaxInputLine);
  EXPECT_EQ(Turn(typed), (Events{"user:" + cut, "bot:long", "line:"}));
  EXPECT_EQ(Memory->GetVar("input"), cut);
  Log->FlushChatLog();
  std::ifstream in(Dir.Path / "talk.chatlog", std::ios::binary);
  const std::string log(std::istreambuf_iterator<char>(in), {});
  EXPECT_TRUE(log.ends_with("user> " + cut + "\r\n> long\r\n"));
  const std::vector<std::string> lines = Log->PendingLines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       "input: A line longer than " + std::to_string(kMaxInputLine) +
                           " characters is cut to that length"),
            1);
}

}  // namespace
