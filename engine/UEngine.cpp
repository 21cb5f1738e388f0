/*
 * Fills the global pointers through which subsystems reach the engine and resets them to null, so
 * that CreateEngine can run again after DestroyEngine, while the stamp counter runs on across
 * both.
 */
#include "engine/UEngine.h"

#include <atomic>

#include "engine/UPatternMatcher.h"
#include "engine/UUtils.h"
#include "engine/UVariables.h"
#include "loading/UAIMLLoader.h"
#include "loading/UBotLoader.h"
#include "logging/ULogging.h"
#include "templates/UElementFactory.h"
#include "templates/UTemplateProcessor.h"

std::uint64_t NewStamp() {
  static std::atomic<std::uint64_t> last{0};
  // fetch_add returns the value before the addition, so the first stamp is 0 + 1 = 1; relaxed
  // order still makes each number unique.
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

void CreateEngine() {
  ElementFactory = CreateElementFactory();
  Log = std::make_unique<TLog>();
  PatternMatcher = std::make_unique<TPatternMatcher>();
  TemplateProcessor = std::make_unique<TTemplateProcessor>();
  Memory = std::make_unique<TMemory>();
  AIMLLoader = std::make_unique<TAIMLLoader>();
  BotLoader = std::make_unique<TBotLoader>();
  Substituter = std::make_unique<TSimpleSubstituter>();
  SentenceSplitters = std::make_unique<TSentenceSplitters>();
}

void DestroyEngine() {
  PatternMatcher.reset();
  TemplateProcessor.reset();
  Memory.reset();
  AIMLLoader.reset();
  BotLoader.reset();
  ElementFactory.reset();
  Log.reset();
  Substituter.reset();
  SentenceSplitters.reset();
}
