// The help viewer on the help file built beside the program: pages, images, links and contents.
#include <QApplication>
#include <QImage>
#include <QMessageBox>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <QTreeWidget>

#include "ui/UHelpViewer.h"

class THelpTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void contextOneIsTheStartPage() {
    // Context 0, sent for F1 in the open menu, leads to the same page as context 1 of the chat
    // window.
    QCOMPARE(TopicOfContext(1), QStringLiteral("index.html"));
    QCOMPARE(TopicOfContext(0), QStringLiteral("index.html"));
  }

  void pagesImagesAndLinksComeFromTheFile() {
    THelpViewer viewer;
    QVERIFY(viewer.Open(QStringLiteral(TIVONA_HELP_FILE)));
    viewer.ShowTopic(TopicOfContext(1));
    QCOMPARE(viewer.documentTitle(), QStringLiteral("Справка Тивоны"));
    // The relative name must be resolved inside the help file; the size shows that a real image
    // was decoded.
    const QVariant image =
        viewer.loadResource(QTextDocument::ImageResource, QUrl(QStringLiteral("images/tivona.png")));
    QCOMPARE(image.value<QImage>().size(), QSize(48, 48));

    // Emitting the signal stands for a click on a link, without having to find the link on the
    // page. The page title tells which page was loaded.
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
    // HelpContext() blocks while its message box is open, so the timer that reads and closes the
    // box is set before the call.
    QTimer::singleShot(0, this, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      QVERIFY(box);
      report = box->text();
      box->close();
    });
    help.HelpContext(nullptr, missing, 1);
    QVERIFY(report.endsWith(missing));
    // After a failed opening the help system must not keep a window for that file.
    QVERIFY(!help.Window(missing));
  }

  void helpSystemShowsTheContextInItsWindow() {
    TChmHelpSystem help;
    const std::uint32_t cookie = help.Initialize();
    help.HelpContext(nullptr, QStringLiteral(TIVONA_HELP_FILE), 1);
    // Windows are looked up by the name of their help file, so the same name must be used as in
    // HelpContext().
    THelpWindow* window = help.Window(QStringLiteral(TIVONA_HELP_FILE));
    QVERIFY(window && window->isVisible());
    QCOMPARE(window->Viewer->documentTitle(), QStringLiteral("Справка Тивоны"));
    QTreeWidgetItem* top = window->Contents->topLevelItem(0);
    QVERIFY(top);
    QCOMPARE(top->text(0), QStringLiteral("Тивона"));
    QVERIFY(window->grab().save(QStringLiteral(TIVONA_SCREENSHOT_DIR "/help.png")));
    // MatchRecursive also searches the nested entries; without it only the top level would be
    // looked at. Exactly one hit is needed, as the first is activated below.
    const auto found = window->Contents->findItems(QStringLiteral("Кодировки"), Qt::MatchRecursive);
    QCOMPARE(found.size(), 1);
    Q_EMIT window->Contents->itemActivated(found.first(), 0);
    QCOMPARE(window->Viewer->documentTitle(), QStringLiteral("Кодировки"));

    // Same order as in the chat window: close the windows first, then hand back the cookie.
    // Afterwards the lookup must find nothing.
    help.CloseAll();
    help.Uninitialize(cookie);
    QVERIFY(!help.Window(QStringLiteral(TIVONA_HELP_FILE)));
  }
};

QTEST_MAIN(THelpTest)
#include "tst_help.moc"
