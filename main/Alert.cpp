/*
 * Builds a dialog with a vertical layout: a bold message label, an informative label hidden until
 * it has text, an optional accessory at index 2, and a row of buttons behind a stretch. Each
 * button added ends the dialog with kFirstButton plus its index. runModal and the sheet path first
 * make sure at least one button exists. setDefaultButton finds buttons again by the object names
 * that addButton gave them.
 */
#include "Alert.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "Modal.h"
#include "Text.h"

Alert::Alert(QWidget* parent) : QDialog(parent) {
  layout_ = new QVBoxLayout(this);
  message_ = new QLabel(this);
  message_->setObjectName(QStringLiteral("message"));
  // Names, paths and engine messages are shown as they are: a name that
  // looks like markup must not restyle or hide the question.
  message_->setTextFormat(Qt::PlainText);
  message_->setWordWrap(true);
  QFont bold = message_->font();
  bold.setBold(true);
  message_->setFont(bold);
  informative_ = new QLabel(this);
  informative_->setObjectName(QStringLiteral("informative"));
  informative_->setTextFormat(Qt::PlainText);
  informative_->setWordWrap(true);
  // On the interface's leading side whatever the text's own direction, so a
  // file name in a right-to-left alert lines up with the words around it.
  const Qt::Alignment lead = QStyle::visualAlignment(layoutDirection(), Qt::AlignLeft | Qt::AlignVCenter);
  message_->setAlignment(lead);
  informative_->setAlignment(lead);
  layout_->addWidget(message_);
  layout_->addWidget(informative_);
  // The stretch goes in first, so buttons gather on the trailing side of the row.
  buttons_ = new QHBoxLayout;
  buttons_->addStretch(1);
  layout_->addLayout(buttons_);
  informative_->hide();
  setWindowTitle(QStringLiteral("Pravik Image"));
}

void Alert::setMessageText(const QString& text) { message_->setText(text); }
QString Alert::messageText() const { return message_->text(); }

void Alert::setInformativeText(const QString& text) {
  informative_->setText(text);
  informative_->setVisible(!text.isEmpty());
}
QString Alert::informativeText() const { return informative_->text(); }

QPushButton* Alert::addButton(const QString& title) {
  auto* b = new QPushButton(title, this);
  // The first button is the default, and the result is 1000 plus the index; the third button gives
  // 1002.
  const int index = count_++;
  b->setObjectName(QStringLiteral("button%1").arg(index));
  b->setDefault(index == 0);
  buttons_->addWidget(b);
  connect(b, &QPushButton::clicked, this, [this, index] { done(kFirstButton + index); });
  return b;
}

void Alert::setDefaultButton(int index) {
  for (int i = 0; i < count_; ++i) {
    // Only direct children named by addButton are found; a button from an accessory view is never
    // matched.
    auto* b = findChild<QPushButton*>(QStringLiteral("button%1").arg(i), Qt::FindDirectChildrenOnly);
    if (!b) continue;
    b->setDefault(i == index);
    if (i == index) b->setFocus(Qt::OtherFocusReason);
  }
}

void Alert::setAccessoryView(QWidget* view) {
  // Any previous accessory is deleted. nullptr only removes it, and index 2 places a new view
  // after both labels and before the button row.
  delete accessory_;
  accessory_ = view;
  if (view) layout_->insertWidget(2, view);
}

void Alert::ensureButton() {
  // With no button the alert could not be answered, so one is added, and it returns kFirstButton.
  if (count_ == 0) addButton(M(QStringLiteral("확인")));
}

int Alert::runModal() {
  ensureButton();
  return Modal::run(*this);
}

void Alert::beginSheetModalForWindow(QWidget* window, std::function<void(int)> done) {
  ensureButton();
  Modal::beginSheet(window, this, std::move(done));
}

// The alert lives on the stack and is gone when the call returns; its one button gives 1000.
int Alert::inform(const QString& message, const QString& informative) {
  Alert a;
  a.setMessageText(message);
  a.setInformativeText(informative);
  return a.runModal();
}
