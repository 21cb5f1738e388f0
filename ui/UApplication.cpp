#include "ui/UApplication.h"

#include <QApplication>
#include <QIcon>
#include <QLibraryInfo>
#include <QTranslator>

bool SetUpApplication() {
  // The application's name, not a display name: Qt would append a display name to every caption.
  QApplication::setApplicationName(QStringLiteral("Тивона"));
  QApplication::setApplicationVersion(QStringLiteral("1.0"));
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/images/tivona.png")));
  QGuiApplication::setDesktopFileName(QStringLiteral("tivona"));
  auto* translator = new QTranslator(qApp);
  if (!translator->load(QStringLiteral("qtbase_ru"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    delete translator;
    return false;
  }
  QApplication::installTranslator(translator);
  return true;
}
