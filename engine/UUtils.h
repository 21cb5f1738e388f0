// Text utilities of the dialogue engine: the delimiter tokenizer, the input substituter and the set
// of sentence-ending characters.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

// Splits a text into the maximal runs of characters that are not delimiters.
class TStringTokenizer {
 public:
  explicit TStringTokenizer(std::string delimiters = " ");

  // Splits text and replaces Text, Tokens and Count. An empty delimiter set becomes " " for good.
  void Tokenize(std::string_view text);
  // Stores a different delimiter set and splits Text again at once; an equal set changes nothing.
  void SetDelimiters(const std::string& delimiters);
  // The last token, or "" when there is none.
  std::string LastToken() const;
  // The last token that Tokenize(text) would give, or "" when there is none, found from the end of the
  // text; Text, Tokens and Count stay as they are, and an empty delimiter set becomes " " as in Tokenize.
  std::string_view LastTokenOf(std::string_view text);

  std::vector<std::string> Tokens;
  int Count = 0;
  std::string Delimiters;
  std::string Text;

 private:
  friend class TSentenceSplitters;

  // Replaces an empty Delimiters by " " and builds IsDelimiter and WordDelimiters from Delimiters when
  // it changed.
  void UpdateTable();
  // Whether one of the eight bytes at p is a delimiter; true as well when WordDelimiters is not used.
  bool HoldsDelimiter(const char* p) const;

  // Which bytes are delimiters, built from TableDelimiters, and again by the first Tokenize after
  // Delimiters changed.
  std::array<bool, 256> IsDelimiter{};
  std::string TableDelimiters;
  // Each of the distinct delimiters in all eight bytes of a word, so that eight bytes of a text are
  // looked at at once, when there are no more than fit here.
  std::array<std::uint64_t, 4> WordDelimiters{};
  bool UsesWordDelimiters = false;
  // The characters that TSentenceSplitters::SetDelimitersOf last read for this tokenizer, and the stamp
  // of the splitters that held them.
  std::string KeptSplitters;
  std::uint64_t KeptStamp = 0;
};

// An ordered list of find/replace rules applied case-insensitively. AddRule and Substitute may run on
// different threads.
class TSimpleSubstituter {
 public:
  void AddRule(std::string find, std::string replace);
  // Applies every rule in order; each rule replaces its non-overlapping occurrences from left to right
  // and does not search again what it inserted.
  std::string Substitute(std::string_view text) const;
  // Substitute on text itself, which stays untouched when no rule occurs in it.
  void SubstituteInPlace(std::string& text) const;
  int RuleCount() const;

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

  void IndexRules() const;
  void IndexWords(std::vector<std::pair<std::uint64_t, std::uint32_t>>& words) const;
  void AddMap(std::size_t begin, std::size_t end, const std::vector<std::string>& expansions) const;
  void MarkKey(std::size_t key) const;
  void MarkPair(char first, char second) const;
  void MarkCandidates(std::size_t begin, std::size_t end) const;
  void MarkWord(std::uint64_t hash) const;
  void MarkWords(std::size_t begin, std::size_t end) const;
  std::uint16_t ScanEntry(std::size_t b, const TByteMap* map) const;
  bool ScanText(std::string& text, const TByteMap* map, std::size_t from) const;
  std::size_t NextCandidate(std::size_t from) const;
  bool ApplyMap(std::string& text, const TByteMap& map) const;
  void ReplaceRule(std::string& text, std::size_t rule) const;
  template <typename TSearch>
  bool ReplaceAll(std::string& text, std::size_t rule, const TSearch& search) const;

  mutable std::mutex Lock;
  std::vector<std::string> Finds;
  std::vector<std::string> FindsUpper;
  std::vector<std::string> Replacements;
  std::vector<std::string> ReplacementsUpper;
  // Rebuilt by the first Substitute after AddRule; these and the scratch below belong to Lock.
  mutable std::vector<TStep> Steps;
  mutable std::vector<TByteMap> Maps;
  // The index of the candidates: a byte map is keyed by each byte that it changes, a longer rule by a
  // pair of adjacent bytes of its find string, folded into buckets. The rules (a map by its first
  // rule) of key k are KeyRules[KeyStart[k] .. KeyStart[k + 1]).
  mutable std::vector<std::uint32_t> KeyStart;
  mutable std::vector<std::uint32_t> KeyRules;
  // What a text byte can be: a byte key, the first or the second byte of a pair key, the end of a word,
  // or none of these; and the exact set of the pair keys, so that a pair of a text looks into the
  // buckets only when some rule has it.
  mutable std::array<std::uint8_t, 256> KeyKinds{};
  mutable std::vector<std::uint64_t> PairKeys;
  // What ScanText without a map does with each byte.
  mutable std::array<std::uint16_t, 256> ScanEntries{};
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
  mutable std::vector<TWordKey> WordSlots;
  mutable std::vector<std::uint32_t> WordRules;
  mutable std::size_t IndexedRules = 0;
  // The byte of each find string that its occurrences are searched by: the first that is not a space,
  // as spaces are the commonest bytes of a text.
  mutable std::vector<std::uint32_t> Probes;
  // Scratch of one Substitute, kept for its capacity: the upper-case text, the text being built and its
  // upper-case form, where the replacements went in it, a bit per rule that may occur in the text, and
  // where a scan found bytes that begin a pair key.
  mutable std::string Upper;
  mutable std::string Next;
  mutable std::string NextUpper;
  mutable std::vector<std::size_t> Inserted;
  mutable std::vector<std::uint64_t> Candidates;
  mutable std::vector<std::size_t> PairStarts;
};

// The characters that end a sentence: a set that only grows, shared by the loader and the turns.
class TSentenceSplitters {
 public:
  TSentenceSplitters();
  void Append(std::string_view chars);
  // A consistent copy of the characters appended so far.
  std::string Value() const;
  // tokenizer.SetDelimiters(Value()); the lock is taken and the characters copied only when they
  // changed since the tokenizer last read them.
  void SetDelimitersOf(TStringTokenizer& tokenizer) const;

 private:
  mutable std::mutex Lock;
  std::string Chars;
  // Set under Lock, by the constructor and every Append, from a count shared by all splitters, so that
  // one stamp stands for one object holding one Chars.
  std::atomic<std::uint64_t> Stamp;
};
