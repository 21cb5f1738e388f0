/*
 * Reads pages, images and contents out of a compiled help file and shows them in a window with a
 * contents tree beside a text browser. A request enters through HelpContext, which finds or
 * creates the window of that file, places it if it is hidden and passes it a page. Setting the
 * browser's source makes it ask loadResource for the bytes, which come from the open file through
 * chmlib. The resulting sourceChanged signal leads to PageShown, so tree clicks and followed links
 * update the title and selection the same way. A window must be opened before a topic is shown,
 * since its title and tree are read then.
 */
#include "ui/UHelpViewer.h"

#include <chm_lib.h>

#include <QDesktopServices>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QMessageBox>
#include <QRegularExpression>
#include <QScreen>
#include <QShortcut>
#include <QSplitter>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QUrl>
#include <algorithm>
#include <vector>

namespace {

// Pages are addressed as chm:///page.html so that relative links resolve inside the help file.
const QString kScheme = QStringLiteral("chm");

// The help topics that have a context number of their own.
struct TContextTopic {
  int Context;
  const char* Page;
};
constexpr TContextTopic kContextTopics[] = {
    {1, "index.html"},
};

// The internal /#SYSTEM entries of the contents file's name and of the help file's title.
constexpr int kSystemContentsFile = 0;
constexpr int kSystemTitle = 3;

// The size the help window asks for, and the share of the screen it may take at most.
const QSize kHelpWindowSize(760, 520);
constexpr double kMostOfScreen = 0.9;
const QSize kFrameAllowance(16, 40);

QUrl PageUrl(const QString& page) {
  QUrl url;
  url.setScheme(kScheme);
  url.setPath(QStringLiteral("/") + page);
  return url;
}

// The entries of the internal /#SYSTEM file: a 4-byte version, then (code, length, data) records.
QString SystemEntry(const TChmFile& file, int wantedCode) {
  const QByteArray system = file.Read(QStringLiteral("/#SYSTEM"));
  // Joins two bytes, low one first: 05 01 gives 5 + 256 = 261. The casts to unsigned keep bytes
  // above 127 from turning negative.
  auto word = [&](qsizetype at) {
    return static_cast<int>(static_cast<unsigned char>(system[at]) |
                            static_cast<unsigned char>(system[at + 1]) << 8);
  };
  for (qsizetype at = 4; at + 4 <= system.size();) {
    const int code = word(at);
    const int length = word(at + 2);
    at += 4;
    // A length that runs past the end stops the walk, so mid() never returns a shortened entry.
    if (at + length > system.size()) break;
    // The stored text may carry a terminating zero, which would otherwise end up in titles and
    // paths.
    if (code == wantedCode) return QString::fromUtf8(system.mid(at, length)).remove(QChar(0));
    at += length;
  }
  return {};
}

}  // namespace

// A failed open leaves Handle null; IsOpen, Read and the destructor each test for that.
TChmFile::TChmFile(const QString& path) : Handle(chm_open(QFile::encodeName(path).constData())) {}

TChmFile::~TChmFile() {
  if (Handle) chm_close(Handle);
}

QByteArray TChmFile::Read(const QString& objectPath) const {
  if (!Handle) return {};
  chmUnitInfo unit{};
  const QByteArray path = objectPath.toUtf8();
  if (chm_resolve_object(Handle, path.constData(), &unit) != CHM_RESOLVE_SUCCESS) return {};
  QByteArray data(static_cast<qsizetype>(unit.length), Qt::Uninitialized);
  const LONGINT64 got = chm_retrieve_object(Handle, &unit, reinterpret_cast<unsigned char*>(data.data()), 0,
                                            static_cast<LONGINT64>(unit.length));
  if (got < 0) return {};
  // Fewer bytes than announced may arrive; the uninitialized rest of the buffer is cut off.
  data.truncate(static_cast<qsizetype>(got));
  return data;
}

QString TopicOfContext(int context) {
  for (const TContextTopic& topic : kContextTopics) {
    if (topic.Context == context) return QString::fromLatin1(topic.Page);
  }
  // The fallback is the first row, so the start page must stay there: context 7 matches nothing
  // and gives index.html.
  return QString::fromLatin1(kContextTopics[0].Page);
}

THelpViewer::THelpViewer(QWidget* parent) : QTextBrowser(parent) {
  setObjectName(QStringLiteral("HelpViewer"));
  // The browser must not follow links itself, as FollowLink decides between the help file and the
  // desktop.
  setOpenLinks(false);
  connect(this, &QTextBrowser::anchorClicked, this, &THelpViewer::FollowLink);
}

bool THelpViewer::Open(const QString& helpFile) {
  // The new file replaces the old one even when it fails to open; Read then returns null arrays.
  File = std::make_unique<TChmFile>(helpFile);
  return File->IsOpen();
}

void THelpViewer::ShowTopic(const QString& page) {
  setSource(PageUrl(page));
}

QVariant THelpViewer::loadResource(int type, const QUrl& name) {
  // A relative name counts from the current page: "c.png" on /a/b.html becomes /a/c.png.
  const QUrl url = name.isRelative() ? source().resolved(name) : name;
  if (url.scheme() != kScheme || !File) return QTextBrowser::loadResource(type, name);
  // path() leaves out the fragment, so page.html#part reads the object /page.html.
  const QByteArray data = File->Read(url.path());
  if (data.isNull()) return {};
  if (type == QTextDocument::ImageResource) return QImage::fromData(data);
  if (type == QTextDocument::HtmlResource || type == QTextDocument::StyleSheetResource) {
    return QString::fromUtf8(data);
  }
  return data;
}

void THelpViewer::FollowLink(const QUrl& link) {
  const QUrl url = link.isRelative() ? source().resolved(link) : link;
  if (url.scheme() == kScheme) {
    setSource(url);
  } else {
    QDesktopServices::openUrl(url);
  }
}

THelpWindow::THelpWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
  setObjectName(QStringLiteral("HelpWindow"));
  resize(kHelpWindowSize);
  // Closing only hides the window, because deletion on close is not set; HelpContext can show it
  // again with its tree intact.
  connect(new QShortcut(QKeySequence(Qt::Key_Escape), this), &QShortcut::activated, this, &QWidget::close);
  auto* splitter = new QSplitter(this);
  Contents = new QTreeWidget(splitter);
  Contents->setObjectName(QStringLiteral("Contents"));
  Contents->setHeaderHidden(true);
  Viewer = new THelpViewer(splitter);
  splitter->setSizes({220, 540});
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(splitter);
  connect(Contents, &QTreeWidget::itemActivated, this, [this](QTreeWidgetItem* item) {
    const QString page = item->data(0, Qt::UserRole).toString();
    if (!page.isEmpty()) Viewer->ShowTopic(page);
  });
  // Forwards a click as an activation, so one handler serves both mouse and keyboard.
  connect(Contents, &QTreeWidget::itemClicked, Contents, &QTreeWidget::itemActivated);
  connect(Viewer, &QTextBrowser::sourceChanged, this, &THelpWindow::PageShown);
}

bool THelpWindow::Open(const QString& helpFile) {
  if (!Viewer->Open(helpFile)) return false;
  // A second handle, separate from the viewer's, serves the title and contents and is closed on
  // return. A file without contents still opens, with an empty tree.
  TChmFile file(helpFile);
  FileTitle = SystemEntry(file, kSystemTitle);
  const QString contents = SystemEntry(file, kSystemContentsFile);
  if (!contents.isEmpty()) FillContents(file.Read(QStringLiteral("/") + contents));
  return true;
}

void THelpWindow::PlaceBy(const QWidget* caller) {
  QScreen* screen = caller ? caller->screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect available = screen->availableGeometry();
  // Room for the window manager's frame, which is known only once the window has been shown.
  const QSize frame = (frameGeometry().size() - geometry().size()).expandedTo(kFrameAllowance);
  // On an available area of 800 x 600 the limit is 720 x 540 with the frame, so the window becomes
  // 704 x 500 inside a 16 x 40 frame.
  resize(kHelpWindowSize.boundedTo(available.size() * kMostOfScreen - frame));
  QRect placed(QPoint(), size() + frame);
  placed.moveCenter(caller ? caller->frameGeometry().center() : available.center());
  // QRect's right() is left + width - 1, hence the + 1: for 800 pixels and a framed width of 720
  // the left edge may lie from 0 to 80.
  placed.moveLeft(std::clamp(placed.left(), available.left(), available.right() - placed.width() + 1));
  placed.moveTop(std::clamp(placed.top(), available.top(), available.bottom() - placed.height() + 1));
  // move() positions the frame's corner while resize() excludes the frame, which is why the
  // rectangle includes it.
  move(placed.topLeft());
}

void THelpWindow::PageShown(const QUrl& source) {
  const QString page = Viewer->documentTitle();
  setWindowTitle(page.isEmpty() || page == FileTitle ? FileTitle : page + QStringLiteral(" — ") + FileTitle);
  // Drops the leading slash, since the tree stores pages as "index.html". The first matching entry
  // wins.
  const QString shown = source.path().mid(1);
  for (QTreeWidgetItemIterator it(Contents); *it; ++it) {
    if ((*it)->data(0, Qt::UserRole).toString().compare(shown, Qt::CaseInsensitive) == 0) {
      const QSignalBlocker blocker(Contents);
      Contents->setCurrentItem(*it);
      return;
    }
  }
  Contents->clearSelection();
}

// The contents file is an HTML site map: nested <ul> lists of <object type="text/sitemap"> entries
// whose "Name" and "Local" parameters give a title and a page.
void THelpWindow::FillContents(const QByteArray& sitemap) {
  // The lazy group ends at the nearest </object>, and the dot must match line breaks because an
  // entry may span several lines.
  static const QRegularExpression token(
      QStringLiteral("<ul[^>]*>|</ul>|<object[^>]*text/sitemap[^>]*>(.*?)</object>"),
      QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
  static const QRegularExpression param(QStringLiteral("<param\\s+name=\"(\\w+)\"\\s+value=\"([^\"]*)\""),
                                        QRegularExpression::CaseInsensitiveOption);
  // Holds one parent for each open list below the outermost, so its size is depth - 1 while a list
  // is open. For list, A, list, B, end, C: the second list pushes A, B goes under A, the end pops
  // A, and C is top-level again.
  std::vector<QTreeWidgetItem*> parents;
  QTreeWidgetItem* last = nullptr;
  int depth = 0;
  for (const QRegularExpressionMatch& match : token.globalMatch(QString::fromUtf8(sitemap))) {
    const QString text = match.captured(0);
    if (text.startsWith(QStringLiteral("</"))) {
      if (depth > 1) parents.pop_back();
      // Surplus closing tags leave the depth at 0, so they cannot pop an empty stack.
      if (depth > 0) --depth;
    } else if (text.startsWith(QStringLiteral("<u"), Qt::CaseInsensitive)) {
      if (depth++ > 0) parents.push_back(last);
    } else {
      QString title, page;
      for (const QRegularExpressionMatch& p : param.globalMatch(match.captured(1))) {
        if (p.captured(1).compare(QStringLiteral("Name"), Qt::CaseInsensitive) == 0) title = p.captured(2);
        if (p.captured(1).compare(QStringLiteral("Local"), Qt::CaseInsensitive) == 0) page = p.captured(2);
      }
      // The parent is null in the outermost list, and also when a nested list comes before any
      // entry; the item then goes to the top level.
      QTreeWidgetItem* parent = parents.empty() ? nullptr : parents.back();
      last = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(Contents);
      last->setText(0, title);
      // The click handler and PageShown both read this value. A heading without a page stores an
      // empty string, and clicking it does nothing.
      last->setData(0, Qt::UserRole, page);
    }
  }
  Contents->expandAll();
}

TChmHelpSystem::~TChmHelpSystem() = default;

std::uint32_t TChmHelpSystem::Initialize() {
  return NextCookie++;
}

void TChmHelpSystem::HelpContext(QWidget* caller, const QString& helpFile, int context) {
  // Creates an empty slot for a new name. Names are compared as given, so two spellings of one
  // path get two windows.
  auto& window = Windows[helpFile];
  if (!window) {
    window = std::make_unique<THelpWindow>();
    if (!window->Open(helpFile)) {
      // Removing the slot destroys the unopened window and lets the next request try again; the
      // reference must not be used after this.
      Windows.erase(helpFile);
      QMessageBox::warning(caller, QStringLiteral("Справка"),
                           QStringLiteral("Не удалось открыть файл справки %1").arg(helpFile));
      return;
    }
  }
  // A visible window stays where the user put it; only a new or closed one is placed.
  if (!window->isVisible()) window->PlaceBy(caller ? caller->window() : nullptr);
  window->Viewer->ShowTopic(TopicOfContext(context));
  window->show();
  window->raise();
  window->activateWindow();
}

void TChmHelpSystem::CloseAll() {
  // Destroys the windows rather than hiding them, so pointers obtained from Window() end here and
  // the next request reads the file again.
  Windows.clear();
}

void TChmHelpSystem::Uninitialize(std::uint32_t) {
  Windows.clear();
}

THelpWindow* TChmHelpSystem::Window(const QString& helpFile) const {
  const auto it = Windows.find(helpFile);
  return it == Windows.end() ? nullptr : it->second.get();
}
