#include <string>
#include <string_view>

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

void DialogueTurn(TChatDisplay& display, TStringTokenizer& sentenceTokenizer, const std::string& raw) {
  static const TMemory::TVarName kInput("input");
  static const TMemory::TVarName kThat("that");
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
  for (const std::string& sentence : sentenceTokenizer.Tokens) {
    PatternMatcher->MatchInput(TrimControls(sentence), match);
    TemplateProcessor->Process(match, answer);
  }

  display.ShowBotLine(answer);
  display.AddLine("");

  Substituter->SubstituteInPlace(answer);
  SentenceSplitters->SetDelimitersOf(sentenceTokenizer);
  // Of the sentences of the answer only the last is kept, so the others are not split off.
  Memory->WriteVar(kThat, sentenceTokenizer.LastTokenOf(answer));
}
