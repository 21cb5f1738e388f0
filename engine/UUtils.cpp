#include "engine/UUtils.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <functional>
#include <optional>

#include "engine/UEngine.h"
#include "engine/UText.h"

std::unique_ptr<TSimpleSubstituter> Substituter;
std::unique_ptr<TSentenceSplitters> SentenceSplitters;

TStringTokenizer::TStringTokenizer(std::string delimiters) : Delimiters(std::move(delimiters)) {}

void TStringTokenizer::Tokenize(std::string_view text) {
  Text.assign(text);
  if (Delimiters.empty()) Delimiters = " ";
  std::array<bool, 256> isDelimiter{};
  for (unsigned char c : Delimiters) isDelimiter[c] = true;
  Tokens.clear();
  std::size_t i = 0;
  const std::size_t n = Text.size();
  while (i < n) {
    while (i < n && isDelimiter[static_cast<unsigned char>(Text[i])]) ++i;
    if (i == n) break;
    std::size_t start = i;
    while (i < n && !isDelimiter[static_cast<unsigned char>(Text[i])]) ++i;
    Tokens.emplace_back(Text, start, i - start);
  }
  Count = static_cast<int>(Tokens.size());
}

void TStringTokenizer::SetDelimiters(const std::string& delimiters) {
  if (delimiters == Delimiters) return;
  Delimiters = delimiters;
  std::string text = std::move(Text);
  Tokenize(text);
}

std::string TStringTokenizer::LastToken() const {
  return Tokens.empty() ? std::string() : Tokens.back();
}

void TSimpleSubstituter::AddRule(std::string find, std::string replace) {
  std::string upper = UpperCase1251(find);
  std::lock_guard lock(Lock);
  Finds.push_back(std::move(find));
  FindsUpper.push_back(std::move(upper));
  Replacements.push_back(std::move(replace));
}

int TSimpleSubstituter::RuleCount() const {
  std::lock_guard lock(Lock);
  return static_cast<int>(Finds.size());
}

namespace {

// The bytes, pairs and triples of adjacent bytes that occur in a text, the pairs and triples folded
// into small bit sets: a find string whose first byte, first two or first three bytes are not among
// them cannot occur in the text.
class TTextFilter {
 public:
  explicit TTextFilter(std::string_view text) { Reset(text); }
  void Reset(std::string_view text) {
    Bytes.reset();
    Pairs.reset();
    Triples.reset();
    for (std::size_t i = 0; i < text.size(); ++i) {
      Bytes.set(Byte(text, i));
      if (i + 1 < text.size()) Pairs.set(Fold(Byte(text, i) << 8 | Byte(text, i + 1)));
      if (i + 2 < text.size())
        Triples.set(Fold(Byte(text, i) << 16 | Byte(text, i + 1) << 8 | Byte(text, i + 2)));
    }
  }
  bool MayContain(std::string_view find) const {
    if (!Bytes.test(Byte(find, 0))) return false;
    if (find.size() == 1) return true;
    if (!Pairs.test(Fold(Byte(find, 0) << 8 | Byte(find, 1)))) return false;
    return find.size() == 2 || Triples.test(Fold(Byte(find, 0) << 16 | Byte(find, 1) << 8 | Byte(find, 2)));
  }

 private:
  static constexpr unsigned kBits = 12;
  static std::uint32_t Byte(std::string_view text, std::size_t i) {
    return static_cast<unsigned char>(text[i]);
  }
  static std::size_t Fold(std::uint32_t bytes) { return (bytes * 2654435761u) >> (32 - kBits); }
  std::bitset<256> Bytes;
  std::bitset<1u << kBits> Pairs;
  std::bitset<1u << kBits> Triples;
};

// Texts from this length on are searched with the Boyer-Moore-Horspool skips.
constexpr std::size_t kSkippingSearch = 512;

}  // namespace

// Each rule replaces every occurrence of its find string in the text left by the rules before it,
// left to right, compared case-insensitively. The occurrences are searched in an upper-case copy of
// the text, which has the same positions, and only for the rules that pass the text's filter.
std::string TSimpleSubstituter::Substitute(std::string_view text) const {
  std::string result(text);
  std::lock_guard lock(Lock);
  if (FindsUpper.empty()) return result;
  std::string upper = UpperCase1251(text);
  TTextFilter filter(upper);
  std::string next;
  for (std::size_t r = 0; r < FindsUpper.size(); ++r) {
    const std::string& find = FindsUpper[r];
    if (find.empty() || !filter.MayContain(find)) continue;
    // A long text is searched with skips, as most find strings begin with a space.
    std::optional<std::boyer_moore_horspool_searcher<std::string::const_iterator>> skipping;
    if (upper.size() >= kSkippingSearch) skipping.emplace(find.cbegin(), find.cend());
    const auto occurrence = [&](std::size_t from) {
      if (!skipping) return upper.find(find, from);
      const auto it =
          std::search(upper.cbegin() + static_cast<std::ptrdiff_t>(from), upper.cend(), *skipping);
      return it == upper.cend() ? std::string::npos : static_cast<std::size_t>(it - upper.cbegin());
    };
    std::size_t at = occurrence(0);
    if (at == std::string::npos) continue;
    next.clear();
    std::size_t copied = 0;
    for (; at != std::string::npos; at = occurrence(copied)) {
      next.append(result, copied, at - copied).append(Replacements[r]);
      copied = at + find.size();
    }
    next.append(result, copied, std::string::npos);
    result.swap(next);
    upper = UpperCase1251(result);
    filter.Reset(upper);
  }
  return result;
}

void TSentenceSplitters::Append(std::string_view chars) {
  std::lock_guard lock(Lock);
  Chars.append(chars);
}

std::string TSentenceSplitters::Value() const {
  std::lock_guard lock(Lock);
  return Chars;
}
