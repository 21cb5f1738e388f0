// Loads of several files, which are read ahead on other threads while the calling thread inserts and
// reports: what is observable stays in file order, and a stop ends the load where it is asked to.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "engine/UUtils.h"
#include "loading/UAIMLLoader.h"
#include "loading/UBotLoader.h"
#include "tests/TestDisplay.h"
#include "tests/loading/LoadingSupport.h"

namespace {

using ReadAheadTest = LoadingTest;
using Lines = std::vector<std::string>;

// The names of the files in a folder in the order of a load: sorted by their bytes.
std::vector<std::string> ListedNames(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  for (std::string& name : names) name = Utf8ToCp1251(name);
  return names;
}

// Writes `files` files of `each` categories, the patterns F<file> <number>.
void WriteNumberedFiles(const TScratchDir& dir, int files, int each) {
  for (int f = 0; f < files; ++f)
    dir.Write("kb/f" + std::to_string(f) + ".aiml", NumberedCategories(each, "F" + std::to_string(f)));
}

// Whether the categories stored are the first ones of the files in load order, and count of them.
bool StoredAPrefix(const std::filesystem::path& folder, int each, int count) {
  int seen = 0;
  bool gap = false;
  for (const std::string& name : ListedNames(folder)) {
    const std::string prefix = "F" + name.substr(1, name.find('.') - 1);
    for (int i = 0; i < each; ++i) {
      const bool stored = PatternMatcher->MatchPath(prefix + " " + std::to_string(i) + " <that> * <topic> *")
                              ->Template.size() > 0;
      if (stored && gap) return false;
      gap = gap || !stored;
      seen += stored;
    }
  }
  return seen == count;
}

TEST_F(ReadAheadTest, FilesReportInTheirOrderWithProgressAcrossThem) {
  // Files of many categories (each handed over in several parts), small ones, one whose categories
  // all fail, one whose name Windows-1251 cannot spell and, where permissions bind, one it cannot read.
  const std::vector<std::pair<std::string, int>> files = {{"A", 4999}, {"B", 2}, {"C", 7000}, {"D", 0},
                                                          {"E", 3000}, {"F", 1}, {"??", 5}};
  // The file named «??.aiml» in messages is 日本.aiml.
  for (const auto& [prefix, count] : files)
    if (prefix != "??") Dir.Write("kb/" + prefix + ".aiml", NumberedCategories(count, prefix));
  Dir.Write("kb/fail.aiml",
            "<aiml><category><pattern><x/></pattern><template>t</template></category></aiml>");
  Dir.Write("kb/日本.aiml", NumberedCategories(5, "JAPAN"));
  const bool unreadable = geteuid() != 0;
  if (unreadable) {
    Dir.Write("kb/locked.aiml", NumberedCategories(5, "LOCKED"));
    std::filesystem::permissions(Dir.Path / "kb/locked.aiml", std::filesystem::perms::none);
  }

  AIMLLoader->LoadAIML("kb/*.aiml");

  Lines expected;
  int total = 0;
  for (const std::string& name : ListedNames(Dir.Path / "kb")) {
    expected.push_back("aimlloader: Loading kb/" + name);
    if (name == "locked.aiml")
      expected.push_back("aimlloader: Error: cannot read kb/locked.aiml: Permission denied");
    if (name == "fail.aiml" && total % 5000 == 0)
      expected.push_back("aimlloader: " + std::to_string(total) + " categories...");
    for (const auto& [prefix, count] : files) {
      if (prefix + ".aiml" != name) continue;
      for (int i = 0; i < count; ++i)
        if (++total % 5000 == 0)
          expected.push_back("aimlloader: " + std::to_string(total) + " categories...");
    }
  }
  expected.push_back("aimlloader: Done, loaded " + std::to_string(total) + " categories");
  EXPECT_EQ(Messages(), expected);
  EXPECT_EQ(PatternMatcher->Count(), 15007);
  EXPECT_EQ(Lookup("C 6999 <that> * <topic> *"), "C 6999 <that> * <topic> * = answer 6999");
  EXPECT_EQ(Lookup("F 0 <that> * <topic> *"), "F 0 <that> * <topic> * = answer 0");
}

TEST_F(ReadAheadTest, FirstTemplateWinsAcrossFilesInTheirOrder) {
  for (int f = 0; f < 8; ++f)
    Dir.Write("kb/f" + std::to_string(f) + ".aiml", "<aiml><category><pattern>SAME</pattern><template>" +
                                                        std::to_string(f) + "</template></category></aiml>" +
                                                        NumberedCategories(2000, "F" + std::to_string(f)));
  AIMLLoader->LoadAIML("kb/*.aiml");
  const std::string first = ListedNames(Dir.Path / "kb").front();
  EXPECT_EQ(Lookup("SAME <that> * <topic> *"), "SAME <that> * <topic> * = " + first.substr(1, 1));
  EXPECT_EQ(PatternMatcher->Count(), 16001);
}

// Requests the stop of a load on the line that reports the given count, from within the load.
class TStoppingSink : public TRecordingSink {
 public:
  TStoppingSink(std::stop_source& stop, std::string line) : Stop(stop), Line(std::move(line)) {}
  void ShowSystemLine(const std::string& text) override {
    TRecordingSink::ShowSystemLine(text);
    if (text == Line) Stop.request_stop();
  }

 private:
  std::stop_source& Stop;
  const std::string Line;
};

TEST_F(ReadAheadTest, StopAtAProgressLineEndsAfterItsCategoryConcurrently) {
  WriteNumberedFiles(Dir, 12, 1500);
  std::stop_source stop;
  TStoppingSink sink(stop, "aimlloader: 10000 categories...");
  Log->SetWindow(&sink);
  AIMLLoader->LoadAIML("kb/*.aiml", stop.get_token());
  Log->SetWindow(&Sink);
  EXPECT_EQ(PatternMatcher->Count(), 10000);
  EXPECT_TRUE(StoredAPrefix(Dir.Path / "kb", 1500, 10000));
  ASSERT_FALSE(sink.Lines.empty());
  EXPECT_EQ(sink.Lines.back(), "aimlloader: 10000 categories...");
  EXPECT_EQ(sink.Lines.front(), "aimlloader: Loading kb/" + ListedNames(Dir.Path / "kb").front());
}

// Holds the inserting thread at its first line for a while, so that the workers read ahead as far as
// they may.
class TStallingSink : public TRecordingSink {
 public:
  void ShowSystemLine(const std::string& text) override {
    if (Lines.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    TRecordingSink::ShowSystemLine(text);
  }
};

TEST_F(ReadAheadTest, ReadingHeldBackByWaitingBatchesLoadsEveryFileWholeConcurrently) {
  // Files of more batches than may wait: while the later files hold them all, the one being inserted
  // is still read on.
  WriteNumberedFiles(Dir, 4, 12000);
  TStallingSink sink;
  Log->SetWindow(&sink);
  AIMLLoader->LoadAIML("kb/*.aiml");
  Log->SetWindow(&Sink);
  EXPECT_EQ(PatternMatcher->Count(), 48000);
  EXPECT_TRUE(StoredAPrefix(Dir.Path / "kb", 12000, 48000));
  ASSERT_FALSE(sink.Lines.empty());
  EXPECT_EQ(sink.Lines.back(), "aimlloader: Done, loaded 48000 categories");
}

TEST_F(ReadAheadTest, StopFromAnotherThreadLeavesTheFirstCategoriesConcurrently) {
  WriteNumberedFiles(Dir, 30, 2000);
  std::stop_source stop;
  std::thread load([&] { AIMLLoader->LoadAIML("kb/*.aiml", stop.get_token()); });
  while (PatternMatcher->Count() < 3000) std::this_thread::yield();
  stop.request_stop();
  load.join();
  const int count = PatternMatcher->Count();
  EXPECT_LT(count, 60000);
  EXPECT_TRUE(StoredAPrefix(Dir.Path / "kb", 2000, count));
  const Lines& messages = Messages();
  EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                          [](const std::string& m) { return m.find("Done") != std::string::npos; }),
            0);
}

TEST_F(ReadAheadTest, LearnDuringABackgroundLoadConcurrently) {
  WriteNumberedFiles(Dir, 10, 3000);
  Dir.Write("learn.aiml",
            "<aiml><category><pattern>LEARN MORE</pattern><template>ok<learn>more/*.aiml</learn></template>"
            "</category></aiml>");
  for (int f = 0; f < 3; ++f)
    Dir.Write("more/m" + std::to_string(f) + ".aiml", NumberedCategories(1000, "M" + std::to_string(f)));
  Dir.Write("startup.xml", "<bot id=\"b\"><learn>kb/*.aiml</learn></bot>");
  AIMLLoader->LoadAIML("learn.aiml");
  SentenceSplitters->Append(".");
  TTestDisplay display;
  display.Records = true;
  TStringTokenizer tokenizer;
  TBotloaderThread loader;
  loader.Start();
  DialogueTurn(display, tokenizer, "learn more");
  loader.Wait();

  EXPECT_EQ(display.Replies, Lines{"okmore/*.aiml"});
  EXPECT_EQ(PatternMatcher->Count(), 1 + 30000 + 3000);
  EXPECT_EQ(Lookup("M2 999 <that> * <topic> *"), "M2 999 <that> * <topic> * = answer 999");
  EXPECT_EQ(Lookup("F9 2999 <that> * <topic> *"), "F9 2999 <that> * <topic> * = answer 2999");
  const Lines& messages = Messages();
  for (const std::string& name : ListedNames(Dir.Path / "more")) {
    const auto loading = std::find(messages.begin(), messages.end(), "aimlloader: Loading more/" + name);
    EXPECT_NE(loading, messages.end()) << name;
  }
  EXPECT_EQ(std::count(messages.begin(), messages.end(), "botloader: Done."), 1);
}

}  // namespace
