// Loading the A.L.I.C.E. knowledge base through LoadAIML, next to the scanner's own walk over the same
// files (the floor the loader is measured against).
#include <benchmark/benchmark.h>

#include <filesystem>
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

BENCHMARK(BM_ScannerWalk)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadAIML)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  TScratchWorkingDir scratch;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
