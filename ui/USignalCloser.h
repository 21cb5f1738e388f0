// Ends the window program on SIGTERM, SIGINT and SIGHUP (logout, shutdown, kill, Ctrl+C, a closed
// terminal) the way a close from the window manager does, so that the variables are saved.
#pragma once

#include <QObject>
#include <functional>

class QSocketNotifier;

class TSignalCloser : public QObject {
  Q_OBJECT

 public:
  // From now until destruction the signals call `close` on the thread of the event loop, once each
  // time one arrives. One object at a time.
  explicit TSignalCloser(std::function<void()> close, QObject* parent = nullptr);
  ~TSignalCloser() override;

 private:
  void Arrived();

  std::function<void()> Close;
  int Pipe[2] = {-1, -1};
  QSocketNotifier* Notifier = nullptr;
};
