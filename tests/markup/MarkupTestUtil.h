// Helpers shared by the markup tests.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "engine/UText.h"
#include "markup/UXmlParser.h"

// A Windows-1251 string from a UTF-8 literal.
inline std::string W(std::string_view utf8) {
  return Utf8ToCp1251(utf8);
}

// One part as "Kind|Name|Content"; the name only for the kinds that set it (others keep the last one).
inline std::string Describe(const TXmlParser& s) {
  const bool named = s.PartKind == pkStartTag || s.PartKind == pkEmptyTag || s.PartKind == pkEndTag ||
                     s.PartKind == pkInstruction || s.PartKind == pkProlog || s.PartKind == pkDoctype;
  return std::string(PartKindNames[s.PartKind]) + "|" + (named ? s.PartName : "") + "|" + s.PartContent;
}

// Every part of the text, described.
inline std::vector<std::string> Parts(std::string_view text, bool pack = true) {
  TXmlParser s;
  s.OpenText(text);
  s.PackWhitespace = pack;
  s.BeginScan();
  std::vector<std::string> parts;
  while (s.NextPart()) parts.push_back(Describe(s));
  return parts;
}

// A fresh directory under the system's temporary folder, removed with the object.
class TTempDir {
 public:
  TTempDir() {
    std::random_device rd;
    Path = std::filesystem::temp_directory_path() /
           ("tivona-markup-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(Path);
  }
  ~TTempDir() {
    std::error_code ec;
    std::filesystem::remove_all(Path, ec);
  }
  std::string Write(const std::string& name, std::string_view bytes) const {
    const auto file = Path / name;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
    return file.string();
  }
  std::filesystem::path Path;
};
