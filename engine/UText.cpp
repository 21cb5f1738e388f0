/*
 * Folds the case of Windows-1251 bytes and converts them to and from Unicode by table lookup.
 * MakeCaseTables fills kCase at compile time, and the case and comparison functions index it by
 * the byte as unsigned char. kHighHalf serves both directions: Cp1251ToUnicode indexes it and
 * UnicodeToCp1251 searches it, while the string converters loop over these two. The tables are
 * constant, so the functions share no mutable state and need no order of calls.
 */
#include "engine/UText.h"

#include <algorithm>
#include <array>

namespace {

// Both tables are indexed by byte value; a byte without a case pair maps to itself in both.
struct TCaseTables {
  std::array<unsigned char, 256> Upper{};
  std::array<unsigned char, 256> Lower{};
};

// Upper/lower pairs of Windows-1251 outside A-Z and А-Я.
constexpr std::pair<unsigned char, unsigned char> kExtraPairs[] = {
    {0x80, 0x90}, {0x81, 0x83}, {0x8A, 0x9A}, {0x8C, 0x9C}, {0x8D, 0x9D},
    {0x8E, 0x9E}, {0x8F, 0x9F}, {0xA1, 0xA2}, {0xA3, 0xBC}, {0xA5, 0xB4},
    {0xA8, 0xB8}, {0xAA, 0xBA}, {0xAF, 0xBF}, {0xB2, 0xB3}, {0xBD, 0xBE},
};

constexpr TCaseTables MakeCaseTables() {
  TCaseTables t;
  for (int b = 0; b < 256; ++b) {
    t.Upper[b] = static_cast<unsigned char>(b);
    t.Lower[b] = static_cast<unsigned char>(b);
  }
  // Writes one entry per table over the identity set above: 'A' (65) and 'a' (97) give Upper[97] =
  // 65 and Lower[65] = 97, while Upper[65] and Lower[97] stay as they are.
  auto pair = [&t](int upper, int lower) {
    t.Upper[lower] = static_cast<unsigned char>(upper);
    t.Lower[upper] = static_cast<unsigned char>(lower);
  };
  for (int b = 'A'; b <= 'Z'; ++b) pair(b, b + 32);
  for (int b = 0xC0; b <= 0xDF; ++b) pair(b, b + 32);
  for (auto [upper, lower] : kExtraPairs) pair(upper, lower);
  return t;
}

constexpr TCaseTables kCase = MakeCaseTables();

// Code points of the bytes 0x80-0xBF; 0xC0-0xFF are U+0410-U+044F and 0x00-0x7F are ASCII.
constexpr char16_t kHighHalf[64] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0xFFFD, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,
};

// Writes three bytes at most, so code must be below 0x10000, as every entry of kHighHalf is.
// U+0416 becomes 0xD0 0x96.
void AppendUtf8(std::string& out, char32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

}  // namespace

// Without the cast, a byte from 0x80 on would be a negative index where char is signed.
char UpCase1251(char c) noexcept { return static_cast<char>(kCase.Upper[static_cast<unsigned char>(c)]); }

const std::array<char, 256>& UpperTable1251() noexcept {
  static constexpr std::array<char, 256> table = [] {
    std::array<char, 256> t{};
    for (int b = 0; b < 256; ++b) t[b] = static_cast<char>(kCase.Upper[b]);
    return t;
  }();
  return table;
}

char LoCase1251(char c) noexcept { return static_cast<char>(kCase.Lower[static_cast<unsigned char>(c)]); }

std::string UpperCase1251(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = UpCase1251(c);
  return out;
}

std::string LowerCase1251(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = LoCase1251(c);
  return out;
}

// Only the sign of the result matters. A prefix sorts first, and the order is that of the bytes,
// not the alphabet: Ё (0xA8) comes before А (0xC0).
int CompareText1251(std::string_view a, std::string_view b) noexcept {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const int x = kCase.Upper[static_cast<unsigned char>(a[i])];
    const int y = kCase.Upper[static_cast<unsigned char>(b[i])];
    if (x != y) return x - y;
  }
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

bool SameText1251(std::string_view a, std::string_view b) noexcept {
  return a.size() == b.size() && CompareText1251(a, b) == 0;
}

char32_t Cp1251ToUnicode(char c) noexcept {
  const auto b = static_cast<unsigned char>(c);
  if (b < 0x80) return b;
  if (b >= 0xC0) return 0x0410 + (b - 0xC0);
  return kHighHalf[b - 0x80];
}

int UnicodeToCp1251(char32_t code) noexcept {
  if (code < 0x80) return static_cast<int>(code);
  if (code >= 0x0410 && code <= 0x044F) return static_cast<int>(0xC0 + (code - 0x0410));
  // U+FFFD only marks the undefined byte in the table, so it must not match there: the real
  // character gives -1.
  for (int i = 0; i < 64; ++i)
    if (kHighHalf[i] == code && code != 0xFFFD) return 0x80 + i;
  return -1;
}

std::string Cp1251ToUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 2);
  for (char c : text) {
    const char32_t code = Cp1251ToUnicode(c);
    if (code == 0xFFFD)
      out += '?';
    else
      AppendUtf8(out, code);
  }
  return out;
}

std::string Utf8ToCp1251(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    // Stays 0 for a stray continuation byte or a byte from 0xF8 on, which then counts as
    // malformed.
    size_t len = 0;
    char32_t code = 0;
    if (b < 0x80) {
      len = 1;
      code = b;
    } else if ((b & 0xE0) == 0xC0) {
      len = 2;
      code = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
      len = 3;
      code = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
      len = 4;
      code = b & 0x07;
    }
    // Checked before any continuation byte is read, so a sequence cut off by the end of the text
    // is never read past it.
    bool ok = len > 0 && i + len <= text.size();
    for (size_t k = 1; ok && k < len; ++k) {
      const auto cont = static_cast<unsigned char>(text[i + k]);
      if ((cont & 0xC0) != 0x80)
        ok = false;
      else
        code = (code << 6) | (cont & 0x3F);
    }
    // Overlong forms and surrogates are malformed too.
    constexpr char32_t kMinimum[5] = {0, 0, 0x80, 0x800, 0x10000};
    // For example, 0xC0 0xAF decodes to 0x2F, below the two-byte minimum of 0x80, and is rejected.
    if (ok && (code < kMinimum[len] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))) ok = false;
    if (!ok) {
      out += '?';
      // Steps over the lead byte alone, not len bytes, so that a character after a broken lead
      // survives: 0xD0 'A' gives "?A".
      ++i;
      // A malformed sequence counts once: its continuation bytes go with it.
      while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
      continue;
    }
    const int byte = UnicodeToCp1251(code);
    out += byte < 0 ? '?' : static_cast<char>(byte);
    i += len;
  }
  return out;
}

std::string ToOsPath(std::string_view path) {
  std::string out = Cp1251ToUtf8(path);
  // Replacing single bytes after the conversion cannot split a character, as the bytes of a
  // multibyte UTF-8 sequence are all 0x80 or above.
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}
