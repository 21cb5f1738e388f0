#include "ui/USignalCloser.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cassert>
#include <cerrno>

#include "templates/UTemplateProcessor.h"

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The write end of the pipe: a signal handler may do no more than write a byte to it.
int SignalWrite = -1;

void OnSignal(int) {
  const int saved = errno;
  // A long turn runs on the window's thread and would keep the close waiting: it ends at once.
  StopReplies();
  const char byte = 1;
  [[maybe_unused]] const ssize_t written = ::write(SignalWrite, &byte, 1);
  errno = saved;
}

}  // namespace

TSignalCloser::TSignalCloser(std::function<void()> close, QObject* parent)
    : QObject(parent), Close(std::move(close)) {
  assert(SignalWrite < 0);
  if (::pipe2(Pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  SignalWrite = Pipe[1];
  Notifier = new QSocketNotifier(Pipe[0], QSocketNotifier::Read, this);
  connect(Notifier, &QSocketNotifier::activated, this, &TSignalCloser::Arrived);
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int signal : kSignals) sigaction(signal, &action, nullptr);
}

TSignalCloser::~TSignalCloser() {
  if (Pipe[0] < 0) return;
  for (const int signal : kSignals) ::signal(signal, SIG_DFL);
  SignalWrite = -1;
  delete Notifier;
  ::close(Pipe[0]);
  ::close(Pipe[1]);
}

void TSignalCloser::Arrived() {
  char bytes[64];
  while (::read(Pipe[0], bytes, sizeof bytes) > 0) {
  }
  Close();
  // The turn the signal stopped has ended; a window that stays open answers again.
  ResumeReplies();
}
