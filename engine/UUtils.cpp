#include "engine/UUtils.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>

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
  // The strings of the last split are overwritten, so that their capacity serves again.
  std::size_t count = 0;
  std::size_t i = 0;
  const std::size_t n = Text.size();
  while (i < n) {
    while (i < n && isDelimiter[static_cast<unsigned char>(Text[i])]) ++i;
    if (i == n) break;
    std::size_t start = i;
    while (i < n && !isDelimiter[static_cast<unsigned char>(Text[i])]) ++i;
    if (count == Tokens.size()) Tokens.emplace_back();
    Tokens[count++].assign(Text, start, i - start);
  }
  Tokens.resize(count);
  Count = static_cast<int>(count);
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
  std::string replaceUpper = UpperCase1251(replace);
  std::lock_guard lock(Lock);
  Finds.push_back(std::move(find));
  FindsUpper.push_back(std::move(upper));
  Replacements.push_back(std::move(replace));
  ReplacementsUpper.push_back(std::move(replaceUpper));
}

int TSimpleSubstituter::RuleCount() const {
  std::lock_guard lock(Lock);
  return static_cast<int>(Finds.size());
}

namespace {

// The keys of the rule index: a byte for a one-byte find string, else one of the buckets that the
// first two bytes fall into. A find string can occur in a text only where the text holds its key.
constexpr std::size_t kByteKeys = 256;
constexpr unsigned kPairBits = 12;
constexpr std::size_t kKeys = kByteKeys + (std::size_t{1} << kPairBits);

std::size_t ByteKey(char c) {
  return static_cast<unsigned char>(c);
}

std::size_t PairKey(char first, char second) {
  const std::uint32_t pair = ByteKey(first) << 8 | ByteKey(second);
  return kByteKeys + ((pair * 2654435761u) >> (32 - kPairBits));
}

std::size_t RuleKey(std::string_view find) {
  return find.size() == 1 ? ByteKey(find[0]) : PairKey(find[0], find[1]);
}

void AssignUpper(std::string& upper, std::string_view text) {
  const std::array<char, 256>& table = UpperTable1251();
  upper.resize(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) upper[i] = table[static_cast<unsigned char>(text[i])];
}

// The first occurrence of find, not empty, in text from position from on, both in upper case: the
// places of find's byte at probe are searched (memchr), and find is compared at each.
std::size_t FindFrom(std::string_view text, std::string_view find, std::size_t probe, std::size_t from) {
  if (text.size() < find.size() || from > text.size() - find.size()) return std::string_view::npos;
  const char* const begin = text.data();
  const char* const last = begin + (text.size() - find.size()) + probe;
  const char byte = find[probe];
  for (const char* p = begin + from + probe; p <= last; ++p) {
    p = static_cast<const char*>(std::memchr(p, byte, static_cast<std::size_t>(last - p) + 1));
    if (p == nullptr) break;
    if (std::memcmp(p - probe, find.data(), find.size()) == 0)
      return static_cast<std::size_t>(p - probe - begin);
  }
  return std::string_view::npos;
}

// Texts from this length on are searched with the Boyer-Moore-Horspool skips.
constexpr std::size_t kSkippingSearch = 512;

}  // namespace

void TSimpleSubstituter::IndexRules() const {
  const std::size_t count = FindsUpper.size();
  KeyStart.assign(kKeys + 1, 0);
  for (const std::string& find : FindsUpper)
    if (!find.empty()) ++KeyStart[RuleKey(find) + 1];
  for (std::size_t k = 0; k < kKeys; ++k) KeyStart[k + 1] += KeyStart[k];
  KeyRules.resize(KeyStart[kKeys]);
  std::vector<std::uint32_t> filled(KeyStart.begin(), KeyStart.end() - 1);
  for (std::size_t r = 0; r < count; ++r)
    if (!FindsUpper[r].empty()) KeyRules[filled[RuleKey(FindsUpper[r])]++] = static_cast<std::uint32_t>(r);
  Probes.resize(count);
  for (std::size_t r = 0; r < count; ++r) {
    const std::size_t probe = FindsUpper[r].find_first_not_of(' ');
    Probes[r] = static_cast<std::uint32_t>(probe == std::string::npos ? 0 : probe);
  }
  Candidates.assign((count + 63) / 64, 0);
  IndexedRules = count;
}

void TSimpleSubstituter::MarkKey(std::size_t key) const {
  for (std::uint32_t i = KeyStart[key]; i < KeyStart[key + 1]; ++i)
    Candidates[KeyRules[i] / 64] |= std::uint64_t{1} << (KeyRules[i] % 64);
}

// Marks every rule whose key Upper, the upper-case form of the current text, holds at a position from
// begin to end.
void TSimpleSubstituter::MarkCandidates(std::size_t begin, std::size_t end) const {
  for (std::size_t i = begin; i < end; ++i) {
    MarkKey(ByteKey(Upper[i]));
    if (i + 1 < Upper.size()) MarkKey(PairKey(Upper[i], Upper[i + 1]));
  }
}

// The first marked rule from rule number from on, or npos.
std::size_t TSimpleSubstituter::NextCandidate(std::size_t from) const {
  std::size_t word = from / 64;
  if (word >= Candidates.size()) return std::string::npos;
  std::uint64_t bits = Candidates[word] & (~std::uint64_t{0} << (from % 64));
  while (bits == 0) {
    if (++word == Candidates.size()) return std::string::npos;
    bits = Candidates[word];
  }
  return word * 64 + static_cast<std::size_t>(std::countr_zero(bits));
}

std::string TSimpleSubstituter::Substitute(std::string_view text) const {
  std::string result(text);
  SubstituteInPlace(result);
  return result;
}

// Replaces in text every occurrence of rule's find string that search(from) finds in Upper, left to
// right, Upper along with it, and notes in Inserted where each replacement went; false when there is
// none. The occurrences are found first, so that both texts are built at their final size.
template <typename TSearch>
bool TSimpleSubstituter::ReplaceAll(std::string& text, std::size_t rule, const TSearch& search) const {
  const std::size_t findSize = FindsUpper[rule].size();
  Inserted.clear();
  for (std::size_t at = search(0); at != std::string::npos; at = search(at + findSize))
    Inserted.push_back(at);
  if (Inserted.empty()) return false;
  const std::string& replacement = Replacements[rule];
  const std::string& replacementUpper = ReplacementsUpper[rule];
  const std::size_t size = replacement.size();
  Next.resize(text.size() - Inserted.size() * findSize + Inserted.size() * size);
  NextUpper.resize(Next.size());
  std::size_t copied = 0;
  std::size_t built = 0;
  const auto copy = [&](std::size_t n) {
    std::memcpy(Next.data() + built, text.data() + copied, n);
    std::memcpy(NextUpper.data() + built, Upper.data() + copied, n);
    built += n;
  };
  for (std::size_t& at : Inserted) {
    copy(at - copied);
    copied = at + findSize;
    at = built;
    std::memcpy(Next.data() + built, replacement.data(), size);
    std::memcpy(NextUpper.data() + built, replacementUpper.data(), size);
    built += size;
  }
  copy(text.size() - copied);
  text.swap(Next);
  Upper.swap(NextUpper);
  return true;
}

// Each rule replaces every occurrence of its find string in the text left by the rules before it,
// left to right, compared case-insensitively. The occurrences are searched in an upper-case copy of
// the text, which has the same positions, and only for the rules whose key that copy holds. A rule
// that changes the text can only bring in keys where it inserted its replacement: the candidates are
// marked there too, and the marks of keys that it took away merely cost a search.
void TSimpleSubstituter::SubstituteInPlace(std::string& text) const {
  std::lock_guard lock(Lock);
  if (FindsUpper.empty()) return;
  if (IndexedRules != FindsUpper.size()) IndexRules();
  AssignUpper(Upper, text);
  std::fill(Candidates.begin(), Candidates.end(), 0);
  MarkCandidates(0, Upper.size());
  for (std::size_t r = NextCandidate(0); r != std::string::npos; r = NextCandidate(r + 1)) {
    const std::string& find = FindsUpper[r];
    bool replaced = false;
    if (Upper.size() < kSkippingSearch) {
      replaced =
          ReplaceAll(text, r, [&](std::size_t from) { return FindFrom(Upper, find, Probes[r], from); });
    } else {
      // A long text is searched with skips, as most find strings begin with a space.
      const std::boyer_moore_horspool_searcher skipping(find.cbegin(), find.cend());
      replaced = ReplaceAll(text, r, [&](std::size_t from) {
        const auto it =
            std::search(Upper.cbegin() + static_cast<std::ptrdiff_t>(from), Upper.cend(), skipping);
        return it == Upper.cend() ? std::string::npos : static_cast<std::size_t>(it - Upper.cbegin());
      });
    }
    if (!replaced) continue;
    // The keys inside the replacement, the same at every place, and the pairs it made at its ends.
    const std::size_t length = Replacements[r].size();
    const std::size_t size = Upper.size();
    MarkCandidates(Inserted.front(), Inserted.front() + length);
    for (const std::size_t p : Inserted) {
      if (p > 0 && p < size) MarkKey(PairKey(Upper[p - 1], Upper[p]));
      if (length > 0 && p + length < size) MarkKey(PairKey(Upper[p + length - 1], Upper[p + length]));
    }
  }
}

void TSentenceSplitters::Append(std::string_view chars) {
  std::lock_guard lock(Lock);
  Chars.append(chars);
}

std::string TSentenceSplitters::Value() const {
  std::lock_guard lock(Lock);
  return Chars;
}
