// The help viewer on the help file built beside the program: pages, images, links and contents.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <QTreeWidget>
#include <QWindow>
#include <algorithm>

#include "ui/UChat.h"
#include "ui/UHelpViewer.h"

namespace {

const QString kHelpFile = QStringLiteral(TIVONA_HELP_FILE);

// A click on the middle of a text of the page shown, delivered to the help window.
void ClickText(QTextBrowser* viewer, const QString& text) {
  // find() returns a null cursor when the page lacks the text, so a missing link fails here by
  // name. The text is scrolled into view first, because cursorRect() is relative to the visible
  // viewport and a click outside the window would hit nothing.
  const QTextCursor found = viewer->document()->find(text);
  QVERIFY2(!found.isNull(), qPrintable(text));
  QTextCursor middle(viewer->document());
  middle.setPosition((found.selectionStart() + found.selectionEnd()) / 2);
  viewer->setTextCursor(middle);
  viewer->ensureCursorVisible();
  QWidget* window = viewer->window();
  QTest::mouseClick(window->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                    viewer->viewport()->mapTo(window, viewer->cursorRect(middle).center()));
}

// Opens the help file at context 1 and waits for its window to be active.
THelpWindow* OpenActive(TChmHelpSystem& help, QWidget* caller = nullptr) {
  // Returns null both when no window was made and when it did not become active, so callers check
  // the pointer before using it.
  help.HelpContext(caller, kHelpFile, 1);
  THelpWindow* window = help.Window(kHelpFile);
  if (window && !QTest::qWaitForWindowActive(window)) return nullptr;
  return window;
}

}  // namespace

class THelpTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void contextOneIsTheStartPage() {
    QCOMPARE(TopicOfContext(1), QStringLiteral("index.html"));
    // Context 0, which the chat window asks for from an open menu, leads to the start page as
    // well.
    QCOMPARE(TopicOfContext(0), QStringLiteral("index.html"));
  }

  // The file beside the program wins over the installed one. With neither present the path beside
  // the program is still returned, so the result does not prove that the file exists.
  void helpFileBesideTheProgramOrInTheInstalledDataFolder_data() {
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("found");
    QTest::newRow("build tree") << QStringList{"bin/tivonahelp.chm", "share/tivona/tivonahelp.chm"}
                                << QStringLiteral("bin/tivonahelp.chm");
    QTest::newRow("installed") << QStringList{"share/tivona/tivonahelp.chm"}
                               << QStringLiteral("share/tivona/tivonahelp.chm");
    QTest::newRow("neither: the name beside the program")
        << QStringList{} << QStringLiteral("bin/tivonahelp.chm");
  }
  void helpFileBesideTheProgramOrInTheInstalledDataFolder() {
    QFETCH(QStringList, files);
    QFETCH(QString, found);
    QTemporaryDir prefix;
    // Made for all rows, since two of them put no file in bin and the search starts from that
    // folder.
    QVERIFY(QDir(prefix.path()).mkpath(QStringLiteral("bin")));
    for (const QString& file : files) {
      QVERIFY(QDir(prefix.path()).mkpath(QFileInfo(file).path()));
      QFile help(prefix.filePath(file));
      // Opening for writing creates an empty file, which is enough: the search goes by presence,
      // not content.
      QVERIFY(help.open(QIODevice::WriteOnly));
    }
    // cleanPath() folds any ".." steps, so a result reached by way of bin compares equal to the
    // plain path.
    QCOMPARE(QDir::cleanPath(FindHelpFile(prefix.filePath(QStringLiteral("bin")))), prefix.filePath(found));
  }

  void pagesImagesAndLinksComeFromTheFile() {
    THelpViewer viewer;
    QVERIFY(viewer.Open(QStringLiteral(TIVONA_HELP_FILE)));
    viewer.ShowTopic(TopicOfContext(1));
    QCOMPARE(viewer.documentTitle(), QStringLiteral("Справка Тивоны"));
    const QVariant image =
        viewer.loadResource(QTextDocument::ImageResource, QUrl(QStringLiteral("images/tivona.png")));
    // An image that could not be loaded would be null and have size 0 x 0.
    QCOMPARE(image.value<QImage>().size(), QSize(48, 48));

    // Emitting the signal follows a link without a mouse or a visible window;
    // titleNamesThePageAndTheContentsFollowLinks() does the same with real clicks.
    Q_EMIT viewer.anchorClicked(QUrl(QStringLiteral("startup.html")));
    QCOMPARE(viewer.documentTitle(), QStringLiteral("Файл startup.xml"));
    Q_EMIT viewer.anchorClicked(QUrl(QStringLiteral("index.html")));
    QCOMPARE(viewer.documentTitle(), QStringLiteral("Справка Тивоны"));
  }

  void missingFileIsReportedAndOpensNoWindow() {
    const QString missing = QStringLiteral(TIVONA_HELP_FILE ".missing");
    THelpViewer viewer;
    QVERIFY(!viewer.Open(missing));

    TChmHelpSystem help;
    QString report;
    // Queued before HelpContext(), which blocks in the message box until this callback closes it.
    // The text is copied first and checked afterwards.
    QTimer::singleShot(0, this, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      QVERIFY(box);
      report = box->text();
      box->close();
    });
    help.HelpContext(nullptr, missing, 1);
    QVERIFY(report.endsWith(missing));
    QVERIFY(!help.Window(missing));
  }

  void helpWindowOpensByTheCallerAndFitsItsScreen() {
    QWidget caller;
    caller.resize(572, 395);
    const QRect available = caller.screen()->availableGeometry();
    // Towards the bottom right corner of the screen, as far as it fits.
    caller.move(available.left() + std::max(0, available.width() - 572 - 10),
                available.top() + std::max(0, available.height() - 395 - 10));
    caller.show();
    QVERIFY(QTest::qWaitForWindowExposed(&caller));
    TChmHelpSystem help;
    THelpWindow* window = OpenActive(help, &caller);
    QVERIFY(window);
    // frameGeometry() includes the title bar and borders, so these too must lie on the screen.
    // With the caller near the corner, a larger window simply centred on it would reach past the
    // edge.
    const QRect placed = window->frameGeometry();
    QVERIFY2(available.contains(placed), qPrintable(QStringLiteral("%1,%2 %3x%4 on %5x%6")
                                                        .arg(placed.x())
                                                        .arg(placed.y())
                                                        .arg(placed.width())
                                                        .arg(placed.height())
                                                        .arg(available.width())
                                                        .arg(available.height())));
    QVERIFY(caller.frameGeometry().contains(placed.center()));
  }

  void escClosesTheHelpWindow_data() {
    QTest::addColumn<QString>("focus");
    // The values are object names, by which findChild() looks up the widget that is to have the
    // focus.
    QTest::newRow("page") << QStringLiteral("HelpViewer");
    QTest::newRow("contents") << QStringLiteral("Contents");
  }
  void escClosesTheHelpWindow() {
    QFETCH(QString, focus);
    TChmHelpSystem help;
    THelpWindow* window = OpenActive(help);
    QVERIFY(window);
    auto* widget = window->findChild<QWidget*>(focus);
    QVERIFY(widget);
    // The click lands 8 pixels below the top edge at half the width, which gives that widget the
    // focus. Esc then goes to the window and reaches it from there.
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                      widget->mapTo(window, QPoint(widget->width() / 2, 8)));
    QTRY_VERIFY(widget->hasFocus());
    QTest::keyClick(window->windowHandle(), Qt::Key_Escape);
    QTRY_VERIFY(!window->isVisible());
  }

  void titleNamesThePageAndTheContentsFollowLinks() {
    TChmHelpSystem help;
    THelpWindow* window = OpenActive(help);
    QVERIFY(window);
    // The start page shows the help title alone; other pages put their own title before it. The
    // contents tree has to select the matching entry after a link is followed, not only when an
    // entry is activated in the tree.
    QCOMPARE(window->windowTitle(), QStringLiteral("Справка Тивоны"));
    QCOMPARE(window->Contents->currentItem()->text(0), QStringLiteral("Тивона"));

    ClickText(window->Viewer, QStringLiteral("Кодировки"));
    QTRY_COMPARE(window->Viewer->documentTitle(), QStringLiteral("Кодировки"));
    QCOMPARE(window->windowTitle(), QStringLiteral("Кодировки — Справка Тивоны"));
    QCOMPARE(window->Contents->currentItem()->text(0), QStringLiteral("Кодировки"));

    ClickText(window->Viewer, QStringLiteral("К содержанию"));
    QTRY_COMPARE(window->windowTitle(), QStringLiteral("Справка Тивоны"));
    QCOMPARE(window->Contents->currentItem()->text(0), QStringLiteral("Тивона"));
  }

  void helpSystemShowsTheContextInItsWindow() {
    TChmHelpSystem help;
    const std::uint32_t cookie = help.Initialize();
    help.HelpContext(nullptr, QStringLiteral(TIVONA_HELP_FILE), 1);
    THelpWindow* window = help.Window(QStringLiteral(TIVONA_HELP_FILE));
    QVERIFY(window && window->isVisible());
    QCOMPARE(window->Viewer->documentTitle(), QStringLiteral("Справка Тивоны"));
    QTreeWidgetItem* top = window->Contents->topLevelItem(0);
    QVERIFY(top);
    QCOMPARE(top->text(0), QStringLiteral("Тивона"));
    QVERIFY(window->grab().save(QStringLiteral(TIVONA_SCREENSHOT_DIR "/help.png")));
    // The entry lies below the top level, so the search must be recursive. Exactly one match also
    // rules out a topic listed twice.
    const auto found = window->Contents->findItems(QStringLiteral("Кодировки"), Qt::MatchRecursive);
    QCOMPARE(found.size(), 1);
    Q_EMIT window->Contents->itemActivated(found.first(), 0);
    QCOMPARE(window->Viewer->documentTitle(), QStringLiteral("Кодировки"));

    // Same order as the chat window uses: close the windows, then give back the cookie. After that
    // Window() returns null, so the pointer taken above must no longer be used.
    help.CloseAll();
    help.Uninitialize(cookie);
    QVERIFY(!help.Window(QStringLiteral(TIVONA_HELP_FILE)));
  }
};

QTEST_MAIN(THelpTest)
#include "tst_help.moc"
