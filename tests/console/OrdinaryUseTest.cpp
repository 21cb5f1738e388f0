// Faults a user or a bot author meets in ordinary use, each shown through the real console on the
// smallest bot that has it.
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "console/ConsoleFixture.h"

namespace {

using namespace console_test;

std::string Category(std::string_view pattern, std::string_view templ) {
  return "<category><pattern>" + std::string(pattern) + "</pattern><template>" + std::string(templ) +
         "</template></category>\n";
}

std::string AimlFile(const std::string& categories) {
  return "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n<aiml>\n" + categories + "</aiml>\n";
}

// startup.xml of the bot "b" named Rosie: splitters ".!?", the given substitute elements and aiml/*.aiml.
std::string StartupXml(const std::string& substitutes = "") {
  return "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n<bots>\n"
         "  <bot id=\"b\"><property name=\"name\" value=\"Rosie\"/><learn>aiml/*.aiml</learn></bot>\n"
         "  <sentence-splitters><splitter value=\".!?\"/></sentence-splitters>\n"
         "  <input>" +
         substitutes + "</input>\n</bots>\n";
}

std::string Input(const Lines& lines) {
  std::string input;
  for (const std::string& line : lines) input += line + "\n";
  return input;
}

class OrdinaryUseTest : public ConsoleTest {
 protected:
  // Writes startup.xml and aiml/main.aiml (text given in UTF-8, written in Windows-1251).
  void WriteBot(const std::string& categories, const std::string& substitutes = "") const {
    WriteFile(Bot / "startup.xml", W(StartupXml(substitutes)));
    WriteFile(Bot / "aiml/main.aiml", W(AimlFile(categories)));
  }
};

// An answer ending in a splitter and a character the rules make a space leaves a blank "that".
TEST_F(OrdinaryUseTest, BlankThatReadsAsUnset) {
  WriteBot(
      Category("HELLO", "hi") + Category("QUOTE", "He asked &quot;Why?&quot;") + Category("*", "fallback"),
      "<substitute find=\"&quot;\" replace=\"  \"/>");
  const TRun run = Run(Input({"hello", "quote", "hello", "something"}));
  EXPECT_EQ(run.Out, (Lines{"hi", "He asked \"Why?\"", "hi", "fallback"}));
}

TEST_F(OrdinaryUseTest, TypedEmojiBecomeEmoticonWords) {
  WriteBot(Category("HELLO", "hi") + Category(":)", "smile") + Category("&lt;3", "love") +
           Category("HELLO *", "hello <star/>") + Category("*", "fallback"));
  const TRun run = Run(Input({"😊", "Hello! 😊", "hello 🚀 ❤️", "中文"}));
  EXPECT_EQ(run.Out, (Lines{"smile", "smile", "hello <3", ""}));
}

// Whitespace alone between two elements of a template keeps their outputs apart.
TEST_F(OrdinaryUseTest, ElementsSeparatedByWhitespaceGiveSeparateWords) {
  WriteBot(Category("SWAP * AND *", "<srai>SAY <star/>\n  <star index=\"2\"/></srai>") +
           Category("SAY *", "<star/>") +
           Category("NAME", "You can call me<random><li>, please,</li></random> <bot name=\"name\"/>"));
  const TRun run = Run(Input({"swap tea and cake", "name"}));
  EXPECT_EQ(run.Out, (Lines{"cake tea", "You can call me, please, Rosie"}));
}

// An "&" that begins no reference is a character of its own, and the categories after it load.
TEST_F(OrdinaryUseTest, BareAmpersandIsPlainText) {
  WriteBot(Category("CARTOON", "Том & Джерри, AT&T") + Category("NEXT", "next; &#1040;&#x44F;"));
  const TRun run = Run(Input({"cartoon", "next"}), "");
  EXPECT_EQ(run.Out, (Lines{"Том & Джерри, AT&T", "next; Ая"}));
  EXPECT_NE(std::find(run.Err.begin(), run.Err.end(), "aimlloader: Done, loaded 2 categories"),
            run.Err.end());
}

// Of categories with the same pattern in several files, the one of the first name answers, whatever
// order the directory lists the files in.
TEST_F(OrdinaryUseTest, FilesOfAMaskLoadInNameOrder) {
  WriteFile(Bot / "startup.xml", W(StartupXml()));
  // The file whose name sorts first is written neither first nor last, so that no file system's
  // listing (hash order, or newest or oldest first) puts it first by chance.
  for (const int f : {10, 11, 12, 13, 14, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 15, 16, 17, 18, 19}) {
    const std::string name = (f < 10 ? "f0" : "f") + std::to_string(f);
    WriteFile(Bot / "aiml" / (name + ".aiml"), AimlFile(Category("SAME", name)));
  }
  EXPECT_EQ(Run(Input({"same"})).Out, (Lines{"f00"}));
}

// A file that declares no encoding is read as UTF-8 when its bytes are UTF-8, else as Windows-1251.
TEST_F(OrdinaryUseTest, FilesWithoutADeclaredEncodingReadRight) {
  WriteFile(Bot / "startup.xml", W(StartupXml()));
  WriteFile(Bot / "aiml/utf8.aiml", "<aiml>" + Category("ПРИВЕТ", "Здравствуй, мир") + "</aiml>");
  WriteFile(Bot / "aiml/utf8-prolog.aiml",
            "<?xml version=\"1.0\"?><aiml>" + Category("ПОКА", "До свидания") + "</aiml>");
  WriteFile(Bot / "aiml/cp1251.aiml", W("<aiml>" + Category("КАК ДЕЛА", "Хорошо") + "</aiml>"));
  WriteFile(Bot / "aiml/cp1251-prolog.aiml",
            W("<?xml version=\"1.0\"?>\n<aiml>" + Category("СПАСИБО", "Пожалуйста") + "</aiml>"));
  EXPECT_EQ(Run(Input({"привет", "пока", "как дела", "спасибо"})).Out,
            (Lines{"Здравствуй, мир", "До свидания", "Хорошо", "Пожалуйста"}));
}

// A bot that cannot be loaded says why, and neither a run nor a check passes for a success.
TEST_F(OrdinaryUseTest, ConfigurationThatLoadsNoBotIsAnError) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "botloader: Error: startup.xml not found in " + Bot.string()},
      {"<bots><bot id=\"b\" enabled=\"false\"/></bots>",
       "botloader: Error: startup.xml names no enabled bot (or its markup is broken)"},
      {"<bots><!-- <bot id=\"b\"/> </bots>",
       "botloader: Error: startup.xml names no enabled bot (or its markup is broken)"},
  };
  for (const auto& [startup, error] : cases) {
    fs::remove(Bot / "startup.xml");
    if (!startup.empty()) WriteFile(Bot / "startup.xml", startup);
    const TRun run = Run("hello\n");
    EXPECT_EQ(run.Status, 1) << startup;
    EXPECT_EQ(run.Out, Lines{}) << startup;
    EXPECT_NE(std::find(run.Err.begin(), run.Err.end(), error), run.Err.end()) << startup;
    EXPECT_EQ(std::count(run.Err.begin(), run.Err.end(), "botloader: Done."), 0) << startup;
    EXPECT_FALSE(fs::exists(Bot / ".variables")) << startup;
    EXPECT_EQ(Run("", "--check").Status, 1) << startup;
  }
  WriteBot(Category("HELLO", "hi"));
  EXPECT_EQ(Run("hello\n").Status, 0);
}

// A knowledge file or startup.xml that exists but cannot be read is named with the reason.
// Permissions bind only an ordinary user, so as root the console runs as nobody.
TEST_F(OrdinaryUseTest, UnreadableKnowledgeFileIsNamedWithTheReason) {
  WriteBot(Category("HELLO", "hi"));
  WriteFile(Bot / "aiml/locked.aiml", AimlFile(Category("LOCKED", "no")));
  fs::permissions(Bot / "aiml/locked.aiml", fs::perms::none);
  fs::permissions(Bot, fs::perms::all);
  fs::permissions(Root, fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
  const std::string asUser = geteuid() == 0 ? "setpriv --reuid=nobody --regid=nogroup --clear-groups " : "";
  const std::string command = asUser + "'" + TIVONA_CONSOLE + "' -C '" + Bot.string() + "' </dev/null 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string err;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) err.append(buffer, n);
  EXPECT_EQ(WEXITSTATUS(pclose(pipe)), 0);
  EXPECT_NE(err.find("aimlloader: Loading aiml/locked.aiml\n"
                     "aimlloader: Error: cannot read aiml/locked.aiml: Permission denied\n"),
            std::string::npos)
      << err;
  const std::string check = asUser + "'" + TIVONA_CONSOLE + "' -C '" + Bot.string() + "' --check >'" +
                            (Root / "out").string() + "' 2>/dev/null";
  EXPECT_EQ(WEXITSTATUS(std::system(check.c_str())), 1);
  EXPECT_NE(ReadFile(Root / "out").find("aiml/locked.aiml: cannot be read: Permission denied"),
            std::string::npos);
  fs::permissions(Bot / "startup.xml", fs::perms::none);
  EXPECT_EQ(WEXITSTATUS(std::system(check.c_str())), 1);
  EXPECT_NE(ReadFile(Root / "out").find("startup.xml: cannot be read: Permission denied"), std::string::npos)
      << ReadFile(Root / "out");
}

}  // namespace
