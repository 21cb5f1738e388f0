#include "markup/UStrings.h"

#include <algorithm>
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

// Whether packing may change one of the eight bytes at p: a TAB, LF or CR among them, or a space
// followed by whitespace, is never missed, though not every word answered so holds one. Reads p[0]
// to p[8].
bool MayPack(const char* p) {
  std::uint64_t word;
  std::uint64_t next;
  std::memcpy(&word, p, 8);
  std::memcpy(&next, p + 1, 8);
  return (BytesBelow(word, ' ') | (BytesBelow(word, ' ' + 1) & BytesBelow(next, ' ' + 1))) != 0;
}

// The first byte from `from` on that packing changes, n when there is none: a TAB, LF or CR, or a space
// followed by whitespace (data[n - 1] is not whitespace, so a space has a byte after it and the last
// byte never changes). Eight bytes are passed over at a time while none of them may change and the
// byte after them is still before n; the last eight before n - 1 then, over bytes passed over already.
inline std::size_t FirstPacked(const char* data, std::size_t from, std::size_t n) {
  std::size_t i = from;
  while (i < n) {
    if (i + 8 < n) {
      if (!MayPack(data + i)) {
        i += 8;
        continue;
      }
    } else if (n >= from + 9 && !MayPack(data + n - 9)) {
      return n;
    }
    for (const std::size_t stop = std::min(i + 8, n); i < stop; ++i) {
      const auto c = static_cast<unsigned char>(data[i]);
      if (kPack.Space[c] && (c != ' ' || kPack.Space[static_cast<unsigned char>(data[i + 1])])) return i;
    }
  }
  return n;
}

// Removes the characters that `trimmed` accepts from both ends, then packs every run of whitespace
// into one space, in place. Every whitespace character must be one that `trimmed` accepts.
template <class Trimmed>
void TrimThenPackInPlace(std::string& text, Trimmed trimmed) {
  char* data = text.data();
  std::size_t start = 0;
  std::size_t n = text.size();
  while (start < n && trimmed(data[start])) ++start;
  while (n > start && trimmed(data[n - 1])) --n;
  std::size_t i = FirstPacked(data, start, n);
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
  TrimThenPackInPlace(text, IsControl);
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
