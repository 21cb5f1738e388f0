// The loader thread against the front end's thread: turns, learn elements and log hand-over while a
// large bot loads, and loads stopped at random moments before the engine is destroyed.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/UEngine.h"
#include "engine/UPatternMatcher.h"
#include "engine/UUtils.h"
#include "engine/UVariables.h"
#include "loading/UBotLoader.h"
#include "logging/ULogging.h"
#include "tests/TestDisplay.h"
#include "tests/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Makes a directory the working directory while it lives.
class TWorkingDir {
 public:
  explicit TWorkingDir(const fs::path& path) { fs::current_path(path); }
  ~TWorkingDir() { fs::current_path(Saved); }
  TWorkingDir(const TWorkingDir&) = delete;
  TWorkingDir& operator=(const TWorkingDir&) = delete;

 private:
  fs::path Saved = fs::current_path();
};

// Counts the system lines; Wake only raises a flag, as a front end's wake-up must not block.
class TCountingSink : public TLogSink {
 public:
  void ShowSystemLine(const std::string&) override { ++Lines; }
  void Wake() override { Woken.store(true, std::memory_order_release); }
  int Lines = 0;
  std::atomic<bool> Woken{false};
};

// The words of category n: a hundred second words under each first word, as real knowledge spreads
// its patterns over many first words.
std::string Words(int n) {
  return "key" + std::to_string(n / 100) + " " + std::to_string(n % 100);
}

// A bot of files * perFile categories Words(n) + " *" in aiml/, and a file of one category EXTRA<i> in extra/
// for each of `extras`. The first category of the first file learns one of them.
void WriteBigBot(const fs::path& dir, int files, int perFile, int extras) {
  WriteFile(dir / "startup.xml",
            "<bots><bot id=\"big\"><property name=\"name\" value=\"Big\"/><learn>aiml/*.aiml</learn></bot>"
            "<sentence-splitters><splitter value=\".\"/><splitter value=\"?\"/></sentence-splitters>"
            "<input><substitute find=\" PLEASE \" replace=\" \"/></input></bots>");
  for (int file = 0; file < files; ++file) {
    std::string text = "<aiml>";
    if (file == 0) {
      text +=
          "<category><pattern>LEARN *</pattern><template><learn>extra/more<star/>.aiml</learn>"
          "</template></category>";
    }
    for (int i = 0; i < perFile; ++i) {
      const std::string n = std::to_string(file * perFile + i);
      text += "<category><pattern>" + Words(file * perFile + i) +
              " *</pattern><template><think><set name=\"last\">" + n + "</set></think>reply " + n +
              " <star/></template></category>";
    }
    WriteFile(dir / "aiml" / ("part" + std::to_string(file) + ".aiml"), text + "</aiml>");
  }
  for (int i = 0; i < extras; ++i) {
    WriteFile(dir / "extra" / ("more" + std::to_string(i) + ".aiml"),
              "<aiml><category><pattern>EXTRA" + std::to_string(i) + "</pattern><template>extra " +
                  std::to_string(i) + "</template></category></aiml>");
  }
  std::string vars;
  for (int i = 0; i < 200; ++i) vars += "saved" + std::to_string(i) + "[0]=" + std::to_string(i) + "\r\n";
  WriteFile(dir / "big.variables", vars);
}

TEST(EngineConcurrency, TurnsAndLearningWhileFiftyThousandCategoriesLoad) {
  constexpr int kFiles = 25;
  constexpr int kPerFile = 2000;
  constexpr int kExtras = 20;
  TTempDir dir;
  WriteBigBot(dir.Path, kFiles, kPerFile, kExtras);
  TWorkingDir cwd(dir.Path);
  TEngineScope engine;
  TCountingSink sink;
  Log->SetWindow(&sink);
  TTestDisplay display;
  display.WritesChatLog = true;
  TStringTokenizer tokenizer(SentenceSplitters->Value());
  std::mt19937 random(12345);
  std::uniform_int_distribution<int> key(0, kFiles * kPerFile - 1);
  std::uniform_int_distribution<int> extra(0, kExtras - 1);

  const auto turn = [&](const std::string& input) {
    DialogueTurn(display, tokenizer, input);
    Log->FlushChatLog();
    if (sink.Woken.exchange(false, std::memory_order_acq_rel)) Log->Drain();
    return display.Reply;
  };
  TBotloaderThread loader;
  loader.Start([&sink] { sink.Wake(); });
  int turns = 0;
  while (loader.Running()) {
    const int n = key(random);
    std::string input = Words(n) + " please now";
    if (turns % 8 == 0) input += ". learn " + std::to_string(extra(random));
    turn(input);
    const std::string answered = turn(Words(n) + " x");
    // A category either is not loaded yet or answers whole.
    ASSERT_TRUE(answered.empty() || answered == "reply " + std::to_string(n) + " x") << answered;
    turns += 2;
    // Paced like a fast typist, so that the load, not the lock traffic, sets the test's length.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  loader.Wait();
  Log->Drain();
  RecordProperty("TurnsDuringTheLoad", turns);

  for (int i = 0; i < 200; ++i) {
    const int n = key(random);
    ASSERT_EQ(turn(Words(n) + " please now?"), "reply " + std::to_string(n) + " now");
    ASSERT_EQ(Memory->GetVar("last"), std::to_string(n));
  }
  for (int i = 0; i < kExtras; ++i) {
    turn("learn " + std::to_string(i));
    ASSERT_EQ(turn("extra" + std::to_string(i)), "extra " + std::to_string(i));
  }
  EXPECT_EQ(Memory->GetProperty("name"), "Big");
  EXPECT_GE(PatternMatcher->Count(), kFiles * kPerFile + 1 + kExtras);
  Log->SetWindow(nullptr);
}

// Closing the front end during a load: the load is stopped at a random moment and the engine is
// destroyed at once, a hundred times; a race, a crash or a leak shows under the sanitizers.
TEST(EngineConcurrency, LoadStoppedAtRandomMomentsBeforeTheEngineGoes) {
  constexpr int kRuns = 100;
  TTempDir dir;
  WriteBigBot(dir.Path, 10, 100, 1);
  TWorkingDir cwd(dir.Path);
  std::mt19937 random(std::random_device{}());
  Clock::duration loadTime{};
  for (int run = 0; run < kRuns; ++run) {
    TEngineScope engine;
    TCountingSink sink;
    Log->SetWindow(&sink);
    TTestDisplay display;
    display.WritesChatLog = true;
    TStringTokenizer tokenizer(SentenceSplitters->Value());
    TBotloaderThread loader;
    const Clock::time_point start = Clock::now();
    loader.Start([&sink] { sink.Wake(); });
    if (run == 0) {
      loader.Wait();
      loadTime = Clock::now() - start;
      ASSERT_EQ(PatternMatcher->Count(), 1001);
    } else {
      const Clock::time_point end =
          start + Clock::duration(std::uniform_int_distribution<Clock::rep>(0, loadTime.count())(random));
      while (Clock::now() < end) DialogueTurn(display, tokenizer, "key0 7 x. learn 0");
      loader.Stop();
    }
    Log->Drain();
    Log->SetWindow(nullptr);
  }
}

}  // namespace
