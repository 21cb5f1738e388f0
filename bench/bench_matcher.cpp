// Insert and MatchPath of the pattern index on synthetic bases and on adversarial patterns, and
// MatchInput against the A.L.I.C.E. knowledge base.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "bench/BenchSupport.h"
#include "engine/UEngine.h"
#include "engine/UPatternMatcher.h"
#include "engine/UVariables.h"
#include "loading/UAIMLLoader.h"

namespace {

constexpr int kCategories = 100000;
constexpr int kVocabulary = 50000;

// Paths of 1 to 12 words from the vocabulary; a quarter hold wildcards, a tenth a that or a topic.
std::vector<std::string> SyntheticPaths(int count, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> word(0, kVocabulary - 1), length(1, 12), percent(0, 99);
  std::vector<std::string> paths;
  paths.reserve(count);
  for (int c = 0; c < count; ++c) {
    const int n = length(random);
    const bool wild = percent(random) < 25;
    std::string path;
    for (int k = 0; k < n; ++k) {
      if (k) path += ' ';
      path +=
          wild && percent(random) < 30 ? (percent(random) < 20 ? "_" : "*") : VocabularyWord(word(random));
    }
    const bool context = percent(random) < 10;
    path += context ? " <that> " + VocabularyWord(word(random)) + " * <topic> " + VocabularyWord(word(random))
                    : std::string(" <that> * <topic> *");
    paths.push_back(std::move(path));
  }
  return paths;
}

const std::vector<std::string>& Paths() {
  static const std::vector<std::string> paths = SyntheticPaths(kCategories, 7);
  return paths;
}

constexpr std::string_view kTemplate = "<srai>HELLO <star/></srai>";

void BM_Insert100k(benchmark::State& state) {
  const auto& paths = Paths();
  for (auto _ : state) {
    TPatternMatcher matcher;
    for (const std::string& path : paths) matcher.Insert(path, kTemplate);
    benchmark::DoNotOptimize(matcher.Count());
  }
  state.SetItemsProcessed(state.iterations() * kCategories);
  state.counters["categories/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kCategories, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Insert100k)->Unit(benchmark::kMillisecond);

// The index of the 100,000 synthetic categories, built once; indexKb is what building it added to the
// resident set.
TPatternMatcher& Index100k(double* indexKb = nullptr) {
  static double grown = 0;
  static std::unique_ptr<TPatternMatcher> matcher = [] {
    Paths();
    const double before = StatusKb("VmRSS:");
    auto m = std::make_unique<TPatternMatcher>();
    for (const std::string& path : Paths()) m->Insert(path, kTemplate);
    m->Insert("* <that> * <topic> *", "default");
    grown = StatusKb("VmRSS:") - before;
    return m;
  }();
  if (indexKb) *indexKb = grown;
  return *matcher;
}

void BM_MatchPathShort100k(benchmark::State& state) {
  double indexKb = 0;
  TPatternMatcher& matcher = Index100k(&indexKb);
  const std::vector<std::string> inputs = ShortPaths(kVocabulary);
  std::size_t i = 0, matched = 0;
  for (auto _ : state) {
    auto match = matcher.MatchPath(inputs[i++ & 1023]);
    matched += !match->Template.empty();
    benchmark::DoNotOptimize(match);
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["index_rss_kB"] = indexKb;
  state.counters["rss_kB"] = StatusKb("VmRSS:");
  state.counters["nodes"] = matcher.NodeCount();
  benchmark::DoNotOptimize(matched);
}
BENCHMARK(BM_MatchPathShort100k);

void BM_MatchPathStored100k(benchmark::State& state) {
  TPatternMatcher& matcher = Index100k();
  const auto& paths = Paths();
  std::size_t i = 0;
  for (auto _ : state) {
    auto match = matcher.MatchPath(paths[(i++ * 7919) % paths.size()]);
    benchmark::DoNotOptimize(match);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MatchPathStored100k);

void BM_MatchPathTiny(benchmark::State& state) {
  TPatternMatcher matcher;
  matcher.Insert("HELLO <that> * <topic> *", "hi");
  matcher.Insert("HELLO * <that> * <topic> *", "hi you");
  matcher.Insert("* <that> * <topic> *", "default");
  for (auto _ : state) {
    auto match = matcher.MatchPath("hello there <that> * <topic> *");
    benchmark::DoNotOptimize(match);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MatchPathTiny);

// «* A * A * A * A * B» against n words «A»: no match after every split has been ruled out.
void BM_MatchAdversarial(benchmark::State& state) {
  TPatternMatcher matcher;
  matcher.Insert("* A * A * A * A * B <that> * <topic> *", "found");
  std::string input;
  for (int i = 0; i < state.range(0); ++i) input += "A ";
  input += "<that> * <topic> *";
  for (auto _ : state) {
    auto match = matcher.MatchPath(input);
    benchmark::DoNotOptimize(match);
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_MatchAdversarial)
    ->RangeMultiplier(10)
    ->Range(100, 100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

// Many wildcard categories sharing prefixes: «X * Y * Zk» for many k, an input that never ends well.
void BM_MatchAdversarialWide(benchmark::State& state) {
  TPatternMatcher matcher;
  for (int k = 0; k < 1000; ++k)
    matcher.Insert("X * Y * _ Z" + std::to_string(k) + " * <that> * <topic> *", "t");
  std::string input = "X";
  for (int i = 0; i < state.range(0); ++i) input += i % 2 ? " Y" : " Q";
  input += " <that> * <topic> *";
  for (auto _ : state) {
    auto match = matcher.MatchPath(input);
    benchmark::DoNotOptimize(match);
  }
}
BENCHMARK(BM_MatchAdversarialWide)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// The engine with the A.L.I.C.E. categories, in a scratch working directory (the memory saves its
// variables there when it is destroyed). Built once, on first use.
class TAliceIndex {
 public:
  static bool Ready(benchmark::State& state) {
    static TAliceIndex index;
    if (PatternMatcher->Count() > 0) return true;
    state.SkipWithError("no knowledge files in " TIVONA_SHARED_DATA "/alice");
    return false;
  }

 private:
  TAliceIndex() {
    CreateEngine();
    AIMLLoader->LoadAIML(std::string(TIVONA_SHARED_DATA) + "/alice/*.aiml");
  }
  ~TAliceIndex() { DestroyEngine(); }
  TScratchWorkingDir Dir;
};

// Short sentences as they reach the matcher after substitution.
const char* const kSentences[] = {"HELLO",          "WHAT IS YOUR NAME", "HOW ARE YOU",
                                  "I LIKE CATS",    "WHO MADE YOU",      "DO YOU LIKE MOVIES",
                                  "TELL ME A JOKE", "I AM A STUDENT",    "WHY IS THE SKY BLUE"};

// The sentences, with "that" and "topic" of the memory as the argument selects: 0 both unset, 1 a that
// and a topic no category names.
void BM_MatchInputAlice(benchmark::State& state) {
  if (!TAliceIndex::Ready(state)) return;
  Memory->SetVar("that", state.range(0) ? "I DO NOT KNOW WHAT YOU MEAN" : "");
  Memory->SetVar("topic", state.range(0) ? "GARDENING AND FLOWERS" : "");
  std::size_t next = 0, matched = 0;
  for (auto _ : state) {
    auto match = PatternMatcher->MatchInput(kSentences[next++ % std::size(kSentences)]);
    matched += !match->Template.empty();
    benchmark::DoNotOptimize(match);
  }
  Memory->SetVar("that", "");
  Memory->SetVar("topic", "");
  state.SetItemsProcessed(state.iterations());
  benchmark::DoNotOptimize(matched);
}
BENCHMARK(BM_MatchInputAlice)->Arg(0)->Arg(1);

// The sentences matched into one match kept throughout, as a turn and its srai match, with a "that"
// no category names: not written between matches (arg 0), as the srai of a turn see it, or written
// again, the same, before every match (arg 1), which has the matcher read it again.
void BM_MatchInputAliceKept(benchmark::State& state) {
  if (!TAliceIndex::Ready(state)) return;
  const TMemory::TVarName that("that");
  const std::string_view value = "I DO NOT KNOW WHAT YOU MEAN";
  Memory->WriteVar(that, value);
  TMatch match;
  std::size_t next = 0, matched = 0;
  for (auto _ : state) {
    if (state.range(0)) Memory->WriteVar(that, value);
    PatternMatcher->MatchInput(kSentences[next++ % std::size(kSentences)], match);
    matched += !match.Template.empty();
    benchmark::DoNotOptimize(match);
  }
  Memory->WriteVar(that, "");
  state.SetItemsProcessed(state.iterations());
  benchmark::DoNotOptimize(matched);
}
BENCHMARK(BM_MatchInputAliceKept)->Arg(0)->Arg(1);

// Match of the sentences with a "that" of the bot's, spaced as the substitution of an answer leaves
// it: another at every match (arg 1), as the first sentence of a turn sees it, or the same one all
// along (arg 0), as the srai of a turn see it.
void BM_MatchAliceThat(benchmark::State& state) {
  if (!TAliceIndex::Ready(state)) return;
  const char* const thats[] = {"I  am  functioning  within  normal  parameters",
                               "What  do  you  get  when  you  cross  music  and  an  automobile",
                               "How  do  you  like  your  school", "Glad  to  hear  it"};
  const std::size_t step = state.range(0) ? 1 : 0;
  std::size_t next = 0, matched = 0;
  for (auto _ : state) {
    auto match = PatternMatcher->Match(kSentences[next % std::size(kSentences)],
                                       thats[(next * step) % std::size(thats)], "*");
    ++next;
    matched += !match->Template.empty();
    benchmark::DoNotOptimize(match);
  }
  state.SetItemsProcessed(state.iterations());
  benchmark::DoNotOptimize(matched);
}
BENCHMARK(BM_MatchAliceThat)->Arg(0)->Arg(1);

// One line of n words against the A.L.I.C.E. categories: the words of a few sentences over and over.
void BM_MatchInputAliceLong(benchmark::State& state) {
  if (!TAliceIndex::Ready(state)) return;
  const char* const words[] = {"I", "LIKE", "CATS", "WHAT", "IS", "YOUR", "NAME", "DO", "YOU", "THINK"};
  std::string input;
  for (int i = 0; i < state.range(0); ++i) input.append(i ? " " : "").append(words[i % std::size(words)]);
  for (auto _ : state) benchmark::DoNotOptimize(PatternMatcher->MatchInput(input));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_MatchInputAliceLong)->Arg(10)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// A million paths; ten thousand in a smoke run (a --benchmark_min_time below 0.1 s).
int MillionOrSmoke = 1000000;

void BM_InsertMillion(benchmark::State& state) {
  const std::vector<std::string> paths = SyntheticPaths(MillionOrSmoke, 11);
  for (auto _ : state) {
    const double before = StatusKb("VmRSS:");
    TPatternMatcher matcher;
    for (const std::string& path : paths) matcher.Insert(path, kTemplate);
    state.counters["index_rss_kB"] = StatusKb("VmRSS:") - before;
    benchmark::DoNotOptimize(matcher.Count());
  }
  state.SetItemsProcessed(state.iterations() * MillionOrSmoke);
}
BENCHMARK(BM_InsertMillion)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  if (SmokeRun(argc, argv)) MillionOrSmoke = 10000;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
