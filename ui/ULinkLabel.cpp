/*
 * Swaps a label between its normal and hover looks and opens its address on a left click. Entering
 * saves the current alignment, caption, colours and font, then applies the Hover values; leaving
 * puts the saved ones back. Changes made to these properties while the mouse is over the label are
 * therefore lost on leaving. Text and background colours live in the widget's palette.
 */
#include "ui/ULinkLabel.h"

#include <QApplication>
#include <QDesktopServices>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPalette>
#include <QUrl>

#include "ui/UResources.h"

TLinkLabel::TLinkLabel(QWidget* parent) : QLabel(parent) {
  SetScreenCursor(crHandLink, LoadNewCursor());
  // The cursor must be registered first, or the table would return the arrow.
  setCursor(ScreenCursor(crHandLink));
  setText(QStringLiteral(TIVONA_MAKER_WEBSITE));
  TLabelFont font = LabelFont();
  font.Color = Qt::blue;
  SetLabelFont(font);
  // Without this the background colour in the palette would not be painted.
  setAutoFillBackground(true);
  SetColor(QApplication::palette().color(QPalette::Button));

  // Copied only after the look is set, so hovering at first changes just the font style, the text
  // colour and any differing alignment.
  HoverCaption = SavedCaption = text();
  HoverColor = SavedColor = Color();
  HoverFont = LabelFont();
  HoverFont.Color = Qt::red;
  HoverFont.Font.setBold(false);
  HoverFont.Font.setItalic(false);
  HoverFont.Font.setUnderline(false);
  HoverFont.Font.setStrikeOut(false);
  SavedFont = LabelFont();
  Url = QStringLiteral(TIVONA_MAKER_WEBSITE);
}

TLabelFont TLinkLabel::LabelFont() const {
  return {font(), palette().color(QPalette::WindowText)};
}

void TLinkLabel::SetLabelFont(const TLabelFont& labelFont) {
  setFont(labelFont.Font);
  QPalette p = palette();
  p.setColor(QPalette::WindowText, labelFont.Color);
  setPalette(p);
}

QColor TLinkLabel::Color() const {
  return palette().color(QPalette::Window);
}

void TLinkLabel::SetColor(const QColor& color) {
  QPalette p = palette();
  p.setColor(QPalette::Window, color);
  setPalette(p);
}

void TLinkLabel::SetHorizontalAlignment(Qt::Alignment alignment) {
  // Replaces the horizontal bits alone; the vertical ones stay as they are.
  setAlignment((this->alignment() & ~Qt::AlignHorizontal_Mask) | (alignment & Qt::AlignHorizontal_Mask));
}

void TLinkLabel::SetVerticalLayout(Qt::Alignment layout) {
  setAlignment((alignment() & ~Qt::AlignVertical_Mask) | (layout & Qt::AlignVertical_Mask));
}

void TLinkLabel::enterEvent(QEnterEvent* event) {
  // Runs before the saving, so what the callback changes on the label is kept and restored on
  // leaving.
  if (OnMouseEnter) OnMouseEnter(this);
  SavedAlignment = alignment() & Qt::AlignHorizontal_Mask;
  SavedCaption = text();
  SavedColor = Color();
  SavedFont = LabelFont();
  SavedLayout = alignment() & Qt::AlignVertical_Mask;
  SetHorizontalAlignment(HoverAlignment);
  SetColor(HoverColor);
  setText(HoverCaption);
  SetLabelFont(HoverFont);
  SetVerticalLayout(HoverLayout);
  repaint();
  QLabel::enterEvent(event);
}

void TLinkLabel::leaveEvent(QEvent* event) {
  if (OnMouseLeave) OnMouseLeave(this);
  SetHorizontalAlignment(SavedAlignment);
  setText(SavedCaption);
  SetColor(SavedColor);
  SetLabelFont(SavedFont);
  SetVerticalLayout(SavedLayout);
  repaint();
  QLabel::leaveEvent(event);
}

void TLinkLabel::mouseReleaseEvent(QMouseEvent* event) {
  QLabel::mouseReleaseEvent(event);
  // Releasing the button outside the label cancels the click.
  if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint())) return;
  Q_EMIT Click();
  // Read after the signal, so a directly connected slot can still change the address.
  const QString url = Url.trimmed();
  if (!QDesktopServices::openUrl(QUrl(url))) {
    QMessageBox::warning(
        window(), QApplication::applicationName(),
        QStringLiteral("Не удалось открыть %1: не найдена программа, которая его открывает.").arg(url));
  }
}
