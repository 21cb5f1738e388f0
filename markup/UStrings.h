// Whitespace helpers. Whitespace is exactly TAB, LF, CR and space.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// True for TAB, LF, CR and space.
constexpr bool IsXmlSpace(char c) noexcept {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// True for the characters whose code is 32 or less: space and every control character.
constexpr bool IsControl(char c) noexcept {
  return static_cast<unsigned char>(c) <= 32;
}

// Without the leading and trailing characters that IsControl accepts: the trim of sentences, paths
// and replies, wider than TrimSpaces.
constexpr std::string_view TrimControls(std::string_view text) noexcept {
  while (!text.empty() && IsControl(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsControl(text.back())) text.remove_suffix(1);
  return text;
}

// Bit 7 set in each of the eight bytes of `word` below `limit` (at most 127), for scans that look at eight
// bytes at once. A byte not below it may be marked as well, when the subtraction borrows from it, but
// only above one that is, so the result is 0 exactly when no byte is below limit.
constexpr std::uint64_t BytesBelow(std::uint64_t word, std::uint64_t limit) noexcept {
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  return (word - kOnes * limit) & ~word & (kOnes * 0x80);
}

// Removes every leading and trailing whitespace character.
std::string TrimSpaces(std::string_view text);
// Every whitespace character becomes a space; with Collapse each run of them becomes one space (runs at
// the ends are kept as one space).
std::string PackSpaces(std::string_view text, bool Collapse);
// TrimSpaces then PackSpaces(.., true), in place without allocating.
void TrimAndPackInPlace(std::string& text);
// TrimControls then PackSpaces(.., true), in place without allocating; the same as packing first and
// trimming after, as packing moves no character above code 32 past another.
void TrimControlsAndPackInPlace(std::string& text);
// out := TrimSpaces then PackSpaces(.., true) of text, reusing out's capacity.
void AssignTrimmedPacked(std::string& out, std::string_view text);
