// A fresh temporary working directory for fuzz targets whose inputs write files relative to it
// (gossip, learn, saved variables). libFuzzer resolves the corpus, dictionary and artifact paths of
// its command line against the working directory after LLVMFuzzerInitialize, so those are made
// absolute before the change, and crash artifacts keep landing where the run was started.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace fuzzdir {

// The directory, removed when the program ends.
struct TScratch {
  ~TScratch() {
    std::error_code ignored;
    if (!Path.empty()) std::filesystem::remove_all(Path, ignored);
  }
  std::string Path;
};

// Rewrites the command line with absolute paths and changes into a new directory named after prefix.
inline void Enter(int* argc, char*** argv, const char* prefix) {
  static std::vector<std::string> args;
  static std::vector<char*> pointers;
  static TScratch scratch;
  const std::string cwd = std::filesystem::current_path().string() + "/";
  const auto absolute = [&cwd](std::string_view path) {
    return path.starts_with('/') ? std::string(path) : cwd + std::string(path);
  };
  bool artifactPrefix = false;
  for (int i = 0; i < *argc; ++i) {
    const std::string_view arg = (*argv)[i];
    std::string out(arg);
    if (i > 0 && !arg.starts_with('-')) {
      out = absolute(arg);
    } else {
      for (const std::string_view flag : {"-dict=", "-artifact_prefix=", "-exact_artifact_path="}) {
        if (arg.starts_with(flag)) out = std::string(flag) + absolute(arg.substr(flag.size()));
      }
      artifactPrefix = artifactPrefix || arg.starts_with("-artifact_prefix=");
    }
    args.push_back(out);
  }
  if (!artifactPrefix) args.push_back("-artifact_prefix=" + cwd);
  for (std::string& arg : args) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  *argc = static_cast<int>(args.size());
  *argv = pointers.data();

  std::string pattern = (std::filesystem::temp_directory_path() / prefix).string() + "-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr || chdir(pattern.c_str()) != 0) abort();
  scratch.Path = pattern;
}

}  // namespace fuzzdir
