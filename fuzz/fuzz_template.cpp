// Evaluates random bytes as a template against a small fixed index and memory, and checks that the
// reply is packed and trimmed and that the index is free again afterwards. Before that, the bytes
// are read by one scanner and replayed from their record by another, which must agree after every
// part, after passing over elements and after moving back. The engine lives for the whole run; the
// working directory is a fresh temporary folder, so that gossip, learn and the saved variables stay
// inside it.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/UEngine.h"
#include "engine/UPatternMatcher.h"
#include "engine/UText.h"
#include "engine/UVariables.h"
#include "fuzz/FuzzWorkingDir.h"
#include "logging/ULogging.h"
#include "markup/UCursor.h"
#include "markup/UXmlParser.h"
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

bool SameState(const TXmlParser& a, const TXmlParser& b) {
  if (a.PartKind != b.PartKind || a.PartName != b.PartName || a.PartContent != b.PartContent ||
      a.PartStart - a.Buffer() != b.PartStart - b.Buffer() ||
      a.PartEnd - a.Buffer() != b.PartEnd - b.Buffer() || a.AttrCount() != b.AttrCount()) {
    return false;
  }
  for (int i = 0; i < a.AttrCount(); ++i) {
    const TAttr& x = *a.Attributes.Attr(i);
    const TAttr& y = *b.Attributes.Attr(i);
    if (x.NodeName != y.NodeName || x.NodeValue != y.NodeValue || x.ValueKind != y.ValueKind ||
        x.DeclType != y.DeclType) {
      return false;
    }
  }
  return true;
}

// A walk of the text read and one replayed from its record, side by side: every other start tag is
// passed over with SkipElement, and a few times the walk moves back to where an earlier part ended.
void CheckReplay(std::string_view text) {
  const std::unique_ptr<const TScannedText> record = TScannedText::Scan(text);
  if (!record) return;
  TXmlParser read;
  TXmlParser replayed;
  read.OpenText(text);
  read.BeginScan();
  replayed.OpenScanned(*record);
  replayed.BeginScan();
  std::vector<std::ptrdiff_t> ends;
  int rewinds = 0;
  for (std::size_t step = 0;; ++step) {
    const bool more = read.NextPart();
    if (replayed.NextPart() != more || !SameState(read, replayed)) __builtin_trap();
    if (!more) break;
    if (read.PartKind == pkStartTag && step % 2 == 0) {
      if (SkipElement(read) != SkipElement(replayed) || !SameState(read, replayed)) __builtin_trap();
    }
    ends.push_back(read.PartEnd - read.Buffer());
    if (step % 7 == 6 && rewinds < 4) {
      ++rewinds;
      const std::ptrdiff_t back = ends[ends.size() / 2];
      read.PartEnd = read.Buffer() + back;
      replayed.PartEnd = replayed.Buffer() + back;
    }
  }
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
  CheckReplay(std::string_view(reinterpret_cast<const char*>(data), size));
  ResetMemory();
  TMatch match;
  match.Template = std::string(reinterpret_cast<const char*>(data), size);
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
