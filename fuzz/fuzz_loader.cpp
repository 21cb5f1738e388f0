// Loads random bytes as a knowledge file and matches every stored category's own path again.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/UEngine.h"
#include "engine/UPatternMatcher.h"
#include "engine/UVariables.h"
#include "loading/UAIMLLoader.h"

namespace {

// A folder of its own for the knowledge file and for the variables file that the engine saves when it
// is destroyed (the bot id names it by its full path).
struct TScratchDir {
  TScratchDir() { std::filesystem::create_directories(Path); }
  ~TScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(Path, ignored);
  }
  const std::string Path =
      (std::filesystem::temp_directory_path() / ("tivona-fuzz-loader-" + std::to_string(getpid()))).string();
};

const std::string& ScratchDir() {
  static const TScratchDir dir;
  return dir.Path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string file = ScratchDir() + "/kb.aiml";
  std::ofstream(file, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  TEngineScope engine;
  Memory->SetBotId(ScratchDir() + "/bot");
  Memory->SetProperty("name", "FUZZ");
  AIMLLoader->LoadAIML(file);
  const std::uint32_t nodes = PatternMatcher->NodeCount();
  for (std::uint32_t node = 0; node < nodes; ++node) {
    if (PatternMatcher->Template(node).empty()) continue;
    const std::unique_ptr<TMatch> match = PatternMatcher->MatchPath(PatternMatcher->Pattern(node));
    if (!match || match->Template.empty()) __builtin_trap();
  }
  return 0;
}
