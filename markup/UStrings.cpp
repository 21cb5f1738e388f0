#include "markup/UStrings.h"

std::string TrimSpaces(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && IsXmlSpace(text[begin])) ++begin;
  while (end > begin && IsXmlSpace(text[end - 1])) --end;
  return std::string(text.substr(begin, end - begin));
}

std::string PackSpaces(std::string_view text, bool Collapse) {
  std::string out;
  out.reserve(text.size());
  bool inRun = false;
  for (char c : text) {
    if (!IsXmlSpace(c)) {
      out += c;
      inRun = false;
    } else if (!Collapse || !inRun) {
      out += ' ';
      inRun = true;
    }
  }
  return out;
}

void TrimAndPackInPlace(std::string& text) {
  std::size_t out = 0;
  bool pendingSpace = false;
  for (char c : text) {
    if (IsXmlSpace(c)) {
      pendingSpace = out > 0;
      continue;
    }
    if (pendingSpace) {
      text[out++] = ' ';
      pendingSpace = false;
    }
    text[out++] = c;
  }
  text.resize(out);
}
