// Fixtures of the loader tests: a scratch working directory, a log sink that records, and a fresh
// set of engine objects.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "engine/UEngine.h"
#include "engine/UPatternMatcher.h"
#include "engine/UText.h"
#include "logging/ULogging.h"
#include "tests/TestSupport.h"

// A fresh directory under the temporary directory, the working directory while the object lives.
class TScratchDir {
 public:
  TScratchDir() : Path(UniqueTempPath("tivona-test-")), Saved(std::filesystem::current_path()) {
    std::filesystem::create_directories(Path);
    std::filesystem::current_path(Path);
  }
  ~TScratchDir() {
    std::filesystem::current_path(Saved);
    std::error_code ignored;
    std::filesystem::remove_all(Path, ignored);
  }
  TScratchDir(const TScratchDir&) = delete;
  TScratchDir& operator=(const TScratchDir&) = delete;

  // Writes the bytes to a file below the directory (a UTF-8 relative path), creating its folders.
  void Write(const std::string& relative, std::string_view bytes) const { WriteFile(Path / relative, bytes); }
  std::string Read(const std::string& relative) const { return ReadFile(Path / relative); }

  std::filesystem::path Path;

 private:
  std::filesystem::path Saved;
};

// Keeps every system line shown; the test thread is the window thread.
class TRecordingSink : public TLogSink {
 public:
  void ShowSystemLine(const std::string& text) override { Lines.push_back(text); }
  void Wake() override { Woken.store(true); }

  std::vector<std::string> Lines;
  std::atomic<bool> Woken{false};
};

class LoadingTest : public ::testing::Test {
 protected:
  LoadingTest() { Log->SetWindow(&Sink); }

  // Every message shown so far, the queued ones of other threads included.
  const std::vector<std::string>& Messages() {
    Log->Drain();
    return Sink.Lines;
  }
  // "stored pattern = template" of the category that the path matches, or "" when none does.
  static std::string Lookup(std::string_view path) {
    const std::unique_ptr<TMatch> match = PatternMatcher->MatchPath(path);
    if (!match || match->Template.empty()) return "";
    return match->Pattern + " = " + match->Template;
  }

  TScratchDir Dir;
  TRecordingSink Sink;
  TEngineScope Engine;
};

// A knowledge file of `count` categories with the patterns <prefix> 0, <prefix> 1, ...
inline std::string NumberedCategories(int count, std::string_view prefix = "WORD") {
  std::string text = "<aiml>\n";
  for (int i = 0; i < count; ++i) {
    text += "<category><pattern>";
    text += prefix;
    text += ' ' + std::to_string(i) + "</pattern><template>answer " + std::to_string(i) +
            "</template></category>\n";
  }
  return text + "</aiml>\n";
}
