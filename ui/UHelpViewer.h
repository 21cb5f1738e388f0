// The help window: shows the pages of a compiled help file (.chm) read with chmlib.
#pragma once

#include <QByteArray>
#include <QString>
#include <QTextBrowser>
#include <map>
#include <memory>

#include "ui/UHelpSystem.h"

class QTreeWidget;
struct chmFile;

// A compiled help file opened for reading; objects are looked up case-insensitively.
class TChmFile {
 public:
  explicit TChmFile(const QString& path);
  ~TChmFile();
  TChmFile(const TChmFile&) = delete;
  TChmFile& operator=(const TChmFile&) = delete;

  bool IsOpen() const { return Handle != nullptr; }
  // The contents of the object at an absolute path inside the file ("/index.html"), or a null array.
  QByteArray Read(const QString& objectPath) const;

 private:
  chmFile* Handle;
};

// The page of a context number: context 1 is the start page; unknown numbers show it as well.
QString TopicOfContext(int context);

// Shows pages of one help file; links between pages and images resolve inside the file, other
// addresses go to the desktop.
class THelpViewer : public QTextBrowser {
  Q_OBJECT

 public:
  explicit THelpViewer(QWidget* parent = nullptr);

  bool Open(const QString& helpFile);
  // Shows a page given by its path inside the help file ("index.html").
  void ShowTopic(const QString& page);

  QVariant loadResource(int type, const QUrl& name) override;

 private:
  void FollowLink(const QUrl& link);

  std::unique_ptr<TChmFile> File;
};

// A help window: the contents of the help file beside its pages. Esc closes it.
class THelpWindow : public QWidget {
  Q_OBJECT

 public:
  explicit THelpWindow(QWidget* parent = nullptr);

  bool Open(const QString& helpFile);
  // Sizes the window to fit the screen of `caller` and centres it on `caller`, kept on that screen;
  // without a caller, on the primary screen.
  void PlaceBy(const QWidget* caller);
  THelpViewer* Viewer;
  QTreeWidget* Contents;
  // The title of the help file, which the window's title names.
  QString FileTitle;

 private:
  void FillContents(const QByteArray& sitemap);
  // The title names the page shown and the help file; the entry of the page is selected in Contents.
  void PageShown(const QUrl& source);
};

// The help system of the running program: one help window per help file, opened on request.
class TChmHelpSystem : public THelpSystem {
 public:
  ~TChmHelpSystem() override;
  std::uint32_t Initialize() override;
  void HelpContext(QWidget* caller, const QString& helpFile, int context) override;
  void CloseAll() override;
  void Uninitialize(std::uint32_t cookie) override;

  // The window showing a help file, or nullptr.
  THelpWindow* Window(const QString& helpFile) const;

 private:
  std::map<QString, std::unique_ptr<THelpWindow>> Windows;
  std::uint32_t NextCookie = 1;
};
