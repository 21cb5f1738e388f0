// The chat window program: the bot's folder, the engine objects, the chat window and the hidden About
// box. `tivona [DIR]` runs the bot of DIR; without DIR, the bot of the working directory when it holds
// a startup.xml, else the user's own copy of the installed bot.
#include <QApplication>
#include <QCommandLineParser>
#include <QFile>
#include <QMessageBox>
#include <cstdio>

#include "engine/UEngine.h"
#include "engine/UText.h"
#include "loading/UBotFolder.h"
#include "logging/ULogging.h"
#include "ui/UApplication.h"
#include "ui/UChat.h"
#include "ui/UHelpViewer.h"
#include "ui/USignalCloser.h"
#include "ui/Unit2.h"

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  SetUpApplication();

  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral("Тивона: собеседница, отвечающая по базе знаний AIML."));
  parser.addHelpOption();
  parser.addVersionOption();
  parser.addPositionalArgument(QStringLiteral("папка"), QStringLiteral("папка бота с файлом startup.xml"),
                               QStringLiteral("[папка]"));
  parser.process(application);
  const QStringList given = parser.positionalArguments();
  if (given.size() > 1) parser.showHelp(2);

  const TBotFolder folder =
      EnterBotFolder(QFile::encodeName(given.value(0)).toStdString(), InstalledDataFolder() / "bot");
  if (folder.Failed) {
    std::fprintf(stderr, "tivona: %s\n", folder.Message.c_str());
    QMessageBox box(QMessageBox::Critical, QApplication::applicationName(),
                    QStringLiteral("Не удалось открыть папку бота %1.").arg(given.value(0)));
    box.setInformativeText(QString::fromStdString(folder.Message));
    box.exec();
    return 1;
  }

  TEngineScope engine;
  if (!folder.Message.empty()) Log->Print(Utf8ToCp1251(folder.Message));
  TChmHelpSystem help;
  int result = 0;
  {
    // Closing the window stops the loader thread, so the engine objects go only after it is joined.
    TChat chat(help);
    chat.show();
    TAboutBox about(&chat);
    AboutBox = &about;
    // A signal to end the program closes the window as the window manager would.
    TSignalCloser closer([&chat] { chat.close(); });
    result = QApplication::exec();
    AboutBox = nullptr;
  }
  return result;
}
