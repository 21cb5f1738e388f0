// tivona-console: the bot of the working directory on standard input and output. Each input line
// (UTF-8) is one dialogue turn and gives exactly one output line, the reply in UTF-8; log messages go
// to standard error. With --check it loads the bot, or the knowledge files named, and reports on them
// instead.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "console/UChecker.h"
#include "console/UConsole.h"
#include "engine/UEngine.h"
#include "engine/UText.h"
#include "engine/UUtils.h"
#include "engine/UVariables.h"
#include "loading/UAIMLLoader.h"
#include "loading/UBotFolder.h"
#include "loading/UBotLoader.h"
#include "logging/ULogging.h"
#include "templates/UTemplateProcessor.h"

namespace {

constexpr const char* kUsage =
    "Usage: tivona-console [-C DIR] [--check [MASK...]] [--help] [--version]\n"
    "Runs the Tivona bot of the working directory (its startup.xml) on standard input and output.\n"
    "Every line read is one turn and gives one line of reply; log messages go to standard error.\n"
    "\n"
    "  -C DIR          run the bot of DIR; without it, the bot of the working directory when it holds\n"
    "                  a startup.xml, else the user's own copy of the installed bot\n"
    "  --check         load the bot as a run does, without chatting, and report on standard output\n"
    "                  every problem of its knowledge files as file:line: message, then a summary;\n"
    "                  the bot's files are left unchanged (no chat log, no variables saved)\n"
    "  --check MASK... check the knowledge files the masks name (\"aiml/*.aiml\"), without startup.xml\n"
    "  --help          show this help and exit\n"
    "  --version       show the version and exit\n"
    "\n"
    "Exit status of a run: 0, or 1 when the variables could not be saved.\n"
    "Exit status of --check: 0 when no category was dropped or duplicated, 1 otherwise (also when a\n"
    "file or mask names nothing), 2 for a usage error.\n";

// Bytes of an input line kept while it is read: a character of Windows-1251 takes at most three bytes of
// UTF-8 (and an emoji four), so the turn still gets the kMaxInputLine characters it takes.
constexpr std::size_t kMaxLineBytes = 4 * kMaxInputLine;

// Written by the signal handler: SIGINT, SIGTERM and SIGHUP end the program as the end of input does,
// and a turn under way ends at once.
int SignalWrite = -1;

void OnSignal(int) {
  const int saved = errno;
  StopReplies();
  const char byte = 1;
  [[maybe_unused]] const ssize_t written = write(SignalWrite, &byte, 1);
  errno = saved;
}

int InstallSignalPipe() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
  SignalWrite = fds[1];
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);
  return fds[0];
}

void WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

void ReportError(std::string_view text) {
  std::string line = Cp1251ToUtf8(text);
  line += '\n';
  WriteAll(STDERR_FILENO, line);
}

// One dialogue turn for a line read (UTF-8, without its line end); writes the reply line.
void TakeTurn(TConsole& console, TStringTokenizer& tokenizer, std::string_view line) {
  console.BeginTurn();
  std::string reply;
  try {
    DialogueTurn(console, tokenizer, TypedUtf8ToCp1251(line));
    reply = console.LastReply();
    Log->FlushChatLog();
  } catch (const std::exception& error) {
    ReportError(error.what());
  }
  std::string out = Cp1251ToUtf8(reply);
  for (char& c : out) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  out += '\n';
  WriteAll(STDOUT_FILENO, out);
}

enum class TWaitResult { Input, Wake, Signal };

// Waits for input (when `withInput`), a wake-up of the log or a signal.
TWaitResult WaitForEvent(const TConsole& console, int signalRead, bool withInput) {
  for (;;) {
    pollfd fds[3] = {{signalRead, POLLIN, 0}, {console.WakeHandle(), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    const int n = poll(fds, withInput ? 3 : 2, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || fds[0].revents != 0) return TWaitResult::Signal;
    if (fds[1].revents != 0) return TWaitResult::Wake;
    if (fds[2].revents != 0) return TWaitResult::Input;
  }
}

void DrainLog(TConsole& console) {
  console.ClearWake();
  Log->Drain();
}

int Run(bool interactive, int signalRead) {
  TConsole console(interactive);
  TEngineScope engine;
  Log->SetWindow(&console);
  Log->Print("Starting Tivona v1.0");
  Log->FlushPending();

  TBotloaderThread loader;
  loader.Start([&console] { console.Wake(); });
  TStringTokenizer tokenizer(SentenceSplitters->Value());

  bool stopping = false;
  if (!interactive) {
    while (!stopping && loader.Running()) {
      stopping = WaitForEvent(console, signalRead, false) == TWaitResult::Signal;
      DrainLog(console);
    }
    // The last lines may come between the last drain and the end of the load.
    DrainLog(console);
  }
  // A load that read no bot has said why on the log; a conversation with nobody is not started, and
  // no variables file is written for it.
  const auto noBot = [&loader] {
    if (loader.Running() || BotLoader->BotLoaded()) return false;
    Memory->SetSaveAtExit(false);
    return true;
  };
  if (!stopping && noBot()) return 1;

  std::string pending;
  bool atEnd = false;
  console.ShowPrompt();
  while (!stopping && !atEnd) {
    const TWaitResult event = WaitForEvent(console, signalRead, true);
    if (event == TWaitResult::Signal) break;
    if (event == TWaitResult::Wake) {
      DrainLog(console);
      if (noBot()) {
        console.EndPrompt();
        return 1;
      }
      continue;
    }
    char chunk[65536];
    const ssize_t n = read(STDIN_FILENO, chunk, sizeof chunk);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) {
      atEnd = true;
      if (pending.empty()) break;
      pending += '\n';
    } else {
      pending.append(chunk, static_cast<std::size_t>(n));
    }
    std::size_t from = 0;
    for (std::size_t end; (end = pending.find('\n', from)) != std::string::npos; from = end + 1) {
      std::string_view line(pending.data() + from, end - from);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      console.EndPrompt();
      TakeTurn(console, tokenizer, line);
      DrainLog(console);
      stopping = RepliesStopped();
      if (stopping) break;
      if (!atEnd) console.ShowPrompt();
    }
    pending.erase(0, from);
    if (pending.size() > kMaxLineBytes) pending.resize(kMaxLineBytes);
  }
  console.EndPrompt();
  if (interactive) WriteAll(STDERR_FILENO, "\n");

  loader.Stop();
  DrainLog(console);
  const bool saved = Memory->SaveVars();
  Memory->SetSaveAtExit(false);
  return saved ? 0 : 1;
}

// Loads the bot of the working directory (no masks) or the knowledge files of the masks (UTF-8) on
// this thread, with the checker watching, and reports. Nothing of the bot is written: the chat log
// stays closed and the variables are not saved. Log messages go to standard error as in a run.
int Check(const std::vector<std::string>& masks) {
  TConsole console(false);
  TEngineScope engine;
  Memory->SetSaveAtExit(false);
  BotLoader->SetOpensChatLog(false);
  Log->SetWindow(&console);
  TKnowledgeChecker checker(stdout);
  AIMLLoader->SetObserver(&checker);
  if (!masks.empty()) {
    for (const std::string& mask : masks) AIMLLoader->LoadAIML(Utf8ToCp1251(mask));
  } else if (std::error_code error; std::filesystem::is_regular_file("startup.xml", error)) {
    BotLoader->LoadBot("startup.xml");
    if (const int error = BotLoader->ConfigError(); error != 0) {
      checker.FileMissing("startup.xml", "cannot be read: " + Utf8ToCp1251(std::strerror(error)));
    } else if (!BotLoader->BotLoaded()) {
      checker.FileMissing("startup.xml", "names no enabled bot");
    }
  } else {
    checker.FileMissing("startup.xml", "cannot be read");
  }
  const int status = checker.Finish();
  AIMLLoader->SetObserver(nullptr);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  bool check = false;
  std::vector<std::string> masks;
  std::string botFolder;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--check") {
      check = true;
      continue;
    }
    if (!arg.empty() && arg[0] != '-') {
      masks.emplace_back(arg);
      continue;
    }
    if (arg == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (arg == "--version") {
      std::puts("tivona-console (Tivona) 1.0");
      return 0;
    }
    if (arg == "-C" || (arg.starts_with("-C") && arg.size() > 2)) {
      const char* dir = arg.size() > 2 ? argv[i] + 2 : (i + 1 < argc ? argv[++i] : nullptr);
      if (dir == nullptr) {
        std::fputs("tivona-console: option -C needs a directory\n", stderr);
        return 2;
      }
      botFolder = dir;
      continue;
    }
    std::fprintf(stderr, "tivona-console: unknown option '%s'\nTry 'tivona-console --help'.\n", argv[i]);
    return 2;
  }

  if (!check && !masks.empty()) {
    std::fprintf(stderr, "tivona-console: unexpected argument '%s'\nTry 'tivona-console --help'.\n",
                 masks.front().c_str());
    return 2;
  }
  // A check looks at the folder given or the working directory, and never makes the user's copy.
  if (!check || !botFolder.empty()) {
    const TBotFolder folder = EnterBotFolder(botFolder, InstalledDataFolder() / "bot");
    if (!folder.Message.empty()) std::fprintf(stderr, "tivona-console: %s\n", folder.Message.c_str());
    if (folder.Failed) return 1;
  }
  if (check) {
    try {
      return Check(masks);
    } catch (const std::exception& error) {
      ReportError(error.what());
      return 1;
    }
  }

  const int signalRead = InstallSignalPipe();
  if (signalRead < 0) {
    std::fprintf(stderr, "tivona-console: %s\n", std::strerror(errno));
    return 1;
  }
  try {
    return Run(isatty(STDIN_FILENO) != 0, signalRead);
  } catch (const std::exception& error) {
    ReportError(error.what());
    return 1;
  }
}
