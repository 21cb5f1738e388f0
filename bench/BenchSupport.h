// Helpers shared by the benchmark programs.
#pragma once

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

// A fresh folder under the system's temporary folder that is the working directory while the object
// lives, so that the files the engine writes (variables, chat log) stay out of the way.
class TScratchWorkingDir {
 public:
  TScratchWorkingDir() : Home(std::filesystem::current_path()) {
    std::random_device seed;
    Path = std::filesystem::temp_directory_path() /
           ("tivona-bench-" + std::to_string(seed()) + "-" + std::to_string(seed()));
    std::filesystem::create_directories(Path);
    std::filesystem::current_path(Path);
  }
  ~TScratchWorkingDir() {
    std::error_code ignored;
    std::filesystem::current_path(Home, ignored);
    std::filesystem::remove_all(Path, ignored);
  }
  TScratchWorkingDir(const TScratchWorkingDir&) = delete;
  TScratchWorkingDir& operator=(const TScratchWorkingDir&) = delete;

  std::filesystem::path Path;

 private:
  std::filesystem::path Home;
};

// A status line of the process in kB: "VmRSS:" now, "VmHWM:" the peak.
inline double StatusKb(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field, 0) == 0) return std::stod(line.substr(std::strlen(field)));
  return 0;
}

// Whether the command line asks for a smoke run: a --benchmark_min_time below 0.1 s.
inline bool SmokeRun(int argc, char** argv) {
  constexpr std::string_view kFlag = "--benchmark_min_time=";
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.substr(0, kFlag.size()) == kFlag) return std::strtod(argv[i] + kFlag.size(), nullptr) < 0.1;
  }
  return false;
}

// The i-th word of the synthetic vocabulary.
inline std::string VocabularyWord(int i) {
  static const char* const kStems[] = {"LOVE", "CAT", "WHAT", "IS", "THE", "DOG", "YOU", "ARE"};
  return std::string(kStems[i % 8]) + std::to_string(i);
}

// 1,024 paths of three random words of the vocabulary, with that and topic "*".
inline std::vector<std::string> ShortPaths(int vocabulary) {
  std::mt19937 random(3);
  std::uniform_int_distribution<int> word(0, vocabulary - 1);
  std::vector<std::string> paths;
  for (int i = 0; i < 1024; ++i)
    paths.push_back(VocabularyWord(word(random)) + " " + VocabularyWord(word(random)) + " " +
                    VocabularyWord(word(random)) + " <that> * <topic> *");
  return paths;
}
