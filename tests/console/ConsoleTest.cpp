// End-to-end runs of tivona-console through pipes on small bots in a temporary directory.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <regex>

#include "console/ConsoleFixture.h"

namespace {

using namespace console_test;

// A bot whose knowledge uses every template element; knowledge files in Windows-1251.
void WriteElementsBot(const fs::path& bot) {
  // The mask covers only aiml/, so extra/more.aiml waits until LEARN MORE asks for it. The DONT
  // substitution is what lets "i dont know" match I DO NOT KNOW. One property, one splitter
  // element and one substitution are the counts the loading messages expect.
  WriteFile(bot / "startup.xml",
            "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n"
            "<bots>\n"
            "  <bot id=\"anna\">\n"
            "    <property name=\"name\" value=\"Anna\"/>\n"
            "    <learn>aiml/*.aiml</learn>\n"
            "  </bot>\n"
            "  <sentence-splitters><splitter value=\".!?\"/></sentence-splitters>\n"
            "  <input><substitute find=\" DONT \" replace=\" DO NOT \"/></input>\n"
            "</bots>\n");
  const auto category = [](std::string_view pattern, std::string_view templ) {
    return "<category><pattern>" + std::string(pattern) + "</pattern><template>" + std::string(templ) +
           "</template></category>\n";
  };
  // Holds 23 categories, a number the test repeats in the loading message and in size=23, with 24
  // after LEARN MORE; adding one here changes all of them. YES answers only after a reply that
  // fits DO *, and SCORE only while the topic fits FOOTBALL *.
  WriteFile(
      bot / "aiml/main.aiml",
      W("<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n<aiml>\n" +
        category("HELLO", "Hello, I am <bot name=\"name\"/>. <b>Welcome</b>") +
        category("HI", "<srai>HELLO</srai>") + category("GREET *", "<sr/>") +
        category("FORGET", "<think><set name=\"x\">1</set></think><forget/>gone<get name=\"x\"/>") +
        category("MY NAME IS *",
                 "<think><set name=\"name\"><formal><star/></formal></set></think>"
                 "Nice to meet you, <get name=\"name\"/>.") +
        category("WHAT IS MY NAME", "<get name=\"name\">I do not know</get>") +
        category("SAY *",
                 "<uppercase><star/></uppercase>, <lowercase>ABC</lowercase>, "
                 "<sentence>hello world</sentence>") +
        category("PICK", "<random><li>only</li></random><br/>done") +
        category("MOOD",
                 "<condition name=\"mood\"><li value=\"good\">Great</li><li>Unknown</li></condition>") +
        category("SET MOOD *", "<think><set name=\"mood\"><star/></set></think>ok") +
        category("DO YOU LIKE TEA", "Do you?") +
        "<category><pattern>YES</pattern><that>DO *</that>"
        "<template>Yes to <thatstar/>, after <that/><justbeforethat/></template></category>\n" +
        category("SET TOPIC *", "<think><set name=\"topic\"><star/></set></think>topic set") +
        "<topic name=\"FOOTBALL *\">" + category("SCORE", "Score in <topicstar/>") + "</topic>\n" +
        category("INFO", "v=<version/> id=<id/> size=<size/> in=<input/><justthat/><beforethat/>") +
        category("GOSSIP *", "<gossip>User says <star/></gossip>") +
        category("PERSON *", "[<person/>] [<person2>me</person2>] [<gender/>]") +
        category("SCRIPT",
                 "<javascript alt=\"no scripts\">alert(1)</javascript>, "
                 "<system alt=\"no\">rm -rf</system>, <system>ls</system>") +
        category("LEARN MORE", "<think><learn>extra/*.aiml</learn></think>learned <size/>") +
        category("ПРИВЕТ", "Здравствуй, <bot name=\"name\"/>") + category("I DO NOT KNOW", "Nobody knows") +
        category("BROKEN", "<star index=\"x\"/>") + category("TIME", "<date/>") + "</aiml>\n"));
  WriteFile(
      bot / "extra/more.aiml",
      "<aiml><category><pattern>NEW THING</pattern><template>I learned that</template></category></aiml>");
}

// The chat log with every date-and-time line (the line after an empty line) replaced by "<date>".
std::string WithoutDates(std::string log) {
  static const std::regex dateLine("\r\n\r\n[^\r\n]+\r\n");
  // The date at the very top of the log has one line break before it where the pattern needs two.
  // The break added in front makes it match, and substr(2) takes it off again: "\r\nDATE\r\nuser>
  // hi" comes back as "\r\n<date>\r\nuser> hi".
  return std::regex_replace("\r\n" + log, dateLine, "\r\n\r\n<date>\r\n").substr(2);
}

TEST_F(ConsoleTest, ConversationUsesEveryElementAndKeepsItsStateToTheNextRun) {
  WriteElementsBot(Bot);
  // The order carries state. "forget" stands before the name is given, as the name has to last
  // until the second run; "mood" is asked before and after it is set; "yes" needs the question
  // just before it, "score" the topic, and "new thing" the file that "learn more" loads.
  const Lines conversation = {"hello",
                              "hi",
                              "greet hello",
                              "what is my name",
                              "forget",
                              "my name is ivan petrov",
                              "what is my name",
                              "say hi",
                              "pick",
                              "mood",
                              "set mood good",
                              "mood",
                              "do you like tea",
                              "yes",
                              "set topic football cup",
                              "score",
                              "info",
                              "gossip небо зелёное",
                              "person i am here",
                              "script",
                              "learn more",
                              "new thing",
                              "привет",
                              "i dont know",
                              "broken",
                              "",
                              "gibberish",
                              "time"};
  std::string input;
  for (const std::string& line : conversation) input += line + "\n";
  const TRun first = Run(input);
  ASSERT_EQ(first.Status, 0);
  // The checks below index Out by the position in conversation, so a missing or extra line has to
  // stop the test here.
  ASSERT_EQ(first.Out.size(), conversation.size());
  // Has 27 entries for 28 inputs, as the reply to "time" changes and is matched by a pattern
  // instead. The three empty ones at the end answer "broken", the blank line and "gibberish",
  // which still give an output line each.
  const Lines expected = {"Hello, I am Anna. <b>Welcome</b>",
                          "Hello, I am Anna. <b>Welcome</b>",
                          "Hello, I am Anna. <b>Welcome</b>",
                          "I do not know",
                          "gone",
                          "Nice to meet you, Ivan Petrov.",
                          "Ivan Petrov",
                          "HI, abc, Hello world",
                          "only done",
                          "Unknown",
                          "ok",
                          "Great",
                          "Do you?",
                          "Yes to you, after Do you",
                          "topic set",
                          "Score in cup",
                          "v=Quorvel v1.3 id=0 size=23 in=info",
                          "User says небо зелёное",
                          "[i am here ] [me] [i am here ]",
                          "no scripts, no, ls",
                          "learned 24",
                          "I learned that",
                          "Здравствуй, Anna",
                          "Nobody knows",
                          "",
                          "",
                          ""};
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(first.Out[i], expected[i]) << conversation[i];
  EXPECT_TRUE(std::regex_match(first.Out.back(), std::regex("[0-9]{1,2}:[0-9]{2}:[0-9]{2}.*")))
      << first.Out.back();

  ASSERT_FALSE(first.Err.empty());
  EXPECT_EQ(first.Err.front(), "Starting Tivona v1.0");
  // The first nine lines come from the start of the bot, the last two from "learn more" in the
  // middle of the conversation. The count there is the running total, 23 + 1, not the size of the
  // new file.
  const Lines loading = {"botloader: Loading startup.xml...",
                         "botloader: Loading bot 'anna'",
                         "log: Chatlog will be stored in the file anna.chatlog",
                         "aimlloader: Loading aiml/main.aiml",
                         "aimlloader: Done, loaded 23 categories",
                         "botloader: Loaded 1 properties.",
                         "botloader: Loaded 1 sentence splitters",
                         "botloader: Loaded 1 input substitutions",
                         "botloader: Done.",
                         "aimlloader: Loading extra/more.aiml",
                         "aimlloader: Done, loaded 24 categories"};
  EXPECT_EQ(Lines(first.Err.begin() + 1, first.Err.begin() + 1 + loading.size()), loading);
  EXPECT_EQ(first.Err.back(), "variables: Saving variables for the bot anna");
  EXPECT_EQ(ReadFile(Bot / "gossip.log"), W("User says небо зелёное\r\n"));

  // Runs in the same bot folder, so the name can come only from what the first run saved.
  const TRun second = Run("what is my name\n");
  EXPECT_EQ(second.Status, 0);
  EXPECT_EQ(second.Out, Lines{"Ivan Petrov"});
  EXPECT_NE(std::find(second.Err.begin(), second.Err.end(), "variables: Loading variables for the bot anna"),
            second.Err.end());

  std::string chat = "\r\n<date>\r\n";
  std::string speaker = "user";
  for (std::size_t i = 0; i < conversation.size(); ++i) {
    // The line that gives the name is still logged under the old speaker, because the name is set
    // only while it is being answered; the lines after it carry the new one.
    if (conversation[i] == "my name is ivan petrov") {
      chat += "user> " + W(conversation[i]) + "\r\n";
      speaker = "Ivan Petrov";
    } else {
      chat += speaker + "> " + W(conversation[i]) + "\r\n";
    }
    // An empty reply leaves no line in the log. The actual output is used, since the answer to
    // "time" is not known beforehand.
    if (!first.Out[i].empty()) chat += "Anna> " + W(first.Out[i]) + "\r\n";
  }
  // The second run appends its own date header, and its first line already carries the saved name.
  chat += "\r\n<date>\r\nIvan Petrov> what is my name\r\nAnna> Ivan Petrov\r\n";
  EXPECT_EQ(WithoutDates(ReadFile(Bot / "anna.chatlog")), chat);
  EXPECT_NE(ReadFile(Bot / "anna.variables").find("name[0]=Ivan Petrov\r\n"), std::string::npos);
}

TEST_F(ConsoleTest, EveryInputLineGivesOneOutputLine) {
  WriteFile(Bot / "startup.xml",
            "<bot id=\"b\"><learn>kb.aiml</learn></bot><sentence-splitters><splitter value=\".\"/>"
            "</sentence-splitters>");
  WriteFile(Bot / "kb.aiml",
            "<aiml><category><pattern>ECHO *</pattern><template><star/></template></category>"
            "<category><pattern>BAD</pattern><template><input index=\"z\"/></template></category></aiml>");
  // Five lines: one with a carriage return before the line break, one whose template gives
  // nothing, an empty one, one with characters outside ASCII and a last one without a line break.
  // The euro sign and the Cyrillic letter return unchanged, while the emoji (F0 9F 98 80) becomes
  // ":)".
  const TRun run = Run("echo a\r\nbad\n\necho \xE2\x82\xAC\xF0\x9F\x98\x80 \xD0\xB6\necho last");
  EXPECT_EQ(run.Status, 0);
  EXPECT_EQ(run.Out, (Lines{"a", "", "", "\xE2\x82\xAC :) \xD0\xB6", "last"}));
  EXPECT_EQ(std::count(run.Err.begin(), run.Err.end(), "botloader: Done."), 1);
}

TEST_F(ConsoleTest, WithoutAConfigurationItStopsWithTheReason) {
  // The bot folder exists but is empty. The console must stop before it answers, so the two lines
  // do not get even an empty reply.
  const TRun run = Run("hello\nworld\n");
  EXPECT_EQ(run.Status, 1);
  EXPECT_EQ(run.Out, Lines{});
  EXPECT_EQ(run.Err, (Lines{"Starting Tivona v1.0", "botloader: Loading startup.xml...",
                            "botloader: Error: startup.xml not found in " + Bot.string()}));
  EXPECT_FALSE(fs::exists(Bot / ".variables"));
}

// SIGTERM and SIGINT end a run as the end of input does: the variables are saved, the status is 0.
TEST_F(ConsoleTest, TerminationSignalsShutDownCleanly) {
  WriteFile(Bot / "startup.xml",
            "<bot id=\"sig\"><learn>kb.aiml</learn></bot><sentence-splitters><splitter value=\".\"/>"
            "</sentence-splitters>");
  WriteFile(Bot / "kb.aiml",
            "<aiml><category><pattern>REMEMBER *</pattern><template><set name=\"thing\"><star/></set>"
            "</template></category></aiml>");
  // Both rounds share the folder, and the signal number in the text keeps them apart: the second
  // round cannot pass on the value the first one saved.
  for (const int signal : {SIGTERM, SIGINT}) {
    int toConsole[2], fromConsole[2];
    ASSERT_EQ(pipe(toConsole), 0);
    ASSERT_EQ(pipe(fromConsole), 0);
    // Run waits for the console to end and cannot signal it midway, so the test starts the process
    // itself.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      dup2(toConsole[0], STDIN_FILENO);
      dup2(fromConsole[1], STDOUT_FILENO);
      dup2(open("/dev/null", O_WRONLY), STDERR_FILENO);
      // The child must not keep spare copies, above all the write end of its own input, which
      // would hide the end of input from it.
      for (const int fd : {toConsole[0], toConsole[1], fromConsole[0], fromConsole[1]}) close(fd);
      execl(TIVONA_CONSOLE, TIVONA_CONSOLE, "-C", Bot.c_str(), static_cast<char*>(nullptr));
      // Reached only when execl fails. _exit skips the exit handlers and buffered output inherited
      // from the test program, and 127 fails the status check below.
      _exit(127);
    }
    close(toConsole[0]);
    // With this copy open the read loop below would wait forever if the console died, as the pipe
    // would never reach its end.
    close(fromConsole[1]);
    const std::string line = "remember signal " + std::to_string(signal) + "\n";
    ASSERT_EQ(write(toConsole[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));
    std::string reply;
    // Waits for the whole reply, which is the value just stored, so the signal is sent only after
    // the variable is set.
    for (char c; read(fromConsole[0], &c, 1) == 1 && c != '\n';) reply += c;
    EXPECT_EQ(reply, "signal " + std::to_string(signal));
    // The input pipe stays open until the process is gone, so the signal and not the end of input
    // is what stops the console.
    kill(child, signal);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    close(toConsole[1]);
    close(fromConsole[0]);
    // A console killed by the signal's default action would not count as exited.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_NE(ReadFile(Bot / "sig.variables").find("thing[0]=signal " + std::to_string(signal) + "\r\n"),
              std::string::npos);
  }
}

// A carriage return inside a typed line forges neither a variable of the next run nor a line of the
// chat log: it is saved as a space in both.
TEST_F(ConsoleTest, CarriageReturnInALineForgesNothing) {
  WriteFile(Bot / "startup.xml",
            "<bot id=\"b\"><property name=\"name\" value=\"Anna\"/><learn>kb.aiml</learn></bot>"
            "<sentence-splitters><splitter value=\".\"/></sentence-splitters>");
  WriteFile(Bot / "kb.aiml",
            "<aiml><category><pattern>*</pattern><template>ok</template></category>"
            "<category><pattern>WHO AM I</pattern><template><get name=\"name\">nobody</get></template>"
            "</category></aiml>");
  EXPECT_EQ(Run("привет\rname[0]=HACKED\nhi\rAnna> forged\n").Out, (Lines{"ok", "ok"}));
  // If the text after the carriage return had been saved as a line of its own, this run would load
  // it as the name and answer HACKED.
  EXPECT_EQ(Run("who am i\n").Out, Lines{"nobody"});
  EXPECT_NE(ReadFile(Bot / "b.variables").find("input[0]=who am i\r\n"), std::string::npos);
  const std::string chat = ReadFile(Bot / "b.chatlog");
  EXPECT_NE(chat.find(W("\r\nuser> привет name[0]=HACKED\r\nAnna> ok\r\nuser> hi Anna> forged\r\n")),
            std::string::npos)
      << chat;
}

// The bot folder is empty, so help and version must work without a startup.xml. A bad option gives
// 2, a directory that does not exist gives 1.
TEST_F(ConsoleTest, HelpVersionAndBadOptions) {
  const TRun help = Run("", "--help");
  EXPECT_EQ(help.Status, 0);
  ASSERT_FALSE(help.Out.empty());
  EXPECT_EQ(help.Out.front(), "Usage: tivona-console [-C DIR] [--check [MASK...]] [--help] [--version]");
  const TRun version = Run("", "--version");
  EXPECT_EQ(version.Status, 0);
  EXPECT_EQ(version.Out, Lines{"tivona-console (Tivona) 1.0"});
  EXPECT_EQ(Run("", "--bogus").Status, 2);
  EXPECT_EQ(Run("", "-C '" + (Root / "missing").string() + "'").Status, 1);
}

}  // namespace
