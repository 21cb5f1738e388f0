// A text label that changes its look while the mouse is over it and opens an address when clicked.
#pragma once

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QString>
#include <functional>

// A label font: the typeface with its style, and the text colour that goes with it.
struct TLabelFont {
  QFont Font;
  QColor Color;
};

class TLinkLabel : public QLabel {
  Q_OBJECT

 public:
  using TNotifyEvent = std::function<void(QObject* sender)>;

  explicit TLinkLabel(QWidget* parent = nullptr);

  // Horizontal alignment while hovered.
  Qt::Alignment HoverAlignment = Qt::AlignLeft;
  Qt::Alignment SavedAlignment = Qt::AlignLeft;
  QString HoverCaption;
  QString SavedCaption;
  // Background colour while hovered.
  QColor HoverColor;
  QColor SavedColor;
  // Font and text colour while hovered; the label's own copies.
  TLabelFont HoverFont;
  TLabelFont SavedFont;
  // Vertical layout while hovered.
  Qt::Alignment HoverLayout = Qt::AlignTop;
  Qt::Alignment SavedLayout = Qt::AlignTop;
  // Called before the label changes its look on enter and on leave.
  TNotifyEvent OnMouseEnter;
  TNotifyEvent OnMouseLeave;
  // The address opened on click, surrounding whitespace ignored; when the desktop has no program for
  // it, a message box says so.
  QString Url;

  // The label's current font and text colour, and the way to set both.
  TLabelFont LabelFont() const;
  void SetLabelFont(const TLabelFont& font);
  // The label's background colour.
  QColor Color() const;
  void SetColor(const QColor& color);

 Q_SIGNALS:
  void Click();

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void SetHorizontalAlignment(Qt::Alignment alignment);
  void SetVerticalLayout(Qt::Alignment layout);
};
