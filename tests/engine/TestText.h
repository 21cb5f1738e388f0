// Helpers shared by the engine tests.
#pragma once

#include <filesystem>
#include <random>
#include <string>
#include <string_view>

#include "engine/UText.h"

// Windows-1251 text from a UTF-8 literal.
inline std::string W(std::string_view utf8) {
  return Utf8ToCp1251(utf8);
}

// A fresh directory under the system's temporary folder, removed with its content at the end.
class TTempDir {
 public:
  TTempDir() {
    std::random_device rd;
    Path = std::filesystem::temp_directory_path() /
           ("tivona-test-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(Path);
  }
  ~TTempDir() {
    std::error_code ec;
    std::filesystem::remove_all(Path, ec);
  }
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;
  // A path inside the directory, as the core names files.
  std::string File(std::string_view name) const { return (Path / name).string(); }

  std::filesystem::path Path;
};
