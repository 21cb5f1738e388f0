// The chat window program: the engine objects, the chat window and the hidden About box.
#include <QApplication>

#include "engine/UEngine.h"
#include "ui/UChat.h"
#include "ui/UHelpViewer.h"
#include "ui/Unit2.h"

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  TEngineScope engine;
  // The application's name, not a display name: Qt would append a display name to every caption.
  QApplication::setApplicationName(QStringLiteral("Тивона"));
  TChmHelpSystem help;
  int result = 0;
  {
    // Closing the window stops the loader thread, so the engine objects go only after it is joined.
    TChat chat(help);
    chat.show();
    TAboutBox about(&chat);
    AboutBox = &about;
    result = QApplication::exec();
    AboutBox = nullptr;
  }
  return result;
}
