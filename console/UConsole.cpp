/*
 * Keeps a turn's reply for the caller to print and sends log messages to standard error. A pipe
 * carries wake-ups from other threads to the main thread's poll. PromptShown tells log output
 * whether a prompt must be redrawn.
 */
#include "console/UConsole.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "engine/UText.h"

TConsole::TConsole(bool prompting) : Prompting(prompting) {
  int fds[2];
  // Non-blocking ends let ClearWake stop at an empty pipe and Wake return from a full one.
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
    throw std::system_error(errno, std::generic_category(), "pipe");
  WakeRead = fds[0];
  WakeWrite = fds[1];
}

TConsole::~TConsole() {
  close(WakeRead);
  close(WakeWrite);
}

void TConsole::ShowUserLine(const std::string& text) {
  WriteUserChat(text);
}

void TConsole::ShowBotLine(const std::string& text) {
  if (text.empty()) return;
  Reply = text;
  WriteBotChat(text);
}

void TConsole::AddLine(const std::string&) {}

void TConsole::ShowSystemLine(const std::string& text) {
  // The carriage return makes the message overwrite the standing prompt, which is written again
  // below.
  std::string line = PromptShown ? "\r" : "";
  line += Cp1251ToUtf8(text);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  if (PromptShown) std::fputs("> ", stderr);
  std::fflush(stderr);
}

void TConsole::Wake() {
  const char byte = 1;
  // A full pipe already holds a wake-up that has not been seen, so a failed write loses nothing.
  [[maybe_unused]] const ssize_t written = write(WakeWrite, &byte, 1);
}

void TConsole::ClearWake() {
  char bytes[256];
  while (read(WakeRead, bytes, sizeof bytes) > 0) {
  }
}

void TConsole::ShowPrompt() {
  if (!Prompting) return;
  std::fputs("> ", stderr);
  std::fflush(stderr);
  PromptShown = true;
}
