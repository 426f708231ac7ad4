// A one-line label that keeps its whole text but draws it cut short with an
// ellipsis when the window is too narrow; it never widens its window.
#pragma once
#include <QLabel>

class ElidedLabel final : public QLabel {
 public:
  explicit ElidedLabel(QWidget* parent = nullptr);
  // Which end gives way (Qt::ElideRight for a message, Qt::ElideMiddle for a path).
  void setElideMode(Qt::TextElideMode mode);
  // A path reads left to right even in a right-to-left interface; the label
  // still sits where its layout puts it.
  void setLeftToRightText(bool on);
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Qt::TextElideMode mode_ = Qt::ElideRight;
  bool leftToRight_ = false;
};
