#include "markup/UStrings.h"

#include <cstring>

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

namespace {

struct TPackTables {
  bool Space[256];
  char Packed[256];  // whitespace as a space, every other byte as itself
};

constexpr TPackTables MakePackTables() {
  TPackTables t{};
  for (int c = 0; c < 256; ++c) {
    t.Space[c] = IsXmlSpace(static_cast<char>(c));
    t.Packed[c] = t.Space[c] ? ' ' : static_cast<char>(c);
  }
  return t;
}
constexpr TPackTables kPack = MakePackTables();

// Removes the characters that `trimmed` accepts from both ends, then packs every run of whitespace
// into one space, in place. Every whitespace character must be one that `trimmed` accepts.
template <class Trimmed>
void TrimThenPackInPlace(std::string& text, Trimmed trimmed) {
  char* data = text.data();
  std::size_t start = 0;
  std::size_t n = text.size();
  while (start < n && trimmed(data[start])) ++start;
  while (n > start && trimmed(data[n - 1])) --n;
  // The first byte that packing changes: a TAB, LF or CR, or a space followed by whitespace (the text
  // now ends in a non-space, so a space has a byte after it).
  std::size_t i = start;
  while (i < n) {
    const auto c = static_cast<unsigned char>(data[i]);
    if (kPack.Space[c] && (c != ' ' || kPack.Space[static_cast<unsigned char>(data[i + 1])])) break;
    ++i;
  }
  std::size_t out = i - start;
  if (start > 0) std::memmove(data, data + start, out);
  // From there branch-free: every byte is written, the write position advances except on whitespace
  // that follows whitespace. No space is left at the end.
  bool afterSpace = false;
  for (; i < n; ++i) {
    const auto c = static_cast<unsigned char>(data[i]);
    const bool space = kPack.Space[c];
    data[out] = kPack.Packed[c];
    out += !(space && afterSpace);
    afterSpace = space;
  }
  text.resize(out);
}

}  // namespace

void TrimAndPackInPlace(std::string& text) {
  TrimThenPackInPlace(text, IsXmlSpace);
}

void TrimControlsAndPackInPlace(std::string& text) {
  TrimThenPackInPlace(text, [](char c) { return static_cast<unsigned char>(c) <= 32; });
}

void AssignTrimmedPacked(std::string& out, std::string_view text) {
  std::size_t start = 0;
  std::size_t n = text.size();
  while (start < n && IsXmlSpace(text[start])) ++start;
  while (n > start && IsXmlSpace(text[n - 1])) --n;
  out.resize(n - start);
  char* data = out.data();
  std::size_t written = 0;
  bool afterSpace = false;
  for (std::size_t i = start; i < n; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const bool space = kPack.Space[c];
    data[written] = kPack.Packed[c];
    written += !(space && afterSpace);
    afterSpace = space;
  }
  out.resize(written);
}
