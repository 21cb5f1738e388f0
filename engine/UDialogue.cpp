#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "engine/UEngine.h"
#include "engine/UPatternMatcher.h"
#include "engine/UUtils.h"
#include "engine/UVariables.h"
#include "logging/ULogging.h"
#include "markup/UStrings.h"
#include "templates/UTemplateProcessor.h"

void WriteUserChat(const std::string& text) {
  std::string speaker = Memory->GetVar("name");
  if (speaker.empty()) speaker = "user";
  Log->WriteChat(speaker, text);
}

void WriteBotChat(const std::string& text) {
  Log->WriteChat(Memory->GetProperty("name"), text);
}

namespace {

// A text of more sentences is answered for its last kMaxSentences only, which keeps the longest
// turn short: each sentence is matched and evaluated, and the 33,000 sentences of a pasted text of
// 100,000 words took half a second. Only the last answer is ever shown, but what evaluating the
// earlier sentences would have done (a variable or the topic set, a line of gossip) is not done, and
// the last answer may depend on it.
constexpr std::size_t kMaxSentences = 100;

}  // namespace

void DialogueTurn(TChatDisplay& display, TStringTokenizer& sentenceTokenizer, const std::string& typed) {
  static const TMemory::TVarName kInput("input");
  static const TMemory::TVarName kThat("that");
  std::string cut;
  if (typed.size() > kMaxInputLine) {
    cut.assign(typed, 0, kMaxInputLine);
    Log->Log("input",
             "A line longer than " + std::to_string(kMaxInputLine) + " characters is cut to that length");
  }
  const std::string& raw = cut.empty() ? typed : cut;
  display.ShowUserLine(raw);
  Memory->WriteVar(kInput, raw);

  // Kept for its capacity: the turn's own text is built without an allocation.
  thread_local std::string text;
  text.assign(1, ' ').append(raw).append(1, ' ');
  Substituter->SubstituteInPlace(text);
  // The whitespace runs at the ends, which packing would leave as one space each, go with the trim below.
  TrimAndPackInPlace(text);

  SentenceSplitters->SetDelimitersOf(sentenceTokenizer);
  sentenceTokenizer.Tokenize(TrimControls(text));
  // Kept for its capacity as well: each reply is built in it, and the substitution below grows it in
  // place.
  thread_local std::string answer;
  answer.clear();
  // One match for every sentence of every turn, whose capture buffer keeps its capacity.
  thread_local TMatch match;
  const std::vector<std::string>& sentences = sentenceTokenizer.Tokens;
  std::size_t first = 0;
  if (sentences.size() > kMaxSentences) {
    first = sentences.size() - kMaxSentences;
    Log->Log("dialogue", "Only the last " + std::to_string(kMaxSentences) + " of " +
                             std::to_string(sentences.size()) + " sentences are answered");
  }
  for (std::size_t i = first; i < sentences.size(); ++i) {
    PatternMatcher->MatchInput(TrimControls(sentences[i]), match);
    TemplateProcessor->Process(match, answer);
  }

  display.ShowBotLine(answer);
  display.AddLine("");

  Substituter->SubstituteInPlace(answer);
  SentenceSplitters->SetDelimitersOf(sentenceTokenizer);
  // Of the sentences of the answer only the last is kept, so the others are not split off.
  Memory->WriteVar(kThat, sentenceTokenizer.LastTokenOf(answer));
}
