// Evaluates random bytes as a template against a small fixed index and memory, and checks that the
// reply is packed and trimmed and that the index is free again afterwards. The engine lives for the
// whole run; the working directory is a fresh temporary folder, so that gossip, learn and the saved
// variables stay inside it.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include "engine/UEngine.h"
#include "engine/UPatternMatcher.h"
#include "engine/UText.h"
#include "engine/UVariables.h"
#include "fuzz/FuzzWorkingDir.h"
#include "logging/ULogging.h"
#include "templates/UTemplateProcessor.h"

namespace {

// Gossip lines are dropped once the file is this large, so that a long run does not fill the disk.
constexpr std::uintmax_t kMaxGossipBytes = 1 << 20;

class TSilentSink : public TLogSink {
 public:
  void ShowSystemLine(const std::string&) override {}
  void Wake() override {}
};

std::string W(std::string_view utf8) {
  return Utf8ToCp1251(utf8);
}

void FillIndex() {
  const std::pair<std::string, std::string> categories[] = {
      {"HELLO <that> * <topic> *", "Hi there. <think><set name=\"greeted\">yes</set></think>"},
      {"HELLO * <that> * <topic> *", "Hi <star/>, <srai>HELLO</srai>"},
      {"LOOP <that> * <topic> *", "<srai>LOOP</srai>"},
      {"TWICE <that> * <topic> *", "<srai>TWICE</srai> <srai>TWICE</srai>"},
      {"_ ME <that> * <topic> *", "<person><star/></person>"},
      {"WHAT <that> DO * <topic> *", "<thatstar/>"},
      {"SCORE <that> * <topic> SPORT *", "<topicstar/> <get name=\"topic\"/>"},
      {"MOOD <that> * <topic> *",
       "<condition name=\"mood\"><li value=\"good\">fine</li><li>so so</li></condition>"},
      {"BAD <that> * <topic> *", "<star index=\"x\"/>"},
      {W("ПРИВЕТ * <that> * <topic> *"), W("Здравствуй, <formal><star/></formal>")},
      {"* <that> * <topic> *", "<random><li>one</li><li><sr/></li></random>"},
  };
  for (const auto& [path, templ] : categories) PatternMatcher->Insert(path, templ);
}

void ResetMemory() {
  Memory->ClearVars();
  Memory->SetVar("name", "Ivan");
  Memory->SetVar("mood", "good");
  Memory->SetVar("that", "Do you like tea");
  Memory->SetVarAt("that", 1, "Earlier");
  Memory->SetVar("input", W("привет мир"));
  Memory->SetVarAt("input", 1, "hello");
  Memory->SetVar("topic", "SPORT FOOTBALL");
}

struct TFixture {
  TFixture() {
    std::ofstream("extra.aiml", std::ios::binary)
        << "<aiml><category><pattern>EXTRA</pattern><template>learned <size/></template></category>"
           "<category><pattern>HELLO</pattern><template>never</template></category></aiml>";
    CreateEngine();
    Log->SetWindow(&Sink);
    Memory->SetBotId("fuzz");
    Memory->SetProperty("name", "Anna");
    Memory->SetProperty("gender", "female");
    FillIndex();
    Categories = PatternMatcher->Count();
  }
  ~TFixture() {
    Log->SetWindow(nullptr);
    DestroyEngine();
  }

  // Back to the fixed index after a learn element added to it; gossip.log kept small.
  void Restore() {
    if (PatternMatcher->Count() != Categories) {
      PatternMatcher = std::make_unique<TPatternMatcher>();
      FillIndex();
    }
    std::error_code ignored;
    if (std::filesystem::file_size("gossip.log", ignored) > kMaxGossipBytes)
      std::filesystem::remove("gossip.log", ignored);
  }

  TSilentSink Sink;
  int Categories = 0;
};

TFixture& Fixture() {
  static TFixture fixture;
  return fixture;
}

bool PackedAndTrimmed(std::string_view reply) {
  if (reply.empty()) return true;
  if (static_cast<unsigned char>(reply.front()) <= 32 || static_cast<unsigned char>(reply.back()) <= 32)
    return false;
  return reply.find_first_of("\t\r\n") == std::string_view::npos &&
         reply.find("  ") == std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fuzzdir::Enter(argc, argv, "tivona-fuzz-template");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  TFixture& fixture = Fixture();
  ResetMemory();
  TMatch match;
  match.Template.assign(reinterpret_cast<const char*>(data), size);
  match.Pattern = "FUZZ * <that> * <topic> *";
  match.AddStar(0, "you and me");
  match.AddStar(0, W("мир"));
  match.AddStar(1, "like tea");
  match.AddStar(2, "FOOTBALL");
  try {
    if (!PackedAndTrimmed(TemplateProcessor->Process(match))) __builtin_trap();
  } catch (const std::exception&) {
  }
  // An error inside an evaluation must not leave the index locked.
  if (PatternMatcher->MatchInput("HELLO")->Template.empty()) __builtin_trap();
  fixture.Restore();
  return 0;
}
