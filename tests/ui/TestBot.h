// A bot written into a fresh temporary folder that becomes the working directory, with the engine
// objects created for it. Files are Windows-1251, as a bot's files are.
#pragma once

#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <QTest>
#include <filesystem>
#include <memory>

#include "engine/UEngine.h"
#include "ui/UHelpSystem.h"
#include "ui/UQtText.h"

// A help system that opens nothing, for windows whose tests do not look at help.
class TNoHelp : public THelpSystem {
 public:
  std::uint32_t Initialize() override { return 1; }
  void HelpContext(QWidget*, const QString&, int) override {}
  void CloseAll() override {}
  void Uninitialize(std::uint32_t) override {}
};

inline void WriteCp1251(const QString& path, const QString& text) {
  QFile file(path);
  QVERIFY(file.open(QIODevice::WriteOnly));
  const std::string bytes = ToCp1251(text);
  QCOMPARE(file.write(bytes.data(), static_cast<qint64>(bytes.size())), static_cast<qint64>(bytes.size()));
}

inline QString Category(const QString& pattern, const QString& templ) {
  return QStringLiteral("<category><pattern>%1</pattern><template>%2</template></category>\n")
      .arg(pattern, templ);
}

inline QString AimlFile(const QString& categories) {
  return QStringLiteral("<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n<aiml>\n") + categories +
         QStringLiteral("</aiml>\n");
}

// The bot "tivona" named Тивона, with the splitters ".!?" and every aiml/*.aiml file.
inline QString StartupXml() {
  return QStringLiteral(
      "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n"
      "<startup>\n"
      "<bot id=\"tivona\" enabled=\"true\">\n"
      "<property name=\"name\" value=\"Тивона\"/>\n"
      "<learn>aiml/*.aiml</learn>\n"
      "</bot>\n"
      "<sentence-splitters><splitter value=\".\"/><splitter value=\"!\"/><splitter value=\"?\"/>"
      "</sentence-splitters>\n"
      "</startup>\n");
}

class TTestBot {
 public:
  TTestBot() : Previous(QDir::currentPath()) {
    QDir(Dir.path()).mkdir(QStringLiteral("aiml"));
    WriteCp1251(Path(QStringLiteral("startup.xml")), StartupXml());
    QDir::setCurrent(Dir.path());
  }
  ~TTestBot() {
    Engine.reset();
    QDir::setCurrent(Previous);
  }

  QString Path(const QString& name) const { return Dir.filePath(name); }
  // Copies a whole bot folder (startup.xml and its knowledge files) over this one.
  void CopyBot(const QString& folder) {
    std::filesystem::copy(
        QFile::encodeName(folder).toStdString(), QFile::encodeName(Dir.path()).toStdString(),
        std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
  }
  void AddAiml(const QString& name, const QString& categories) {
    WriteCp1251(Path(QStringLiteral("aiml/") + name), AimlFile(categories));
  }
  // The engine objects, created once the files are in place.
  void StartEngine() { Engine = std::make_unique<TEngineScope>(); }
  // Destroys the engine objects, which saves the variables.
  void StopEngine() { Engine.reset(); }

 private:
  QTemporaryDir Dir;
  QString Previous;
  std::unique_ptr<TEngineScope> Engine;
};
