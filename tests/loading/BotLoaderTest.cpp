/*
 * Runs the bot loader on small startup.xml files written to a scratch directory, and checks what
 * it reports and what it leaves in the engine. A test writes the configuration, variables and
 * knowledge files first, then calls LoadBot or starts TBotloaderThread, and reads the result from
 * the shared globals such as Memory, PatternMatcher and Log. Messages() drains the log queue
 * before returning the lines, so those from the loader thread are included. Sink.Lines accumulates
 * over a test, so a test that loads repeatedly clears it to see one load alone.
 */
#include <chrono>
#include <thread>

#include "engine/UUtils.h"
#include "engine/UVariables.h"
#include "loading/UAIMLLoader.h"
#include "loading/UBotLoader.h"
#include "tests/TestDisplay.h"
#include "tests/loading/LoadingSupport.h"

namespace {

using BotLoaderTest = LoadingTest;
using Lines = std::vector<std::string>;

// The chat log with its date-and-time line replaced by "<date>".
std::string ChatLogShape(std::string text) {
  // The log opens with an empty line, so the first line break is at 0 and the date runs from 2 to
  // the next break. For "\r\nDATE\r\n" the second break is at 6, and the 4 characters from 2 are
  // replaced. Without a second break the count exceeds the text, and replace stops at its end.
  const std::size_t date = text.find("\r\n");
  if (date == std::string::npos) return text;
  const std::size_t end = text.find("\r\n", date + 2);
  return text.replace(date + 2, end - date - 2, "<date>");
}

TEST_F(BotLoaderTest, AppliesTheConfigurationAndReportsInOrder) {
  Dir.Write("anna.variables", "name[0]=Ivan\r\n");
  Dir.Write("aiml/a.aiml", NumberedCategories(2));
  Dir.Write(
      "startup.xml",
      "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n"
      "<bots>\n"
      "  <sentence-splitters><splitter value=\".\"/><splitter value=\"!?\"></splitter>"
      "<splitter value=\"\"/><other/></sentence-splitters>\n"
      "  <bot id=\"anna\" enabled=\"yes\">\n"
      "    <property name=\"name\" value=\"Anna\"/>\n"
      "    <property name=\"\" value=\"x\"/><property name=\"y\"/>\n"
      "    <group><property name=\"age\" value=\"7\">ignored <learn>no/*.aiml</learn></property></group>\n"
      "    <learn/>\n"
      "    <learn> aiml/*.aiml </learn>\n"
      "  </bot>\n"
      "  <learn>aiml/*.aiml</learn><property name=\"outside\" value=\"1\"/>\n"
      "  <input><substitute find=\" I \" replace=\" YOU \"/><substitute find=\"\" replace=\"z\"/></input>\n"
      "  <sentence-splitters><splitter value=\";\"/></sentence-splitters>\n"
      "</bots>\n");
  BotLoader->LoadBot("startup.xml");
  // The counts follow from the markup. Three splitters include the one with the empty value but
  // not <other/>. Two properties are name and age: the one with an empty name and the one without
  // a value do not count, while nesting in <group> does no harm. The aiml folder is loaded once,
  // although a second learn naming it stands outside the bot. The property total comes after the
  // knowledge, when the whole bot has been read.
  EXPECT_EQ(Messages(),
            (Lines{"botloader: Loading startup.xml...", "botloader: Loaded 3 sentence splitters",
                   "botloader: Loading bot 'anna'", "log: Chatlog will be stored in the file anna.chatlog",
                   "variables: Loading variables for the bot anna", "aimlloader: Loading aiml/a.aiml",
                   "aimlloader: Done, loaded 2 categories", "botloader: Loaded 2 properties.",
                   "botloader: Loaded 2 input substitutions", "botloader: Loaded 1 sentence splitters",
                   "botloader: Done."}));
  EXPECT_EQ(Memory->BotId(), "anna");
  EXPECT_EQ(Memory->GetProperty("name"), "Anna");
  EXPECT_EQ(Memory->GetProperty("age"), "7");
  EXPECT_EQ(Memory->GetProperty("outside"), "");
  EXPECT_EQ(Memory->GetVar("name"), "Ivan");
  // Both splitter blocks add to one string: ".", "!?" and an empty value from the first, then ";"
  // from the second.
  EXPECT_EQ(SentenceSplitters->Value(), ".!?;");
  // The rule with the empty find text is counted too, yet it leaves the substitution below
  // unaffected.
  EXPECT_EQ(Substituter->RuleCount(), 2);
  EXPECT_EQ(Substituter->Substitute(" I AM "), " YOU AM ");
  EXPECT_EQ(PatternMatcher->Count(), 2);
  EXPECT_TRUE(Log->ChatLogOpen());
  // The chat log must be flushed before the file is read back, or the text may still be waiting in
  // memory.
  Log->FlushChatLog();
  EXPECT_EQ(ChatLogShape(Dir.Read("anna.chatlog")), "\r\n<date>\r\n");

  Sink.Lines.clear();
  BotLoader->LoadBot("startup.xml");
  EXPECT_EQ(Messages(), Lines{"botloader: A bot is aready loaded"});
}

TEST_F(BotLoaderTest, MissingConfigurationLoadsNothing) {
  BotLoader->LoadBot("startup.xml");
  // The second call repeats the same two lines instead of refusing, which shows that a failed load
  // does not count as a loaded bot.
  BotLoader->LoadBot("startup.xml");
  const std::string missing =
      "botloader: Error: startup.xml not found in " + std::filesystem::current_path().string();
  EXPECT_EQ(Messages(), (Lines{"botloader: Loading startup.xml...", missing,
                               "botloader: Loading startup.xml...", missing}));
  EXPECT_FALSE(BotLoader->BotLoaded());
  EXPECT_FALSE(Log->ChatLogOpen());
  EXPECT_EQ(Memory->BotId(), "");
}

TEST_F(BotLoaderTest, OnlyTheExactTextFalseDisablesABot) {
  Dir.Write("startup.xml",
            "<bot id=\"off\" enabled=\"false\"><property name=\"a\" value=\"1\"/><learn>x</learn></bot>"
            "<bot id=\"upper\" enabled=\"FALSE\"><property name=\"b\" value=\"2\"/></bot>"
            "<bot enabled=\"False\"></bot>");
  BotLoader->LoadBot("startup.xml");
  // Bot 'off' yields one line and nothing of its content is read. The last bot has no id, so its
  // name is empty and its chat log is just ".chatlog".
  EXPECT_EQ(Messages(),
            (Lines{"botloader: Loading startup.xml...", "botloader: bot 'off' disabled",
                   "botloader: Loading bot 'upper'", "log: Chatlog will be stored in the file upper.chatlog",
                   "botloader: Loaded 1 properties.", "botloader: Loading bot ''",
                   "log: Chatlog will be stored in the file .chatlog", "botloader: Loaded 0 properties.",
                   "botloader: Done."}));
  EXPECT_EQ(Memory->GetProperty("a"), "");
  EXPECT_EQ(Memory->GetProperty("b"), "2");
  // The nameless third bot has replaced the id "upper", while the property b of that bot remains.
  EXPECT_EQ(Memory->BotId(), "");
  EXPECT_TRUE(std::filesystem::exists(Dir.Path / ".chatlog"));
}

TEST_F(BotLoaderTest, SecondBotReplacesTheIdAndKeepsTheFirstBotsProperties) {
  Dir.Write("two.variables", "topic[0]=SPORT\r\n");
  Dir.Write("one/a.aiml", NumberedCategories(1, "ONE"));
  Dir.Write("two/b.aiml", NumberedCategories(1, "TWO"));
  Dir.Write("startup.xml",
            "<bot id=\"one\"><property name=\"name\" value=\"First\"/><property name=\"a\" value=\"1\"/>"
            "<learn>one/*.aiml</learn></bot>"
            "<bot id=\"two\"><property name=\"name\" value=\"Second\"/><learn>two/*.aiml</learn></bot>");
  BotLoader->LoadBot("startup.xml");
  // Properties are counted per bot, 2 and then 1, but the category total runs on: the second file
  // holds one category and the line says 2. Only bot two has a variables file, so only it gets a
  // variables line.
  EXPECT_EQ(Messages(),
            (Lines{"botloader: Loading startup.xml...", "botloader: Loading bot 'one'",
                   "log: Chatlog will be stored in the file one.chatlog", "aimlloader: Loading one/a.aiml",
                   "aimlloader: Done, loaded 1 categories", "botloader: Loaded 2 properties.",
                   "botloader: Loading bot 'two'", "log: Chatlog will be stored in the file two.chatlog",
                   "variables: Loading variables for the bot two", "aimlloader: Loading two/b.aiml",
                   "aimlloader: Done, loaded 2 categories", "botloader: Loaded 1 properties.",
                   "botloader: Done."}));
  EXPECT_EQ(Memory->BotId(), "two");
  EXPECT_EQ(Memory->GetProperty("name"), "Second");
  EXPECT_EQ(Memory->GetProperty("a"), "1");
  EXPECT_EQ(Memory->GetVar("topic"), "SPORT");
  EXPECT_TRUE(std::filesystem::exists(Dir.Path / "one.chatlog"));
}

TEST_F(BotLoaderTest, LearningAMaskThatMatchesNothingStillCountsAsLoaded) {
  Dir.Write("startup.xml", "<bot id=\"b\"><learn>none/*.aiml</learn></bot>");
  Dir.Write("empty.xml", "<bot id=\"c\"><learn><!-- nothing --></learn><learn>  </learn></bot>");
  BotLoader->LoadBot("empty.xml");
  BotLoader->LoadBot("startup.xml");
  // Drops the lines of the two loads above. The next call is refused although no category was ever
  // stored.
  Sink.Lines.clear();
  BotLoader->LoadBot("startup.xml");
  EXPECT_EQ(Messages(), Lines{"botloader: A bot is aready loaded"});
}

// The error names the file and its reason, and the bot loads its properties and knowledge anyway.
TEST_F(BotLoaderTest, UnreadableVariablesAreReportedAndTheBotLoads) {
  // Opens but fails to read, even for root: the process's own memory at address 0.
  std::filesystem::create_symlink("/proc/self/mem", Dir.Path / "bad.variables");
  Dir.Write("aiml/a.aiml", NumberedCategories(2));
  Dir.Write("startup.xml",
            "<bot id=\"bad\"><property name=\"a\" value=\"1\"/><learn>aiml/*.aiml</learn></bot>");
  BotLoader->LoadBot("startup.xml");
  // The error line stands between the start of the variables and the knowledge, so the failure is
  // reported at once and the load goes on from there.
  EXPECT_EQ(Messages(),
            (Lines{"botloader: Loading startup.xml...", "botloader: Loading bot 'bad'",
                   "log: Chatlog will be stored in the file bad.chatlog",
                   "variables: Loading variables for the bot bad",
                   "variables: Error while loading variables from bad.variables: Input/output error",
                   "aimlloader: Loading aiml/a.aiml", "aimlloader: Done, loaded 2 categories",
                   "botloader: Loaded 1 properties.", "botloader: Done."}));
  EXPECT_EQ(Memory->GetProperty("a"), "1");
  EXPECT_EQ(PatternMatcher->Count(), 2);
}

// An id that would put the bot's files outside the working directory: the bot is not loaded, and no
// file of it is written anywhere.
TEST_F(BotLoaderTest, IdWithASeparatorOrDotDotIsRefused) {
  Dir.Write("aiml/a.aiml", NumberedCategories(1));
  // Covers a parent folder, an absolute path, a subfolder with either kind of slash, and the bare
  // "..".
  for (const char* id : {"../x", "/var/tmp/tivona-x", "sub/x", "sub\\x", ".."}) {
    SCOPED_TRACE(id);
    Sink.Lines.clear();
    Dir.Write("startup.xml", std::string("<bot id=\"") + id +
                                 "\"><property name=\"a\" value=\"1\"/><learn>aiml/*.aiml</learn></bot>");
    // Each round can load again because a refused bot does not count as loaded; otherwise the
    // second id would meet the "already loaded" answer.
    BotLoader->LoadBot("startup.xml");
    EXPECT_EQ(Messages(),
              (Lines{"botloader: Loading startup.xml...",
                     "botloader: bot '" + std::string(id) +
                         "' not loaded: its id names a file outside the working directory",
                     "botloader: Error: startup.xml names no enabled bot (or its markup is broken)"}));
    EXPECT_EQ(Memory->BotId(), "");
    EXPECT_EQ(Memory->GetProperty("a"), "");
    EXPECT_EQ(PatternMatcher->Count(), 0);
  }
  // These are the places where the ids "/var/tmp/tivona-x" and "../x" would have put a chat log,
  // the second beside the scratch directory.
  EXPECT_FALSE(std::filesystem::exists("/var/tmp/tivona-x.chatlog"));
  EXPECT_FALSE(std::filesystem::exists(Dir.Path.parent_path() / "x.chatlog"));
}

// A bot of 20,000 categories; the turns taken meanwhile see the index grow.
TEST_F(BotLoaderTest, TurnsRunWhileTheLoaderThreadLoadsConcurrently) {
  Dir.Write("aiml/big.aiml", NumberedCategories(20000));
  Dir.Write("startup.xml",
            "<sentence-splitters><splitter value=\".\"/></sentence-splitters>"
            "<input><substitute find=\" PLEASE \" replace=\" \"/></input>"
            "<bot id=\"big\"><property name=\"name\" value=\"Big\"/><learn>aiml/big.aiml</learn></bot>");
  TTestDisplay display;
  display.Records = display.WritesChatLog = true;
  TStringTokenizer tokenizer;
  TBotloaderThread loader;
  loader.Start();
  int turns = 0;
  // The second condition guarantees at least one turn, even if the loader finishes before the loop
  // is first tested.
  while (loader.Running() || turns == 0) {
    // The modulo keeps the number within the patterns of the file, 0 to 19999. The trailing
    // "please" is removed by the configured substitution, so "word 5 please" can match WORD 5.
    DialogueTurn(display, tokenizer, "word " + std::to_string(turns % 20000) + " please");
    Log->Drain();
    ++turns;
  }
  // The final turn must come after the whole load, since it asks for the last category of the
  // file.
  loader.Wait();
  DialogueTurn(display, tokenizer, "word 19999 please");
  Log->Drain();
  EXPECT_EQ(display.Replies.back(), "answer 19999");
  for (int i = 0; i < turns; ++i) {
    // An empty reply is allowed, as the category may not have been stored yet. A reply that does
    // come must belong to its own turn: turn 20001 asked for word 1 and may only get "answer 1".
    if (!display.Replies[i].empty()) {
      EXPECT_EQ(display.Replies[i], "answer " + std::to_string(i % 20000));
    }
  }
  EXPECT_EQ(PatternMatcher->Count(), 20000);
  EXPECT_EQ(Messages().back(), "botloader: Done.");
}

TEST_F(BotLoaderTest, StopEndsTheLoaderThreadInTheMiddleConcurrently) {
  // Twenty files of 10,000 categories make 200,000, enough work for the stop to arrive while the
  // load is under way.
  for (int i = 0; i < 20; ++i) {
    Dir.Write("aiml/f" + std::to_string(i) + ".aiml", NumberedCategories(10000, "F" + std::to_string(i)));
  }
  Dir.Write("startup.xml", "<bot id=\"s\"><learn>aiml/*.aiml</learn></bot>");
  TBotloaderThread loader;
  std::atomic<bool> finished{false};
  // The callback may run on the loader thread, hence the atomic flag.
  loader.Start([&] { finished = true; });
  while (PatternMatcher->Count() == 0 && loader.Running()) std::this_thread::yield();
  loader.Stop();
  // Once Stop returns, the thread has ended and the callback has run, so the count read next no
  // longer changes.
  EXPECT_FALSE(loader.Running());
  EXPECT_TRUE(finished);
  const int count = PatternMatcher->Count();
  EXPECT_LT(count, 200000);
  const Lines& messages = Messages();
  // An interrupted load must not announce completion.
  EXPECT_EQ(std::count(messages.begin(), messages.end(), "botloader: Done."), 0);
  // Stopping a loader that has already stopped is allowed and changes nothing.
  loader.Stop();
  EXPECT_EQ(PatternMatcher->Count(), count);
}

}  // namespace
