// The process-wide engine objects, their assembly, and the dialogue turn that front ends call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class TLog;
class TPatternMatcher;
class TTemplateProcessor;
class TMemory;
class TAIMLLoader;
class TBotLoader;
class TSimpleSubstituter;
class TElementFactory;
class TSentenceSplitters;
class TStringTokenizer;

// The engine objects. They exist between CreateEngine and DestroyEngine and are reached by name from
// every subsystem.
extern std::unique_ptr<TLog> Log;
extern std::unique_ptr<TPatternMatcher> PatternMatcher;
extern std::unique_ptr<TTemplateProcessor> TemplateProcessor;
extern std::unique_ptr<TMemory> Memory;
extern std::unique_ptr<TAIMLLoader> AIMLLoader;
extern std::unique_ptr<TBotLoader> BotLoader;
extern std::unique_ptr<TSimpleSubstituter> Substituter;
extern std::unique_ptr<TElementFactory> ElementFactory;
extern std::unique_ptr<TSentenceSplitters> SentenceSplitters;

// A number that no earlier call in this process returned, and never 0: the stamps and versions by
// which readers that keep what they read tell one state of an engine object from every other.
std::uint64_t NewStamp();

// Creates the element registry with every element, then Log, PatternMatcher, TemplateProcessor,
// Memory, AIMLLoader, BotLoader, Substituter and SentenceSplitters, in this order.
void CreateEngine();
// Destroys them in the order PatternMatcher, TemplateProcessor, Memory (which saves the variables),
// AIMLLoader, BotLoader, ElementFactory, Log (which closes the chat log), Substituter and
// SentenceSplitters.
// The loader thread must have been stopped and joined before.
void DestroyEngine();

// A fresh set of engine objects for the lifetime of the scope (tests, the console, the window).
class TEngineScope {
 public:
  TEngineScope() { CreateEngine(); }
  ~TEngineScope() { DestroyEngine(); }
  TEngineScope(const TEngineScope&) = delete;
  TEngineScope& operator=(const TEngineScope&) = delete;
};

// What the dialogue turn needs of a front end; called on the front end's thread only.
class TChatDisplay {
 public:
  virtual ~TChatDisplay() = default;
  // Shows "> " + text as a user line and writes it to the chat log (WriteUserChat).
  virtual void ShowUserLine(const std::string& text) = 0;
  // Shows a bot line and writes it to the chat log (WriteBotChat); an empty text shows nothing.
  virtual void ShowBotLine(const std::string& text) = 0;
  // Appends a line of the given text, uncoloured.
  virtual void AddLine(const std::string& text) = 0;
};

// The chat log entry of a user line: the speaker is the variable "name", or "user" when it is empty.
void WriteUserChat(const std::string& text);
// The chat log entry of a bot line: the speaker is the bot property "name".
void WriteBotChat(const std::string& text);

// Characters of a typed line that a turn takes; the rest is cut off (logged on "input"). Far more
// than anyone types, and no more than a variable's value holds (kMaxValueSize), since the line is
// stored as "input".
inline constexpr std::size_t kMaxInputLine = 1024 * 1024;

// One dialogue turn for the raw text of the input box, cut to kMaxInputLine characters: shows the
// user line, answers every sentence, shows the answer of the last one and a blank line, and stores
// "input" and "that". Errors raised while matching or evaluating propagate; clearing the input box
// is left to the front end.
void DialogueTurn(TChatDisplay& display, TStringTokenizer& sentenceTokenizer, const std::string& raw);
