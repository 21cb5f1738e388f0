// The log: messages by channel shown as system lines of the front end, and the per-bot chat log.
#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// What the log needs of a front end.
class TLogSink {
 public:
  virtual ~TLogSink() = default;
  // Shows a system line; called on the front end's thread only.
  virtual void ShowSystemLine(const std::string& text) = 0;
  // Called from any thread, possibly with the log's lock held: must neither block nor call the log.
  // The front end then calls Log->Drain() on its own thread.
  virtual void Wake() = 0;
};

class TLog {
 public:
  TLog() = default;
  // Closes the chat log, writing out its buffered lines.
  ~TLog();
  TLog(const TLog&) = delete;
  TLog& operator=(const TLog&) = delete;

  // Prints channel + ": " + message.
  void Log(std::string_view channel, std::string_view message);
  // On the window thread with a sink: shows the queued messages, then this one. On another thread
  // with a sink: queues it and wakes the sink. Without a sink: holds it in Pending.
  void Print(const std::string& message);
  // Shows every held message, oldest first; does nothing without a sink.
  void FlushPending();
  // The sink exists from now and the calling thread is the window thread. nullptr detaches it; messages
  // still queued then go back to Pending.
  void SetWindow(TLogSink* sink);
  // On the window thread: shows every queued message, in order.
  void Drain();
  // Copies of the held messages.
  std::vector<std::string> PendingLines() const;

  // Opens BotId + ".chatlog" for appending and writes an empty line and the date-and-time line; a
  // failure disables the chat log. Both outcomes are logged on "log".
  void OpenChatLog(const std::string& botId);
  // Appends speaker + "> " + text as one line when the chat log is open, CR and LF in it written as
  // spaces; buffered. Never throws: a failed write is raised by the next FlushChatLog, so that the
  // turn that wrote the line goes on.
  void WriteChat(const std::string& speaker, const std::string& text);
  // Writes the buffered lines out; once per turn. Throws std::system_error when this write, or one
  // of WriteChat since the last flush, failed.
  void FlushChatLog();
  bool ChatLogOpen() const;

 private:
  void Show(const std::vector<std::string>& lines, TLogSink* sink);
  void CloseChatLogLocked();
  void WriteOutLocked();

  mutable std::mutex MessageLock;  // Pending, Queue, Sink, WindowThread
  std::vector<std::string> Pending;
  std::deque<std::string> Queue;
  TLogSink* Sink = nullptr;
  std::thread::id WindowThread;

  mutable std::mutex ChatLock;  // ChatLog, ChatLogIsOpen, ChatBuffer, WriteError
  int ChatLog = -1;
  bool ChatLogIsOpen = false;
  std::string ChatBuffer;
  // The errno of the first failed write since the last flush, 0 when none failed.
  int WriteError = 0;
};
