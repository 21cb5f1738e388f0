/*
 * Builds the about box: a framed panel with text labels and two link labels, and an OK button
 * below it. The constructor places everything at fixed pixel positions, MakeLabel widens labels
 * whose text needs more room, and SetUpLink gives both links the same look. Clicking a link is
 * handled by TLinkLabel itself; the dialog only supplies caption and address.
 */
#include "ui/Unit2.h"

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QScreen>
#include <QToolButton>
#include <QUrl>
#include <algorithm>

#include "ui/ULinkLabel.h"
#include "ui/UResources.h"

TAboutBox* AboutBox = nullptr;

namespace {

// The labels size themselves to their text: the fallback font is wider than the one the layout was
// drawn for. A centred label stays centred where it was drawn, the others keep their left edge.
QLabel* MakeLabel(QWidget* parent, const QString& name, const QString& text, QRect geometry,
                  bool centred = false) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(name);
  // The font must be set before sizeHint is asked, since the measured size depends on it.
  label->setFont(MsSansSerif(11));
  const int width = std::max(geometry.width(), label->sizeHint().width());
  const int height = std::max(geometry.height(), label->sizeHint().height());
  // A box at 64 with width 155 has its centre at 141. If the text needs 181 pixels, the left edge
  // moves to 141 - 90 = 51; if it fits, it stays at 141 - 77 = 64.
  const int left = centred ? geometry.center().x() - width / 2 : geometry.left();
  label->setGeometry(left, geometry.top(), width, height);
  return label;
}

void SetUpLink(TLinkLabel* link, const QString& caption, const QString& url) {
  const QFont font = MsSansSerif(11);
  // The TLinkLabel constructor has already registered this cursor, so the lookup works before
  // FormCreate runs.
  link->setCursor(ScreenCursor(crHandLink));
  link->SetLabelFont({font, Qt::blue});
  // The same typeface in both states keeps the text from shifting under the mouse; only its colour
  // changes.
  link->HoverFont = {font, Qt::red};
  link->HoverColor = QApplication::palette().color(QPalette::Button);
  link->HoverAlignment = Qt::AlignLeft;
  link->HoverLayout = Qt::AlignTop;
  link->setText(caption);
  // Has to match the caption, or the text would change on hover to the one the TLinkLabel
  // constructor put there.
  link->HoverCaption = caption;
  link->Url = url;
}

}  // namespace

TAboutBox::TAboutBox(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("AboutBox"));
  setWindowTitle(QStringLiteral("О программе"));
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                 Qt::WindowCloseButtonHint);
  setFont(MsSansSerif(11));
  QPalette p = palette();
  // The same colour the link labels fill their background with, so they blend into the dialog.
  p.setColor(QPalette::Window, QApplication::palette().color(QPalette::Button));
  setPalette(p);
  // The positions below are absolute within this area: the panel ends at x = 289 and the button at
  // y = 205.
  setFixedSize(298, 213);

  Panel1 = new QFrame(this);
  Panel1->setObjectName(QStringLiteral("Panel1"));
  Panel1->setFrameStyle(QFrame::Box | QFrame::Sunken);
  Panel1->setGeometry(8, 8, 281, 161);

  Label2 = MakeLabel(Panel1, "Label2", QStringLiteral("Интеллектуальная программа"), {64, 8, 155, 13}, true);
  Label3 =
      MakeLabel(Panel1, "Label3", QStringLiteral("естественно-языкового общения"), {56, 26, 170, 13}, true);
  ProductName = MakeLabel(Panel1, "ProductName", QStringLiteral("Тивона ver. 1.0"), {97, 43, 86, 13}, true);
  Label1 = MakeLabel(Panel1, "Label1", QStringLiteral("© 2026 авторы Тивоны"), {25, 76, 231, 13}, true);
  // The box may be wider than the text, so the text is centred inside it as well.
  Label1->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  Copyright = MakeLabel(Panel1, "Copyright", QStringLiteral("Вебсайт:"), {43, 108, 45, 13});
  Comments = MakeLabel(Panel1, "Comments", QStringLiteral("E-mail:"), {43, 132, 31, 13});
  Comments->setWordWrap(true);

  const QString site = QStringLiteral(TIVONA_MAKER_WEBSITE);
  const QString email = QStringLiteral(TIVONA_MAKER_EMAIL);
  LinkLabel1 = new TLinkLabel(Panel1);
  LinkLabel1->setObjectName(QStringLiteral("LinkLabel1"));
  LinkLabel1->setGeometry(115, 108, 123, 13);
  // Shows only the host name, while a click opens the full address.
  SetUpLink(LinkLabel1, QUrl(site).host(), site);
  LinkLabel2 = new TLinkLabel(Panel1);
  LinkLabel2->setObjectName(QStringLiteral("LinkLabel2"));
  LinkLabel2->setGeometry(115, 132, 115, 13);
  SetUpLink(LinkLabel2, email,
            QStringLiteral("mailto:") + email + QStringLiteral("?subject=Тивона ver. 1.0"));

  SpeedButton1 = new QToolButton(this);
  SpeedButton1->setObjectName(QStringLiteral("SpeedButton1"));
  SpeedButton1->setAutoRaise(true);
  SpeedButton1->setText(QStringLiteral("OK"));
  SpeedButton1->setIcon(QIcon(TickPicture()));
  SpeedButton1->setIconSize(QSize(16, 16));
  SpeedButton1->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  SpeedButton1->setGeometry(119, 180, 60, 25);
  connect(SpeedButton1, &QToolButton::clicked, this, &TAboutBox::SpeedButton1Click);

  // Centres the dialog on the part of the screen free of taskbars. With a free area of 1920 x 1040
  // at the origin, the corner goes to (959 - 148, 519 - 106) = (811, 413). Without a screen the
  // position is left to the window system.
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    move(screen->availableGeometry().center() - rect().center());
  }
  FormCreate();
}

void TAboutBox::FormCreate() {
  // Registering again replaces the entry under the same number, so repeated calls do no harm.
  SetScreenCursor(crHandLink, LoadNewCursor());
}

void TAboutBox::SpeedButton1Click() {
  // Takes the same path as the close button in the title bar.
  close();
}
