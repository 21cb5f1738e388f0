// tivona-console against broken surroundings, on real files in a temporary directory: folders and
// files that cannot be written, names taken by directories, a full disk, and the process killed or
// ended at random moments.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/TestSupport.h"
#include "tests/engine/FaultSupport.h"

namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

Lines SplitLines(const std::string& text) {
  Lines lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool Contains(const Lines& lines, std::string_view line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

Lines DirectoryListing(const fs::path& dir) {
  Lines names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// tivona-console run in a directory: standard input and output through pipes, standard error into a
// file. A positive fileSizeLimit caps the size of every file the process writes, as a full disk would.
// Without leakCheck, a sanitizer build does not search for leaks at exit.
class TConsoleProcess {
 public:
  TConsoleProcess(const fs::path& dir, const fs::path& errFile, rlim_t fileSizeLimit = 0,
                  bool leakCheck = true)
      : ErrFile(errFile) {
    std::error_code ignored;
    fs::remove(errFile, ignored);
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    Pid = fork();
    if (Pid == 0) {
      dup2(in[0], STDIN_FILENO);
      dup2(out[1], STDOUT_FILENO);
      const int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(err, STDERR_FILENO);
      for (const int fd : {in[0], in[1], out[0], out[1], err}) close(fd);
      if (fileSizeLimit > 0) {
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{fileSizeLimit, fileSizeLimit};
        setrlimit(RLIMIT_FSIZE, &limit);
      }
      if (!leakCheck) {
        const char* options = getenv("ASAN_OPTIONS");
        setenv("ASAN_OPTIONS", (std::string(options ? options : "") + ":detect_leaks=0").c_str(), 1);
      }
      execl(TIVONA_CONSOLE, TIVONA_CONSOLE, "-C", dir.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    Input = in[1];
    Output = out[0];
  }
  ~TConsoleProcess() {
    if (Pid > 0 && !Reaped) {
      kill(Pid, SIGKILL);
      Wait();
    }
    CloseInput();
    if (Output >= 0) close(Output);
  }
  TConsoleProcess(const TConsoleProcess&) = delete;
  TConsoleProcess& operator=(const TConsoleProcess&) = delete;

  bool Started() const { return Pid > 0; }

  void Write(std::string_view text) const {
    while (!text.empty()) {
      const ssize_t n = write(Input, text.data(), text.size());
      if (n <= 0) return;
      text.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  void CloseInput() {
    if (Input >= 0) close(Input);
    Input = -1;
  }
  // The next line of standard output, without its end; false at the end of output.
  bool ReadLine(std::string& line) const {
    line.clear();
    for (char c; read(Output, &c, 1) == 1;) {
      if (c == '\n') return true;
      line += c;
    }
    return false;
  }
  // Waits until the console has written its first log line: its signal handling is in place then.
  void WaitUntilRunning() const {
    std::error_code ignored;
    while (fs::file_size(ErrFile, ignored) == 0 || ignored) {
      int status = 0;
      if (waitpid(Pid, &status, WNOHANG) != 0) return;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
  void Signal(int signal) const { kill(Pid, signal); }
  // Reads the rest of standard output and waits for the exit; the raw wait status.
  int Wait() {
    if (!Reaped) {
      std::string line;
      while (ReadLine(line)) Out.push_back(line);
      waitpid(Pid, &Status, 0);
      Reaped = true;
    }
    return Status;
  }
  Lines Err() const { return SplitLines(ReadFile(ErrFile)); }

  Lines Out;

 private:
  fs::path ErrFile;
  pid_t Pid = -1;
  int Input = -1;
  int Output = -1;
  int Status = -1;
  bool Reaped = false;
};

bool ExitedWithZero(int status) {
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The status of a run whose variables could not be saved.
bool ExitedWithOne(int status) {
  return WIFEXITED(status) && WEXITSTATUS(status) == 1;
}

class FaultTest : public ::testing::Test {
 protected:
  FaultTest() { fs::create_directories(Bot); }
  ~FaultTest() override {
    std::error_code ignored;
    fs::remove_all(Root, ignored);
  }

  // The bot "anna": knowledge in the bot's folder, its variables saved beside it.
  void WriteBot() const {
    WriteFile(Bot / "startup.xml",
              "<bots><bot id=\"anna\"><property name=\"name\" value=\"Anna\"/><learn>kb.aiml</learn></bot>"
              "<sentence-splitters><splitter value=\".\"/></sentence-splitters></bots>");
    WriteFile(Bot / "kb.aiml",
              "<aiml><category><pattern>REMEMBER *</pattern>"
              "<template><think><set name=\"thing\"><star/></set></think>ok</template></category>"
              "<category><pattern>GOSSIP *</pattern><template><gossip><star/></gossip></template></category>"
              "<category><pattern>GROW</pattern><template><think><set name=\"big\"><get name=\"big\"/>"
              "<get name=\"big\"/>x</set></think>grown</template></category>"
              "<category><pattern>HELLO</pattern><template>Hello</template></category></aiml>");
  }

  // Runs the console on the bot with the given input, to its end.
  TConsoleProcess& Run(const std::string& input, rlim_t fileSizeLimit = 0) {
    Process = std::make_unique<TConsoleProcess>(Bot, Root / "err", fileSizeLimit);
    Process->Write(input);
    Process->CloseInput();
    Process->Wait();
    return *Process;
  }

  fs::path Root = UniqueTempPath("tivona-fault-");
  fs::path Bot = Root / "bot";
  std::unique_ptr<TConsoleProcess> Process;
};

const std::string kOldVariables = "thing[0]=old\r\n";

// The bot's folder is read-only (a read-only mount for root, the permission bits otherwise): the
// chat log is disabled, every turn is answered, the variables cannot be saved and the old file stays.
TEST_F(FaultTest, ReadOnlyWorkingDirectoryKeepsTheOldVariables) {
  TTmpfsMount mount(Bot, 1 << 20);
  if (geteuid() == 0 && !mount.Mounted) GTEST_SKIP() << "root cannot be kept from writing without a mount";
  WriteBot();
  WriteFile(Bot / "anna.variables", kOldVariables);
  const Lines files = DirectoryListing(Bot);
  if (geteuid() == 0) {
    ASSERT_TRUE(mount.RemountReadOnly());
  } else {
    fs::permissions(Bot, fs::perms::owner_read | fs::perms::owner_exec);
  }

  TConsoleProcess& console = Run("remember new\nhello\n");
  if (geteuid() != 0) fs::permissions(Bot, fs::perms::owner_all);
  EXPECT_TRUE(ExitedWithOne(console.Wait()));
  EXPECT_EQ(console.Out, (Lines{"ok", "Hello"}));
  const Lines err = console.Err();
  EXPECT_TRUE(Contains(err, "log: Unable to write chatlog file, logging will be disabled"));
  EXPECT_TRUE(Contains(err, "variables: Loading variables for the bot anna"));
  EXPECT_EQ(err.back(), std::string("variables: Error while saving variables: ") +
                            (geteuid() == 0 ? "Read-only file system" : "Permission denied"));
  EXPECT_EQ(ReadFile(Bot / "anna.variables"), kOldVariables);
  EXPECT_EQ(DirectoryListing(Bot), files);
}

// A read-only variables file (immutable for root) is neither rewritten nor replaced.
TEST_F(FaultTest, ReadOnlyVariablesFileStaysAsItWas) {
  WriteBot();
  WriteFile(Bot / "anna.variables", kOldVariables);
  if (!MakeReadOnly(Bot / "anna.variables")) GTEST_SKIP() << "the file cannot be made read-only here";
  TConsoleProcess& console = Run("remember new\nhello\n");
  MakeWritable(Bot / "anna.variables");
  EXPECT_TRUE(ExitedWithOne(console.Wait()));
  EXPECT_EQ(console.Out, (Lines{"ok", "Hello"}));
  EXPECT_EQ(console.Err().back(), std::string("variables: Error while saving variables: ") +
                                      (geteuid() == 0 ? "Operation not permitted" : "Permission denied"));
  EXPECT_EQ(ReadFile(Bot / "anna.variables"), kOldVariables);
  EXPECT_EQ(DirectoryListing(Bot), (Lines{"anna.chatlog", "anna.variables", "kb.aiml", "startup.xml"}));
}

TEST_F(FaultTest, ChatLogNameTakenByADirectoryDisablesTheChatLogOnly) {
  WriteBot();
  fs::create_directory(Bot / "anna.chatlog");
  TConsoleProcess& console = Run("remember new\nhello\n");
  EXPECT_TRUE(ExitedWithZero(console.Wait()));
  EXPECT_EQ(console.Out, (Lines{"ok", "Hello"}));
  EXPECT_TRUE(Contains(console.Err(), "log: Unable to write chatlog file, logging will be disabled"));
  EXPECT_TRUE(fs::is_directory(Bot / "anna.chatlog"));
  EXPECT_NE(ReadFile(Bot / "anna.variables").find("thing[0]=new\r\n"), std::string::npos);
}

// gossip.log cannot be written: the turn that gossips ends with its error shown, the next one is
// answered, and the variables are saved at the end.
TEST_F(FaultTest, UnwritableGossipLogFailsOnlyTheTurnThatGossips) {
  WriteBot();
  fs::create_directory(Bot / "gossip.log");
  TConsoleProcess& console = Run("gossip secret\nremember new\nhello\n");
  EXPECT_TRUE(ExitedWithZero(console.Wait()));
  EXPECT_EQ(console.Out, (Lines{"", "ok", "Hello"}));
  const Lines err = console.Err();
  EXPECT_TRUE(Contains(err, "AppendLine gossip.log: Is a directory"));
  EXPECT_EQ(err.back(), "variables: Saving variables for the bot anna");
  EXPECT_NE(ReadFile(Bot / "anna.variables").find("thing[0]=new\r\n"), std::string::npos);
  const std::string chat = ReadFile(Bot / "anna.chatlog");
  EXPECT_NE(chat.find("user> gossip secret\r\nuser> remember new\r\nAnna> ok\r\n"), std::string::npos)
      << chat;
}

// Named pipes in place of the bot's files: nothing waits for a writer or a reader. The variables
// file is reported and left in place (so the run ends with status 1), the knowledge loads, the chat
// log is disabled and the gossip turn fails.
TEST_F(FaultTest, NamedPipesInPlaceOfTheFilesStopNothing) {
  WriteBot();
  for (const char* name : {"anna.variables", "anna.chatlog", "gossip.log"})
    ASSERT_EQ(mkfifo((Bot / name).c_str(), 0644), 0);
  TConsoleProcess& console = Run("gossip secret\nremember new\n");
  EXPECT_TRUE(ExitedWithOne(console.Wait()));
  EXPECT_EQ(console.Out, (Lines{"", "ok"}));
  const Lines err = console.Err();
  EXPECT_TRUE(Contains(err, "log: Unable to write chatlog file, logging will be disabled"));
  EXPECT_TRUE(
      Contains(err, "variables: Error while loading variables from anna.variables: not a regular file"));
  EXPECT_TRUE(Contains(err, "AppendLine gossip.log: No such device or address"));
  EXPECT_EQ(
      err.back(),
      "variables: Error while saving variables: anna.variables could not be read, so it is left as it is");
  EXPECT_TRUE(fs::is_fifo(Bot / "anna.variables"));
}

// A variables file that cannot be read (here: a link to the process's own memory, whose first page
// never reads, even for root) or that leads to a device: the error names it with the reason, the
// knowledge loads and every turn is answered, and the file is left in place (status 1).
TEST_F(FaultTest, UnreadableVariablesFileIsReportedAndLeftInPlace) {
  const struct {
    const char* Target;
    const char* Reason;
  } cases[] = {{"/proc/self/mem", "Input/output error"}, {"/dev/zero", "not a regular file"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Target);
    fs::remove_all(Bot);
    fs::create_directories(Bot);
    WriteBot();
    fs::create_symlink(c.Target, Bot / "anna.variables");
    TConsoleProcess& console = Run("remember new\nhello\n");
    EXPECT_TRUE(ExitedWithOne(console.Wait()));
    EXPECT_EQ(console.Out, (Lines{"ok", "Hello"}));
    const Lines err = console.Err();
    EXPECT_TRUE(Contains(
        err, std::string("variables: Error while loading variables from anna.variables: ") + c.Reason));
    EXPECT_EQ(
        err.back(),
        "variables: Error while saving variables: anna.variables could not be read, so it is left as it is");
    EXPECT_EQ(fs::read_symlink(Bot / "anna.variables"), c.Target);
  }
}

// The variables outgrow the space left (a small tmpfs where mounting is allowed; a file size limit,
// which fails writes the same way, everywhere): the save fails, the old file stays whole and no
// temporary file is left behind.
TEST_F(FaultTest, FullDiskDuringTheSaveKeepsTheOldVariables) {
  constexpr int kGrowTurns = 17;  // the variable doubles each turn: about 256 KB in the end
  std::string input;
  for (int i = 0; i < kGrowTurns; ++i) input += "grow\n";
  const Lines replies(kGrowTurns, "grown");
  for (const bool onTmpfs : {true, false}) {
    SCOPED_TRACE(onTmpfs ? "tmpfs of 128 KB" : "file size limit of 64 KB");
    fs::remove_all(Bot);
    fs::create_directories(Bot);
    std::optional<TTmpfsMount> mount;
    if (onTmpfs && !mount.emplace(Bot, 128 << 10).Mounted) continue;
    WriteBot();
    WriteFile(Bot / "anna.variables", kOldVariables);
    TConsoleProcess& console = Run(input, onTmpfs ? 0 : 64 << 10);
    EXPECT_TRUE(ExitedWithOne(console.Wait()));
    EXPECT_EQ(console.Out, replies);
    EXPECT_EQ(console.Err().back(), std::string("variables: Error while saving variables: ") +
                                        (onTmpfs ? "No space left on device" : "File too large"));
    EXPECT_EQ(ReadFile(Bot / "anna.variables"), kOldVariables);
    EXPECT_EQ(DirectoryListing(Bot), (Lines{"anna.chatlog", "anna.variables", "kb.aiml", "startup.xml"}));
  }
}

// The names of the temporary files of saves of anna.variables in the bot's folder.
Lines TemporaryFiles(const fs::path& bot) {
  Lines names;
  for (const std::string& name : DirectoryListing(bot))
    if (name.starts_with("anna.variables.tmp")) names.push_back(name);
  return names;
}

// The console is killed at random moments of the save of a large set of variables: the file is always
// the old one or the new one, whole, and a killed save leaves at most its own temporary file, which
// the next save removes.
TEST_F(FaultTest, KilledWhileSavingLeavesTheOldOrTheNewFile) {
  constexpr int kRuns = 100;
  WriteBot();
  std::string filler;
  for (int i = 0; i < 5000; ++i)
    filler += "v" + std::to_string(i) + "[0]=" + std::string(40, 'a' + i % 26) + "\r\n";
  WriteFile(Bot / "anna.variables", filler);
  const auto mark = [](int run) { return "mark" + std::to_string(100000 + run); };
  std::mt19937 random(std::random_device{}());
  Clock::duration saveTime{};
  std::string saved = mark(0);
  int newFiles = 0;
  int kills = 0;
  for (int run = 0; run <= kRuns; ++run) {
    const std::string old = ReadFile(Bot / "anna.variables");
    // A killed process is not searched for leaks; without the search the exit follows the save at once.
    TConsoleProcess console(Bot, Root / "err", 0, false);
    ASSERT_TRUE(console.Started());
    console.Write("remember " + mark(run) + "\n");
    console.CloseInput();
    std::string reply;
    ASSERT_TRUE(console.ReadLine(reply));
    ASSERT_EQ(reply, "ok");
    // The reply is out: what remains is the end of input, the stop of the loader and the save. The
    // first run measures it, the last one is not killed.
    const Clock::time_point replied = Clock::now();
    if (run > 0 && run < kRuns) {
      std::uniform_int_distribution<Clock::rep> delay(0, saveTime.count());
      std::this_thread::sleep_for(Clock::duration(delay(random)));
      console.Signal(SIGKILL);
    }
    const int status = console.Wait();
    kills += WIFSIGNALED(status) ? 1 : 0;
    if (run == 0) saveTime = Clock::now() - replied;
    if (!WIFSIGNALED(status)) {
      ASSERT_TRUE(ExitedWithZero(status)) << "run " << run;
      ASSERT_EQ(TemporaryFiles(Bot), Lines{}) << "run " << run;
    } else {
      ASSERT_LE(TemporaryFiles(Bot).size(), 1u) << "run " << run;
    }
    const std::string now = ReadFile(Bot / "anna.variables");
    if (run == 0) {
      ASSERT_TRUE(now.starts_with(filler));
      ASSERT_NE(now.find("thing[0]=" + saved + "\r\n"), std::string::npos);
    } else {
      std::string renewed = old;
      for (std::size_t at; (at = renewed.find(saved)) != std::string::npos;)
        renewed.replace(at, saved.size(), mark(run));
      if (now == renewed) {
        saved = mark(run);
        ++newFiles;
      } else {
        ASSERT_TRUE(now == old) << "run " << run << ": neither the old nor the new file, " << now.size()
                                << " bytes instead of " << old.size();
      }
    }
  }
  EXPECT_EQ(saved, mark(kRuns));
  RecordProperty("KilledRuns", kills);
  RecordProperty("NewFiles", newFiles);
}

// SIGTERM, SIGINT or SIGHUP during a long turn (a learn of many files): the turn ends at once, where
// it was, without evaluating the rest of its template; its reply line is written, and the console
// saves the variables and exits with status 0.
TEST_F(FaultTest, SignalDuringALongTurnEndsItAndSaves) {
  WriteBot();
  WriteFile(
      Bot / "kb.aiml",
      "<aiml><category><pattern>REMEMBER *</pattern>"
      "<template><think><set name=\"thing\"><star/></set></think>ok</template></category>"
      "<category><pattern>LONG</pattern><template><think><gossip>started</gossip>"
      "<learn>big/*.aiml</learn><set name=\"after\">done</set></think>long</template></category></aiml>");
  // The most one reply learns, which takes some tenths of a second.
  for (int file = 0; file < 1000; ++file) {
    std::string text = "<aiml>";
    for (int i = 0; i < 100; ++i) {
      text += "<category><pattern>W" + std::to_string(file) + " " + std::to_string(i) +
              "</pattern><template>w</template></category>";
    }
    WriteFile(Bot / "big" / ("f" + std::to_string(file) + ".aiml"), text + "</aiml>");
  }
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal);
    fs::remove(Bot / "gossip.log");
    fs::remove(Bot / "anna.variables");
    TConsoleProcess console(Bot, Root / "err");
    ASSERT_TRUE(console.Started());
    console.Write("remember before\nlong\n");
    std::string reply;
    ASSERT_TRUE(console.ReadLine(reply));
    ASSERT_EQ(reply, "ok");
    // The turn has begun once its gossip is written; a console that failed never writes it.
    for (int wait = 0; wait < 100000 && !fs::exists(Bot / "gossip.log"); ++wait)
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    ASSERT_TRUE(fs::exists(Bot / "gossip.log"));
    console.Signal(signal);
    const int status = console.Wait();
    EXPECT_TRUE(ExitedWithZero(status)) << status;
    EXPECT_EQ(console.Out, Lines{""});
    const std::string variables = ReadFile(Bot / "anna.variables");
    EXPECT_NE(variables.find("thing[0]=before\r\n"), std::string::npos) << variables;
    EXPECT_EQ(variables.find("after[0]"), std::string::npos) << variables;
    EXPECT_EQ(console.Err().back(), "variables: Saving variables for the bot anna");
  }
}

// The chat log cannot be written any more (a file size limit, as on a full disk): every turn still
// prints its reply, the failure is reported with its cause, and the variables are saved. The limit
// is reached by the chat log's 26 bytes a turn after some 150 turns, and not by standard error.
TEST_F(FaultTest, ChatLogThatCannotBeWrittenKeepsTheReplies) {
  constexpr int kTurns = 160;
  WriteBot();
  std::string input;
  for (int i = 0; i < kTurns; ++i) input += "hello\n";
  TConsoleProcess& console = Run(input, 4000);
  EXPECT_TRUE(ExitedWithZero(console.Wait()));
  EXPECT_EQ(console.Out, Lines(kTurns, "Hello"));
  const Lines err = console.Err();
  EXPECT_TRUE(Contains(err, "Unable to write the chat log: File too large"));
  EXPECT_EQ(err.back(), "variables: Saving variables for the bot anna");
  EXPECT_NE(ReadFile(Bot / "anna.variables").find("input[0]=hello\r\n"), std::string::npos);
}

// The console ended at random moments of a large load, by SIGTERM, by SIGINT or by the end of its
// input: it always shuts down cleanly (status 0; under AddressSanitizer also without a leak) and saves
// the variables last.
TEST_F(FaultTest, EndedAtRandomMomentsOfALoadShutsDownCleanly) {
  constexpr int kRuns = 100;
  constexpr int kFiles = 10;
  constexpr int kCategoriesPerFile = 300;
  WriteFile(Bot / "startup.xml", "<bots><bot id=\"big\"><learn>aiml/*.aiml</learn></bot></bots>");
  fs::create_directory(Bot / "aiml");
  for (int file = 0; file < kFiles; ++file) {
    std::string text = "<aiml>";
    for (int i = 0; i < kCategoriesPerFile; ++i) {
      const std::string n = std::to_string(file * kCategoriesPerFile + i);
      text += "<category><pattern>WORD" + n + "</pattern><template>reply " + n + "</template></category>";
    }
    WriteFile(Bot / "aiml" / ("part" + std::to_string(file) + ".aiml"), text + "</aiml>");
  }
  std::mt19937 random(std::random_device{}());
  Clock::duration loadTime{};
  for (int run = 0; run < kRuns; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    TConsoleProcess console(Bot, Root / "err");
    ASSERT_TRUE(console.Started());
    const Clock::time_point start = Clock::now();
    console.WaitUntilRunning();
    if (run == 0) {
      console.Write("word7\n");
      console.CloseInput();
      ASSERT_TRUE(ExitedWithZero(console.Wait()));
      ASSERT_EQ(console.Out, Lines{"reply 7"});
      loadTime = Clock::now() - start;
      continue;
    }
    std::uniform_int_distribution<Clock::rep> delay(0, loadTime.count());
    std::this_thread::sleep_for(Clock::duration(delay(random)));
    switch (run % 3) {
      case 0:
        console.Signal(SIGTERM);
        break;
      case 1:
        console.Signal(SIGINT);
        break;
      default:
        console.CloseInput();
        break;
    }
    const int status = console.Wait();
    ASSERT_TRUE(ExitedWithZero(status)) << "wait status " << status;
    // Ended before the configuration named the bot, the variables are those of the bot "".
    ASSERT_TRUE(console.Err().back().starts_with("variables: Saving variables for the bot "))
        << console.Err().back();
  }
}

}  // namespace
