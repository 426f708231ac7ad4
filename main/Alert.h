// A message box in the manner of the viewer's platform alerts: a message, an
// informative text, buttons in order and an optional accessory widget. Its
// texts are direct QLabel children in display order and its buttons are
// named "button0", "button1"… so that tests and the self-test can read them.
#pragma once
#include <QDialog>
#include <QString>
#include <functional>

class QLabel;
class QPushButton;
class QVBoxLayout;
class QHBoxLayout;

class Alert final : public QDialog {
 public:
  // runModal() and sheet results: 1000 + the button's index.
  static constexpr int kFirstButton = 1000;

  explicit Alert(QWidget* parent = nullptr);

  void setMessageText(const QString& text);
  QString messageText() const;
  void setInformativeText(const QString& text);
  QString informativeText() const;
  // Buttons appear in the order added; without any, one OK button.
  QPushButton* addButton(const QString& title);
  // The button that Return presses (the first unless set): it is made the
  // default and given the keyboard, so no other button takes Return first.
  void setDefaultButton(int index);
  // A widget shown between the texts and the buttons; the alert owns it.
  void setAccessoryView(QWidget* view);
  QWidget* accessoryView() const { return accessory_; }

  // Application-modal through Modal::run.
  int runModal();
  // A sheet on window's top-level window (Modal::beginSheet); returns at once.
  // The alert deletes itself after done has run.
  void beginSheetModalForWindow(QWidget* window, std::function<void(int)> done = {});

  // Builds, runs application-modal and discards an alert with one OK button.
  static int inform(const QString& message, const QString& informative);

 private:
  void ensureButton();
  QLabel* message_;
  QLabel* informative_;
  QWidget* accessory_ = nullptr;
  QVBoxLayout* layout_;
  QHBoxLayout* buttons_;
  int count_ = 0;
};
