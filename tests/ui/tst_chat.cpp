// The chat window on a real bot loaded by the real loader thread.
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSettings>
#include <QStatusBar>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <QWheelEvent>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <memory>

#include "TestBot.h"
#include "engine/UPatternMatcher.h"
#include "loading/UBotLoader.h"
#include "ui/UChat.h"
#include "ui/UHelpSystem.h"
#include "ui/USignalCloser.h"
#include "ui/Unit2.h"

namespace {

// These are the colours expected on a light palette: maroon for the line the user sent, black for
// the bot's answer, blue for the banner and loader lines. On a dark palette the tests measure
// contrast instead.
const QColor kMaroon(128, 0, 0);
const QColor kBlack(0, 0, 0);
const QColor kBlue(0, 0, 255);

// Writes down every help call as one line.
class TRecordingHelp : public THelpSystem {
 public:
  // The return value is a recognisable cookie. When "HH_UNINITIALIZE 42" turns up in Calls, the
  // window has handed back the very value it got here.
  std::uint32_t Initialize() override {
    Calls << QStringLiteral("HH_INITIALIZE");
    return 42;
  }
  // Calls gathers the whole sequence, while Caller and HelpFile keep just the latest request.
  // Caller stays null until help is asked for, so tests look at it only when they expect calls.
  void HelpContext(QWidget* caller, const QString& helpFile, int context) override {
    Calls << QStringLiteral("HH_HELP_CONTEXT %1").arg(context);
    Caller = caller;
    HelpFile = helpFile;
  }
  void CloseAll() override { Calls << QStringLiteral("HH_CLOSE_ALL"); }
  void Uninitialize(std::uint32_t cookie) override {
    Calls << QStringLiteral("HH_UNINITIALIZE %1").arg(cookie);
  }

  QStringList Calls;
  QWidget* Caller = nullptr;
  QString HelpFile;
};

// One paragraph of the conversation view. Color is invalid (isValid() is false) for an empty
// paragraph, which has no text to carry a format.
struct TLine {
  QString Text;
  QColor Color;
};

// Walks the document's blocks and takes the colour of a line from its first fragment, so a line in
// several colours is reported by its start. A QTextDocument holds at least one block even when
// empty, which is why callers may use last() on the result.
QList<TLine> Lines(const TChat& chat) {
  QList<TLine> lines;
  for (QTextBlock block = chat.RichEdit1->document()->begin(); block.isValid(); block = block.next()) {
    QColor color;
    if (block.begin() != block.end()) color = block.begin().fragment().charFormat().foreground().color();
    lines.append({block.text(), color});
  }
  return lines;
}

QStringList Texts(const QList<TLine>& lines) {
  QStringList texts;
  for (const TLine& line : lines) texts << line.Text;
  return texts;
}

// QTest::keyClicks handles Latin-1 only, so Cyrillic and emoji go in one character at a time.
void Type(QWidget* widget, const QString& text) {
  // Going by code points keeps a surrogate pair together: 😊 is two UTF-16 units but arrives as one
  // key event with a two-unit text. The events go straight to the widget, so it needs neither
  // focus nor an active window.
  for (const char32_t code : text.toUcs4()) {
    QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString::fromUcs4(&code, 1), Qt::NoModifier);
  }
}

// Keys as the windowing system delivers them: to the window, which hands them to its focus widget.
void TypeInWindow(QWindow* window, const QString& text) {
  // Here the text is split by UTF-16 unit, so pass only characters of a single unit, as the
  // Cyrillic strings below are. Space carries its real key code because a focused button reacts to
  // that code, not to the text.
  for (const QChar ch : text) {
    const Qt::Key key = ch == u' ' ? Qt::Key_Space : Qt::Key_unknown;
    QTest::sendKeyEvent(QTest::Click, window, key, QString(ch), Qt::NoModifier);
  }
}

// A click of the mouse in the middle of a widget, delivered to its window.
void ClickInWindow(QWidget* widget) {
  // The window must have been shown, since windowHandle() is null until the native window exists.
  // Qt then finds the widget under the point itself, so a widget lying on top would get the click.
  QWidget* window = widget->window();
  QTest::mouseClick(window->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                    widget->mapTo(window, widget->rect().center()));
}

// Tests that send keys or clicks through the window handle start here, because focus inside a
// window counts only while that window is active. A failed wait is recorded and returns from this
// helper alone; the calling test body goes on.
void ShowActive(QWidget& window) {
  window.show();
  window.activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(&window));
}

// The contrast ratio of two colours as the accessibility guidelines define it, from 1 to 21.
double Contrast(const QColor& a, const QColor& b) {
  // Relative luminance: the inner function undoes the sRGB gamma for one channel, and the weights
  // add up to 1. Black on white gives (1 + 0.05) / (0 + 0.05) = 21, and two equal colours give 1.
  // Taking max and min makes the order of the arguments irrelevant.
  auto luminance = [](const QColor& c) {
    auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
  };
  const double la = luminance(a);
  const double lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// setColor() without a group sets the role for active, inactive and disabled widgets alike. Base
// is the role the contrast test measures the lines against.
QPalette DarkPalette() {
  QPalette dark;
  dark.setColor(QPalette::Window, QColor(45, 45, 45));
  dark.setColor(QPalette::WindowText, QColor(220, 220, 220));
  dark.setColor(QPalette::Base, QColor(30, 30, 30));
  dark.setColor(QPalette::Text, QColor(220, 220, 220));
  dark.setColor(QPalette::Button, QColor(50, 50, 50));
  dark.setColor(QPalette::ButtonText, QColor(220, 220, 220));
  return dark;
}

// The end of the thread is not enough: output may still be on its way to the window, and the QTRY
// macros run the event loop while they poll, so it can arrive. Use this only where the load should
// succeed, because it insists on "Done." as the last line.
void WaitForLoad(TChat& chat) {
  QTRY_VERIFY_WITH_TIMEOUT(!chat.LoaderThread->Running(), 20000);
  QTRY_COMPARE(Lines(chat).last().Text, QStringLiteral("botloader: Done."));
  QTRY_VERIFY(chat.LoadProgress->isHidden());
}

// Four categories, a number that bannerThenLoadingLinesInOrder() expects in the loader's output,
// so adding one here means changing it there. The patterns are in capitals while the tests type in
// any case. The last template has a star index that is not a number, which makes that turn end in
// an error box.
QString HelloCategories() {
  return Category(QStringLiteral("ПРИВЕТ"), QStringLiteral("Здравствуйте!")) +
         Category(QStringLiteral("КАК ДЕЛА"), QStringLiteral("Хорошо. А у вас?")) +
         Category(QStringLiteral("КАК ТЕБЯ ЗОВУТ"), QStringLiteral("Меня зовут Тивона.")) +
         Category(QStringLiteral("ОШИБКА"), QStringLiteral("<star index=\"x\"/>"));
}

}  // namespace

// QTest calls init() before each test function and each data row, and cleanup() after it, so no
// test sees another's bot, help calls or settings. A test builds its own TChat on *Help; the
// window is a local object and is gone before cleanup() releases the help object and the bot.
class TChatTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void init() {
    // The window stores its geometry from one run to the next, so a size left by an earlier test
    // would otherwise carry over. The temporary QSettings writes the change out when it is
    // destroyed at the end of the statement.
    QSettings(QStringLiteral("tivona"), QStringLiteral("tivona")).clear();
    Bot = std::make_unique<TTestBot>();
    Bot->AddAiml(QStringLiteral("hello.aiml"), HelloCategories());
    Bot->StartEngine();
    Help = std::make_unique<TRecordingHelp>();
  }
  void cleanup() {
    Help.reset();
    Bot.reset();
  }

  void textCrossesTheEdgeInWindows1251_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("back");
    // In C++ a hex escape swallows all hex digits that follow it, so the character after each run
    // of escapes matters: the comma and the exclamation mark end them properly, a letter from A to
    // F would not.
    QTest::newRow("Russian") << QStringLiteral("Ёж, привет!")
                             << QByteArray("\xA8\xE6, \xEF\xF0\xE8\xE2\xE5\xF2!")
                             << QStringLiteral("Ёж, привет!");
    QTest::newRow("euro sign") << QStringLiteral("5 €") << QByteArray("5 \x88") << QStringLiteral("5 €");
    // One question mark stands for one character, not one UTF-16 unit: the emoji is a surrogate
    // pair but gives a single "?". The way back starts from the converted bytes, so in this row
    // the result differs from the input.
    QTest::newRow("no Windows-1251 form")
        << QStringLiteral("日本 😀") << QByteArray("?? ?") << QStringLiteral("?? ?");
  }
  void textCrossesTheEdgeInWindows1251() {
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, back);
    const std::string converted = ToCp1251(text);
    QCOMPARE(QByteArray::fromStdString(converted), bytes);
    QCOMPARE(FromCp1251(converted), back);
  }

  void bannerThenLoadingLinesInOrder() {
    TChat chat(*Help);
    WaitForLoad(chat);
    const QList<TLine> lines = Lines(chat);
    // Each entry is a regular expression anchored at both ends, so a line with extra text fails.
    // The aimlloader entry accepts either path separator.
    const QStringList expected = {
        QStringLiteral("^Starting Tivona v1\\.0$"),
        QStringLiteral("^botloader: Loading startup\\.xml\\.\\.\\.$"),
        QStringLiteral("^botloader: Loading bot 'tivona'$"),
        QStringLiteral("^log: Chatlog will be stored in the file tivona\\.chatlog$"),
        QStringLiteral("^aimlloader: Loading aiml[\\\\/]hello\\.aiml$"),
        QStringLiteral("^aimlloader: Done, loaded 4 categories$"),
        QStringLiteral("^botloader: Loaded 1 properties\\.$"),
        QStringLiteral("^botloader: Loaded 3 sentence splitters$"),
        QStringLiteral("^botloader: Done\\.$"),
    };
    // Comparing the sizes first ends the test on a mismatch and so keeps expected[i] within range
    // in the loop.
    QCOMPARE(lines.size(), expected.size());
    for (qsizetype i = 0; i < lines.size(); ++i) {
      QVERIFY2(QRegularExpression(expected[i]).match(lines[i].Text).hasMatch(), qPrintable(lines[i].Text));
      QCOMPARE(lines[i].Color, kBlue);
    }
  }

  void loadFailureIsShownAndTheStatusBarSaysSo() {
    // The engine was already started in init(), yet the load still fails: startup.xml is read by
    // the loader of the chat window. The file therefore has to go before the TChat is constructed.
    QVERIFY(QFile::remove(Bot->Path(QStringLiteral("startup.xml"))));
    TChat chat(*Help);
    chat.show();
    // WaitForLoad() does not fit here, as a failed load ends with an error line instead of
    // "Done.".
    QTRY_VERIFY_WITH_TIMEOUT(!chat.LoaderThread->Running(), 20000);
    QTRY_VERIFY(chat.LoadProgress->isHidden());
    const TLine last = Lines(chat).last();
    QVERIFY2(last.Text.startsWith(QStringLiteral("botloader: Error: startup.xml not found in ")),
             qPrintable(last.Text));
    QCOMPARE(last.Color, kBlue);
    QCOMPARE(chat.StatusText->text(),
             QStringLiteral("Не удалось загрузить бота: причина указана в окне разговора"));
  }

  // In "shown" the last entry is the blank line that closes a turn, so three entries mean an
  // answer came and two mean none did. "logged" is the end of the chat log, with CRLF line ends.
  void turnShowsItsLinesAndClearsTheBox_data() {
    QTest::addColumn<QString>("input");
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<QString>("logged");
    QTest::newRow("answer") << QStringLiteral("привет")
                            << QStringList{QStringLiteral("> привет"), QStringLiteral("Здравствуйте!"), ""}
                            << QStringLiteral("user> привет\r\nТивона> Здравствуйте!\r\n");
    // Both sentences have a category, but only the answer to the last one is shown and logged.
    QTest::newRow("two sentences") << QStringLiteral("Привет! Как дела?")
                                   << QStringList{QStringLiteral("> Привет! Как дела?"),
                                                  QStringLiteral("Хорошо. А у вас?"), ""}
                                   << QStringLiteral(
                                          "user> Привет! Как дела?\r\nТивона> Хорошо. А у вас?\r\n");
    QTest::newRow("no answer") << QStringLiteral("абракадабра")
                               << QStringList{QStringLiteral("> абракадабра"), ""}
                               << QStringLiteral("user> абракадабра\r\n");
    // The view keeps the emoji as typed, while the log gets " :) " in its place. The typed space
    // plus the leading space of the replacement make the two spaces before the colon. No answer is
    // expected, though КАК ДЕЛА alone would have one.
    QTest::newRow("emoji") << QStringLiteral("Как дела? 😊")
                           << QStringList{QStringLiteral("> Как дела? 😊"), ""}
                           << QStringLiteral("user> Как дела?  :) \r\n");
    // An empty line is still a turn: its prompt is shown and logged.
    QTest::newRow("empty input") << QString() << QStringList{QStringLiteral("> "), ""}
                                 << QStringLiteral("user> \r\n");
  }
  void turnShowsItsLinesAndClearsTheBox() {
    QFETCH(QString, input);
    QFETCH(QStringList, shown);
    QFETCH(QString, logged);
    TChat chat(*Help);
    chat.show();
    WaitForLoad(chat);
    // The loader's lines stay in the view, so the turn is cut out by position: everything from
    // this index on was added after the load.
    const qsizetype before = Lines(chat).size();

    Type(chat.Memo1, input);
    QCOMPARE(chat.Memo1->toPlainText(), input);
    QTest::keyClick(chat.Memo1, Qt::Key_Return);

    const QList<TLine> lines = Lines(chat).mid(before);
    QCOMPARE(Texts(lines), shown);
    QCOMPARE(lines.first().Color, kMaroon);
    if (shown.size() == 3) QCOMPARE(lines[1].Color, kBlack);
    // The last block is the empty closing line and has no fragment to read. The block before it is
    // the answer or, when there is none, the user's own line, which is never empty because of its
    // "> ".
    QTextCharFormat format =
        chat.RichEdit1->document()->lastBlock().previous().begin().fragment().charFormat();
    QVERIFY(format.fontWeight() == QFont::Normal && !format.fontItalic() && !format.fontUnderline());
    QVERIFY(chat.Memo1->toPlainText().isEmpty());
    // characterCount() includes the final paragraph separator, so one less is the position at the
    // very end, where the view has to stand to show the newest line.
    QCOMPARE(chat.RichEdit1->textCursor().position(), chat.RichEdit1->document()->characterCount() - 1);

    // The log is read while the window is still open, so a turn must have reached the file by the
    // time it ends. endsWith() ignores whatever was logged before.
    QFile chatLog(Bot->Path(QStringLiteral("tivona.chatlog")));
    QVERIFY(chatLog.open(QIODevice::ReadOnly));
    QVERIFY2(FromCp1251(chatLog.readAll().toStdString()).endsWith(logged), qPrintable(logged));
  }

  void errorInTurnIsShownAndTheWindowGoesOn() {
    TChat chat(*Help);
    chat.show();
    WaitForLoad(chat);
    Type(chat.Memo1, QStringLiteral("ошибка"));
    QString shownError;
    // The timer has to be set before the click, because click() does not return while the message
    // box is open; the callback runs in the box's own event loop. Should no box appear, shownError
    // stays empty and the check after the click fails.
    QTimer::singleShot(0, this, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      QVERIFY(box);
      shownError = box->text();
      box->close();
    });
    chat.Button1->click();
    QVERIFY(!shownError.isEmpty());
    // A failed turn keeps the text in the input box and leaves the "> " line last in the view,
    // with no answer and no closing blank line.
    QCOMPARE(chat.Memo1->toPlainText(), QStringLiteral("ошибка"));
    QCOMPARE(Lines(chat).last().Text, QStringLiteral("> ошибка"));

    chat.Memo1->clear();
    Type(chat.Memo1, QStringLiteral("привет"));
    // Key_Enter is the key of the numeric pad; the other tests send with Key_Return.
    QTest::keyClick(chat.Memo1, Qt::Key_Enter);
    QCOMPARE(Texts(Lines(chat).mid(Lines(chat).size() - 3)),
             (QStringList{QStringLiteral("> привет"), QStringLiteral("Здравствуйте!"), ""}));
  }

  // Qt counts 120 units per notch. The expected lines are -(delta / 120) * linesPerNotch with the
  // division cut towards zero: 250 gives 2 notches, times 5 is 10, so -10, and the 10 units left
  // over are lost. A positive delta moves towards earlier lines, hence the sign.
  void wheelScrollsByWholeNotches_data() {
    QTest::addColumn<int>("delta");
    QTest::addColumn<int>("linesPerNotch");
    QTest::addColumn<int>("lines");
    QTest::addColumn<bool>("overScrollBar");
    QTest::newRow("one notch away shows earlier lines") << 120 << 3 << -3 << false;
    QTest::newRow("two notches towards shows later lines") << -240 << 3 << 6 << false;
    QTest::newRow("part of a notch scrolls nothing") << 119 << 3 << 0 << false;
    QTest::newRow("part of a notch towards") << -60 << 3 << 0 << false;
    QTest::newRow("the remainder is dropped") << 250 << 5 << -10 << false;
    QTest::newRow("one line per notch") << -360 << 1 << 3 << false;
    QTest::newRow("over the scroll bar, one notch away") << 120 << 3 << -3 << true;
    QTest::newRow("over the scroll bar, part of a notch") << 60 << 3 << 0 << true;
  }
  void wheelScrollsByWholeNotches() {
    QFETCH(int, delta);
    QFETCH(int, linesPerNotch);
    QFETCH(int, lines);
    QFETCH(bool, overScrollBar);
    TChat chat(*Help);
    chat.show();
    WaitForLoad(chat);
    // Enough lines to make the view scroll; starting from the middle leaves room both ways, so the
    // bar's limits cannot hide a wrong distance.
    for (int i = 0; i < 200; ++i) chat.ShowSystemLine("line " + std::to_string(i));
    QScrollBar* bar = chat.RichEdit1->verticalScrollBar();
    bar->setValue(bar->maximum() / 2);
    const int before = bar->value();
    const int caret = chat.RichEdit1->textCursor().position();
    // The setting belongs to the whole application. It is put back before the checks below,
    // because a failed check returns at once and would leave it changed for the following rows.
    const int savedLines = QApplication::wheelScrollLines();
    QApplication::setWheelScrollLines(linesPerNotch);

    // A QTextEdit gets its wheel events through its viewport, not the outer widget. The scroll bar
    // is a separate widget and must give the same result.
    QWidget* target = overScrollBar ? static_cast<QWidget*>(bar) : chat.RichEdit1->viewport();
    const QPointF at = target->rect().center();
    QWheelEvent wheel(at, target->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(target, &wheel);
    QApplication::setWheelScrollLines(savedLines);

    // The bar counts pixels, so lines are turned into a distance by the line spacing.
    QCOMPARE(bar->value() - before, lines * chat.RichEdit1->fontMetrics().lineSpacing());
    QCOMPARE(chat.RichEdit1->textCursor().position(), caret);
    // The event must be accepted even when it scrolls nothing, as an ignored wheel event goes on
    // to the parent widget.
    QVERIFY(wheel.isAccepted());
  }

  // Help is started on the first request and once only, however often it is asked for. Closing
  // ends it in a fixed order, windows first and then the cookie, and makes no call when help was
  // never used.
  void helpCallSequence_data() {
    QTest::addColumn<QStringList>("actions");
    QTest::addColumn<QStringList>("calls");
    QTest::newRow("no help asked, no call") << QStringList{"close"} << QStringList{};
    QTest::newRow("F1 then close") << QStringList{"F1", "close"}
                                   << QStringList{"HH_INITIALIZE", "HH_HELP_CONTEXT 1", "HH_CLOSE_ALL",
                                                  "HH_UNINITIALIZE 42"};
    QTest::newRow("menu twice then close")
        << QStringList{"menu", "menu", "close"}
        << QStringList{"HH_INITIALIZE", "HH_HELP_CONTEXT 1", "HH_HELP_CONTEXT 1", "HH_CLOSE_ALL",
                       "HH_UNINITIALIZE 42"};
    QTest::newRow("F1 in the open menu asks for context 0")
        << QStringList{"F1 in menu"} << QStringList{"HH_INITIALIZE", "HH_HELP_CONTEXT 0"};
    QTest::newRow("F1 in the About box asks for nothing") << QStringList{"F1 in About box"} << QStringList{};
  }
  void helpCallSequence() {
    QFETCH(QStringList, actions);
    QFETCH(QStringList, calls);
    TChat chat(*Help);
    chat.show();
    WaitForLoad(chat);
    for (const QString& action : actions) {
      if (action == "F1") QTest::keyClick(chat.Memo1, Qt::Key_F1);
      if (action == "menu") chat.N2->trigger();
      if (action == "close") chat.close();
      if (action == "F1 in menu") {
        // popup() returns at once, whereas exec() would block here until the menu closed.
        chat.N1->popup(chat.mapToGlobal(QPoint(0, 0)));
        QTest::keyClick(chat.N1, Qt::Key_F1);
        chat.N1->close();
      }
      if (action == "F1 in About box") {
        TAboutBox box(&chat);
        box.show();
        QTest::keyClick(box.SpeedButton1, Qt::Key_F1);
      }
    }
    QCOMPARE(Help->Calls, calls);
    if (!calls.isEmpty()) {
      QCOMPARE(Help->Caller, &chat);
      QCOMPARE(Help->HelpFile, QApplication::applicationDirPath() + QStringLiteral("/tivonahelp.chm"));
    }
  }

  void f1FromEveryPlaceOfTheWindowAsksForHelp_data() {
    QTest::addColumn<QString>("place");
    QTest::addColumn<QStringList>("calls");
    const QStringList windowContext{QStringLiteral("HH_INITIALIZE"), QStringLiteral("HH_HELP_CONTEXT 1")};
    QTest::newRow("input box") << QStringLiteral("Memo1") << windowContext;
    QTest::newRow("conversation view") << QStringLiteral("RichEdit1") << windowContext;
    QTest::newRow("send button") << QStringLiteral("Button1") << windowContext;
    QTest::newRow("open menu") << QStringLiteral("N1")
                               << QStringList{QStringLiteral("HH_INITIALIZE"),
                                              QStringLiteral("HH_HELP_CONTEXT 0")};
    QTest::newRow("About box") << QStringLiteral("AboutBox") << QStringList{};
  }
  // Unlike helpCallSequence(), which sends F1 to a chosen widget, this sends it to a window and
  // lets the focus decide who gets it. Each branch therefore first brings the focus to the place
  // named.
  void f1FromEveryPlaceOfTheWindowAsksForHelp() {
    QFETCH(QString, place);
    QFETCH(QStringList, calls);
    TChat chat(*Help);
    ShowActive(chat);
    WaitForLoad(chat);
    TAboutBox box(&chat);
    QWindow* target = chat.windowHandle();
    if (place == "RichEdit1") {
      ClickInWindow(chat.RichEdit1);
      QTRY_VERIFY(chat.RichEdit1->hasFocus());
    } else if (place == "Button1") {
      // The input box has the focus from the start, so one Tab leads to the button.
      QTest::keyClick(target, Qt::Key_Tab);
      QTRY_VERIFY(chat.Button1->hasFocus());
    } else if (place == "N1") {
      QTest::mouseClick(
          target, Qt::LeftButton, Qt::NoModifier,
          chat.menuBar()->mapTo(&chat, chat.menuBar()->actionGeometry(chat.N1->menuAction()).center()));
      QTRY_VERIFY(chat.N1->isVisible());
      // An open menu is a top-level window of its own, and its handle can be relied on only once
      // it is visible.
      target = chat.N1->windowHandle();
    } else if (place == "AboutBox") {
      ShowActive(box);
      target = box.windowHandle();
    } else {
      QVERIFY(chat.Memo1->hasFocus());
    }
    QTest::keyClick(target, Qt::Key_F1);
    QCOMPARE(Help->Calls, calls);
    chat.N1->close();
  }

  void typingAfterAClickOnTheButtonGoesToTheInputBox() {
    TChat chat(*Help);
    ShowActive(chat);
    WaitForLoad(chat);
    const qsizetype before = Lines(chat).size();
    TypeInWindow(chat.windowHandle(), QStringLiteral("привет"));
    ClickInWindow(chat.Button1);
    TypeInWindow(chat.windowHandle(), QStringLiteral("как дела"));
    // This shows two things: the click sent and cleared the first text, or the box would hold
    // both, and the focus came back from the button. Had the button kept it, the space in "как
    // дела" would have pressed it.
    QCOMPARE(chat.Memo1->toPlainText(), QStringLiteral("как дела"));
    QTest::keyClick(chat.windowHandle(), Qt::Key_Return);
    QCOMPARE(Texts(Lines(chat).mid(before)),
             (QStringList{QStringLiteral("> привет"), QStringLiteral("Здравствуйте!"), "",
                          QStringLiteral("> как дела"), QStringLiteral("Хорошо. А у вас?"), ""}));
  }

  void upAndDownRecallTheLinesSent() {
    TChat chat(*Help);
    ShowActive(chat);
    WaitForLoad(chat);
    QWindow* window = chat.windowHandle();
    // Four lines are sent but two are kept: "привет" and "как дела". The empty one is not stored,
    // so the second "как дела" still counts as a direct repeat of the first.
    for (const QString& line :
         {QStringLiteral("привет"), QStringLiteral("как дела"), QString(), QStringLiteral("как дела")}) {
      TypeInWindow(window, line);
      QTest::keyClick(window, Qt::Key_Return);
    }
    // This text is never sent. Up puts it aside and Down past the newest line brings it back, as
    // the checks on "начато" show.
    TypeInWindow(window, QStringLiteral("начато"));
    auto press = [&](Qt::Key key) {
      QTest::keyClick(window, key);
      return chat.Memo1->toPlainText();
    };
    // Empty lines and a line sent again right after itself are kept once.
    QCOMPARE(press(Qt::Key_Up), QStringLiteral("как дела"));
    QCOMPARE(press(Qt::Key_Up), QStringLiteral("привет"));
    QCOMPARE(press(Qt::Key_Up), QStringLiteral("привет"));
    QCOMPARE(press(Qt::Key_Down), QStringLiteral("как дела"));
    QCOMPARE(press(Qt::Key_Down), QStringLiteral("начато"));
    QCOMPARE(press(Qt::Key_Down), QStringLiteral("начато"));

    // A recalled line is sent like a typed one, and the caret stays at the end for more typing.
    press(Qt::Key_Up);
    press(Qt::Key_Up);
    TypeInWindow(window, QStringLiteral("!"));
    QTest::keyClick(window, Qt::Key_Return);
    QCOMPARE(Texts(Lines(chat).mid(Lines(chat).size() - 3)),
             (QStringList{QStringLiteral("> привет!"), QStringLiteral("Здравствуйте!"), ""}));
    QVERIFY(chat.Memo1->toPlainText().isEmpty());

    // Within text of several lines Up and Down move the caret first.
    chat.Memo1->setPlainText(QStringLiteral("первая\nвторая"));
    // setPlainText() leaves the caret at the start, on the first line, where Up would recall at
    // once. From the end the first Up only climbs to "первая", and the second recalls "привет!".
    chat.Memo1->moveCursor(QTextCursor::End);
    QCOMPARE(press(Qt::Key_Up), QStringLiteral("первая\nвторая"));
    QCOMPARE(press(Qt::Key_Up), QStringLiteral("привет!"));
  }

  void sizeAndPositionAreKeptFromOneRunToTheNext() {
    QRect kept;
    {
      TChat chat(*Help);
      chat.show();
      QVERIFY(QTest::qWaitForWindowExposed(&chat));
      // The size is set after the window is exposed, and the rectangle is then read back rather
      // than taken from these numbers, since the platform may adjust it. The block ends the first
      // window before the second is constructed.
      chat.setGeometry(120, 90, 700, 460);
      kept = chat.geometry();
      chat.close();
    }
    TChat again(*Help);
    again.show();
    QVERIFY(QTest::qWaitForWindowExposed(&again));
    QCOMPARE(again.geometry(), kept);
  }

  void linesAreReadableOnADarkPaletteAndExactOnALightOne() {
    const QPalette light = QApplication::palette();
    // The palette is set before the window exists, so its lines are dark-palette lines from the
    // first one on.
    QApplication::setPalette(DarkPalette());
    TChat chat(*Help);
    ShowActive(chat);
    WaitForLoad(chat);
    TypeInWindow(chat.windowHandle(), QStringLiteral("привет"));
    QTest::keyClick(chat.windowHandle(), Qt::Key_Return);
    QVERIFY(chat.grab().save(QStringLiteral(TIVONA_SCREENSHOT_DIR "/chat-dark.png")));
    // Blank lines have no valid colour and are left out, so positions in this list count only
    // lines with text.
    auto colours = [&] {
      QList<QColor> shown;
      for (const TLine& line : Lines(chat)) {
        if (line.Color.isValid()) shown << line.Color;
      }
      return shown;
    };
    const QColor base = chat.RichEdit1->palette().color(QPalette::Base);
    for (const QColor& colour : colours()) {
      // The exact light colours could not pass: pure blue on the base (30, 30, 30) has a contrast
      // of about 1.9, maroon about 1.5. The window has to show other shades here.
      QVERIFY2(Contrast(colour, base) >= 4.5, qPrintable(colour.name()));
    }

    // Back on a light palette the lines already shown take the window's own colours again.
    QApplication::setPalette(light);
    QTRY_COMPARE(colours().first(), kBlue);
    const QList<QColor> shown = colours();
    // The conversation was one turn, so the last two coloured lines are the user's and the answer;
    // the blank line after them was skipped.
    QCOMPARE(shown[shown.size() - 2], kMaroon);
    QCOMPARE(shown.last(), kBlack);
    for (const QColor& colour : shown) {
      QVERIFY2(colour == kBlue || colour == kMaroon || colour == kBlack, qPrintable(colour.name()));
    }
  }

  void aSignalClosesTheWindowAndTheVariablesAreSaved_data() {
    QTest::addColumn<QString>("open");
    QTest::newRow("nothing else open") << QString();
    QTest::newRow("About box open") << QStringLiteral("About box");
    QTest::newRow("message box open") << QStringLiteral("message box");
  }
  void aSignalClosesTheWindowAndTheVariablesAreSaved() {
    QFETCH(QString, open);
    // The old bot goes first, because a plain assignment would construct the new one while the old
    // one still existed, and the engine has global state such as PatternMatcher.
    Bot.reset();
    Bot = std::make_unique<TTestBot>();
    Bot->AddAiml(QStringLiteral("name.aiml"),
                 Category(QStringLiteral("МЕНЯ ЗОВУТ *"),
                          QStringLiteral("Приятно познакомиться, <set name=\"name\"><star/></set>.")));
    Bot->StartEngine();
    {
      TChat chat(*Help);
      ShowActive(chat);
      WaitForLoad(chat);
      // Declared after the window whose reference it holds, so it is destroyed before it.
      TSignalCloser closer([&chat] { chat.close(); });
      TypeInWindow(chat.windowHandle(), QStringLiteral("Меня зовут Иван"));
      QTest::keyClick(chat.windowHandle(), Qt::Key_Return);
      QCOMPARE(Lines(chat)[Lines(chat).size() - 2].Text, QStringLiteral("Приятно познакомиться, Иван."));
      TAboutBox box(&chat);
      // The menu item N4 opens the box this global points to. It is reset to null before the local
      // box goes out of scope.
      AboutBox = &box;
      // As in the program: the signal arrives while the application's event loop runs, or a modal
      // dialog's inside it.
      auto signal = [] { ::kill(::getpid(), SIGTERM); };
      // Each timer is queued just before a call that blocks, so it fires in the event loop of that
      // call. For "message box" the first runs in exec(), the second in the About box that N4
      // opens, and the third, the signal, in the message box on top of it.
      QTimer::singleShot(0, this, [&] {
        if (open.isEmpty()) {
          signal();
          return;
        }
        QTimer::singleShot(0, this, [&] {
          if (open == "About box") {
            signal();
            return;
          }
          QTimer::singleShot(0, this, signal);
          QMessageBox::warning(&box, QStringLiteral("Тивона"), QStringLiteral("Сообщение"));
        });
        chat.N4->trigger();
      });
      // exec() returns only if the signal brings down the open dialogs along with the window; a
      // dialog left open would keep its nested loop running and the test would hang here.
      QCOMPARE(QApplication::exec(), 0);
      QTRY_VERIFY(!chat.isVisible());
      AboutBox = nullptr;
    }
    // The file is read after the engine has stopped. Bot itself stays, as its Path() is still
    // needed.
    Bot->StopEngine();
    QFile saved(Bot->Path(QStringLiteral("tivona.variables")));
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QVERIFY(FromCp1251(saved.readAll().toStdString()).contains(QStringLiteral("name[0]=Иван\r\n")));
  }

  void aboutItemShowsTheAboutBoxModally() {
    TChat chat(*Help);
    chat.show();
    TAboutBox box(&chat);
    AboutBox = &box;
    bool shown = false;
    // Set before trigger(), which blocks while the box is modal. The result goes into a variable
    // and the button is clicked regardless, so the box closes and trigger() returns.
    QTimer::singleShot(0, this, [&] {
      shown = QApplication::activeModalWidget() == &box;
      box.SpeedButton1->click();
    });
    chat.N4->trigger();
    AboutBox = nullptr;
    QVERIFY(shown);
    QVERIFY(box.isHidden());
  }

  void closingDuringALargeLoadStopsTheLoader() {
    // The engine of init() is replaced by one on a bot too large to load before the window closes.
    Bot.reset();
    Bot = std::make_unique<TTestBot>();
    // 40 files of 5000 categories make 200000. The words carry both numbers, such as "СЛОВО3 НОМЕР
    // 7", so no pattern repeats, and the file names are padded to big00 to big39.
    for (int file = 0; file < 40; ++file) {
      QString categories;
      for (int i = 0; i < 5000; ++i) {
        categories +=
            Category(QStringLiteral("СЛОВО%1 НОМЕР %2").arg(file).arg(i), QStringLiteral("Ответ %1").arg(i));
      }
      Bot->AddAiml(QStringLiteral("big%1.aiml").arg(file, 2, 10, QLatin1Char('0')), categories);
    }
    Bot->StartEngine();
    auto chat = std::make_unique<TChat>(*Help);
    chat->show();
    QVERIFY(!chat->LoadProgress->isHidden());
    // Waiting for the first category makes sure the close falls into a load that is under way, not
    // before it has begun.
    QTRY_VERIFY_WITH_TIMEOUT(PatternMatcher->Count() > 0, 20000);
    // The second condition covers a machine that finishes the load before the counter text is
    // seen.
    QTRY_VERIFY(chat->LoadCount->text().startsWith(QStringLiteral("Загружено категорий: ")) ||
                !chat->LoaderThread->Running());

    QElapsedTimer closing;
    closing.start();
    chat->close();
    // A plain check without retries: close() must not return before the loader has stopped.
    QVERIFY(!chat->LoaderThread->Running());
    QVERIFY(chat->LoadProgress->isHidden());
    chat.reset();
    qInfo("closed after %d of 200000 categories in %lld ms", PatternMatcher->Count(), closing.elapsed());
  }

  void screenshotAfterAShortConversationWithTheBundledBot() {
    Bot.reset();
    Bot = std::make_unique<TTestBot>();
    Bot->CopyBot(QStringLiteral(TIVONA_SOURCE_DIR "/bot"));
    Bot->StartEngine();
    TChat chat(*Help);
    chat.show();
    WaitForLoad(chat);
    for (const QString& input :
         {QStringLiteral("Привет!"), QStringLiteral("Как тебя зовут?"), QStringLiteral("Что ты любишь?")}) {
      Type(chat.Memo1, input);
      QTest::keyClick(chat.Memo1, Qt::Key_Return);
      // A failed turn leaves its text in the box, so an empty box shows that the turn went
      // through.
      QVERIFY(chat.Memo1->toPlainText().isEmpty());
    }
    // Left unsent so that the picture shows text in the input box.
    Type(chat.Memo1, QStringLiteral("Расскажи"));
    QVERIFY(chat.grab().save(QStringLiteral(TIVONA_SCREENSHOT_DIR "/chat.png")));
  }

 private:
  std::unique_ptr<TTestBot> Bot;
  std::unique_ptr<TRecordingHelp> Help;
};

// The .moc file included after this holds the meta-object code for the class above. A class with
// Q_OBJECT defined in a .cpp file needs it there, after the definition.
QTEST_MAIN(TChatTest)
#include "tst_chat.moc"
