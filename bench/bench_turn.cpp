// The whole dialogue turn (substitution, sentence splitting, matching and evaluation with srai) with
// the A.L.I.C.E. knowledge base loaded, and its parts one by one: the substitution of an input, the
// variables read and set, the sentence tokenizer and the match of one sentence.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bench/BenchSupport.h"
#include "engine/UEngine.h"
#include "engine/UPatternMatcher.h"
#include "engine/UUtils.h"
#include "engine/UVariables.h"
#include "loading/UAIMLLoader.h"
#include "markup/UXmlParser.h"
#include "tests/TestDisplay.h"

namespace {

const std::string kAlice = std::string(TIVONA_SHARED_DATA) + "/alice";
// The bundled bot's startup.xml as it was when the turn's figure was first set (184 input rules), kept
// here so that the figure measures the engine and not the growth of the bot's rules.
const std::string kBenchStartup = std::string(TIVONA_SOURCE_DIR) + "/bench/inputs/startup-184.xml";

// Everyday short inputs, as typed.
const char* const kInputs[] = {"Hello",
                               "What is your name?",
                               "How are you",
                               "I like cats.",
                               "Who made you?",
                               "Do you like movies",
                               "Tell me a joke",
                               "Where do you live?",
                               "I am a student",
                               "Why is the sky blue?",
                               "Can you help me",
                               "Yes",
                               "What do you mean?",
                               "My name is Bob.",
                               "Are you a robot?",
                               "Good bye"};

// The sentence splitters and input substitutions of kBenchStartup, read as the bot
// loader reads them; a short English set when that file is not there.
void AddSubstitutions() {
  TXmlParser scanner;
  int rules = 0;
  if (std::filesystem::exists(kBenchStartup) && scanner.OpenFile(kBenchStartup)) {
    scanner.BeginScan();
    while (scanner.NextPart()) {
      if (scanner.PartKind != pkEmptyTag && scanner.PartKind != pkStartTag) continue;
      if (scanner.PartName == "splitter") {
        SentenceSplitters->Append(AttrValue(scanner.Attributes, "value"));
      } else if (scanner.PartName == "substitute") {
        Substituter->AddRule(AttrValue(scanner.Attributes, "find"), AttrValue(scanner.Attributes, "replace"));
        ++rules;
      }
    }
    scanner.CloseScan();
  }
  if (rules > 0) return;
  SentenceSplitters->Append(".!?");
  const std::pair<const char*, const char*> english[] = {{",", " "},
                                                         {";", " "},
                                                         {":", " "},
                                                         {"\"", " "},
                                                         {"(", " "},
                                                         {")", " "},
                                                         {" DONT ", " DO NOT "},
                                                         {" CANT ", " CAN NOT "},
                                                         {" IM ", " I AM "},
                                                         {" YOURE ", " YOU ARE "},
                                                         {" ITS ", " IT IS "},
                                                         {" WHATS ", " WHAT IS "},
                                                         {" U ", " YOU "},
                                                         {" R ", " ARE "},
                                                         {" UR ", " YOUR "},
                                                         {" PLZ ", " PLEASE "}};
  for (const auto& [find, replace] : english) Substituter->AddRule(find, replace);
}

// The engine with the A.L.I.C.E. categories and the substitutions, in a scratch working directory
// (the memory saves its variables file there when it is destroyed). Built once, on first use.
class TAliceEngine {
 public:
  // A function-local static, so a run filtered down to the variable benchmarks never loads the
  // knowledge base. The benchmarks that do call it share one engine, including whatever state
  // earlier turns left in it.
  static TAliceEngine& Get() {
    static TAliceEngine engine;
    return engine;
  }
  bool Loaded() const { return PatternMatcher->Count() > 0; }

 private:
  // Dir is constructed before this body runs, so the scratch directory is already current here and
  // a relative kAlice or kBundledStartup would be looked up inside it. CreateEngine has to come
  // first, because the next two calls use the global engine objects.
  TAliceEngine() {
    CreateEngine();
    AddSubstitutions();
    AIMLLoader->LoadAIML(kAlice + "/*.aiml");
  }
  // A destructor's body runs before its members are destroyed, so the engine goes while the
  // scratch directory still exists to take the variables file.
  ~TAliceEngine() { DestroyEngine(); }
  TScratchWorkingDir Dir;
};

// The first caller pays for the whole load, which stays out of the figures because it happens
// before the timed loop starts. On false the benchmark is already marked as failed and the caller
// must return without entering its loop.
bool AliceReady(benchmark::State& state) {
  if (TAliceEngine::Get().Loaded()) return true;
  state.SkipWithError(("no knowledge files in " + kAlice).c_str());
  return false;
}

void BM_Turn(benchmark::State& state) {
  if (!AliceReady(state)) return;
  TTestDisplay display;
  TStringTokenizer tokenizer(SentenceSplitters->Value());
  std::size_t next = 0;
  for (auto _ : state) DialogueTurn(display, tokenizer, kInputs[next++ % std::size(kInputs)]);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Turn);

// A pasted text of 100,000 everyday words with a "." after every third: a turn of some 33,000
// sentences, each matched and evaluated.
void BM_TurnManySentences(benchmark::State& state) {
  if (!AliceReady(state)) return;
  const char* const words[] = {
      "I",     "you",    "he",     "she",     "it",    "we",    "they",  "like",  "love",  "hate",
      "cats",  "dogs",   "what",   "is",      "your",  "name",  "do",    "think", "so",    "the",
      "a",     "my",     "me",     "how",     "are",   "why",   "where", "when",  "who",   "can",
      "will",  "tell",   "joke",   "music",   "movie", "book",  "food",  "eat",   "play",  "game",
      "robot", "human",  "friend", "good",    "bad",   "yes",   "no",    "maybe", "hello", "hi",
      "bye",   "thanks", "please", "sorry",   "know",  "want",  "need",  "have",  "go",    "see",
      "time",  "day",    "today",  "weather", "rain",  "happy", "sad"};
  std::mt19937 random(1);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(words) - 1);
  std::string line;
  for (int i = 0; i < 100000; ++i)
    line.append(i ? " " : "").append(words[pick(random)]).append(i % 3 == 2 ? "." : "");
  TTestDisplay display;
  TStringTokenizer tokenizer(SentenceSplitters->Value());
  for (auto _ : state) DialogueTurn(display, tokenizer, line);
}
BENCHMARK(BM_TurnManySentences)->Unit(benchmark::kMillisecond);

void BM_Substitute(benchmark::State& state) {
  if (!AliceReady(state)) return;
  std::size_t next = 0;
  for (auto _ : state) {
    // The spaces give the first and last word a boundary on both sides, so "Yes" is offered as "
    // Yes ". Building this string is inside the timed loop and counts towards the result.
    const std::string text = std::string(" ") + kInputs[next++ % std::size(kInputs)] + " ";
    benchmark::DoNotOptimize(Substituter->Substitute(text));
  }
  state.SetItemsProcessed(state.iterations());
  // The speed depends on which rule set was loaded, so the count is printed beside it; the
  // fallback list adds 16 rules.
  state.counters["rules"] = Substituter->RuleCount();
}
BENCHMARK(BM_Substitute);

// Answers as the bot gives them, substituted as each turn does before it keeps the last sentence.
void BM_SubstituteAnswer(benchmark::State& state) {
  if (!AliceReady(state)) return;
  const char* const answers[] = {
      "Hi there! I am a chat robot, and I like to talk with people like you.",
      "My name is ALICE. What's yours?",
      "I was created by Dr. Richard S. Wallace, who taught me everything I know, more or less.",
      "Interesting. I have a lot of friends on the Internet; do you think it's easy to be a robot?",
      "The sky is blue because of the way the air scatters the light of the sun (Rayleigh scattering)."};
  std::size_t next = 0;
  std::string text;
  for (auto _ : state) {
    // The substitution changes text itself, so the answer has to be copied in afresh for each
    // iteration. The copy is timed too, but one string is kept across iterations so that its
    // buffer can be reused.
    text = answers[next++ % std::size(answers)];
    Substituter->SubstituteInPlace(text);
    benchmark::DoNotOptimize(text.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SubstituteAnswer);

// A memory holding the variables a conversation gathers: the turn's own, and those that templates set.
class TConversationMemory {
 public:
  TConversationMemory() {
    // These benchmarks can run without TAliceEngine and so without its scratch directory; a file
    // saved on destruction would then land in whatever directory is current.
    Memory.SetSaveAtExit(false);
    for (const char* name :
         {"input",    "that", "topic", "name",           "it",     "he",   "she",  "they", "we",   "age",
          "location", "job",  "mood",  "favouritecolor", "gender", "like", "want", "has",  "does", "is"})
      Memory.SetVar(name, std::string("a value for ") + name);
  }
  TMemory Memory;
};

void BM_GetVar(benchmark::State& state) {
  TConversationMemory conversation;
  // Five of the names are set by TConversationMemory and "absent" is not, so one lookup in six
  // measures a miss.
  const std::string names[] = {"that", "topic", "name", "it", "mood", "absent"};
  std::size_t next = 0;
  for (auto _ : state) benchmark::DoNotOptimize(conversation.Memory.GetVar(names[next++ % std::size(names)]));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetVar);

void BM_SetVar(benchmark::State& state) {
  TConversationMemory conversation;
  // All four names already exist in the memory, so this measures replacing a value, not adding a
  // variable.
  const std::string names[] = {"input", "that", "topic", "it"};
  const std::string value = "What is your name";
  std::size_t next = 0;
  for (auto _ : state) conversation.Memory.SetVar(names[next++ % std::size(names)], value);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SetVar);

// The variables that every turn sets, through names folded once.
void BM_WriteVar(benchmark::State& state) {
  TConversationMemory conversation;
  // The names are prepared outside the loop, so the timing covers the write alone. BM_SetVar
  // passes plain strings instead, and rotates through four names rather than two.
  const TMemory::TVarName names[] = {TMemory::TVarName("input"), TMemory::TVarName("that")};
  const std::string value = "What is your name";
  std::size_t next = 0;
  for (auto _ : state) conversation.Memory.WriteVar(names[next++ % std::size(names)], value);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WriteVar);

void BM_SplitSentences(benchmark::State& state) {
  if (!AliceReady(state)) return;
  TStringTokenizer tokenizer(SentenceSplitters->Value());
  std::size_t next = 0;
  for (auto _ : state) {
    // The raw inputs are split here, without the substitution step, and one tokenizer serves all
    // iterations as it does in BM_Turn.
    tokenizer.Tokenize(kInputs[next++ % std::size(kInputs)]);
    benchmark::DoNotOptimize(tokenizer.Tokens.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SplitSentences);

void BM_MatchInput(benchmark::State& state) {
  if (!AliceReady(state)) return;
  // Already in upper case and free of punctuation, so that only the matching is timed and no
  // preparation of the sentence.
  const char* const sentences[] = {"HELLO",          "WHAT IS YOUR NAME", "HOW ARE YOU",
                                   "I LIKE CATS",    "WHO MADE YOU",      "DO YOU LIKE MOVIES",
                                   "TELL ME A JOKE", "I AM A STUDENT",    "WHY IS THE SKY BLUE"};
  std::size_t next = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(PatternMatcher->MatchInput(sentences[next++ % std::size(sentences)]));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MatchInput);

}  // namespace

// Expands to main, which must be in the global namespace, hence its place after the anonymous one
// is closed.
BENCHMARK_MAIN();
