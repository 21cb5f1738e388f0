// The window program as a whole: Qt's own texts in Russian, the icon, and the real tivona process,
// which runs the bot of the folder it is given and saves the variables when a signal ends it.
#include <signal.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include "TestBot.h"
#include "ui/UApplication.h"
#include "ui/UChat.h"
#include "ui/UHelpSystem.h"

namespace {

QByteArray ReadAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

class TProgramTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase() { QVERIFY2(SetUpApplication(), "Qt's Russian translations are not installed"); }

  void contextMenuOfTheInputBoxIsInRussian() {
    TTestBot bot;
    bot.StartEngine();
    TNoHelp help;
    TChat chat(help);
    chat.show();
    QVERIFY(QTest::qWaitForWindowExposed(&chat));
    QStringList texts;
    QTimer::singleShot(0, this, [&] {
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      QVERIFY(menu);
      for (const QAction* action : menu->actions()) {
        // The shortcut after the tab is a key name.
        if (!action->isSeparator()) texts << action->text().section(QLatin1Char('\t'), 0, 0);
      }
      menu->close();
    });
    QTest::mouseClick(chat.windowHandle(), Qt::RightButton, Qt::NoModifier,
                      chat.Memo1->mapTo(&chat, chat.Memo1->rect().center()));
    QVERIFY(!texts.isEmpty());
    static const QRegularExpression latin(QStringLiteral("[A-Za-z]"));
    static const QRegularExpression cyrillic(QStringLiteral("[А-Яа-яЁё]"));
    for (const QString& text : texts) {
      QVERIFY2(!text.contains(latin) && text.contains(cyrillic), qPrintable(text));
    }
    chat.close();
  }

  void theWindowShowsTheProgramIcon() {
    TTestBot bot;
    bot.StartEngine();
    TNoHelp help;
    TChat chat(help);
    const QImage expected(QStringLiteral(TIVONA_SOURCE_DIR "/help/images/tivona.png"));
    QCOMPARE(chat.windowIcon().pixmap(48).toImage().convertToFormat(QImage::Format_ARGB32),
             expected.convertToFormat(QImage::Format_ARGB32));
    QCOMPARE(QApplication::windowIcon().cacheKey() != 0, true);
    chat.close();
  }

  void helpOfTheCommandLineIsInRussian() {
    QProcess program;
    program.start(QStringLiteral(TIVONA_WINDOW), {QStringLiteral("--help")});
    QVERIFY(program.waitForFinished(20000));
    QCOMPARE(program.exitCode(), 0);
    const QString out = QString::fromUtf8(program.readAllStandardOutput());
    QVERIFY2(out.contains(QStringLiteral("[папка]")) && out.contains(QStringLiteral("startup.xml")),
             qPrintable(out));
  }

  void aSignalEndsTheProgramAfterSavingTheVariables_data() {
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << SIGTERM;
    QTest::newRow("SIGINT") << SIGINT;
    QTest::newRow("SIGHUP") << SIGHUP;
  }
  void aSignalEndsTheProgramAfterSavingTheVariables() {
    QFETCH(int, signal);
    QTemporaryDir root;
    QVERIFY(QDir(root.path()).mkpath(QStringLiteral("bot/aiml")));
    QVERIFY(QDir(root.path()).mkpath(QStringLiteral("elsewhere")));
    QVERIFY(QDir(root.path()).mkpath(QStringLiteral("home")));
    const QString botDir = root.filePath(QStringLiteral("bot"));
    WriteCp1251(botDir + QStringLiteral("/startup.xml"), StartupXml());
    WriteCp1251(botDir + QStringLiteral("/aiml/hello.aiml"),
                AimlFile(Category(QStringLiteral("ПРИВЕТ"), QStringLiteral("Здравствуйте!"))));
    // Saved with LF line ends, rewritten with CR LF: the file tells whether the variables were saved.
    WriteCp1251(botDir + QStringLiteral("/tivona.variables"), QStringLiteral("name[0]=Иван\n"));

    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), root.filePath(QStringLiteral("home")));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), root.filePath(QStringLiteral("home/.config")));
    program.setProcessEnvironment(environment);
    program.setWorkingDirectory(root.filePath(QStringLiteral("elsewhere")));
    program.start(QStringLiteral(TIVONA_WINDOW), {botDir});
    QVERIFY(program.waitForStarted());
    // The chat log opens just before the variables load.
    QTRY_VERIFY_WITH_TIMEOUT(ReadAll(botDir + QStringLiteral("/tivona.chatlog")).count('\n') >= 2, 20000);
    QTest::qWait(500);
    QCOMPARE(::kill(static_cast<pid_t>(program.processId()), signal), 0);
    QVERIFY(program.waitForFinished(20000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    QCOMPARE(FromCp1251(ReadAll(botDir + QStringLiteral("/tivona.variables")).toStdString()),
             QStringLiteral("name[0]=Иван\r\n"));
    QVERIFY(QDir(root.filePath(QStringLiteral("elsewhere"))).isEmpty());
    QVERIFY(QFile::exists(root.filePath(QStringLiteral("home/.config/tivona/tivona.conf"))));
  }
};

QTEST_MAIN(TProgramTest)
#include "tst_program.moc"
