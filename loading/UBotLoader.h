// The bot configuration loader and the worker thread that runs it at start-up.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>

class TXmlParser;

class TBotLoader {
 public:
  // Reads the bot configuration file and applies it: bots (chat log, id, variables, properties,
  // knowledge masks), sentence splitters and input substitutions. Reports on "botloader". Refuses to
  // run again once a knowledge mask has been learned.
  void LoadBot(const std::string& fileName);
  // The same, ending early once a stop is requested (looked at between files and categories).
  void LoadBot(const std::string& fileName, std::stop_token stop);
  // False: bots are loaded without opening their chat logs (a run that only reads the bot).
  void SetOpensChatLog(bool opens) { OpensChatLog = opens; }
  // Whether a load has read an enabled bot; false after one that could not read the configuration
  // or found no bot in it (each logged as an error). Safe to read from any thread.
  bool BotLoaded() const { return BotRead.load(std::memory_order_acquire); }
  // Whether the bot read names its star order (star-order="leftmost" or "rightmost"): its author
  // chose how captures are counted.
  bool StarOrderNamed() const { return StarOrderNamedValue.load(std::memory_order_acquire); }
  // Why the last load could not read the configuration file (an errno value); 0 when it read it.
  int ConfigError() const { return ConfigErrorValue.load(std::memory_order_acquire); }

 private:
  // Reads one bot element, from its start tag to its end tag.
  void ReadBot(TXmlParser& scanner, const std::stop_token& stop);

  // Set once a non-empty knowledge mask has been handed to LoadAIML; never cleared.
  bool Loaded = false;
  bool OpensChatLog = true;
  std::atomic<bool> BotRead{false};
  std::atomic<bool> StarOrderNamedValue{false};
  std::atomic<int> ConfigErrorValue{0};
};

// The loader thread: runs LoadBot("startup.xml") on BotLoader once. Owned by the front end, which
// stops and joins it before the engine objects are destroyed.
class TBotloaderThread {
 public:
  TBotloaderThread() = default;
  TBotloaderThread(const TBotloaderThread&) = delete;
  TBotloaderThread& operator=(const TBotloaderThread&) = delete;
  ~TBotloaderThread() { Stop(); }

  // Starts the thread. `finished`, when given, is called on the loader thread as its last act, also
  // when the load was stopped or raised an error (which ends the thread without a message).
  void Start(std::function<void()> finished = {});
  // Asks the load to end and joins the thread; returns within a fraction of a second. Idempotent.
  void Stop();
  // Waits for the load to finish on its own and joins the thread.
  void Wait();
  // True from Start until the body has returned.
  bool Running() const { return Busy.load(std::memory_order_acquire); }

 private:
  std::jthread Thread;
  std::atomic<bool> Busy{false};
};
