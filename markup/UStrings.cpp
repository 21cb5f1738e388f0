#include "markup/UStrings.h"

#include <cstdint>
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

}  // namespace

void TrimAndPackInPlace(std::string& text) {
  char* data = text.data();
  std::size_t start = 0;
  std::size_t n = text.size();
  while (start < n && IsXmlSpace(data[start])) ++start;
  while (n > start && IsXmlSpace(data[n - 1])) --n;
  if (start > 0) std::memmove(data, data + start, n - start);
  n -= start;
  // The first byte that packing changes: a TAB, LF or CR, or a space followed by whitespace. Eight bytes
  // at a time are passed over while none of them is below 33.
  std::size_t i = 0;
  for (;;) {
    while (i + 8 <= n) {
      std::uint64_t word;
      std::memcpy(&word, data + i, 8);
      if (((word - 0x2121212121212121ULL) & ~word & 0x8080808080808080ULL) != 0) break;
      i += 8;
    }
    if (i >= n) break;
    const char c = data[i];
    if (IsXmlSpace(c) && (c != ' ' || IsXmlSpace(data[i + 1]))) break;
    ++i;
  }
  // From there branch-free: every byte is written, the write position advances except on whitespace
  // that follows whitespace. The text ends in a non-space, so no space is left at the end.
  std::size_t out = i;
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
