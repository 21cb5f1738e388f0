// The chat window: the coloured conversation view, the input box with its send button, the status
// bar and the help menu. Creating it starts loading the bot; sending runs a dialogue turn.
#pragma once

#include <QMainWindow>
#include <QString>
#include <QStringList>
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

// The help file of a program in programFolder: beside it in a build tree, in the installed data
// folder once installed; the name beside it when neither exists.
QString FindHelpFile(const QString& programFolder);

// The kinds of coloured lines of the conversation view.
enum class TLineKind { User, Bot, System };
// The colour of a kind of line on a view of the given palette: the window's own colours on a light
// background, lighter ones of the same hues on a dark background, where those would not be read.
QColor LineColor(TLineKind kind, const QPalette& palette);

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

  QTextEdit* RichEdit1 = nullptr;
  QFrame* Panel1 = nullptr;
  QPlainTextEdit* Memo1 = nullptr;
  QPushButton* Button1 = nullptr;
  QStatusBar* StatusBar1 = nullptr;
  QLabel* StatusText = nullptr;
  // Shown in the status bar while the bot loads: the number of categories loaded so far.
  QWidget* LoadProgress = nullptr;
  QLabel* LoadCount = nullptr;
  QMenu* N1 = nullptr;
  QAction* N2 = nullptr;
  QAction* N3 = nullptr;
  QAction* N4 = nullptr;

  std::unique_ptr<TBotloaderThread> LoaderThread;
  std::unique_ptr<TStringTokenizer> SentenceTokenizer;
  bool HelpReady = false;
  std::uint32_t HelpCookie = 0;
  // The window's help context, and the help file of the program.
  int HelpContext = 1;
  QString HelpFile;
  // The lines sent since the window opened, oldest first, recalled in Memo1 with Up and Down.
  QStringList History;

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
  void changeEvent(QEvent* event) override;

 private:
  // Runs a handler; an exception it raises is shown in an error box and the window goes on.
  void RunHandler(const std::function<void()>& handler);
  void SetInsertColor(TLineKind kind);
  // Appends text as a line of its own in the insert format.
  void AddText(const QString& text);
  // Gives the lines shown the colours of the view's current palette.
  void RecolourLines();
  // Up and Down in Memo1: the line sent before or after the one shown; false when the caret can
  // still move within the text.
  bool RecallLine(int key);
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
  // The entry of History shown in Memo1; History.size() while the user's own text is shown, which
  // Draft keeps while an older line is recalled.
  qsizetype HistoryAt = 0;
  QString Draft;
  QTimer* LoadTimer = nullptr;
};
