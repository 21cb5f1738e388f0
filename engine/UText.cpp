/*
 * Converts, case-folds and compares Windows-1251 text by table lookup, with no state kept between
 * calls. The case tables are built at compile time, and upper-casing, lower-casing and comparison
 * all read them. Conversions to and from UTF-8 meet at the Unicode code point: a byte is turned
 * into its code point and encoded, or a UTF-8 sequence is decoded, checked and looked up as a
 * byte. Each caller then decides what stands for a character that has no byte. Only the conversion
 * between named charsets goes through iconv.
 */
#include "engine/UText.h"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>

namespace {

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
  // Both tables start as the identity, so that digits, signs and other bytes without a pair map to
  // themselves; the pairs must be written afterwards.
  for (int b = 0; b < 256; ++b) {
    t.Upper[b] = static_cast<unsigned char>(b);
    t.Lower[b] = static_cast<unsigned char>(b);
  }
  auto pair = [&t](int upper, int lower) {
    t.Upper[lower] = static_cast<unsigned char>(upper);
    t.Lower[upper] = static_cast<unsigned char>(lower);
  };
  for (int b = 'A'; b <= 'Z'; ++b) pair(b, b + 32);
  // The lower-case forms lie 32 above, as in ASCII: 0xC0 pairs with 0xE0 and 0xDF with 0xFF.
  for (int b = 0xC0; b <= 0xDF; ++b) pair(b, b + 32);
  for (auto [upper, lower] : kExtraPairs) pair(upper, lower);
  return t;
}

constexpr TCaseTables kCase = MakeCaseTables();

// Code points of the bytes 0x80-0xBF; 0xC0-0xFF are U+0410-U+044F and 0x00-0x7F are ASCII.
constexpr char16_t kHighHalf[64] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409, 0x2039, 0x040A,
    0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0xFFFD, 0x2122,
    0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6,
    0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407, 0x00B0, 0x00B1, 0x0406, 0x0456,
    0x0491, 0x00B5, 0x00B6, 0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,
};

// Has no four-byte form, so code must stay below 0x10000; the code points of Windows-1251 do. For
// example, 0x0410 gives D0 90 and 0x20AC gives E2 82 AC.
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

// The cast to unsigned char matters where char is signed: byte 0xE0 would otherwise be a negative
// index.
char UpCase1251(char c) noexcept {
  return static_cast<char>(kCase.Upper[static_cast<unsigned char>(c)]);
}

const std::array<char, 256>& UpperTable1251() noexcept {
  // Static storage keeps the returned reference valid for the whole run.
  static constexpr std::array<char, 256> table = [] {
    std::array<char, 256> t{};
    for (int b = 0; b < 256; ++b) t[b] = static_cast<char>(kCase.Upper[b]);
    return t;
  }();
  return table;
}

char LoCase1251(char c) noexcept {
  return static_cast<char>(kCase.Lower[static_cast<unsigned char>(c)]);
}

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

// Only the sign of the result has a meaning. When one text is a prefix of the other, the shorter
// comes first: "ab" against "ABC" gives -1. The order is that of the byte values, not of the
// alphabet: Ё (0xA8) sorts before А (0xC0).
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
  // Folding maps one byte to one byte, so texts of different lengths cannot match and need no
  // scan.
  return a.size() == b.size() && CompareText1251(a, b) == 0;
}

char32_t Cp1251ToUnicode(char c) noexcept {
  const auto b = static_cast<unsigned char>(c);
  if (b < 0x80) return b;
  if (b >= 0xC0) return 0x0410 + (b - 0xC0);
  return kHighHalf[b - 0x80];
}

// The result is an int so that -1 stays distinct from byte 0xFF, which is returned as 255.
int UnicodeToCp1251(char32_t code) noexcept {
  if (code < 0x80) return static_cast<int>(code);
  if (code >= 0x0410 && code <= 0x044F) return static_cast<int>(0xC0 + (code - 0x0410));
  // The index in the table gives the byte: 0x20AC stands at 8, hence 0x88. U+FFFD is excluded
  // because it only marks the undefined slot, and would otherwise come back as 0x98.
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

namespace {

// The code point of the UTF-8 sequence at text[i], i moved past it; none for a malformed sequence
// (overlong forms and surrogates included), which i leaves together with its continuation bytes.
std::optional<char32_t> NextUtf8(std::string_view text, std::size_t& i) {
  // The caller must ensure that i is below text.size(). The lead byte gives the length and the top
  // bits of the code; a stray continuation byte or one from 0xF8 on leaves len at 0.
  const auto b = static_cast<unsigned char>(text[i]);
  std::size_t len = 0;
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
  // Checked before the loop, so that a sequence cut off by the end of the text is never read past
  // it.
  bool ok = len > 0 && i + len <= text.size();
  for (std::size_t k = 1; ok && k < len; ++k) {
    const auto cont = static_cast<unsigned char>(text[i + k]);
    if ((cont & 0xC0) != 0x80)
      ok = false;
    else
      code = (code << 6) | (cont & 0x3F);
  }
  // The smallest code point that needs each length, indexed by len. C0 80 decodes to 0, below
  // 0x80, and is refused as overlong.
  constexpr char32_t kMinimum[5] = {0, 0, 0x80, 0x800, 0x10000};
  if (ok && (code < kMinimum[len] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))) ok = false;
  if (!ok) {
    // At least one byte is consumed, which lets the callers' loops end. In E2 82 41 the first two
    // bytes are passed over and the "A" is decoded next.
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
    return std::nullopt;
  }
  i += len;
  return code;
}

// The emoticon that people write for a common emoji, or none.
std::string_view EmoticonOf(char32_t code) {
  struct TEmoticon {
    char32_t Code;
    std::string_view Text;
  };
  static constexpr TEmoticon kTable[] = {
      {0x263A, ":)"},
      {0x1F600, ":)"},
      {0x1F603, ":)"},
      {0x1F604, ":)"},
      {0x1F601, ":)"},
      {0x1F60A, ":)"},
      {0x1F642, ":)"},
      {0x1F607, ":)"},
      {0x1F60C, ":)"},
      {0x1F917, ":)"},
      {0x1F609, ";)"},
      {0x1F61C, ";)"},
      {0x1F61D, ";)"},
      {0x1F61B, ";)"},
      {0x1F602, ":D"},
      {0x1F606, ":D"},
      {0x1F923, ":D"},
      {0x1F605, ":D"},
      {0x2639, ":("},
      {0x1F641, ":("},
      {0x1F622, ":("},
      {0x1F62D, ":("},
      {0x1F61E, ":("},
      {0x1F614, ":("},
      {0x1F61F, ":("},
      {0x1F625, ":("},
      {0x1F613, ":("},
      {0x1F629, ":("},
      {0x1F62B, ":("},
      {0x2764, "<3"},
      {0x1F60D, "<3"},
      {0x1F970, "<3"},
      {0x1F618, "<3"},
      {0x1F495, "<3"},
      {0x1F496, "<3"},
      {0x1F497, "<3"},
      {0x1F499, "<3"},
      {0x1F49A, "<3"},
      {0x1F49B, "<3"},
      {0x1F49C, "<3"},
      // Approval and thanks read as a smile; disapproval as a frown.
      {0x1F44D, ":)"},
      {0x1F44C, ":)"},
      {0x1F44F, ":)"},
      {0x1F64F, ":)"},
      {0x1F91D, ":)"},
      {0x1F44E, ":("},
  };
  // No entry has an empty text, so an empty result can only mean that the code is not listed.
  for (const TEmoticon& e : kTable)
    if (e.Code == code) return e.Text;
  return {};
}

// Marks that refine the emoji before them (variation selectors, skin tones, the zero-width joiner).
bool IsEmojiModifier(char32_t code) {
  return (code >= 0xFE00 && code <= 0xFE0F) || (code >= 0x1F3FB && code <= 0x1F3FF) || code == 0x200D;
}

}  // namespace

std::string Utf8ToCp1251(std::string_view text) {
  std::string out;
  // Each pass consumes at least one byte and appends exactly one, so the result never outgrows
  // this.
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::optional<char32_t> code = NextUtf8(text, i);
    const int byte = code ? UnicodeToCp1251(*code) : -1;
    out += byte < 0 ? '?' : static_cast<char>(byte);
  }
  return out;
}

std::string TypedUtf8ToCp1251(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::optional<char32_t> code = NextUtf8(text, i);
    // Dropped before the lookup, since a modifier would otherwise add a space of its own: a
    // thumbs-up with a skin tone gives just " :) ".
    if (code && IsEmojiModifier(*code)) continue;
    const int byte = code ? UnicodeToCp1251(*code) : -1;
    if (byte >= 0) {
      out += static_cast<char>(byte);
      continue;
    }
    const std::string_view emoticon = code ? EmoticonOf(*code) : std::string_view();
    if (emoticon.empty()) {
      out += ' ';
    } else {
      // Spaces are added without regard to the neighbours, so two emoji in a row have two spaces
      // between them.
      out.append(" ").append(emoticon).append(" ");
    }
  }
  return out;
}

bool IsValidUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();)
    if (!NextUtf8(text, i)) return false;
  return true;
}

std::size_t CodeUnitOf(std::string_view charset) {
  const auto startsWith = [&](std::string_view prefix) {
    return charset.size() >= prefix.size() && SameText1251(charset.substr(0, prefix.size()), prefix);
  };
  // Only the beginning of the name is compared, so "utf-16le" and "UTF-16BE" count as two-byte
  // charsets too.
  if (startsWith("UTF-16") || startsWith("UCS-2")) return 2;
  if (startsWith("UTF-32") || startsWith("UCS-4")) return 4;
  return 1;
}

std::optional<std::string> ConvertCharset(std::string_view text, const char* to, const char* from) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  const std::size_t unit = CodeUnitOf(from);
  // The extra 16 bytes keep the buffer from being empty, so that doubling it makes room.
  std::string out(text.size() * 2 + 16, '\0');
  char* in = const_cast<char*>(text.data());
  std::size_t inLeft = text.size();
  std::size_t done = 0;
  // An empty text skips the loop and gives an empty string, not none.
  while (inLeft > 0) {
    // Taken anew on every pass, because a resize may have moved the buffer.
    char* at = out.data() + done;
    std::size_t outLeft = out.size() - done;
    const bool ok = iconv(cd, &in, &inLeft, &at, &outLeft) != static_cast<std::size_t>(-1);
    // iconv moves in and at even when it fails, so what was converted before the error is kept and
    // the next pass resumes there.
    done = out.size() - outLeft;
    if (ok) break;
    if (errno == E2BIG) {
      out.resize(out.size() * 2);
    } else if (errno == EILSEQ || errno == EINVAL) {
      // A code unit that does not convert (or an incomplete sequence at the end) stands as one "?".
      if (done == out.size()) out.resize(out.size() * 2);
      out[done++] = '?';
      // Limited to what is left: a single last byte of a UTF-16 text is skipped alone, and inLeft
      // does not wrap below zero.
      const std::size_t skipped = std::min(unit, inLeft);
      in += skipped;
      inLeft -= skipped;
    } else {
      break;
    }
  }
  iconv_close(cd);
  out.resize(done);
  return out;
}

std::string ToOsPath(std::string_view path) {
  std::string out = Cp1251ToUtf8(path);
  // Replacing after the conversion cannot damage a character, as every byte of a multi-byte UTF-8
  // sequence is 0x80 or above.
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}
