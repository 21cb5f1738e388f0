// Takes whole dialogue turns on random input lines against the standard knowledge set, loaded once
// through a bot configuration. The lines are UTF-8 as a terminal gives them, malformed sequences
// included, converted as the console converts them. Without the knowledge set a small built-in
// bot answers instead. The working directory is a fresh temporary folder.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "engine/UEngine.h"
#include "engine/UPatternMatcher.h"
#include "engine/UText.h"
#include "engine/UUtils.h"
#include "engine/UVariables.h"
#include "fuzz/FuzzWorkingDir.h"
#include "loading/UBotLoader.h"
#include "logging/ULogging.h"
#include "tests/TestDisplay.h"

namespace {

// Gossip and chat log lines are dropped once their file is this large, so that a long run does not
// fill the disk.
constexpr std::uintmax_t kMaxFileBytes = 1 << 20;
// Turns taken per input, so that a single input stays quick.
constexpr int kMaxTurns = 64;

class TSilentSink : public TLogSink {
 public:
  void ShowSystemLine(const std::string&) override {}
  void Wake() override {}
};

std::string KnowledgeMask() {
  const std::filesystem::path standard = std::filesystem::path(TIVONA_SHARED_DATA) / "standard";
  std::error_code missing;
  if (std::filesystem::is_directory(standard, missing)) return (standard / "*.aiml").string();
  std::ofstream("kb.aiml", std::ios::binary)
      << "<aiml><category><pattern>HELLO *</pattern><template>Hi <star/>. <srai>HELLO</srai></template>"
         "</category><category><pattern>HELLO</pattern><template><think><set name=\"topic\">GREETING"
         "</set></think>Hello <get name=\"name\"/>!</template></category><topic name=\"GREETING\">"
         "<category><pattern>*</pattern><that>HELLO *</that><template><sr/> <thatstar/></template>"
         "</category></topic></aiml>";
  return "kb.aiml";
}

struct TFixture {
  TFixture() {
    std::ofstream("startup.xml", std::ios::binary)
        << "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n<bots><bot id=\"fuzz\">"
           "<property name=\"name\" value=\"Anna\"/><property name=\"gender\" value=\"female\"/>"
           "<learn>"
        << KnowledgeMask()
        << "</learn></bot><sentence-splitters><splitter value=\".\"/><splitter value=\"!\"/>"
           "<splitter value=\"?\"/></sentence-splitters><input>"
           "<substitute find=\" DONT \" replace=\" DO NOT \"/><substitute find=\" U \" replace=\" YOU \"/>"
           "<substitute find=\"'\" replace=\"\"/>"
        << Utf8ToCp1251("<substitute find=\" ПРИВ \" replace=\" HELLO \"/>") << "</input></bots>\n";
    CreateEngine();
    Log->SetWindow(&Sink);
    BotLoader->LoadBot("startup.xml");
  }
  ~TFixture() {
    Log->SetWindow(nullptr);
    DestroyEngine();
  }

  void Restore() {
    std::error_code ignored;
    if (std::filesystem::file_size("gossip.log", ignored) > kMaxFileBytes)
      std::filesystem::remove("gossip.log", ignored);
    // The chat log stays open for appending, so it is emptied rather than removed.
    if (std::filesystem::file_size("fuzz.chatlog", ignored) > kMaxFileBytes)
      std::filesystem::resize_file("fuzz.chatlog", 0, ignored);
  }

  TSilentSink Sink;
};

TFixture& Fixture() {
  static TFixture fixture;
  return fixture;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fuzzdir::Enter(argc, argv, "tivona-fuzz-turn");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  TFixture& fixture = Fixture();
  Memory->ClearVars();
  TTestDisplay display;
  display.WritesChatLog = true;
  TStringTokenizer tokenizer(SentenceSplitters->Value());
  std::string_view input(reinterpret_cast<const char*>(data), size);
  for (int turn = 0; turn < kMaxTurns && !input.empty(); ++turn) {
    const std::size_t end = input.find('\n');
    std::string_view line = input.substr(0, end);
    input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    try {
      DialogueTurn(display, tokenizer, Utf8ToCp1251(line));
      Log->FlushChatLog();
    } catch (const std::exception&) {
    }
  }
  fixture.Restore();
  return 0;
}
