#include "engine/UUtils.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>

#include "engine/UEngine.h"
#include "engine/UText.h"
#include "markup/UStrings.h"

std::unique_ptr<TSimpleSubstituter> Substituter;
std::unique_ptr<TSentenceSplitters> SentenceSplitters;

namespace {

// A byte in each of the eight bytes of a word.
constexpr std::uint64_t kOnes = 0x0101010101010101u;

}  // namespace

TStringTokenizer::TStringTokenizer(std::string delimiters) : Delimiters(std::move(delimiters)) {}

void TStringTokenizer::Tokenize(std::string_view text) {
  Text.assign(text);
  UpdateTable();
  const std::array<bool, 256>& isDelimiter = IsDelimiter;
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

std::string_view TStringTokenizer::LastTokenOf(std::string_view text) {
  UpdateTable();
  const std::array<bool, 256>& isDelimiter = IsDelimiter;
  std::size_t end = text.size();
  while (end > 0 && isDelimiter[static_cast<unsigned char>(text[end - 1])]) --end;
  std::size_t begin = end;
  while (begin >= 8 && !HoldsDelimiter(text.data() + begin - 8)) begin -= 8;
  while (begin > 0 && !isDelimiter[static_cast<unsigned char>(text[begin - 1])]) --begin;
  return text.substr(begin, end - begin);
}

void TStringTokenizer::UpdateTable() {
  if (Delimiters.empty()) Delimiters = " ";
  if (Delimiters == TableDelimiters) return;
  IsDelimiter.fill(false);
  for (unsigned char c : Delimiters) IsDelimiter[c] = true;
  TableDelimiters = Delimiters;
  // Delimiters is not empty, so that the slots left over can repeat the first delimiter.
  std::size_t distinct = 0;
  for (std::size_t b = 0; b < IsDelimiter.size(); ++b)
    if (IsDelimiter[b] && distinct++ < WordDelimiters.size()) WordDelimiters[distinct - 1] = kOnes * b;
  for (std::size_t k = distinct; k < WordDelimiters.size(); ++k) WordDelimiters[k] = WordDelimiters[0];
  UsesWordDelimiters = distinct <= WordDelimiters.size();
}

// A byte of the word equals a delimiter where the word xor the delimiter has a zero byte.
bool TStringTokenizer::HoldsDelimiter(const char* p) const {
  if (!UsesWordDelimiters) return true;
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  std::uint64_t zeros = 0;
  for (const std::uint64_t delimiter : WordDelimiters) {
    zeros |= BytesBelow(word ^ delimiter, 1);
  }
  return zeros != 0;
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

TSimpleSubstituter::TSimpleSubstituter() : Stamp(NewStamp()) {}

void TSimpleSubstituter::AddRule(std::string find, std::string replace) {
  std::string upper = UpperCase1251(find);
  std::string replaceUpper = UpperCase1251(replace);
  std::lock_guard lock(Lock);
  Finds.push_back(std::move(find));
  FindsUpper.push_back(std::move(upper));
  Replacements.push_back(std::move(replace));
  ReplacementsUpper.push_back(std::move(replaceUpper));
  Stamp.store(NewStamp(), std::memory_order_release);
}

int TSimpleSubstituter::RuleCount() const {
  std::lock_guard lock(Lock);
  return static_cast<int>(Finds.size());
}

namespace {

// The keys of the rule index: a byte for a byte map, else one of the buckets that a pair of adjacent
// bytes falls into. A rule can occur in a text only where the text holds its key.
constexpr std::size_t kByteKeys = 256;
constexpr unsigned kPairBits = 12;
constexpr std::size_t kKeys = kByteKeys + (std::size_t{1} << kPairBits);

// What KeyKinds tells of a byte: a byte key, the first or the second byte of a pair key, or a space,
// which ends a word, when some rule is keyed by a word.
constexpr std::uint8_t kByteKey = 1;
constexpr std::uint8_t kPairStart = 2;
constexpr std::uint8_t kPairEnd = 4;
constexpr std::uint8_t kWordEnd = 8;

// What ScanText does with a byte: see ScanEntry.
constexpr std::uint8_t kScanWord = 0;
constexpr std::uint8_t kScanSpaces = 1;
constexpr std::uint8_t kScanOther = 2;

// The expansions of one byte map together stay within this many bytes, so that rules that keep
// growing what the rules before them inserted cost memory only when a text holds their bytes.
constexpr std::size_t kMapBytes = 4096;

std::size_t ByteKey(char c) {
  return static_cast<unsigned char>(c);
}

std::size_t PairCode(char first, char second) {
  return ByteKey(first) << 8 | ByteKey(second);
}

std::size_t PairKey(char first, char second) {
  return kByteKeys +
         ((static_cast<std::uint32_t>(PairCode(first, second)) * 2654435761u) >> (32 - kPairBits));
}

// FNV-1a over the bytes of a word in upper case.
constexpr std::uint64_t kWordSeed = 14695981039346656037u;

std::uint64_t AddToWordHash(std::uint64_t hash, char c) {
  return (hash ^ static_cast<unsigned char>(c)) * 1099511628211u;
}

std::uint64_t WordHash(std::string_view word) {
  std::uint64_t hash = kWordSeed;
  for (const char c : word) hash = AddToWordHash(hash, c);
  return hash;
}

// The first slot of a word hash; the products alone draw the low bits from the low bits of the bytes.
std::size_t WordSlot(std::uint64_t hash) {
  return static_cast<std::size_t>(hash ^ (hash >> 32));
}

// Whether find is a space, a word without spaces and a space.
bool IsWordFind(std::string_view find) {
  return find.size() >= 3 && find.front() == ' ' && find.back() == ' ' &&
         find.substr(1, find.size() - 2).find(' ') == std::string_view::npos;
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

// Whether c is the byte find, in upper case, in either case.
bool IsByte(char c, char find) {
  return UpperTable1251()[static_cast<unsigned char>(c)] == find;
}

// The bytes of all expansions together after one more rule whose find string is the byte find.
std::size_t ExpandedBytes(const std::vector<std::string>& expansions, char find, std::string_view replace) {
  std::size_t bytes = 0;
  for (const std::string& expansion : expansions)
    for (const char c : expansion) bytes += IsByte(c, find) ? replace.size() : 1;
  return bytes;
}

// What each byte has become after one more rule whose find string is the byte find.
void ExpandBytes(std::vector<std::string>& expansions, char find, std::string_view replace) {
  std::string expanded;
  for (std::string& expansion : expansions) {
    if (std::none_of(expansion.begin(), expansion.end(), [&](char c) { return IsByte(c, find); })) continue;
    expanded.clear();
    for (const char c : expansion) {
      if (IsByte(c, find))
        expanded.append(replace);
      else
        expanded.push_back(c);
    }
    expansion.swap(expanded);
  }
}

void AssignIdentity(std::vector<std::string>& expansions) {
  expansions.resize(256);
  for (std::size_t b = 0; b < expansions.size(); ++b) expansions[b].assign(1, static_cast<char>(b));
}

// The rules of one substituter as one thread applies them: a copy of the rules with their stamp, their
// index, and the scratch of a substitution.
class TRuleIndex {
 public:
  // Takes the rules of the substituter whose stamp is stamp, and indexes them.
  void Build(const std::vector<std::string>& findsUpper, const std::vector<std::string>& replacements,
             const std::vector<std::string>& replacementsUpper, std::uint64_t stamp);
  std::uint64_t BuiltStamp() const { return Stamp; }
  void Substitute(std::string& text);

 private:
  // A run of consecutive rules whose find strings are one byte long. As each of them replaces single
  // bytes, the run as a whole replaces every byte of the text by a fixed string: its expansion.
  struct TByteMap {
    std::array<bool, 256> Changes{};
    // The expansion of byte b is Expansions[Start[b] .. Start[b] + Length[b]) when Changes[b].
    std::array<std::uint32_t, 256> Start{};
    std::array<std::uint32_t, 256> Length{};
    std::string Expansions;
    // What ScanText with this map does with each byte: see ScanEntry.
    std::array<std::uint16_t, 256> Scan{};
  };
  // The rules Begin .. End, applied either as the byte map Maps[Map] or one by one.
  struct TStep {
    std::size_t Begin = 0;
    std::size_t End = 0;
    std::size_t Map = kNoMap;
  };
  static constexpr std::size_t kNoMap = ~std::size_t{0};

  void IndexRules();
  void IndexWords(std::vector<std::pair<std::uint64_t, std::uint32_t>>& words);
  void AddMap(std::size_t begin, std::size_t end, const std::vector<std::string>& expansions);
  void MarkRule(std::uint32_t rule);
  void MarkKey(std::size_t key);
  void MarkPair(char first, char second);
  void MarkCandidates(std::size_t begin, std::size_t end);
  void MarkWord(std::uint64_t hash);
  void MarkWords(std::size_t begin, std::size_t end);
  std::uint16_t ScanEntry(std::size_t b, const TByteMap* map);
  bool ScanText(std::string& text, const TByteMap* map, std::size_t from);
  std::size_t NextCandidate(std::size_t from);
  bool ApplyMap(std::string& text, const TByteMap& map);
  void ReplaceRule(std::string& text, std::size_t rule);
  template <typename TSearch>
  bool ReplaceAll(std::string& text, std::size_t rule, const TSearch& search);

  // The stamp of the substituter that the rules were taken from, 0 before they are first taken.
  std::uint64_t Stamp = 0;
  std::vector<std::string> FindsUpper;
  std::vector<std::string> Replacements;
  std::vector<std::string> ReplacementsUpper;
  std::vector<TStep> Steps;
  std::vector<TByteMap> Maps;
  // The index of the candidates: a byte map is keyed by each byte that it changes, a longer rule by a
  // pair of adjacent bytes of its find string, folded into buckets. The rules (a map by its first
  // rule) of key k are KeyRules[KeyStart[k] .. KeyStart[k + 1]).
  std::vector<std::uint32_t> KeyStart;
  std::vector<std::uint32_t> KeyRules;
  // What a text byte can be: a byte key, the first or the second byte of a pair key, the end of a word,
  // or none of these; and the exact set of the pair keys, so that a pair of a text looks into the
  // buckets only when some rule has it.
  std::array<std::uint8_t, 256> KeyKinds{};
  std::vector<std::uint64_t> PairKeys;
  // What ScanText without a map does with each byte.
  std::array<std::uint16_t, 256> ScanEntries{};
  // A longer rule whose find string is a space, a word without spaces and a space can occur only where
  // that word stands between spaces in the text: it is keyed by the hash of its word instead, so that
  // the words of a text are looked up once each. The rules of a word hash are WordRules[Begin .. End);
  // WordSlots is a table a power of two long, at most half full, probed from the hash on, End 0 where
  // a slot is free.
  struct TWordKey {
    std::uint64_t Hash = 0;
    std::uint32_t Begin = 0;
    std::uint32_t End = 0;
  };
  std::vector<TWordKey> WordSlots;
  std::vector<std::uint32_t> WordRules;
  // The byte of each find string that its occurrences are searched by: the first that is not a space,
  // as spaces are the commonest bytes of a text.
  std::vector<std::uint32_t> Probes;
  // Scratch of one Substitute, kept for its capacity: the upper-case text, the text being built and its
  // upper-case form, where the replacements went in it, a bit per rule that may occur in the text, and
  // where a scan found bytes that begin a pair key.
  std::string Upper;
  std::string Next;
  std::string NextUpper;
  std::vector<std::size_t> Inserted;
  std::vector<std::uint64_t> Candidates;
  std::vector<std::size_t> PairStarts;
};

}  // namespace

void TRuleIndex::Build(const std::vector<std::string>& findsUpper,
                       const std::vector<std::string>& replacements,
                       const std::vector<std::string>& replacementsUpper, std::uint64_t stamp) {
  FindsUpper = findsUpper;
  Replacements = replacements;
  ReplacementsUpper = replacementsUpper;
  // Stamped once whole: an index whose building failed is built again by the next call.
  Stamp = 0;
  IndexRules();
  Stamp = stamp;
}

// Cuts the rules into steps: each run of one-byte find strings becomes a byte map, and the rules
// between them are searched one by one. Then keys every step.
void TRuleIndex::IndexRules() {
  const std::size_t count = FindsUpper.size();
  Steps.clear();
  Maps.clear();
  std::vector<std::string> expansions;
  std::size_t runBegin = 0;
  for (std::size_t r = 0; r < count; ++r) {
    if (FindsUpper[r].size() != 1) {
      if (!expansions.empty()) AddMap(runBegin, r, expansions);
      expansions.clear();
      if (Steps.empty() || Steps.back().Map != kNoMap) Steps.push_back({r, r, kNoMap});
      Steps.back().End = r + 1;
      continue;
    }
    const char find = FindsUpper[r][0];
    if (!expansions.empty() && ExpandedBytes(expansions, find, Replacements[r]) > kMapBytes) {
      AddMap(runBegin, r, expansions);
      expansions.clear();
    }
    if (expansions.empty()) {
      runBegin = r;
      AssignIdentity(expansions);
    }
    ExpandBytes(expansions, find, Replacements[r]);
  }
  if (!expansions.empty()) AddMap(runBegin, count, expansions);

  Probes.resize(count);
  for (std::size_t r = 0; r < count; ++r) {
    const std::size_t probe = FindsUpper[r].find_first_not_of(' ');
    Probes[r] = static_cast<std::uint32_t>(probe == std::string::npos ? 0 : probe);
  }
  // A longer rule is keyed by its word, or else by the pair that begins at its probe, or ends there
  // when the probe is its last byte: a pair without spaces where the find string has one, as spaces
  // begin most words.
  const std::array<char, 256>& upper = UpperTable1251();
  std::vector<std::pair<std::size_t, std::uint32_t>> keys;
  std::vector<std::pair<std::uint64_t, std::uint32_t>> words;
  KeyKinds.fill(0);
  PairKeys.assign((std::size_t{1} << 16) / 64, 0);
  // The maps before the first longer rule apply before any mark is made, and need no keys.
  bool keyMaps = false;
  for (const TStep& step : Steps) {
    if (step.Map != kNoMap) {
      if (!keyMaps) continue;
      // Keyed in upper case, as the text is searched.
      for (std::size_t b = 0; b < 256; ++b) {
        if (!Maps[step.Map].Changes[b]) continue;
        const char key = upper[b];
        keys.emplace_back(ByteKey(key), static_cast<std::uint32_t>(step.Begin));
        KeyKinds[static_cast<unsigned char>(key)] |= kByteKey;
      }
      continue;
    }
    keyMaps = true;
    for (std::size_t r = step.Begin; r < step.End; ++r) {
      const std::string& find = FindsUpper[r];
      if (find.empty()) continue;
      if (IsWordFind(find)) {
        words.emplace_back(WordHash(std::string_view(find).substr(1, find.size() - 2)),
                           static_cast<std::uint32_t>(r));
        continue;
      }
      const std::size_t first = std::min<std::size_t>(Probes[r], find.size() - 2);
      keys.emplace_back(PairKey(find[first], find[first + 1]), static_cast<std::uint32_t>(r));
      // The pair is looked for where the text holds the probe byte, which is no space but in a find
      // string of spaces only.
      KeyKinds[static_cast<unsigned char>(find[Probes[r]])] |= first == Probes[r] ? kPairStart : kPairEnd;
      const std::size_t code = PairCode(find[first], find[first + 1]);
      PairKeys[code / 64] |= std::uint64_t{1} << (code % 64);
    }
  }
  KeyStart.assign(kKeys + 1, 0);
  for (const auto& [key, rule] : keys) ++KeyStart[key + 1];
  for (std::size_t k = 0; k < kKeys; ++k) KeyStart[k + 1] += KeyStart[k];
  KeyRules.resize(keys.size());
  std::vector<std::uint32_t> filled(KeyStart.begin(), KeyStart.end() - 1);
  for (const auto& [key, rule] : keys) KeyRules[filled[key]++] = rule;
  IndexWords(words);
  for (std::size_t b = 0; b < 256; ++b) {
    ScanEntries[b] = ScanEntry(b, nullptr);
    for (TByteMap& map : Maps) map.Scan[b] = ScanEntry(b, &map);
  }
  Candidates.assign((count + 63) / 64, 0);
}

// The byte map of the rules begin .. end from the expansions that they give each byte.
void TRuleIndex::AddMap(std::size_t begin, std::size_t end, const std::vector<std::string>& expansions) {
  TByteMap& map = Maps.emplace_back();
  for (std::size_t b = 0; b < 256; ++b) {
    map.Length[b] = static_cast<std::uint32_t>(expansions[b].size());
    map.Changes[b] = expansions[b] != std::string(1, static_cast<char>(b));
    if (!map.Changes[b]) continue;
    map.Start[b] = static_cast<std::uint32_t>(map.Expansions.size());
    map.Expansions += expansions[b];
  }
  Steps.push_back({begin, end, Maps.size() - 1});
}

// The word table of the word hashes and rules in words.
void TRuleIndex::IndexWords(std::vector<std::pair<std::uint64_t, std::uint32_t>>& words) {
  WordRules.clear();
  if (!words.empty()) KeyKinds[static_cast<unsigned char>(' ')] |= kWordEnd;
  std::sort(words.begin(), words.end());
  std::size_t distinct = 0;
  for (std::size_t i = 0; i < words.size(); ++i) distinct += i == 0 || words[i].first != words[i - 1].first;
  // One free slot at least, so that every probe ends.
  WordSlots.assign(std::bit_ceil(2 * distinct), TWordKey{});
  const std::size_t mask = WordSlots.size() - 1;
  for (std::size_t i = 0; i < words.size();) {
    const std::uint64_t hash = words[i].first;
    std::size_t slot = WordSlot(hash) & mask;
    while (WordSlots[slot].End != 0) slot = (slot + 1) & mask;
    WordSlots[slot].Hash = hash;
    WordSlots[slot].Begin = static_cast<std::uint32_t>(WordRules.size());
    for (; i < words.size() && words[i].first == hash; ++i) WordRules.push_back(words[i].second);
    WordSlots[slot].End = static_cast<std::uint32_t>(WordRules.size());
  }
}

void TRuleIndex::MarkRule(std::uint32_t rule) {
  Candidates[rule / 64] |= std::uint64_t{1} << (rule % 64);
}

void TRuleIndex::MarkKey(std::size_t key) {
  for (std::uint32_t i = KeyStart[key]; i < KeyStart[key + 1]; ++i) MarkRule(KeyRules[i]);
}

void TRuleIndex::MarkPair(char first, char second) {
  const std::size_t code = PairCode(first, second);
  if (PairKeys[code / 64] & std::uint64_t{1} << (code % 64)) MarkKey(PairKey(first, second));
}

// Marks every step whose key Upper, the upper-case form of the current text, holds at a position from
// begin to end.
void TRuleIndex::MarkCandidates(std::size_t begin, std::size_t end) {
  const char* const upper = Upper.data();
  const std::size_t size = Upper.size();
  for (std::size_t i = begin; i < end; ++i) {
    const std::uint8_t kinds = KeyKinds[static_cast<unsigned char>(upper[i])];
    if (kinds == 0) continue;
    if (kinds & kByteKey) MarkKey(ByteKey(upper[i]));
    if ((kinds & kPairStart) && i + 1 < size) MarkPair(upper[i], upper[i + 1]);
    if ((kinds & kPairEnd) && i > 0) MarkPair(upper[i - 1], upper[i]);
  }
}

// Marks the rules of the words whose hash is hash; a hash that two words share merely costs a search.
void TRuleIndex::MarkWord(std::uint64_t hash) {
  const std::size_t mask = WordSlots.size() - 1;
  for (std::size_t slot = WordSlot(hash) & mask; WordSlots[slot].End != 0; slot = (slot + 1) & mask) {
    if (WordSlots[slot].Hash != hash) continue;
    for (std::uint32_t i = WordSlots[slot].Begin; i < WordSlots[slot].End; ++i) MarkRule(WordRules[i]);
    return;
  }
}

// Marks the word rules of every word of Upper, a maximal run of bytes other than spaces, that has a
// byte from begin to end or borders on that range.
void TRuleIndex::MarkWords(std::size_t begin, std::size_t end) {
  const char* const upper = Upper.data();
  const std::size_t size = Upper.size();
  while (begin > 0 && upper[begin - 1] != ' ') --begin;
  while (end < size && upper[end] != ' ') ++end;
  std::size_t i = begin;
  for (;;) {
    while (i < end && upper[i] == ' ') ++i;
    if (i == end) return;
    std::uint64_t hash = kWordSeed;
    for (; i < end && upper[i] != ' '; ++i) hash = AddToWordHash(hash, upper[i]);
    MarkWord(hash);
  }
}

// What ScanText with map, if any, does with byte b, in the high byte of the entry: passes over it inside
// a word when the map leaves it as it is and it is neither a space nor a zero byte (which follows every
// text) and holds no key; writes its expansion as spaces that end a word when that is spaces that hold
// no key; else looks at every byte that it becomes. The low byte is the upper-case form of b.
std::uint16_t TRuleIndex::ScanEntry(std::size_t b, const TByteMap* map) {
  const std::array<char, 256>& upper = UpperTable1251();
  const auto keys = [&](char c) {
    return (KeyKinds[static_cast<unsigned char>(upper[static_cast<unsigned char>(c)])] & ~kWordEnd) != 0;
  };
  const auto entry = [&](std::uint8_t scanClass) {
    return static_cast<std::uint16_t>(scanClass << 8 | static_cast<unsigned char>(upper[b]));
  };
  const char byte = static_cast<char>(b);
  if (map == nullptr || !map->Changes[b]) {
    if (byte == '\0' || keys(byte)) return entry(kScanOther);
    return entry(upper[b] == ' ' ? kScanSpaces : kScanWord);
  }
  const std::string_view expansion = std::string_view(map->Expansions).substr(map->Start[b], map->Length[b]);
  const bool spaces = !expansion.empty() && std::all_of(expansion.begin(), expansion.end(),
                                                        [&](char c) { return c == ' ' && !keys(c); });
  return entry(spaces ? kScanSpaces : kScanOther);
}

// Marks every step whose key text holds and every word rule of its words; false when no step from rule
// number from on may occur in the text, which is then final. Else sets Upper to the upper-case form of
// the text, which only the search for a rule reads. With a map, text becomes what the map makes of it
// in the same pass: the bytes are read from a copy and written once, and the text grows where an
// expansion needs more. The pair keys that begin at a byte are marked after the pass, when the byte
// after it is known.
bool TRuleIndex::ScanText(std::string& text, const TByteMap* map, std::size_t from) {
  const std::array<char, 256>& table = UpperTable1251();
  const std::uint16_t* const scan = map != nullptr ? map->Scan.data() : ScanEntries.data();
  const std::size_t size = text.size();
  const char* source = text.data();
  if (map != nullptr) {
    Next.assign(text);
    source = Next.data();
  }
  std::fill(Candidates.begin(), Candidates.end(), 0);
  PairStarts.clear();
  char* out = text.data();
  std::size_t built = 0;
  std::uint64_t hash = kWordSeed;
  bool inWord = false;
  // The upper-case form of the byte before out[built].
  char before = ' ';
  std::size_t i = 0;
  for (;;) {
    // A run of bytes that stay as they are inside a word (the entries below those of spaces), up to the
    // zero byte after the text at most.
    const char* const run = source + i;
    const char* p = run;
    char* o = out + built;
    char c = *p;
    std::uint16_t entry = scan[static_cast<unsigned char>(c)];
    while (entry < kScanSpaces << 8) {
      *o++ = c;
      hash = AddToWordHash(hash, static_cast<char>(entry));
      c = *++p;
      entry = scan[static_cast<unsigned char>(c)];
    }
    if (p > run) {
      inWord = true;
      before = table[static_cast<unsigned char>(p[-1])];
      i += static_cast<std::size_t>(p - run);
      built += static_cast<std::size_t>(p - run);
    }
    if (i == size) break;
    const auto b = static_cast<unsigned char>(source[i++]);
    const char* piece = source + i - 1;
    std::size_t length = 1;
    if (map != nullptr && map->Changes[b]) {
      piece = map->Expansions.data() + map->Start[b];
      length = map->Length[b];
      const std::size_t needed = built + length + (size - i);
      if (needed > text.size()) {
        text.resize(std::max(needed, 2 * text.size()));
        out = text.data();
      }
    }
    if (entry >> 8 == kScanSpaces) {
      if (inWord) MarkWord(hash);
      inWord = false;
      hash = kWordSeed;
      std::memcpy(out + built, piece, length);
      built += length;
      before = ' ';
      continue;
    }
    for (std::size_t k = 0; k < length; ++k) {
      const char c = piece[k];
      const char u = table[static_cast<unsigned char>(c)];
      out[built] = c;
      if (u == ' ') {
        if (inWord) MarkWord(hash);
        inWord = false;
        hash = kWordSeed;
      } else {
        hash = AddToWordHash(hash, u);
        inWord = true;
      }
      const std::uint8_t kinds = KeyKinds[static_cast<unsigned char>(u)];
      if (kinds & kByteKey) MarkKey(ByteKey(u));
      if ((kinds & kPairEnd) && built > 0) MarkPair(before, u);
      if (kinds & kPairStart) PairStarts.push_back(built);
      before = u;
      ++built;
    }
  }
  if (inWord) MarkWord(hash);
  text.resize(built);
  for (const std::size_t p : PairStarts)
    if (p + 1 < built)
      MarkPair(table[static_cast<unsigned char>(text[p])], table[static_cast<unsigned char>(text[p + 1])]);
  if (NextCandidate(from) == std::string::npos) return false;
  Upper.resize(built);
  for (std::size_t k = 0; k < built; ++k) Upper[k] = table[static_cast<unsigned char>(text[k])];
  return true;
}

// The first marked rule from rule number from on, or npos.
std::size_t TRuleIndex::NextCandidate(std::size_t from) {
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

// Replaces every byte of text by its expansion in map; false when no byte of text changes. The text is
// rewritten from a copy, in its own buffer, at its own size as most bytes stay as they are, and grows
// where an expansion needs more.
bool TRuleIndex::ApplyMap(std::string& text, const TByteMap& map) {
  Next.assign(text);
  const char* const source = Next.data();
  const std::size_t size = Next.size();
  char* out = text.data();
  std::size_t built = 0;
  bool changes = false;
  for (std::size_t i = 0; i < size; ++i) {
    const char c = source[i];
    const auto b = static_cast<unsigned char>(c);
    if (!map.Changes[b]) {
      out[built++] = c;
      continue;
    }
    changes = true;
    const std::size_t length = map.Length[b];
    const std::size_t needed = built + length + (size - i - 1);
    if (needed > text.size()) {
      text.resize(std::max(needed, 2 * text.size()));
      out = text.data();
    }
    const char* const expansion = map.Expansions.data() + map.Start[b];
    for (std::size_t k = 0; k < length; ++k) out[built++] = expansion[k];
  }
  text.resize(built);
  return changes;
}

// Replaces in text every occurrence of rule's find string that search(from) finds in Upper, left to
// right, Upper along with it, and notes in Inserted where each replacement went; false when there is
// none. The occurrences are found first, so that both texts are built at their final size, or written
// over where the replacement is as long as the find string.
template <typename TSearch>
bool TRuleIndex::ReplaceAll(std::string& text, std::size_t rule, const TSearch& search) {
  const std::size_t findSize = FindsUpper[rule].size();
  Inserted.clear();
  for (std::size_t at = search(0); at != std::string::npos; at = search(at + findSize))
    Inserted.push_back(at);
  if (Inserted.empty()) return false;
  const std::string& replacement = Replacements[rule];
  const std::string& replacementUpper = ReplacementsUpper[rule];
  const std::size_t size = replacement.size();
  if (size == findSize) {
    for (const std::size_t at : Inserted) {
      std::memcpy(text.data() + at, replacement.data(), size);
      std::memcpy(Upper.data() + at, replacementUpper.data(), size);
    }
    return true;
  }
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
  text.assign(Next);
  Upper.swap(NextUpper);
  return true;
}

// Applies one rule of at least two bytes to text and Upper. A rule that changes the text can only
// bring in keys where it inserted its replacement: the candidates are marked there too, and the
// marks of keys that it took away merely cost a search.
void TRuleIndex::ReplaceRule(std::string& text, std::size_t rule) {
  const std::string& find = FindsUpper[rule];
  bool replaced = false;
  if (Upper.size() < kSkippingSearch) {
    replaced =
        ReplaceAll(text, rule, [&](std::size_t from) { return FindFrom(Upper, find, Probes[rule], from); });
  } else {
    // A long text is searched with skips, as most find strings begin with a space.
    const std::boyer_moore_horspool_searcher skipping(find.cbegin(), find.cend());
    replaced = ReplaceAll(text, rule, [&](std::size_t from) {
      const auto it = std::search(Upper.cbegin() + static_cast<std::ptrdiff_t>(from), Upper.cend(), skipping);
      return it == Upper.cend() ? std::string::npos : static_cast<std::size_t>(it - Upper.cbegin());
    });
  }
  if (!replaced) return;
  // The keys inside the replacement, the same at every place, and the pairs it made at its ends; the
  // words at each place, as those at the ends of a replacement differ from place to place.
  const std::size_t length = Replacements[rule].size();
  const std::size_t size = Upper.size();
  MarkCandidates(Inserted.front(), Inserted.front() + length);
  for (const std::size_t p : Inserted) {
    if (p > 0 && p < size) MarkPair(Upper[p - 1], Upper[p]);
    if (length > 0 && p + length < size) MarkPair(Upper[p + length - 1], Upper[p + length]);
    MarkWords(p, p + length);
  }
}

// Each rule replaces every occurrence of its find string in the text left by the rules before it,
// left to right, compared case-insensitively. The occurrences are searched in an upper-case copy of
// the text, which has the same positions, and only for the steps whose key that copy holds. A byte
// map that changes the text changes it all over, so the copy is made and the keys are marked anew for
// the steps after it; until they are, the maps apply without looking at marks.
void TRuleIndex::Substitute(std::string& text) {
  if (FindsUpper.empty()) return;
  bool marked = false;
  for (std::size_t s = 0; s < Steps.size(); ++s) {
    const TStep& step = Steps[s];
    if (step.Map != kNoMap) {
      if (marked && NextCandidate(step.Begin) != step.Begin) continue;
      // The rules after a map need the marks of what it leaves, which the scan makes as it applies it.
      if (s + 1 < Steps.size() && Steps[s + 1].Map == kNoMap) {
        if (!ScanText(text, &Maps[step.Map], Steps[s + 1].Begin)) return;
        marked = true;
      } else if (ApplyMap(text, Maps[step.Map])) {
        marked = false;
      }
      continue;
    }
    if (!marked && !ScanText(text, nullptr, step.Begin)) return;
    marked = true;
    for (std::size_t r = NextCandidate(step.Begin); r < step.End; r = NextCandidate(r + 1))
      ReplaceRule(text, r);
  }
}

// A thread takes the rules again when the stamp it took them with is no longer the substituter's. It
// keeps the rules of the substituter it used last, so two substituters used in turn by one thread would
// each take them again at every call: the engine has one.
void TSimpleSubstituter::SubstituteInPlace(std::string& text) const {
  thread_local TRuleIndex index;
  if (index.BuiltStamp() != Stamp.load(std::memory_order_acquire)) {
    std::lock_guard lock(Lock);
    index.Build(FindsUpper, Replacements, ReplacementsUpper, Stamp.load(std::memory_order_relaxed));
  }
  index.Substitute(text);
}

TSentenceSplitters::TSentenceSplitters() : Stamp(NewStamp()) {}

void TSentenceSplitters::Append(std::string_view chars) {
  std::lock_guard lock(Lock);
  Chars.append(chars);
  Stamp.store(NewStamp(), std::memory_order_release);
}

std::string TSentenceSplitters::Value() const {
  std::lock_guard lock(Lock);
  return Chars;
}

// The tokenizer's copy stands for Chars as long as the stamp it was read with is the current one.
void TSentenceSplitters::SetDelimitersOf(TStringTokenizer& tokenizer) const {
  if (tokenizer.KeptStamp != Stamp.load(std::memory_order_acquire)) {
    std::lock_guard lock(Lock);
    tokenizer.KeptSplitters = Chars;
    tokenizer.KeptStamp = Stamp.load(std::memory_order_relaxed);
  }
  tokenizer.SetDelimiters(tokenizer.KeptSplitters);
}
