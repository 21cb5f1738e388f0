/*
 * Applies a bot configuration file in one forward pass: each setting goes to the engine's global
 * objects as soon as it is met, so a load that ends early leaves what it had applied by then.
 * LoadBot's outer loop hands the scanner to a reader for each section it knows; the reader
 * normally leaves it on that section's end tag, and the loop goes on from there. Knowledge masks
 * are loaded in the middle of this walk, in file order. The thread class runs the same load in the
 * background and passes its stop token down to the section readers and the knowledge loader.
 */
#include "loading/UBotLoader.h"

#include <cerrno>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <utility>

#include "engine/UEngine.h"
#include "engine/UPatternMatcher.h"
#include "engine/UText.h"
#include "engine/UUtils.h"
#include "engine/UVariables.h"
#include "loading/UAIMLLoader.h"
#include "logging/ULogging.h"
#include "markup/UCursor.h"
#include "markup/UXmlParser.h"

// The loader thread calls through this pointer, so it has to be set before Start and stay set
// until the thread is joined.
std::unique_ptr<TBotLoader> BotLoader;

namespace {

constexpr std::string_view kChannel = "botloader";

// The working directory as messages show it.
std::string WorkingDirectory() {
  // The error_code overload does not throw; when the folder cannot be found, the path is empty and
  // so is the text.
  std::error_code error;
  return Utf8ToCp1251(std::filesystem::current_path(error).native());
}

bool IsTag(const TXmlParser& scanner, TPartKind kind, std::string_view name) {
  return scanner.PartKind == kind && scanner.PartName == name;
}

bool IsStartOrEmptyTag(const TXmlParser& scanner, std::string_view name) {
  return (scanner.PartKind == pkStartTag || scanner.PartKind == pkEmptyTag) && scanner.PartName == name;
}

// Walks on until the end tag `name` or the end of the text, handing every other part to `onPart`.
// False when the walk was ended by a stop request.
template <class OnPart>
bool WalkUntilEndTag(TXmlParser& scanner, std::string_view name, const std::stop_token& stop, OnPart onPart) {
  while (scanner.NextPart()) {
    if (stop.stop_requested()) return false;
    if (IsTag(scanner, pkEndTag, name)) break;
    onPart();
    // onPart may have run a whole knowledge load that the stop cut short. If that was the last
    // part of the text, NextPart would end the loop and, without this second look, the walk would
    // count as complete.
    if (stop.stop_requested()) return false;
  }
  // Running out of text also gives true, so a section without its end tag still has its total
  // logged.
  return true;
}

// A property is set when both its name and its value are given; its content is passed over.
bool ReadProperty(TXmlParser& scanner) {
  const std::string name = AttrValue(scanner.Attributes, "name");
  const std::string value = AttrValue(scanner.Attributes, "value");
  const bool set = !name.empty() && !value.empty();
  if (set) Memory->SetProperty(name, value);
  // Moves to the property's own end tag, so that a learn element inside a property is not seen by
  // the walk in ReadBot. An empty tag has nothing to pass over.
  SkipElement(scanner);
  return set;
}

// The mask is the last text or CDATA content read before the end tag; empty when there was none.
std::string ReadLearnMask(TXmlParser& scanner) {
  // The content is taken after the walk, with the scanner already on the end tag; the flag tells
  // content met inside this element from content left by an earlier part.
  bool sawText = false;
  while (scanner.NextPart() && !IsTag(scanner, pkEndTag, "learn")) {
    if (scanner.PartKind == pkText || scanner.PartKind == pkCData) sawText = true;
  }
  return sawText ? scanner.PartContent : std::string();
}

void ReadSentenceSplitters(TXmlParser& scanner, const std::stop_token& stop) {
  int count = 0;
  const bool whole = WalkUntilEndTag(scanner, "sentence-splitters", stop, [&] {
    if (!IsStartOrEmptyTag(scanner, "splitter")) return;
    const std::string_view value = AttrView(scanner.Attributes, "value");
    if (!value.empty()) SentenceSplitters->Append(value);
    ++count;
  });
  if (whole) Log->Log(kChannel, "Loaded " + std::to_string(count) + " sentence splitters");
}

void ReadInputSubstitutions(TXmlParser& scanner, const std::stop_token& stop) {
  int count = 0;
  const bool whole = WalkUntilEndTag(scanner, "input", stop, [&] {
    if (!IsStartOrEmptyTag(scanner, "substitute")) return;
    Substituter->AddRule(AttrValue(scanner.Attributes, "find"), AttrValue(scanner.Attributes, "replace"));
    ++count;
  });
  if (whole) Log->Log(kChannel, "Loaded " + std::to_string(count) + " input substitutions");
}

}  // namespace

void TBotLoader::LoadBot(const std::string& fileName) {
  // A default-constructed token has no stop state: stop_requested stays false and the load runs to
  // its end.
  LoadBot(fileName, std::stop_token());
}

void TBotLoader::LoadBot(const std::string& fileName, std::stop_token stop) {
  if (Loaded) {
    Log->Log(kChannel, "A bot is aready loaded");
    return;
  }
  Log->Log(kChannel, "Loading " + fileName + "...");
  TXmlParser scanner;
  const bool opened = scanner.OpenFile(fileName);
  // Stored on success too, so that a good load clears the error of a failed one before it.
  ConfigErrorValue.store(scanner.OpenError, std::memory_order_release);
  if (!opened) {
    Log->Log(kChannel, scanner.OpenError == ENOENT
                           ? "Error: " + fileName + " not found in " + WorkingDirectory()
                           : CannotRead(fileName, scanner.OpenError));
    return;
  }
  scanner.ChooseEncoding();
  scanner.PackWhitespace = true;
  scanner.BeginScan();
  while (!stop.stop_requested() && scanner.NextPart()) {
    // Only a start tag opens a section. An empty bot tag is passed over, and so are the end tags
    // the readers stop on.
    if (scanner.PartKind != pkStartTag) continue;
    if (scanner.PartName == "bot") {
      ReadBot(scanner, stop);
    } else if (scanner.PartName == "sentence-splitters") {
      ReadSentenceSplitters(scanner, stop);
    } else if (scanner.PartName == "input") {
      ReadInputSubstitutions(scanner, stop);
    }
  }
  scanner.CloseScan();
  // A stopped load may not have reached its bot yet, so it ends before the check for one and logs
  // neither the error nor "Done."
  if (stop.stop_requested()) return;
  if (!BotRead.load(std::memory_order_relaxed)) {
    Log->Log(kChannel, "Error: " + fileName + " names no enabled bot (or its markup is broken)");
    return;
  }
  Log->Log(kChannel, "Done.");
}

void TBotLoader::ReadBot(TXmlParser& scanner, const std::stop_token& stop) {
  const std::string id = AttrValue(scanner.Attributes, "id");
  // Only the exact text "false" disables a bot; without the attribute, or with another value, it
  // is loaded.
  if (AttrView(scanner.Attributes, "enabled") == "false") {
    Log->Log(kChannel, "bot '" + id + "' disabled");
    SkipElement(scanner);
    return;
  }
  // The id names the bot's files, which stay in the working directory.
  if (id == ".." || id.find_first_of("/\\") != std::string::npos) {
    Log->Log(kChannel, "bot '" + id + "' not loaded: its id names a file outside the working directory");
    SkipElement(scanner);
    return;
  }
  Log->Log(kChannel, "Loading bot '" + id + "'");
  BotRead.store(true, std::memory_order_release);
  // Public AIML sets count captures from the leftmost wildcard; a bot written for them says so.
  const std::string_view starOrder = AttrView(scanner.Attributes, "star-order");
  // Set anew for each enabled bot: one without the attribute turns leftmost counting off again.
  // For StarOrderNamed, any non-empty value counts as named.
  PatternMatcher->SetLeftmostStars(SameText1251(starOrder, "leftmost"));
  StarOrderNamedValue.store(!starOrder.empty(), std::memory_order_release);
  if (OpensChatLog) Log->OpenChatLog(id);
  Memory->SetBotId(id);
  Memory->LoadVars();
  int count = 0;
  const bool whole = WalkUntilEndTag(scanner, "bot", stop, [&] {
    if (IsStartOrEmptyTag(scanner, "property")) {
      if (ReadProperty(scanner)) ++count;
    } else if (IsTag(scanner, pkStartTag, "learn")) {
      const std::string mask = ReadLearnMask(scanner);
      // Leaves the lambda only: the walk through the bot element goes on after an empty mask.
      if (mask.empty()) return;
      AIMLLoader->LoadAIML(mask, stop);
      Loaded = true;
    }
  });
  if (whole) Log->Log(kChannel, "Loaded " + std::to_string(count) + " properties.");
}

void TBotloaderThread::Start(std::function<void()> finished) {
  // Joins an earlier thread first; otherwise its closing store of false could land after the true
  // below and hide the new load.
  Stop();
  Busy.store(true, std::memory_order_release);
  Thread = std::jthread([this, finished = std::move(finished)](std::stop_token stop) {
    // An exception leaving the thread's function would end the program through std::terminate.
    try {
      BotLoader->LoadBot("startup.xml", stop);
    } catch (...) {
      // An error ends the load without a message; what was loaded stays in place.
    }
    // Cleared before the callback, so a `finished` that asks Running gets false.
    Busy.store(false, std::memory_order_release);
    if (finished) finished();
  });
}

void TBotloaderThread::Stop() {
  // Makes a second Stop, or one before Start, do nothing, since joining a thread that is not
  // joinable throws. It must not be called from `finished`, which runs on the thread to be joined.
  if (!Thread.joinable()) return;
  Thread.request_stop();
  Thread.join();
}

void TBotloaderThread::Wait() {
  if (Thread.joinable()) Thread.join();
}
