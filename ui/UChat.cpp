#include "ui/UChat.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileInfo>
#include <QFrame>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSettings>
#include <QStatusBar>
#include <QTextBlock>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <cassert>
#include <exception>
#include <filesystem>
#include <vector>

#include "engine/UPatternMatcher.h"
#include "engine/UText.h"
#include "engine/UUtils.h"
#include "loading/UBotFolder.h"
#include "loading/UBotLoader.h"
#include "ui/UHelpSystem.h"
#include "ui/UQtText.h"
#include "ui/UResources.h"
#include "ui/Unit2.h"

namespace {

// The character format property that keeps the kind of a line, so that a new palette can recolour it.
constexpr int kLineKindProperty = QTextFormat::UserProperty + 1;

// The client area below the menu bar, and the controls of the bottom panel.
constexpr int kClientWidth = 564;
constexpr int kClientHeight = 349;
constexpr int kPanelHeight = 57;
constexpr int kStatusHeight = 19;
const QRect kMemoAtStart(2, 2, 455, 53);
const QRect kButtonAtStart(472, 16, 75, 25);
// The timer interval, and so also about the longest time the progress display stays after the
// loader ends.
constexpr int kLoadPollMs = 100;

// Where the window keeps its size and position: the settings file tivona/tivona.conf.
QSettings WindowSettings() {
  return QSettings(QStringLiteral("tivona"), QStringLiteral("tivona"));
}
const QString kGeometryKey = QStringLiteral("window/geometry");

}  // namespace

QString FindHelpFile(const QString& programFolder) {
  const QString beside = programFolder + QStringLiteral("/tivonahelp.chm");
  if (QFileInfo::exists(beside)) return beside;
  const std::filesystem::path data = DataFolderOf(QFile::encodeName(programFolder).toStdString());
  const QString installed = QFile::decodeName((data / "tivonahelp.chm").c_str());
  return QFileInfo::exists(installed) ? installed : beside;
}

QColor LineColor(TLineKind kind, const QPalette& palette) {
  const bool dark = palette.color(QPalette::Base).lightness() < 128;
  switch (kind) {
    case TLineKind::User:
      return dark ? QColor(255, 140, 140) : QColor(128, 0, 0);
    case TLineKind::Bot:
      return dark ? palette.color(QPalette::Text) : QColor(0, 0, 0);
    case TLineKind::System:
      return dark ? QColor(140, 170, 255) : QColor(0, 0, 255);
  }
  return {};
}

TChat::TChat(THelpSystem& help, QWidget* parent) : QMainWindow(parent), Help(help) {
  setObjectName(QStringLiteral("Chat"));
  setWindowTitle(QStringLiteral("Тивона"));
  setFont(MsSansSerif(11));
  setWindowIcon(QIcon(QStringLiteral(":/images/tivona.png")));
  QPalette p = palette();
  p.setColor(QPalette::Window, QApplication::palette().color(QPalette::Button));
  setPalette(p);

  N1 = menuBar()->addMenu(QStringLiteral("&Справка"));
  N1->setObjectName(QStringLiteral("N1"));
  N2 = N1->addAction(QStringLiteral("&Справка"));
  N2->setObjectName(QStringLiteral("N2"));
  N3 = N1->addSeparator();
  N3->setObjectName(QStringLiteral("N3"));
  N4 = N1->addAction(QStringLiteral("&О программе..."));
  N4->setObjectName(QStringLiteral("N4"));
  connect(N2, &QAction::triggered, this, &TChat::N2Click);
  connect(N4, &QAction::triggered, this, &TChat::N4Click);

  auto* client = new QWidget(this);
  auto* layout = new QVBoxLayout(client);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  RichEdit1 = new QTextEdit(client);
  RichEdit1->setObjectName(QStringLiteral("RichEdit1"));
  RichEdit1->setReadOnly(true);
  RichEdit1->setUndoRedoEnabled(false);
  RichEdit1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  RichEdit1->setFont(MsSansSerif(13));
  RichEdit1->setFocusPolicy(Qt::ClickFocus);
  // The wheel is handled over the whole control, its scroll bar included.
  RichEdit1->viewport()->installEventFilter(this);
  RichEdit1->verticalScrollBar()->installEventFilter(this);
  layout->addWidget(RichEdit1, 1);

  Panel1 = new QFrame(client);
  Panel1->setObjectName(QStringLiteral("Panel1"));
  Panel1->setFrameStyle(QFrame::Box | QFrame::Sunken);
  Panel1->setFixedHeight(kPanelHeight);
  Panel1->installEventFilter(this);
  layout->addWidget(Panel1);

  Memo1 = new QPlainTextEdit(Panel1);
  Memo1->setObjectName(QStringLiteral("Memo1"));
  Memo1->setFont(MsSansSerif(13));
  Memo1->setTabChangesFocus(true);
  Memo1->installEventFilter(this);

  Button1 = new QPushButton(QStringLiteral("Сказать"), Panel1);
  Button1->setObjectName(QStringLiteral("Button1"));
  Button1->setDefault(true);
  connect(Button1, &QPushButton::clicked, this, &TChat::Button1Click);
  setTabOrder(Memo1, Button1);
  setCentralWidget(client);

  StatusBar1 = new QStatusBar(this);
  StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
  StatusBar1->setFixedHeight(kStatusHeight);
  StatusBar1->setSizeGripEnabled(true);
  StatusText = new QLabel(QStringLiteral("Для вызова справки нажмите F1"), StatusBar1);
  StatusText->setObjectName(QStringLiteral("StatusText"));
  StatusBar1->addWidget(StatusText, 1);
  LoadProgress = new QWidget(StatusBar1);
  LoadProgress->setObjectName(QStringLiteral("LoadProgress"));
  auto* progressLayout = new QHBoxLayout(LoadProgress);
  progressLayout->setContentsMargins(0, 0, 0, 0);
  LoadCount = new QLabel(LoadProgress);
  LoadCount->setObjectName(QStringLiteral("LoadCount"));
  auto* bar = new QProgressBar(LoadProgress);
  bar->setRange(0, 0);
  bar->setTextVisible(false);
  bar->setFixedSize(80, kStatusHeight - 6);
  progressLayout->addWidget(LoadCount);
  progressLayout->addWidget(bar);
  StatusBar1->addPermanentWidget(LoadProgress);
  LoadProgress->hide();
  setStatusBar(StatusBar1);

  LoadTimer = new QTimer(this);
  LoadTimer->setInterval(kLoadPollMs);
  connect(LoadTimer, &QTimer::timeout, this, &TChat::UpdateLoadProgress);

  resize(kClientWidth, kClientHeight + menuBar()->sizeHint().height());
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    move(screen->availableGeometry().center() - frameGeometry().center() + pos());
  }
  restoreGeometry(WindowSettings().value(kGeometryKey).toByteArray());
  Memo1->setFocus();

  // From here on the window receives the log's system lines.
  Log->SetWindow(this);
  FormCreate();
}

TChat::~TChat() {
  // The loader is stopped before the log lets go of the window, so it cannot log towards a window
  // that is just being detached. After a normal close this is the second Stop().
  if (LoaderThread) LoaderThread->Stop();
  Log->SetWindow(nullptr);
}

void TChat::FormCreate() {
  Log->Print("Starting Tivona v1.0");
  Log->FlushPending();
  LoaderThread = std::make_unique<TBotloaderThread>();
  LoaderThread->Start();
  // The thread may report itself running only once it has begun, so the first look is left to the timer.
  LoadCount->setText(QStringLiteral("Загружено категорий: 0"));
  LoadProgress->show();
  LoadTimer->start();
  SentenceTokenizer = std::make_unique<TStringTokenizer>(SentenceSplitters->Value());
  qApp->installEventFilter(new THelpHook(*this));
  HelpFile = FindHelpFile(QApplication::applicationDirPath());
}

void TChat::AddLine(const std::string& text) {
  AddText(FromCp1251(text));
}

void TChat::AddText(const QString& text) {
  QTextCursor cursor(RichEdit1->document());
  cursor.movePosition(QTextCursor::End);
  if (HasLines) cursor.insertBlock();
  cursor.insertText(text, InsertFormat);
  HasLines = true;
  RichEdit1->setTextCursor(cursor);
  RichEdit1->ensureCursorVisible();
}

void TChat::SetInsertColor(TLineKind kind) {
  QTextCursor cursor = RichEdit1->textCursor();
  cursor.movePosition(QTextCursor::End);
  RichEdit1->setTextCursor(cursor);
  InsertFormat = QTextCharFormat();
  InsertFormat.setForeground(LineColor(kind, palette()));
  InsertFormat.setProperty(kLineKindProperty, static_cast<int>(kind));
  InsertFormat.setFontWeight(QFont::Normal);
  InsertFormat.setFontItalic(false);
  InsertFormat.setFontUnderline(false);
  InsertFormat.setFontStrikeOut(false);
}

void TChat::ShowUserLine(const std::string& text) {
  SetInsertColor(TLineKind::User);
  AddText(QStringLiteral("> ") + (TypedLine ? *TypedLine : FromCp1251(text)));
  WriteUserChat(text);
}

void TChat::ShowBotLine(const std::string& text) {
  if (text.empty()) return;
  SetInsertColor(TLineKind::Bot);
  AddLine(text);
  WriteBotChat(text);
}

void TChat::ShowSystemLine(const std::string& text) {
  SetInsertColor(TLineKind::System);
  AddLine(text);
}

void TChat::RecolourLines() {
  struct TRun {
    int Start;
    int End;
    TLineKind Kind;
  };
  std::vector<TRun> runs;
  for (QTextBlock block = RichEdit1->document()->begin(); block.isValid(); block = block.next()) {
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextFragment fragment = it.fragment();
      const QVariant kind = fragment.charFormat().property(kLineKindProperty);
      if (kind.isValid()) {
        runs.push_back({fragment.position(), fragment.position() + fragment.length(),
                        static_cast<TLineKind>(kind.toInt())});
      }
    }
  }
  QTextCursor cursor(RichEdit1->document());
  for (const TRun& run : runs) {
    cursor.setPosition(run.Start);
    cursor.setPosition(run.End, QTextCursor::KeepAnchor);
    QTextCharFormat format;
    format.setForeground(LineColor(run.Kind, palette()));
    cursor.mergeCharFormat(format);
  }
  if (InsertFormat.hasProperty(kLineKindProperty)) {
    InsertFormat.setForeground(
        LineColor(static_cast<TLineKind>(InsertFormat.intProperty(kLineKindProperty)), palette()));
  }
}

void TChat::Wake() {
  // Queued, so Drain() runs later in the window's own thread, whichever thread calls; widgets may
  // be touched only there. With the window as context, a call still waiting when it is destroyed
  // is dropped.
  QMetaObject::invokeMethod(
      this, [] { Log->Drain(); }, Qt::QueuedConnection);
}

// Reports every command as handled and clears callHelp, but acts on HELP_CONTEXT alone, where data
// is the context number.
bool TChat::HelpHandler(int command, int data, bool& callHelp) {
  if (command == HELP_CONTEXT) {
    InitHelp();
    if (HelpReady) Help.HelpContext(this, HelpFile, data);
  }
  callHelp = false;
  return true;
}

// Help starts at the first request, so a session without one makes no help calls at all. The flag
// is set after Initialize(), and an exception there leaves help marked as not ready.
void TChat::InitHelp() {
  if (HelpReady) return;
  HelpCookie = Help.Initialize();
  HelpReady = true;
}

// Clearing the flag makes a second call do nothing and lets a later request start help anew.
void TChat::CloseHelp() {
  if (!HelpReady) return;
  Help.CloseAll();
  Help.Uninitialize(HelpCookie);
  HelpReady = false;
}

// Exceptions must not pass through Qt's event loop, so handlers run inside this guard and the
// window goes on after the message. Only types derived from std::exception are caught.
void TChat::RunHandler(const std::function<void()>& handler) {
  try {
    handler();
  } catch (const std::exception& error) {
    QMessageBox::critical(this, QApplication::applicationDisplayName(), FromCp1251(error.what()));
  }
}

void TChat::Button1Click() {
  const QString typed = Memo1->toPlainText();
  if (!typed.isEmpty() && (History.isEmpty() || History.last() != typed)) History.append(typed);
  HistoryAt = History.size();
  Draft.clear();
  RunHandler([this] {
    QString raw = Memo1->toPlainText();
    raw.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
    // The user's own line is shown as typed, emoji included; the engine gets it in its code page.
    TypedLine = raw;
    DialogueTurn(*this, *SentenceTokenizer, TypedUtf8ToCp1251(raw.toStdString()));
    TypedLine.reset();
    Log->FlushChatLog();
    Memo1->clear();
  });
  // What the user types next goes to the input box, also after a click on the button.
  Memo1->setFocus();
}

bool TChat::RecallLine(int key) {
  assert(HistoryAt >= 0 && HistoryAt <= History.size());
  QTextCursor cursor = Memo1->textCursor();
  if (cursor.movePosition(key == Qt::Key_Up ? QTextCursor::Up : QTextCursor::Down)) return false;
  const qsizetype to = HistoryAt + (key == Qt::Key_Up ? -1 : 1);
  if (to < 0 || to > History.size()) return true;
  if (HistoryAt == History.size()) Draft = Memo1->toPlainText();
  HistoryAt = to;
  Memo1->setPlainText(HistoryAt == History.size() ? Draft : History[HistoryAt]);
  Memo1->moveCursor(QTextCursor::End);
  return true;
}

void TChat::N2Click() {
  RunHandler([this] {
    bool callHelp = true;
    HelpHandler(HELP_CONTEXT, HelpContext, callHelp);
  });
}

void TChat::N4Click() {
  RunHandler([] {
    // The pointer may be null, in which case the menu item does nothing.
    if (AboutBox) AboutBox->exec();
  });
}

void TChat::RichEdit1MouseWheel(int wheelDelta, bool& handled) {
  // The division cuts towards zero, so parts of a notch are dropped and not saved up. A delta of
  // 250 at 3 lines per notch gives 2 notches and -6 lines, towards earlier text; setValue() keeps
  // the result within the bar's range.
  const int lines = -(wheelDelta / 120) * QApplication::wheelScrollLines();
  QScrollBar* bar = RichEdit1->verticalScrollBar();
  bar->setValue(bar->value() + lines * RichEdit1->fontMetrics().lineSpacing());
  handled = true;
}

void TChat::FormCloseQuery(bool& canClose) {
  // Help is shut down only once closing is agreed on.
  if (canClose) CloseHelp();
}

void TChat::FormClose() {
  WindowSettings().setValue(kGeometryKey, saveGeometry());
  LoadTimer->stop();
  // The engine objects outlive the window only as long as nothing loads into them.
  if (LoaderThread) LoaderThread->Stop();
  UpdateLoadProgress();
  QCoreApplication::quit();
}

void TChat::closeEvent(QCloseEvent* event) {
  bool canClose = true;
  FormCloseQuery(canClose);
  if (!canClose) {
    event->ignore();
    return;
  }
  FormClose();
  event->accept();
}

void TChat::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  // The window's own palette is set before its view exists.
  if (event->type() == QEvent::PaletteChange && RichEdit1) RecolourLines();
}

void TChat::UpdateLoadProgress() {
  if (LoaderThread && LoaderThread->Running()) {
    LoadCount->setText(QStringLiteral("Загружено категорий: %1").arg(PatternMatcher->Count()));
    return;
  }
  LoadTimer->stop();
  LoadProgress->hide();
  // Why the load failed is on the log; the status bar says that it did.
  if (LoaderThread && !BotLoader->BotLoaded())
    StatusText->setText(QStringLiteral("Не удалось загрузить бота: причина указана в окне разговора"));
}

// The memo takes up the growth and the button keeps its distance from the right and bottom edges.
// In a panel 664 wide, growX is 100: the memo widens from 455 to 555 and the button moves from x
// 472 to 572.
void TChat::LayOutPanel() {
  const int growX = Panel1->width() - kClientWidth;
  const int growY = Panel1->height() - kPanelHeight;
  Memo1->setGeometry(kMemoAtStart.adjusted(0, 0, growX, growY));
  Button1->setGeometry(kButtonAtStart.translated(growX, growY));
}

bool TChat::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::KeyPress: {
      const int key = static_cast<QKeyEvent*>(event)->key();
      if (watched == Memo1 && (key == Qt::Key_Return || key == Qt::Key_Enter)) {
        Button1->click();
        return true;
      }
      const bool plain = static_cast<QKeyEvent*>(event)->modifiers() == Qt::NoModifier;
      if (watched == Memo1 && plain && (key == Qt::Key_Up || key == Qt::Key_Down)) return RecallLine(key);
      break;
    }
    case QEvent::Wheel:
      if (watched == RichEdit1->viewport() || watched == RichEdit1->verticalScrollBar()) {
        bool handled = false;
        RichEdit1MouseWheel(static_cast<QWheelEvent*>(event)->angleDelta().y(), handled);
        return handled;
      }
      break;
    case QEvent::Resize:
      if (watched == Panel1) LayOutPanel();
      break;
    default:
      break;
  }
  return QMainWindow::eventFilter(watched, event);
}

void TChat::HelpKey(QObject* watched) {
  // The window and its controls ask for the window's help context, the items of its menu for 0;
  // other windows (the About box, the help window) have no help context and ask for nothing.
  int context = -1;
  // Tested first, because an open menu is a window of its own and would fail the window() test
  // below.
  if (watched == N1) {
    context = 0;
  } else if (auto* widget = qobject_cast<QWidget*>(watched); widget && widget->window() == this) {
    context = HelpContext;
  }
  if (context < 0) return;
  // Guarded like a menu click, so an error in the help system ends in a message box.
  RunHandler([this, context] {
    bool callHelp = true;
    HelpHandler(HELP_CONTEXT, context, callHelp);
  });
}

// Being a child of the chat, the hook cannot outlive the window it refers to.
THelpHook::THelpHook(TChat& chat) : QObject(&chat), Chat(chat) {}

bool THelpHook::eventFilter(QObject* watched, QEvent* event) {
  // A key from the windowing system reaches the window object first, which hands it on to its focus
  // widget or open menu: F1 is taken there, where it is known which widget it was pressed in.
  if (event->type() == QEvent::KeyPress && watched->isWidgetType() &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_F1) {
    Chat.HelpKey(watched);
    return true;
  }
  return QObject::eventFilter(watched, event);
}
