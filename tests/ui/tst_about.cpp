// The About box: its links' hover colours and the addresses they open, the OK button, the cursor.
#include <QApplication>
#include <QBitmap>
#include <QDesktopServices>
#include <QLabel>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QUrlQuery>
#include <QWindow>

#include "ui/ULinkLabel.h"
#include "ui/UResources.h"
#include "ui/Unit2.h"

// Receives the addresses that the desktop would open.
class TUrlRecorder : public QObject {
  Q_OBJECT

 public:
  // Kept as a list in order of arrival, so an address opened twice by one click is noticed.
  QList<QUrl> Opened;

 public Q_SLOTS:
  // QDesktopServices finds this by the name "Open" at run time, so it has to stay a slot taking
  // one QUrl; a rename would not be caught by the compiler.
  void Open(const QUrl& url) { Opened.append(url); }
};

// While it lives, the addresses go to the desktop instead of the recorder.
class TWithoutUrlHandlers {
 public:
  // The recorder is kept for the destructor and must outlive this object.
  explicit TWithoutUrlHandlers(TUrlRecorder& recorder) : Recorder(recorder) {
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("mailto"));
  }
  // Restores the handlers even when a failed check returns early from the test, so the tests that
  // follow record addresses again.
  ~TWithoutUrlHandlers() {
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &Recorder, "Open");
    QDesktopServices::setUrlHandler(QStringLiteral("mailto"), &Recorder, "Open");
  }

 private:
  TUrlRecorder& Recorder;
};

// Qt Test runs the private slots: initTestCase once at the start, init before each test function
// and data row, cleanupTestCase at the end. A slot ending in _data supplies the rows for the slot
// of the same name without the suffix.
class TAboutTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase() {
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &Urls, "Open");
    QDesktopServices::setUrlHandler(QStringLiteral("mailto"), &Urls, "Open");
  }
  // Qt keeps a pointer to the receiver, so the handlers are removed while Urls still exists.
  void cleanupTestCase() {
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("mailto"));
  }
  // Tests compare the whole list, so addresses from the previous test or row must be gone.
  void init() { Urls.Opened.clear(); }

  void linkTurnsRedWhileHovered_data() {
    QTest::addColumn<QString>("link");
    QTest::newRow("web site") << QStringLiteral("LinkLabel1");
    QTest::newRow("e-mail") << QStringLiteral("LinkLabel2");
  }
  void linkTurnsRedWhileHovered() {
    QFETCH(QString, link);
    TAboutBox box;
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    auto* label = box.findChild<TLinkLabel*>(link);
    QVERIFY(label);
    const QString caption = label->text();
    QCOMPARE(label->LabelFont().Color, QColor(Qt::blue));
    QStringList events;
    // The callbacks note the colour at the moment they run. The expected list at the end shows
    // that they come before the change: enter still sees blue, #0000ff, and leave still sees red,
    // #ff0000.
    label->OnMouseEnter = [&](QObject* sender) {
      QCOMPARE(sender, label);
      events << QStringLiteral("enter %1").arg(label->LabelFont().Color.name());
    };
    label->OnMouseLeave = [&](QObject*) {
      events << QStringLiteral("leave %1").arg(label->LabelFont().Color.name());
    };

    // The move reaches the label through the event loop, hence the retrying comparison. Hovering
    // may change the font colour but not the caption or the background.
    QTest::mouseMove(label);
    QTRY_COMPARE(label->LabelFont().Color, QColor(Qt::red));
    QCOMPARE(label->text(), caption);
    QCOMPARE(label->Color(), QApplication::palette().color(QPalette::Button));

    // Moving onto another label is what makes the pointer leave the link.
    QTest::mouseMove(box.Label1);
    QTRY_COMPARE(label->LabelFont().Color, QColor(Qt::blue));
    QCOMPARE(label->text(), caption);
    QCOMPARE(events, (QStringList{QStringLiteral("enter #0000ff"), QStringLiteral("leave #ff0000")}));
  }

  // An empty url column means that the label keeps the address given by the box. The row with
  // spaces and a tab replaces it, to show that both ends are trimmed before opening.
  void clickOpensTheTrimmedAddress_data() {
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QUrl>("opened");
    QTest::newRow("web site") << QStringLiteral("LinkLabel1") << QString()
                              << QUrl(QStringLiteral(TIVONA_MAKER_WEBSITE));
    QTest::newRow("surrounding spaces")
        << QStringLiteral("LinkLabel1") << QStringLiteral("  http://other.example.org/page \t")
        << QUrl(QStringLiteral("http://other.example.org/page"));
    QTest::newRow("e-mail") << QStringLiteral("LinkLabel2") << QString()
                            << QUrl(QStringLiteral("mailto:" TIVONA_MAKER_EMAIL "?subject=Тивона ver. 1.0"));
  }
  void clickOpensTheTrimmedAddress() {
    QFETCH(QString, link);
    QFETCH(QString, url);
    QFETCH(QUrl, opened);
    TAboutBox box;
    box.show();
    auto* label = box.findChild<TLinkLabel*>(link);
    QVERIFY(label);
    if (!url.isEmpty()) label->Url = url;
    int clicks = 0;
    // Counts the signal as well as the opened address: one click must cause exactly one of each.
    connect(label, &TLinkLabel::Click, this, [&] { ++clicks; });
    QTest::mouseClick(label, Qt::LeftButton);
    QCOMPARE(clicks, 1);
    QCOMPARE(Urls.Opened, QList<QUrl>{opened});
  }

  void mailAddressAsksForTheSubject() {
    TAboutBox box;
    QCOMPARE(box.LinkLabel2->text(), QStringLiteral(TIVONA_MAKER_EMAIL));
    const QUrl url(box.LinkLabel2->Url);
    QCOMPARE(url.scheme(), QStringLiteral("mailto"));
    QCOMPARE(url.path(), QStringLiteral(TIVONA_MAKER_EMAIL));
    // The subject holds Cyrillic letters and spaces, which a URL may carry percent-encoded, so it
    // is compared in decoded form.
    QCOMPARE(QUrlQuery(url).queryItemValue(QStringLiteral("subject"), QUrl::FullyDecoded),
             QStringLiteral("Тивона ver. 1.0"));
    // The web link shows the bare host as its caption, while its address is the full one.
    QCOMPARE(box.LinkLabel1->text(), QUrl(QStringLiteral(TIVONA_MAKER_WEBSITE)).host());
  }

  void okClosesAndTheBoxOpensAgainAlike() {
    TAboutBox box;
    for (int round = 0; round < 2; ++round) {
      // exec blocks until the box closes, so the click is queued beforehand and runs inside the
      // modal loop of the box. Should the activeModalWidget check fail, it leaves the lambda
      // before the click, and the box stays open.
      QTimer::singleShot(0, this, [&] {
        QCOMPARE(QApplication::activeModalWidget(), &box);
        box.SpeedButton1->click();
      });
      box.exec();
      QVERIFY(box.isHidden());
      // Checked in both rounds, because the same box object is shown again and must not keep a
      // hover colour.
      QCOMPARE(box.LinkLabel1->LabelFont().Color, QColor(Qt::blue));
    }
  }

  void handCursorAndTick() {
    const QCursor cursor = LoadNewCursor();
    QCOMPARE(cursor.shape(), Qt::BitmapCursor);
    QCOMPARE(cursor.hotSpot(), QPoint(0, 0));
    QCOMPARE(cursor.bitmap().size(), QSize(32, 32));
    QCOMPARE(cursor.mask().size(), QSize(32, 32));
    TAboutBox box;
    QCOMPARE(box.LinkLabel1->cursor().shape(), Qt::BitmapCursor);
    QCOMPARE(box.LinkLabel2->cursor().hotSpot(), QPoint(0, 0));

    const QImage tick = TickPicture().toImage();
    QCOMPARE(tick.size(), QSize(16, 16));
    QCOMPARE(tick.pixelColor(0, 0).alpha(), 0);
    // The corner pixel is fully transparent, while (5, 10) lies on the stroke of the tick: strong
    // green with no red.
    QVERIFY(tick.pixelColor(5, 10).green() > 150 && tick.pixelColor(5, 10).red() == 0);
  }

  void handOverALinkShowsItsOutlineAndIsTransparentAround() {
    TAboutBox box;
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    // The move goes to the native window in window coordinates, since the cursor is then read from
    // that window and not from the label.
    QTest::mouseMove(box.windowHandle(), box.LinkLabel1->mapTo(&box, box.LinkLabel1->rect().center()));
    QTRY_COMPARE(box.LinkLabel1->LabelFont().Color, QColor(Qt::red));
    const QCursor shown = box.windowHandle()->cursor();
    QCOMPARE(shown.shape(), Qt::BitmapCursor);
    // The cursor as the X server draws it: mask 0 transparent, else bitmap 1 black and 0 white.
    const QImage bitmap = shown.bitmap().toImage().convertToFormat(QImage::Format_RGB32);
    const QImage mask = shown.mask().toImage().convertToFormat(QImage::Format_RGB32);
    // Both bitmaps were converted to RGB32, where a set bit comes out as the colour of Qt::color1.
    // The mask is consulted first, because the bitmap has no say where the mask is 0.
    auto drawn = [&](int x, int y) {
      if (mask.pixelColor(x, y) != QColor(Qt::color1)) return QStringLiteral("transparent");
      return bitmap.pixelColor(x, y) == QColor(Qt::color1) ? QStringLiteral("black")
                                                           : QStringLiteral("white");
    };
    QCOMPARE(drawn(0, 0), QStringLiteral("black"));  // the fingertip at the hot spot
    QCOMPARE(drawn(1, 5), QStringLiteral("white"));  // inside the finger
    QCOMPARE(drawn(31, 31), QStringLiteral("transparent"));
    QCOMPARE(drawn(20, 5), QStringLiteral("transparent"));
    int transparent = 0;
    for (int y = 0; y < 32; ++y) {
      for (int x = 0; x < 32; ++x) transparent += drawn(x, y) == QStringLiteral("transparent");
    }
    // At least 769 of the 1024 pixels must be transparent, so a cursor drawn as a filled square
    // fails although its single sampled points might pass.
    QVERIFY2(transparent > 32 * 32 * 3 / 4, qPrintable(QString::number(transparent)));
  }

  void aLinkNoProgramOpensSaysSo_data() {
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("address");
    QTest::newRow("web site") << QStringLiteral("LinkLabel1") << QStringLiteral(TIVONA_MAKER_WEBSITE);
    QTest::newRow("e-mail") << QStringLiteral("LinkLabel2")
                            << QStringLiteral("mailto:" TIVONA_MAKER_EMAIL "?subject=Тивона ver. 1.0");
  }
  void aLinkNoProgramOpensSaysSo() {
    QFETCH(QString, link);
    QFETCH(QString, address);
    // No handler: the offscreen desktop opens nothing, as a desktop without a browser or mail program.
    const TWithoutUrlHandlers without(Urls);
    TAboutBox box;
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    auto* label = box.findChild<TLinkLabel*>(link);
    QVERIFY(label);
    QString report;
    // The message box is modal and holds up the click below until it is closed, so reading and
    // closing it is scheduled first. If another widget or none is active, the cast gives null and
    // the check fails.
    QTimer::singleShot(0, this, [&] {
      auto* message = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      QVERIFY(message);
      report = message->text();
      message->close();
    });
    QTest::mouseClick(box.windowHandle(), Qt::LeftButton, Qt::NoModifier,
                      label->mapTo(&box, label->rect().center()));
    // The report names the address in readable form, with the Cyrillic subject not
    // percent-encoded.
    QCOMPARE(
        report,
        QStringLiteral("Не удалось открыть %1: не найдена программа, которая его открывает.").arg(address));
  }

  void screenshot() {
    TAboutBox box;
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    // Hovers over the link first, so that the picture shows it in red. Saving does not create
    // folders, so the screenshot directory must exist.
    QTest::mouseMove(box.LinkLabel1);
    QTRY_COMPARE(box.LinkLabel1->LabelFont().Color, QColor(Qt::red));
    QVERIFY(box.grab().save(QStringLiteral(TIVONA_SCREENSHOT_DIR "/about.png")));
  }

 private:
  TUrlRecorder Urls;
};

// Provides main with a QApplication, which the widgets need. The moc include after it is required
// because classes with Q_OBJECT are defined in this source file itself.
QTEST_MAIN(TAboutTest)
#include "tst_about.moc"
