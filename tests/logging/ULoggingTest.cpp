/*
 * Tests two sides of TLog: the messages it passes to a window through a TLogSink, and the chat log
 * it appends to a file. Messages printed while no window is set wait as pending. Those from
 * another thread are queued and wake the sink, and the window thread, here the test's own, shows
 * them by calling Drain. Chat entries gather in a buffer that reaches the file on FlushChatLog or
 * when the log is destroyed.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

#include "engine/UClock.h"
#include "logging/ULogging.h"
#include "tests/TestSupport.h"
#include "tests/engine/TestLog.h"

namespace {

using TLines = std::vector<std::string>;

std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// A sink whose wake-ups can be awaited from the window thread.
class TWakingSink : public TLogSink {
 public:
  // Lines has no lock: the window thread alone touches it, and Mutex covers just the two counters
  // that printing threads change through Wake.
  void ShowSystemLine(const std::string& text) override { Lines.push_back(text); }
  void Wake() override {
    std::lock_guard lock(Mutex);
    ++Wakes;
    Woken.notify_one();
  }
  // Waits for a wake-up that has not been waited for yet.
  void AwaitWake() {
    std::unique_lock lock(Mutex);
    // Comparing counters also catches a wake-up that came before the wait. Several count as one:
    // after three early calls of Wake this returns once, and the next call waits for a fourth.
    Woken.wait(lock, [this] { return Wakes > Seen; });
    Seen = Wakes;
  }
  int WakeCount() {
    std::lock_guard lock(Mutex);
    return Wakes;
  }
  TLines Lines;

 private:
  std::mutex Mutex;
  std::condition_variable Woken;
  int Wakes = 0, Seen = 0;
};

TEST(LogTest, MessagesBeforeTheWindowAreHeldAndShownAfterTheBanner) {
  TLog log;
  TCaptureSink sink;
  log.Print("early");
  log.Log("aimlloader", "Loading a.aiml");
  log.FlushPending();
  EXPECT_EQ(log.PendingLines(), (TLines{"early", "aimlloader: Loading a.aiml"}));
  log.SetWindow(&sink);
  log.Print("Starting Tivona v1.0");
  log.FlushPending();
  log.FlushPending();
  EXPECT_EQ(sink.Lines, (TLines{"Starting Tivona v1.0", "early", "aimlloader: Loading a.aiml"}));
  EXPECT_TRUE(log.PendingLines().empty());
  log.SetWindow(nullptr);
}

TEST(LogTest, MessagesOfOtherThreadsWaitForTheWindowThread) {
  TLog log;
  TWakingSink sink;
  log.SetWindow(&sink);
  std::thread([&] {
    log.Log("botloader", "one");
    log.Print("two");
  }).join();
  EXPECT_TRUE(sink.Lines.empty());
  EXPECT_EQ(sink.WakeCount(), 2);
  // Printed on the window thread while two lines are still queued, it must not overtake them.
  log.Print("three");
  log.Drain();
  EXPECT_EQ(sink.Lines, (TLines{"botloader: one", "two", "three"}));
  log.SetWindow(nullptr);
}

TEST(LogTest, DetachingReturnsQueuedMessagesToPending) {
  TLog log;
  TWakingSink sink;
  log.SetWindow(&sink);
  std::thread([&] { log.Print("late"); }).join();
  log.SetWindow(nullptr);
  log.Print("after");
  EXPECT_EQ(log.PendingLines(), (TLines{"late", "after"}));
  EXPECT_TRUE(sink.Lines.empty());
}

TEST(LogTest, ConcurrentPrintersAreShownInTheirOrder) {
  constexpr int kThreads = 4, kMessages = 500;
  TLog log;
  TWakingSink sink;
  log.SetWindow(&sink);
  std::vector<std::thread> printers;
  for (int t = 0; t < kThreads; ++t)
    printers.emplace_back([&log, t] {
      for (int m = 0; m < kMessages; ++m) log.Print(std::to_string(t) + " " + std::to_string(m));
    });
  // Drains until 2000 lines are in. The log has to queue a line before it calls Wake, otherwise
  // the last wake-up could be used up too early and this loop would wait for good.
  while (sink.Lines.size() < kThreads * kMessages) {
    sink.AwaitWake();
    log.Drain();
  }
  for (auto& p : printers) p.join();
  std::vector<int> next(kThreads, 0);
  for (const std::string& line : sink.Lines) {
    // For "2 17", stoi stops at the blank and gives thread 2, and the rest gives message 17. Order
    // is checked per thread, since the threads may mix freely.
    const int t = std::stoi(line), m = std::stoi(line.substr(line.find(' ')));
    ASSERT_EQ(m, next[t]++) << line;
  }
  log.SetWindow(nullptr);
}

class ChatLogTest : public ::testing::Test {
 protected:
  std::string Bot() const { return Dir.File("anna"); }
  std::string FileName() const { return Dir.File("anna.chatlog"); }
  TTempDir Dir;
  TCapturedLog CapturedLog;
};

TEST_F(ChatLogTest, EachRunAppendsAnEmptyLineAndTheDateAndTime) {
  Log->OpenChatLog(Bot());
  EXPECT_TRUE(Log->ChatLogOpen());
  EXPECT_EQ(CapturedLog.Lines(), TLines{"log: Chatlog will be stored in the file " + Bot() + ".chatlog"});
  const std::string first = ReadFile(FileName());
  // Two line ends make four characters; with fewer, size() - 4 below would wrap round.
  ASSERT_GE(first.size(), 4u);
  EXPECT_EQ(first.substr(0, 2), "\r\n");
  EXPECT_EQ(first.substr(2, first.size() - 4).find_first_of("\r\n"), std::string::npos);
  EXPECT_EQ(first.substr(2).rfind(ShortDateText(std::time(nullptr)), 0), 0u);
  EXPECT_EQ(first.substr(first.size() - 2), "\r\n");

  Log->WriteChat("user", W("привет"));
  // A pasted line end would begin a line that reads as another entry: every CR and LF is a space.
  Log->WriteChat("", "two\r\nlines");
  Log->WriteChat(W("Тивона\n"), W("сказала\ruser> HACKED"));
  EXPECT_EQ(ReadFile(FileName()), first);
  Log->FlushChatLog();
  const std::string run = first + W("user> привет\r\n> two  lines\r\nТивона > сказала user> HACKED\r\n");
  EXPECT_EQ(ReadFile(FileName()), run);

  Log->OpenChatLog(Bot());
  const std::string second = ReadFile(FileName());
  EXPECT_EQ(second.substr(0, run.size()), run);
  EXPECT_EQ(second.substr(run.size(), 2), "\r\n");
}

TEST_F(ChatLogTest, ClosingTheLogWritesOutTheBuffer) {
  Log->OpenChatLog(Bot());
  Log->WriteChat("Ivan", "bye");
  Log.reset();
  const std::string text = ReadFile(FileName());
  EXPECT_EQ(text.substr(text.size() - 11), "Ivan> bye\r\n");
  // Log is not a member of the fixture, so it must not be left null behind this test.
  Log = std::make_unique<TLog>();
}

TEST_F(ChatLogTest, UnwritableChatLogDisablesLogging) {
  Log->OpenChatLog(Dir.File("missing/anna"));
  EXPECT_FALSE(Log->ChatLogOpen());
  EXPECT_EQ(CapturedLog.Lines(), TLines{"log: Unable to write chatlog file, logging will be disabled"});
  EXPECT_NO_THROW(Log->WriteChat("user", "dropped"));
  EXPECT_NO_THROW(Log->FlushChatLog());
}

TEST_F(ChatLogTest, FailedWriteRaises) {
  Log->OpenChatLog(Bot());
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  // Going past the file size limit raises SIGXFSZ, which by default ends the process; when it is
  // ignored, the write fails with an error that the log can throw.
  auto previous = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  // With the limit at the present size not one more byte fits. The soft limit alone is lowered, so
  // it can be raised again afterwards.
  small.rlim_cur = ReadFile(FileName()).size();
  setrlimit(RLIMIT_FSIZE, &small);
  Log->WriteChat("user", "hello");
  EXPECT_THROW(Log->FlushChatLog(), std::system_error);
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous);
}

TEST_F(ChatLogTest, ConcurrentOpenAndWriteDoNotInterleave) {
  std::thread loader([&] {
    for (int i = 0; i < 50; ++i) Log->OpenChatLog(Bot());
  });
  for (int i = 0; i < 500; ++i) {
    Log->WriteChat("user", "line");
    Log->FlushChatLog();
  }
  loader.join();
  Log->FlushChatLog();
  std::istringstream lines(ReadFile(FileName()));
  std::string line;
  while (std::getline(lines, line)) {
    // getline cuts at LF, so a whole line still ends in CR: a lone CR is the empty line of a run,
    // and a digit starts its date. This check must come before back().
    ASSERT_FALSE(line.empty());
    ASSERT_EQ(line.back(), '\r');
    ASSERT_TRUE(line == "\r" || line == "user> line\r" || isdigit(static_cast<unsigned char>(line[0])))
        << line;
  }
}

}  // namespace
