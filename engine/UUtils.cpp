#include "engine/UUtils.h"

#include <array>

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

// Whether the upper-case find string stands at text[pos], compared case-insensitively.
bool OccursAt(std::string_view text, std::size_t pos, std::string_view findUpper) {
  for (std::size_t k = 0; k < findUpper.size(); ++k)
    if (UpCase1251(text[pos + k]) != findUpper[k]) return false;
  return true;
}

}  // namespace

std::string TSimpleSubstituter::Substitute(std::string_view text) const {
  std::string result(text);
  std::string next;
  std::lock_guard lock(Lock);
  for (std::size_t r = 0; r < FindsUpper.size(); ++r) {
    const std::string& find = FindsUpper[r];
    if (find.empty() || find.size() > result.size()) continue;
    const char first = find[0];
    next.clear();
    bool changed = false;
    std::size_t pos = 0;
    const std::size_t lastStart = result.size() - find.size();
    while (pos <= lastStart) {
      if (UpCase1251(result[pos]) == first && OccursAt(result, pos, find)) {
        next += Replacements[r];
        pos += find.size();
        changed = true;
      } else {
        next += result[pos++];
      }
    }
    if (!changed) continue;
    next.append(result, pos, std::string::npos);
    result.swap(next);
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
