// Scanning the A.L.I.C.E. knowledge files part by part, next to merely reading the same bytes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "markup/UXmlParser.h"

namespace {

// The result is empty when the folder is missing, which the benchmarks turn into a skip. Files are
// taken whatever their extension, and sorted because directory iteration has no specified order.
std::vector<std::string> AliceFiles() {
  std::vector<std::string> files;
  std::error_code error;
  if (!std::filesystem::is_directory(TIVONA_SHARED_DATA "/alice", error)) return files;
  for (const auto& entry : std::filesystem::directory_iterator(TIVONA_SHARED_DATA "/alice"))
    if (entry.is_regular_file()) files.push_back(entry.path().string());
  std::sort(files.begin(), files.end());
  return files;
}

std::int64_t TotalBytes(const std::vector<std::string>& files) {
  std::int64_t total = 0;
  for (const auto& f : files) total += static_cast<std::int64_t>(std::filesystem::file_size(f));
  return total;
}

// The floor for BM_ScanFiles: opening, the size query and the zero-filled buffer are timed along
// with the read.
void BM_ReadFiles(benchmark::State& state) {
  const auto files = AliceFiles();
  // There is no return here: once the state is skipped, the loop below runs no iterations.
  if (files.empty()) state.SkipWithError("no A.L.I.C.E. files in " TIVONA_SHARED_DATA);
  for (auto _ : state) {
    for (const auto& f : files) {
      std::ifstream in(f, std::ios::binary);
      std::string bytes(std::filesystem::file_size(f), '\0');
      in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      benchmark::DoNotOptimize(bytes.data());
    }
  }
  // TotalBytes queries the file sizes after the loop, so that work stays out of the timing.
  state.SetBytesProcessed(state.iterations() * TotalBytes(files));
}
BENCHMARK(BM_ReadFiles)->Unit(benchmark::kMillisecond);

// OpenFile (the read) plus the walk over every part.
void BM_ScanFiles(benchmark::State& state) {
  const auto files = AliceFiles();
  if (files.empty()) state.SkipWithError("no A.L.I.C.E. files in " TIVONA_SHARED_DATA);
  std::int64_t parts = 0;
  for (auto _ : state) {
    // One scanner serves all files of a pass, and its construction is timed.
    TXmlParser scanner;
    for (const auto& f : files) {
      scanner.OpenFile(f);
      scanner.BeginScan();
      while (scanner.NextPart()) ++parts;
      benchmark::DoNotOptimize(scanner.PartContent.data());
    }
  }
  state.SetBytesProcessed(state.iterations() * TotalBytes(files));
  // The count runs over all iterations, so 3 passes totalling 3,000 parts report 1,000.
  state.counters["parts"] = benchmark::Counter(static_cast<double>(parts) / state.iterations());
}
BENCHMARK(BM_ScanFiles)->Unit(benchmark::kMillisecond);

// The walk alone over texts already in memory.
void BM_WalkLoaded(benchmark::State& state) {
  const auto files = AliceFiles();
  if (files.empty()) state.SkipWithError("no A.L.I.C.E. files in " TIVONA_SHARED_DATA);
  // One scanner per file keeps its text open across iterations, so the timed loop only restarts
  // the walk with BeginScan and opens no file.
  std::vector<std::unique_ptr<TXmlParser>> scanners;
  for (const auto& f : files) {
    scanners.push_back(std::make_unique<TXmlParser>());
    scanners.back()->OpenFile(f);
  }
  for (auto _ : state) {
    for (auto& scanner : scanners) {
      scanner->BeginScan();
      while (scanner->NextPart()) benchmark::DoNotOptimize(scanner->PartKind);
    }
  }
  state.SetBytesProcessed(state.iterations() * TotalBytes(files));
}
BENCHMARK(BM_WalkLoaded)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
