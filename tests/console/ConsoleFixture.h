// Running tivona-console through pipes on bots in a temporary directory.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/TestSupport.h"

namespace console_test {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// std::getline drops each '\n' and keeps a '\r', so "a\n\nb\n" gives {"a", "", "b"}: an inner
// empty line counts, a final newline adds nothing, and empty text gives no lines.
inline Lines SplitLines(const std::string& text) {
  Lines lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

struct TRun {
  int Status = -1;
  Lines Out;
  Lines Err;
};

class ConsoleTest : public ::testing::Test {
 protected:
  ConsoleTest() { fs::create_directories(Bot); }
  ~ConsoleTest() override {
    std::error_code ignored;
    fs::remove_all(Root, ignored);
  }

  // Runs the console in the bot's directory with `input` (UTF-8) on standard input.
  TRun Run(const std::string& input, const std::string& arguments = "") const {
    // The redirected files lie in Root, beside Bot, so they never mix with the bot's own files.
    // Each call overwrites them.
    WriteFile(Root / "in", input);
    // The shell splits `arguments` as it stands, so a caller must quote a path in it.
    const std::string command = std::string("'") + TIVONA_CONSOLE + "' -C '" + Bot.string() + "' " +
                                arguments + " <'" + (Root / "in").string() + "' >'" +
                                (Root / "out").string() + "' 2>'" + (Root / "err").string() + "'";
    TRun run;
    const int status = std::system(command.c_str());
    run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.Out = SplitLines(ReadFile(Root / "out"));
    run.Err = SplitLines(ReadFile(Root / "err"));
    return run;
  }

  // Makes the bot folder a copy of the bundled bot.
  void UseBundledBot() const {
    fs::remove_all(Bot);
    fs::copy(fs::path(TIVONA_SOURCE_DIR) / "bot", Bot, fs::copy_options::recursive);
  }

  // Root must stay declared before Bot, whose initializer reads it.
  fs::path Root = UniqueTempPath("tivona-console-");
  fs::path Bot = Root / "bot";
};

}  // namespace console_test
