/*
 * Carries messages from any thread to a front end that shows them on a single thread, and keeps a
 * buffered chat log file. A message is held while there is no sink, queued with a wake-up when it
 * comes from another thread, or shown at once behind the queue when it comes from the window
 * thread. Lines are taken out under the message lock and shown after its release, so a sink may
 * log while showing one. The chat log has a separate lock, and its write errors are kept until the
 * next flush raises them.
 */
#include "logging/ULogging.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <system_error>

#include "engine/UClock.h"
#include "engine/UEngine.h"
#include "engine/UText.h"

std::unique_ptr<TLog> Log;

namespace {

// Buffered chat lines are written out once the buffer holds this much, besides the flush of each turn.
constexpr std::size_t kChatBufferSize = 64 * 1024;

// Writes all of text to fd; false on failure, with errno set.
bool WriteAll(int fd, std::string_view text) {
  // write may take only part of the text: if it takes 4096 of 10000 bytes, the next round offers
  // the remaining 5904.
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write of zero bytes sets no errno, so one is supplied for the callers that keep or
      // report it.
      if (n == 0) errno = EIO;
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The date-and-time line of a chat log: short date, a space and long time; the time is left out at
// exactly midnight.
std::string DateTimeLine(std::time_t now) {
  std::tm local{};
  localtime_r(&now, &local);
  std::string line = ShortDateText(now);
  if (local.tm_hour != 0 || local.tm_min != 0 || local.tm_sec != 0) line += " " + LongTimeText(now);
  return line;
}

}  // namespace

TLog::~TLog() {
  std::lock_guard lock(ChatLock);
  CloseChatLogLocked();
}

void TLog::Log(std::string_view channel, std::string_view message) {
  std::string line;
  line.reserve(channel.size() + 2 + message.size());
  line.append(channel).append(": ").append(message);
  Print(line);
}

void TLog::Show(const std::vector<std::string>& lines, TLogSink* sink) {
  for (const std::string& line : lines) sink->ShowSystemLine(line);
}

void TLog::Print(const std::string& message) {
  std::unique_lock lock(MessageLock);
  if (!Sink) {
    Pending.push_back(message);
    return;
  }
  if (std::this_thread::get_id() != WindowThread) {
    Queue.push_back(message);
    // Called under the lock, so that SetWindow cannot detach the sink between the test above and
    // this call.
    Sink->Wake();
    return;
  }
  // Messages queued by other threads go first, which keeps the order of printing. The Drain that
  // their wake-up leads to then finds the queue empty and returns.
  std::vector<std::string> lines(std::make_move_iterator(Queue.begin()),
                                 std::make_move_iterator(Queue.end()));
  Queue.clear();
  lines.push_back(message);
  TLogSink* sink = Sink;
  lock.unlock();
  Show(lines, sink);
}

void TLog::FlushPending() {
  std::unique_lock lock(MessageLock);
  if (!Sink) return;
  std::vector<std::string> lines;
  // The swap leaves Pending empty, so each held message is shown once.
  lines.swap(Pending);
  TLogSink* sink = Sink;
  lock.unlock();
  Show(lines, sink);
}

void TLog::SetWindow(TLogSink* sink) {
  std::lock_guard lock(MessageLock);
  if (!sink) {
    // Queued messages go behind the ones already held. They wait there for a FlushPending under
    // the next sink, as attaching one shows nothing by itself.
    Pending.insert(Pending.end(), std::make_move_iterator(Queue.begin()),
                   std::make_move_iterator(Queue.end()));
    Queue.clear();
  }
  Sink = sink;
  WindowThread = std::this_thread::get_id();
}

void TLog::Drain() {
  std::unique_lock lock(MessageLock);
  if (!Sink || Queue.empty()) return;
  std::vector<std::string> lines(std::make_move_iterator(Queue.begin()),
                                 std::make_move_iterator(Queue.end()));
  Queue.clear();
  TLogSink* sink = Sink;
  lock.unlock();
  Show(lines, sink);
}

std::vector<std::string> TLog::PendingLines() const {
  std::lock_guard lock(MessageLock);
  return Pending;
}

void TLog::CloseChatLogLocked() {
  if (ChatLog >= 0) {
    WriteAll(ChatLog, ChatBuffer);
    ::close(ChatLog);
  }
  ChatBuffer.clear();
  ChatLog = -1;
  ChatLogIsOpen = false;
  // A failure not yet raised is dropped with its file, so that a flush of the next chat log does
  // not report it.
  WriteError = 0;
}

void TLog::OpenChatLog(const std::string& botId) {
  const std::string name = botId + ".chatlog";
  bool opened = false;
  {
    // The lock ends with this block, before the outcome is logged: the sink may then use the chat
    // log while showing that line, which would deadlock on a lock still held.
    std::lock_guard lock(ChatLock);
    CloseChatLogLocked();
    // O_NONBLOCK: a named pipe without a reader in the file's place fails at once instead of waiting.
    const int fd =
        ::open(ToOsPath(name).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK, 0644);
    if (fd >= 0) {
      // Written straight to the file rather than buffered, so that a file that takes no data is
      // found out now and the chat log stays disabled.
      if (WriteAll(fd, "\r\n" + DateTimeLine(std::time(nullptr)) + "\r\n")) {
        ChatLog = fd;
        ChatLogIsOpen = true;
        opened = true;
      } else {
        ::close(fd);
      }
    }
  }
  if (opened) {
    Log("log", "Chatlog will be stored in the file " + name);
  } else {
    Log("log", "Unable to write chatlog file, logging will be disabled");
  }
}

void TLog::WriteOutLocked() {
  if (ChatBuffer.empty()) return;
  if (!WriteAll(ChatLog, ChatBuffer) && WriteError == 0) WriteError = errno;
  // The lines are dropped even when the write failed, so a full disk does not make the buffer grow
  // without end.
  ChatBuffer.clear();
}

void TLog::WriteChat(const std::string& speaker, const std::string& text) {
  std::lock_guard lock(ChatLock);
  if (!ChatLogIsOpen) return;
  // Only the new entry is searched for line ends; the CR LF that closes each earlier entry in the
  // buffer has to stay.
  const std::size_t from = ChatBuffer.size();
  ChatBuffer.append(speaker).append("> ").append(text);
  // One entry is one line: a line end inside it would begin a line that reads as another speaker's.
  for (std::size_t i = from; i < ChatBuffer.size(); ++i) {
    if (ChatBuffer[i] == '\r' || ChatBuffer[i] == '\n') ChatBuffer[i] = ' ';
  }
  ChatBuffer.append("\r\n");
  if (ChatBuffer.size() >= kChatBufferSize) WriteOutLocked();
}

void TLog::FlushChatLog() {
  std::lock_guard lock(ChatLock);
  if (!ChatLogIsOpen) return;
  WriteOutLocked();
  const int error = WriteError;
  // Reset before the throw, so that one failure is raised once and the next flush starts afresh.
  WriteError = 0;
  if (error != 0) throw std::system_error(error, std::generic_category(), "Unable to write the chat log");
}

bool TLog::ChatLogOpen() const {
  std::lock_guard lock(ChatLock);
  return ChatLogIsOpen;
}
