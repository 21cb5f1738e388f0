// Template evaluation: replies per second for a typical template, for a random of many items, for
// replies of the public ALICE knowledge base, and for the templates that run into the recursion
// bounds; and the scanner's walk over a template read and replayed from its record.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <string_view>

#include "bench/BenchSupport.h"
#include "engine/UEngine.h"
#include "engine/UPatternMatcher.h"
#include "engine/UVariables.h"
#include "loading/UAIMLLoader.h"
#include "logging/ULogging.h"
#include "markup/UCursor.h"
#include "markup/UXmlParser.h"
#include "templates/UElementFactory.h"
#include "templates/UTemplateProcessor.h"

namespace {

// The engine objects that template evaluation uses, in a temporary working directory (the memory
// saves its variables file there when it is destroyed).
class TEvaluationEngine {
 public:
  static void Category(std::string_view pattern, std::string_view templ) {
    PatternMatcher->Insert(std::string(pattern) + " <that> * <topic> *", templ);
  }

 private:
  TScratchWorkingDir Dir;
  TEngineScope Engine;
};

// A chain of three srai, a condition, a random and two stars.
void AddTypicalCategories() {
  TEvaluationEngine::Category(
      "HELLO * AND *",
      R"(<condition name="mood" value="happy">Glad to see you! </condition>)"
      R"(<random><li>Hi</li><li>Hey</li><li>Hello</li></random>, <star index="2"/> and <star/>. )"
      R"(<srai>STEP ONE <star/></srai>)");
  TEvaluationEngine::Category("STEP ONE *", "<srai>STEP TWO <star/></srai>");
  TEvaluationEngine::Category("STEP TWO *", "<srai>STEP THREE <star/></srai>");
  TEvaluationEngine::Category("STEP THREE *", "Say hello to <star/> from me.");
  Memory->SetVar("mood", "happy");
}

void EvaluateTypical(benchmark::State& state) {
  AddTypicalCategories();
  std::unique_ptr<TMatch> match = PatternMatcher->MatchInput("hello bob and alice");
  for (auto _ : state) benchmark::DoNotOptimize(TemplateProcessor->Process(*match));
  state.SetItemsProcessed(state.iterations());
}

// A random of forty items, each a sentence with a star and a tag copied verbatim, as the greetings
// of real knowledge bases are written.
std::string ManyItemRandom() {
  std::string templ = "<random>";
  for (int i = 0; i < 40; ++i) {
    templ +=
        "\n  <li>Reply number " + std::to_string(i) + " to <star/>, <b>said</b> with some more words.</li>";
  }
  return templ + "\n</random>";
}

void BM_ManyItemRandom(benchmark::State& state) {
  TEvaluationEngine engine;
  TEvaluationEngine::Category("GREET *", ManyItemRandom());
  std::unique_ptr<TMatch> match = PatternMatcher->MatchInput("greet bob");
  for (auto _ : state) benchmark::DoNotOptimize(TemplateProcessor->Process(*match));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ManyItemRandom);

// Every part of a scanner just opened, with each item passed over as the random element does.
void WalkPassingOverItems(TXmlParser& scanner) {
  scanner.BeginScan();
  while (scanner.NextPart()) {
    if (scanner.PartKind == pkStartTag && scanner.PartName == "li") SkipElement(scanner);
  }
}

// The random template walked so: read from the text, replayed from the template's record, and the
// making of the record.
void BM_WalkRead(benchmark::State& state) {
  const std::string templ = ManyItemRandom();
  TXmlParser scanner;
  for (auto _ : state) {
    scanner.OpenText(templ);
    WalkPassingOverItems(scanner);
  }
  state.SetBytesProcessed(state.iterations() * templ.size());
}
BENCHMARK(BM_WalkRead);

void BM_WalkReplayed(benchmark::State& state) {
  const std::string templ = ManyItemRandom();
  const std::unique_ptr<const TScannedText> record = TScannedText::Scan(templ);
  TXmlParser scanner;
  for (auto _ : state) {
    scanner.OpenScanned(*record);
    WalkPassingOverItems(scanner);
  }
  state.SetBytesProcessed(state.iterations() * templ.size());
}
BENCHMARK(BM_WalkReplayed);

void BM_RecordTemplate(benchmark::State& state) {
  const std::string templ = ManyItemRandom();
  for (auto _ : state) benchmark::DoNotOptimize(TScannedText::Scan(templ));
  state.SetBytesProcessed(state.iterations() * templ.size());
  state.counters["record_bytes"] = static_cast<double>(TScannedText::Scan(templ)->Size());
  state.counters["text_bytes"] = static_cast<double>(templ.size());
}
BENCHMARK(BM_RecordTemplate);

// Loads the ALICE categories into the index; reports the benchmark skipped when they are missing.
bool LoadAlice(benchmark::State& state) {
  AIMLLoader->LoadAIML(TIVONA_SHARED_DATA "/alice/*.aiml");
  if (PatternMatcher->Count() > 0) return true;
  state.SkipWithError("no ALICE knowledge base in " TIVONA_SHARED_DATA);
  return false;
}

void BM_TypicalReply(benchmark::State& state) {
  TEvaluationEngine engine;
  EvaluateTypical(state);
}
BENCHMARK(BM_TypicalReply);

// The same reply with the ALICE categories in the index, so that every srai walks a real tree.
void BM_TypicalReplyBesideAlice(benchmark::State& state) {
  TEvaluationEngine engine;
  if (!LoadAlice(state)) return;
  EvaluateTypical(state);
}
BENCHMARK(BM_TypicalReplyBesideAlice);

// Whole replies of the ALICE knowledge base (match and evaluation) for a few everyday sentences.
void BM_AliceReplies(benchmark::State& state) {
  TEvaluationEngine engine;
  if (!LoadAlice(state)) return;
  const char* sentences[] = {"HELLO",          "WHAT IS YOUR NAME",      "DO YOU LIKE CATS",
                             "I AM A STUDENT", "TELL ME ABOUT YOURSELF", "WHY IS THE SKY BLUE",
                             "MY NAME IS BOB", "CAN YOU HELP ME"};
  std::size_t next = 0;
  for (auto _ : state) {
    std::unique_ptr<TMatch> match = PatternMatcher->MatchInput(sentences[next++ % std::size(sentences)]);
    benchmark::DoNotOptimize(TemplateProcessor->Process(*match));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AliceReplies);

// Replies that end at a bound: a category leading back to itself, one that fans out to two srai
// per step, and one that doubles its sentence at every step.
void BM_RecursionBound(benchmark::State& state, const char* pattern, const char* templ, const char* input) {
  TEvaluationEngine engine;
  TEvaluationEngine::Category(pattern, templ);
  for (auto _ : state) {
    std::unique_ptr<TMatch> match = PatternMatcher->MatchInput(input);
    benchmark::DoNotOptimize(TemplateProcessor->Process(*match));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(BM_RecursionBound, SelfRecursion, "LOOP", "a<srai>loop</srai>", "loop");
BENCHMARK_CAPTURE(BM_RecursionBound, FanOut, "FAN", "<srai>fan</srai><srai>fan</srai>", "fan");
BENCHMARK_CAPTURE(BM_RecursionBound, Doubling, "DOUBLE *", "<srai>double <star/> <star/></srai>", "double x");

}  // namespace

BENCHMARK_MAIN();
