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

  // Which bytes are delimiters, built from TableDelimiters, and again by the first Tokenize or
  // LastTokenOf after Delimiters changed.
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
  TSimpleSubstituter();
  void AddRule(std::string find, std::string replace);
  // Applies every rule in order; each rule replaces its non-overlapping occurrences from left to right
  // and does not search again what it inserted.
  std::string Substitute(std::string_view text) const;
  // Substitute on text itself, which stays untouched when no rule occurs in it. Each thread applies its
  // own copy of the rules, taken under the lock only when they changed since it took it.
  void SubstituteInPlace(std::string& text) const;
  int RuleCount() const;

 private:
  mutable std::mutex Lock;
  std::vector<std::string> Finds;
  std::vector<std::string> FindsUpper;
  std::vector<std::string> Replacements;
  std::vector<std::string> ReplacementsUpper;
  // Set under Lock, by the constructor and every AddRule, from NewStamp, so that one stamp stands for
  // one object holding one list of rules.
  std::atomic<std::uint64_t> Stamp;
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
  // Set under Lock, by the constructor and every Append, from NewStamp, so that one stamp stands for one
  // object holding one Chars.
  std::atomic<std::uint64_t> Stamp;
};
