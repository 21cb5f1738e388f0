// The chat window closed at random moments while its bot loads, a hundred times, with turns taken
// during the load: the loader stops, nothing crashes, and (under AddressSanitizer) nothing leaks.
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <chrono>
#include <optional>
#include <random>

#include "TestBot.h"
#include "engine/UPatternMatcher.h"
#include "loading/UBotLoader.h"
#include "ui/UChat.h"
#include "ui/UHelpSystem.h"

namespace {

// Together 3000 categories, which the first run checks against PatternMatcher to be sure that a
// load left alone is complete.
constexpr int kFiles = 10;
constexpr int kCategoriesPerFile = 300;

}  // namespace

class TClosingTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void closingAtRandomMomentsOfALoad() {
    TTestBot bot;
    for (int file = 0; file < kFiles; ++file) {
      QString categories;
      for (int i = 0; i < kCategoriesPerFile; ++i) {
        categories += Category(QStringLiteral("СЛОВО%1 НОМЕР %2").arg(file).arg(i),
                               QStringLiteral("Ответ %1 <think><set name=\"x\">%1</set></think>").arg(i));
      }
      bot.AddAiml(QStringLiteral("big%1.aiml").arg(file), categories);
    }
    TNoHelp help;
    std::mt19937 random(std::random_device{}());
    int loadMs = 0;
    for (int run = 0; run < 100; ++run) {
      // A fresh engine for each run. It is made before the window and reset after the inner block
      // has destroyed it, so the loader never outlives the engine it fills.
      std::optional<TEngineScope> engine;
      engine.emplace();
      {
        TChat chat(help);
        chat.show();
        if (run == 0) {
          QElapsedTimer load;
          load.start();
          QTRY_VERIFY_WITH_TIMEOUT(!chat.LoaderThread->Running(), 60000);
          // The first run is left to finish and sets the scale for the others. Adding 1 keeps the
          // range at least one millisecond wide.
          loadMs = static_cast<int>(load.elapsed()) + 1;
          QCOMPARE(PatternMatcher->Count(), kFiles * kCategoriesPerFile);
        } else {
          // Both ends are included, so a close can fall at the very start of a load or around its
          // end.
          const int delay = std::uniform_int_distribution<int>(0, loadMs)(random);
          // Every other run also takes a turn half-way.
          if (run % 2 == 0) {
            QTest::qWait(delay / 2);
            QTest::sendKeyEvent(QTest::Click, chat.Memo1, Qt::Key_unknown, QStringLiteral("с"),
                                Qt::NoModifier);
            chat.Button1->click();
            // The rest of the delay, so rounding loses nothing: 7 ms is split into 3 and 4.
            QTest::qWait(delay - delay / 2);
          } else {
            QTest::qWait(delay);
          }
        }
        chat.close();
        // Checked without waiting: the loader has to be stopped when close() returns.
        QVERIFY(!chat.LoaderThread->Running());
      }
      engine.reset();
    }
  }
};

QTEST_MAIN(TClosingTest)
#include "tst_closing.moc"
