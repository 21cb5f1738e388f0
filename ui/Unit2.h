// The About box: what the program is, its version, the copyright line and the maker's links.
#pragma once

#include <QDialog>

class QFrame;
class QLabel;
class QToolButton;
class TLinkLabel;

class TAboutBox : public QDialog {
  Q_OBJECT

 public:
  explicit TAboutBox(QWidget* parent = nullptr);

  QFrame* Panel1;
  QLabel* Label2;
  QLabel* Label3;
  QLabel* ProductName;
  QLabel* Label1;
  QLabel* Copyright;
  TLinkLabel* LinkLabel1;
  QLabel* Comments;
  TLinkLabel* LinkLabel2;
  QToolButton* SpeedButton1;

  void FormCreate();
  void SpeedButton1Click();
};

// The About box of the running program, created hidden at start-up.
extern TAboutBox* AboutBox;
