// Helpers shared by every test program: Windows-1251 literals and scratch files.
#pragma once

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>

#include "engine/UText.h"

// Windows-1251 text from a UTF-8 literal.
inline std::string W(std::string_view utf8) {
  return Utf8ToCp1251(utf8);
}

inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Writes the bytes to the file, creating its folders.
inline void WriteFile(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// A path under the system's temporary folder that nothing uses yet.
inline std::filesystem::path UniqueTempPath(std::string_view prefix) {
  std::random_device seed;
  return std::filesystem::temp_directory_path() /
         (std::string(prefix) + std::to_string(seed()) + "-" + std::to_string(seed()));
}

// A fresh directory under the system's temporary folder, removed with its content at the end.
class TTempDir {
 public:
  TTempDir() : Path(UniqueTempPath("tivona-test-")) { std::filesystem::create_directories(Path); }
  ~TTempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(Path, ignored);
  }
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;

  // A path inside the directory, as the core names files.
  std::string File(std::string_view name) const { return (Path / name).string(); }
  // Writes a file inside the directory and returns its path.
  std::string Write(std::string_view name, std::string_view bytes) const {
    WriteFile(Path / name, bytes);
    return File(name);
  }

  std::filesystem::path Path;
};
