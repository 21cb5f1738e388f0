// Helpers shared by the markup tests.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "markup/UXmlParser.h"
#include "tests/TestSupport.h"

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
