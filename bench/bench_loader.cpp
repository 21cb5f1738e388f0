// Loading the A.L.I.C.E. knowledge base through LoadAIML, next to the scanner's own walk over the same
// files (the floor the loader is measured against), and the part of the load left to the thread that
// inserts: its categories, read and split beforehand (with their node memory made ready, as the
// loader's workers do), inserted into an empty index.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "engine/UEngine.h"
#include "engine/UPatternMatcher.h"
#include "loading/UAIMLLoader.h"
#include "markup/UXmlParser.h"

namespace {

const std::string kAlice = std::string(TIVONA_SHARED_DATA) + "/alice";

std::vector<std::string> AliceFiles() {
  std::vector<std::string> files;
  std::error_code error;
  for (std::filesystem::directory_iterator it(kAlice, error), end; !error && it != end; it.increment(error)) {
    if (it->path().extension() == ".aiml") files.push_back(it->path().string());
  }
  return files;
}

void BM_ScannerWalk(benchmark::State& state) {
  const std::vector<std::string> files = AliceFiles();
  if (files.empty()) state.SkipWithError(("no knowledge files in " + kAlice).c_str());
  std::int64_t parts = 0;
  for (auto _ : state) {
    TXmlParser scanner;
    for (const std::string& file : files) {
      scanner.ActiveEncoding.clear();
      scanner.OpenFile(file);
      scanner.BeginScan();
      while (scanner.NextPart()) ++parts;
      scanner.CloseScan();
    }
  }
  state.counters["parts"] = benchmark::Counter(static_cast<double>(parts) / state.iterations());
}

void BM_LoadAIML(benchmark::State& state) {
  if (AliceFiles().empty()) state.SkipWithError(("no knowledge files in " + kAlice).c_str());
  int categories = 0;
  for (auto _ : state) {
    state.PauseTiming();
    CreateEngine();
    state.ResumeTiming();
    AIMLLoader->LoadAIML(kAlice + "/*.aiml");
    state.PauseTiming();
    categories = PatternMatcher->Count();
    DestroyEngine();
    state.ResumeTiming();
  }
  state.counters["categories"] = categories;
}

// Keeps the path and template of every category the loader stores.
class TCategoryCollector : public TLoadObserver {
 public:
  void MaskSearched(const std::string&, int) override {}
  void FileBegun(const std::string&, const TXmlParser&, bool) override {}
  void FileEnded(const TXmlParser&) override {}
  void CategoryStored(const TCategory& category, bool) override {
    Paths.emplace_back(category.Path);
    Templates.emplace_back(category.Template);
  }
  void CategoryDropped(TDropReason, const TCategory&, const TXmlParser&) override {}
  void CategoryOutsideAiml(const char*) override {}
  void CategoryUnended(const char*) override {}
  void UnresolvedReference(const char*, std::string_view, bool) override {}

  std::vector<std::string> Paths, Templates;
};

void BM_InsertPrepared(benchmark::State& state) {
  if (AliceFiles().empty()) state.SkipWithError(("no knowledge files in " + kAlice).c_str());
  TCategoryCollector categories;
  CreateEngine();
  AIMLLoader->SetObserver(&categories);
  AIMLLoader->LoadAIML(kAlice + "/*.aiml");
  DestroyEngine();
  // In batches of the size the loader hands over, numbered together as by one of its workers.
  constexpr std::size_t kBatch = 1024;
  const std::shared_ptr<TPreparedPaths::TNumbering> numbering = TPreparedPaths::NewNumbering();
  std::vector<std::unique_ptr<TPreparedPaths>> batches;
  for (std::size_t i = 0; i < categories.Paths.size(); ++i) {
    if (i % kBatch == 0) {
      batches.push_back(std::make_unique<TPreparedPaths>());
      batches.back()->Clear(numbering);
    }
    batches.back()->Add(categories.Paths[i]);
  }
  for (auto _ : state) {
    state.PauseTiming();
    for (const auto& batch : batches) batch->ReadyNodes();
    state.ResumeTiming();
    auto matcher = std::make_unique<TPatternMatcher>();
    for (std::size_t i = 0; i < categories.Paths.size(); ++i) {
      if (i % kBatch == 0) matcher->TakeReadyNodes(*batches[i / kBatch]);
      matcher->Insert(*batches[i / kBatch], i % kBatch, categories.Templates[i]);
    }
    state.PauseTiming();
    matcher.reset();
    state.ResumeTiming();
  }
  state.counters["categories"] = static_cast<double>(categories.Paths.size());
}

BENCHMARK(BM_ScannerWalk)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadAIML)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_InsertPrepared)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  TScratchWorkingDir scratch;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
