// Windows-1251 text: letter case, case-insensitive comparison and conversion to and from UTF-8.
// Every string inside the core holds Windows-1251 bytes; nothing here consults the C locale.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The upper-case form of a Windows-1251 byte (Latin and every Cyrillic pair, Ё included).
char UpCase1251(char c) noexcept;
// UpCase1251 of every byte, indexed by the byte as unsigned char: for folding whole texts in a loop.
const std::array<char, 256>& UpperTable1251() noexcept;
// UpCase1251 of each of the eight bytes of word, in whichever order they lie: a word of ASCII bytes by
// arithmetic on the whole word (bytes below 128 do not carry into their neighbours, and bit 7 of a byte
// tells whether it is at least "a" and whether it is above "z"), any other byte by byte.
inline std::uint64_t UpperWord1251(std::uint64_t word) noexcept {
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  constexpr std::uint64_t kHigh = kOnes * 0x80;
  if ((word & kHigh) != 0) {
    const std::array<char, 256>& upper = UpperTable1251();
    std::uint64_t folded = 0;
    for (unsigned shift = 0; shift < 64; shift += 8)
      folded |= std::uint64_t{static_cast<unsigned char>(upper[(word >> shift) & 0xFF])} << shift;
    return folded;
  }
  const std::uint64_t atLeastA = word + (0x80 - 'a') * kOnes;
  const std::uint64_t aboveZ = word + (0x80 - 'z' - 1) * kOnes;
  return word ^ ((atLeastA & ~aboveZ & kHigh) >> 2);
}
// The lower-case form of a Windows-1251 byte.
char LoCase1251(char c) noexcept;

std::string UpperCase1251(std::string_view text);
std::string LowerCase1251(std::string_view text);

// Case-insensitive three-way comparison: the bytes' upper-case forms compared as unsigned values.
int CompareText1251(std::string_view a, std::string_view b) noexcept;
// Case-insensitive equality.
bool SameText1251(std::string_view a, std::string_view b) noexcept;

// Strict weak ordering by CompareText1251, for sorted vectors searched with std::lower_bound.
struct TTextLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const noexcept { return CompareText1251(a, b) < 0; }
};

// The Unicode code point of a Windows-1251 byte; U+FFFD for 0x98, which the code page leaves undefined.
char32_t Cp1251ToUnicode(char c) noexcept;
// The Windows-1251 byte of a code point, or -1 when the code page has none.
int UnicodeToCp1251(char32_t code) noexcept;

// Windows-1251 to UTF-8; the undefined byte 0x98 becomes "?".
std::string Cp1251ToUtf8(std::string_view text);
// UTF-8 to Windows-1251. A character with no Windows-1251 form, and every malformed sequence,
// becomes one "?".
std::string Utf8ToCp1251(std::string_view text);
// Text a person typed (UTF-8) as the engine takes it: a common emoji becomes its ASCII emoticon as a
// word of its own (":)", ";)", ":D", ":(", "<3"), and any other character without a Windows-1251 form
// becomes a space, never "?", which bots use to end sentences.
std::string TypedUtf8ToCp1251(std::string_view text);
// Whether text is well-formed UTF-8 throughout.
bool IsValidUtf8(std::string_view text);
// The bytes of one code unit of a charset by its name: 2 for UTF-16 and UCS-2, 4 for UTF-32 and UCS-4,
// 1 for every other.
std::size_t CodeUnitOf(std::string_view charset);
// Text in the charset `from` converted to the charset `to` by the system's iconv, each code unit of
// `from` that does not convert as one "?" (a character `to` lacks is as iconv gives it, one "?" or
// more); none when iconv knows either charset not.
std::optional<std::string> ConvertCharset(std::string_view text, const char* to, const char* from);

// A path of the core (Windows-1251, "\" or "/" between folders) as the operating system takes it:
// UTF-8 with "/" between folders.
std::string ToOsPath(std::string_view path);
