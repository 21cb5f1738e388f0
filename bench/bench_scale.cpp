// Synthetic knowledge bases of 10,000, 100,000 and 1,000,000 categories, written as AIML files on
// the fly and loaded through LoadAIML: the load time and memory of each, the time of one match, and
// the longest answer to input lines of 100,000 words, against adversarial patterns too.
//
// Patterns have 1 to 12 words of a 50,000-word vocabulary; a quarter hold wildcards, a tenth a that
// or a topic. With a --benchmark_min_time below 0.1 s (a smoke run) only the smallest base is built.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "engine/UEngine.h"
#include "engine/UPatternMatcher.h"
#include "engine/UUtils.h"
#include "engine/UVariables.h"
#include "loading/UAIMLLoader.h"
#include "tests/TestDisplay.h"

namespace {

constexpr int kVocabulary = 50000;
constexpr int kCategoriesPerFile = 20000;
constexpr int kLongInputWords = 100000;

// Patterns that make a backtracking matcher try every split of a long input of "A" words.
const char* const kAdversarial[] = {"* A * A * A * A * B", "_ A _ A _ A _ B", "A * A * A * A * A * B",
                                    "* A _ A * A _ A * A B", "_ * _ * _ * _ * B"};

// Writes the categories into files of a fresh folder; the generator is seeded, so a size always
// gives the same base.
class TSyntheticBase {
 public:
  explicit TSyntheticBase(int categories) {
    std::random_device seed;
    Dir = std::filesystem::temp_directory_path() / ("tivona-scale-" + std::to_string(seed()));
    std::filesystem::create_directories(Dir);
    std::mt19937 random(static_cast<unsigned>(categories));
    std::uniform_int_distribution<int> word(0, kVocabulary - 1), length(1, 12), percent(0, 99);
    std::ofstream out;
    for (int c = 0; c < categories; ++c) {
      if (c % kCategoriesPerFile == 0) {
        if (out.is_open()) out << "</aiml>\n";
        out = std::ofstream(Dir / ("kb" + std::to_string(c / kCategoriesPerFile) + ".aiml"));
        out << "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n<aiml version=\"1.0\">\n";
        for (const char* pattern : kAdversarial)
          out << "<category><pattern>" << pattern
              << "</pattern><template>adversarial</template></category>\n";
      }
      const bool wild = percent(random) < 25;
      std::string pattern;
      for (int k = 0, n = length(random); k < n; ++k) {
        if (k) pattern += ' ';
        pattern += wild && (k == 0 || percent(random) < 30) ? (percent(random) < 20 ? "_" : "*")
                                                            : VocabularyWord(word(random));
      }
      const int context = percent(random);
      std::string templ = c % 4 == 0 ? "<srai>" + VocabularyWord(word(random)) + "</srai>"
                                     : "Reply " + std::to_string(c) + (wild ? " <star/>" : "");
      if (context < 5) out << "<topic name=\"" << VocabularyWord(word(random)) << "\">";
      out << "<category><pattern>" << pattern << "</pattern>";
      if (context >= 5 && context < 10) out << "<that>" << VocabularyWord(word(random)) << " *</that>";
      out << "<template>" << templ << "</template></category>";
      if (context < 5) out << "</topic>";
      out << '\n';
    }
    out << "</aiml>\n";
  }
  ~TSyntheticBase() {
    std::error_code ignored;
    std::filesystem::remove_all(Dir, ignored);
  }
  TSyntheticBase(const TSyntheticBase&) = delete;
  TSyntheticBase& operator=(const TSyntheticBase&) = delete;

  std::string Mask() const { return Dir.string() + "/*.aiml"; }

 private:
  std::filesystem::path Dir;
};

// The base of one size, loaded into the engine with the usual sentence splitters; one at a time, so
// that the larger ones do not add up.
class TLoadedBase {
 public:
  explicit TLoadedBase(int categories) : Size(categories), Base(categories) {
    CreateEngine();
    SentenceSplitters->Append(".!?");
    AIMLLoader->LoadAIML(Base.Mask());
  }
  ~TLoadedBase() { DestroyEngine(); }
  TLoadedBase(const TLoadedBase&) = delete;
  TLoadedBase& operator=(const TLoadedBase&) = delete;

  const int Size;

 private:
  TSyntheticBase Base;
};

std::unique_ptr<TLoadedBase> Loaded;

void UseBase(int categories) {
  if (Loaded && Loaded->Size == categories) return;
  Loaded.reset();
  Loaded = std::make_unique<TLoadedBase>(categories);
}

void BM_ScaleLoad(benchmark::State& state) {
  const int size = static_cast<int>(state.range(0));
  const TSyntheticBase base(size);
  double grownKb = 0;
  int count = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const double before = StatusKb("VmRSS:");
    CreateEngine();
    state.ResumeTiming();
    AIMLLoader->LoadAIML(base.Mask());
    state.PauseTiming();
    grownKb = StatusKb("VmRSS:") - before;
    count = PatternMatcher->Count();
    DestroyEngine();
    state.ResumeTiming();
  }
  state.counters["categories"] = count;
  state.counters["index_MB"] = grownKb / 1024;
  state.counters["peak_rss_MB"] = StatusKb("VmHWM:") / 1024;
}

// One short input of three vocabulary words (most reach a wildcard category or nothing).
void BM_ScaleMatch(benchmark::State& state) {
  UseBase(static_cast<int>(state.range(0)));
  const std::vector<std::string> inputs = ShortPaths(kVocabulary);
  std::size_t next = 0;
  for (auto _ : state) benchmark::DoNotOptimize(PatternMatcher->MatchPath(inputs[next++ & 1023]));
  state.SetItemsProcessed(state.iterations());
}

// The whole turn for one line of 100,000 words: vocabulary words, or "A" words the adversarial
// patterns try to split.
void BM_ScaleLongLine(benchmark::State& state) {
  UseBase(static_cast<int>(state.range(0)));
  const bool adversarial = state.range(1) != 0;
  std::mt19937 random(5);
  std::uniform_int_distribution<int> word(0, kVocabulary - 1);
  std::string line;
  for (int i = 0; i < kLongInputWords; ++i) {
    if (i) line += ' ';
    line += adversarial ? "A" : VocabularyWord(word(random));
  }
  TTestDisplay display;
  TStringTokenizer tokenizer;
  for (auto _ : state) DialogueTurn(display, tokenizer, line);
  state.SetLabel(adversarial ? "adversarial" : "vocabulary");
}

void Register(const std::vector<int>& sizes) {
  for (int size : sizes) {
    auto* load = benchmark::RegisterBenchmark("BM_ScaleLoad", BM_ScaleLoad);
    load->Arg(size)->Unit(benchmark::kMillisecond)->UseRealTime();
    if (size >= 1000000) load->Iterations(1);
  }
  for (int size : sizes) {
    benchmark::RegisterBenchmark("BM_ScaleMatch", BM_ScaleMatch)->Arg(size);
    benchmark::RegisterBenchmark("BM_ScaleLongLine", BM_ScaleLongLine)
        ->Args({size, 0})
        ->Args({size, 1})
        ->Unit(benchmark::kMillisecond);
  }
}

}  // namespace

int main(int argc, char** argv) {
  TScratchWorkingDir scratch;
  Register(SmokeRun(argc, argv) ? std::vector<int>{10000} : std::vector<int>{10000, 100000, 1000000});
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  Loaded.reset();
  return 0;
}
