// The chat window: the coloured conversation view, the input box with its send button, the status
// bar and the help menu. Creating it starts loading the bot; sending runs a dialogue turn.
#pragma once

#include <QMainWindow>
#include <QString>
#include <QTextCharFormat>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "engine/UEngine.h"
#include "logging/ULogging.h"

class QAction;
class QFrame;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QStatusBar;
class QTextEdit;
class QTimer;
class TBotloaderThread;
class TChat;
class THelpSystem;

// The help hook's command asking for the topic of a help context.
inline constexpr int HELP_CONTEXT = 1;

// The application's help hook: sends F1, wherever it is pressed, to the chat window.
class THelpHook : public QObject {
 public:
  explicit THelpHook(TChat& chat);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  TChat& Chat;
};

class TChat : public QMainWindow, public TChatDisplay, public TLogSink {
  Q_OBJECT

 public:
  // The help requests of the window go to help. The engine objects must exist.
  explicit TChat(THelpSystem& help, QWidget* parent = nullptr);
  ~TChat() override;

  QTextEdit* RichEdit1;
  QFrame* Panel1;
  QPlainTextEdit* Memo1;
  QPushButton* Button1;
  QStatusBar* StatusBar1;
  QLabel* StatusText;
  // Shown in the status bar while the bot loads: the number of categories loaded so far.
  QWidget* LoadProgress;
  QLabel* LoadCount;
  QMenu* N1;
  QAction* N2;
  QAction* N3;
  QAction* N4;

  std::unique_ptr<TBotloaderThread> LoaderThread;
  std::unique_ptr<TStringTokenizer> SentenceTokenizer;
  bool HelpReady = false;
  std::uint32_t HelpCookie = 0;
  // The window's help context, and the help file beside the executable.
  int HelpContext = 1;
  QString HelpFile;

  void AddLine(const std::string& text) override;
  void ShowUserLine(const std::string& text) override;
  void ShowBotLine(const std::string& text) override;
  void ShowSystemLine(const std::string& text) override;
  void Wake() override;

  // The application's help hook; sets callHelp to false so that no other help engine runs.
  bool HelpHandler(int command, int data, bool& callHelp);
  void InitHelp();
  void CloseHelp();

  void FormCreate();
  void Button1Click();
  void N2Click();
  void N4Click();
  void RichEdit1MouseWheel(int wheelDelta, bool& handled);
  void FormCloseQuery(bool& canClose);
  void FormClose();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  // Runs a handler; an exception it raises is shown in an error box and the window goes on.
  void RunHandler(const std::function<void()>& handler);
  void SetInsertColor(const QColor& color);
  // Appends text as a line of its own in the insert format.
  void AddText(const QString& text);
  void LayOutPanel();
  void UpdateLoadProgress();
  // F1 pressed on the watched object: the help context it asks for goes to HelpHandler.
  void HelpKey(QObject* watched);
  friend class THelpHook;

  THelpSystem& Help;
  QTextCharFormat InsertFormat;
  bool HasLines = false;
  // The line being sent, as typed, while its turn runs.
  std::optional<QString> TypedLine;
  QTimer* LoadTimer;
};
