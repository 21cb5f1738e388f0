// The terminal front end's display: replies and chat log lines of a turn, log lines on standard error,
// and the wake-up through which the loader thread's log messages reach the main thread.
#pragma once

#include <string>

#include "engine/UEngine.h"
#include "logging/ULogging.h"

class TConsole : public TChatDisplay, public TLogSink {
 public:
  // `prompting`: a person types at a terminal; log lines then leave the prompt standing after them.
  explicit TConsole(bool prompting);
  TConsole(const TConsole&) = delete;
  TConsole& operator=(const TConsole&) = delete;
  ~TConsole() override;

  void ShowUserLine(const std::string& text) override;
  // Keeps the reply for the standard output line of the turn.
  void ShowBotLine(const std::string& text) override;
  void AddLine(const std::string& text) override;

  // The message in UTF-8 on standard error.
  void ShowSystemLine(const std::string& text) override;
  // Any thread: makes WakeHandle readable. Never blocks.
  void Wake() override;

  // Readable after Wake until ClearWake.
  int WakeHandle() const { return WakeRead; }
  void ClearWake();

  // Writes the prompt to standard error when prompting; it counts as standing until the next line.
  void ShowPrompt();
  // The line after the prompt has been entered.
  void EndPrompt() { PromptShown = false; }
  // Clears the reply before a turn.
  void BeginTurn() { Reply.clear(); }
  const std::string& LastReply() const { return Reply; }

 private:
  bool Prompting;
  bool PromptShown = false;
  std::string Reply;
  int WakeRead = -1;
  int WakeWrite = -1;
};
