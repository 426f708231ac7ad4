#include "Modal.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QChildEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QHash>
#include <QIcon>
#include <QPushButton>
#include <QPointer>
#include <QProxyStyle>
#include <QStyledItemDelegate>
#include <QWidget>
#include <deque>
#include <memory>

#include "Isolate.h"
#include "Lifetime.h"
#include "WindowHost.h"

namespace {

std::function<int(QDialog&)> g_responder;

struct Pending {
  QPointer<QDialog> dialog;
  std::function<void(int)> done;
  // The tab in front when the sheet began stays there until it ends.
  std::shared_ptr<WindowHost::FrontHold> hold;
};

// Per top-level window: the attached sheet first, then the queued ones.
QHash<const QWidget*, std::deque<Pending>>& Sheets() {
  static QHash<const QWidget*, std::deque<Pending>> sheets;
  return sheets;
}

void ShowFront(const QWidget* window);

// Qt's own dialogs in a right-to-left interface: an icon beside a button's
// word pushes the word out of the button, so the buttons show their words
// alone; a file panel's folder is a path, read left to right.
class LeftToRightText final : public QProxyStyle {
 public:
  using QProxyStyle::QProxyStyle;
  void drawItemText(QPainter* painter, const QRect& rect, int flags, const QPalette& palette, bool enabled,
                    const QString& text, QPalette::ColorRole role) const override {
    QProxyStyle::drawItemText(painter, rect, flags | Qt::TextForceLeftToRight, palette, enabled, text, role);
  }
};

// A file panel's names, sizes ("3.04 KiB") and dates read in their own
// direction: bare, a right-to-left row showed "KiB 3.04" and moved a date's
// day behind its time.
class OwnDirectionItems final : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  QString displayText(const QVariant& value, const QLocale& locale) const override {
    return isolate::OwnDirection(QStyledItemDelegate::displayText(value, locale));
  }
};

void PlainButtons(QWidget& dialog) {
  for (QPushButton* b : dialog.findChildren<QPushButton*>()) b->setIcon(QIcon());
}

// The questions a Qt dialog asks by itself (a file panel's "replace it?")
// are its children and never pass through here: their buttons lose their
// icons as they show.
class PlainButtonsInside final : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::ChildAdded && watched == parent()) {
      // Still being made: its kind is known once it shows.
      QObject* child = static_cast<QChildEvent*>(event)->child();
      if (child->isWidgetType()) child->installEventFilter(this);
    } else if (event->type() == QEvent::Show && watched != parent()) {
      if (auto* question = qobject_cast<QDialog*>(watched)) PlainButtons(*question);
    }
    return false;
  }
};

void Mirror(QDialog& dialog) {
  if (!QGuiApplication::isRightToLeft()) return;
  PlainButtons(dialog);
  const QString watcher = QStringLiteral("plainButtonsInside");
  if (!dialog.findChild<QObject*>(watcher, Qt::FindDirectChildrenOnly)) {
    auto* inside = new PlainButtonsInside(&dialog);
    inside->setObjectName(watcher);
    dialog.installEventFilter(inside);
  }
  auto* panel = qobject_cast<QFileDialog*>(&dialog);
  auto* folder = panel ? panel->findChild<QComboBox*>(QStringLiteral("lookInCombo")) : nullptr;
  if (folder && !dynamic_cast<LeftToRightText*>(folder->style())) {
    auto* style = new LeftToRightText(QApplication::style()->name());  // the same look, a style of its own
    style->setParent(folder);
    folder->setStyle(style);
  }
  for (const char* name : {"listView", "treeView"}) {
    auto* view = panel ? panel->findChild<QAbstractItemView*>(QLatin1String(name)) : nullptr;
    if (view && !dynamic_cast<OwnDirectionItems*>(view->itemDelegate())) {
      view->setItemDelegate(new OwnDirectionItems(view));
    }
  }
}

void Finished(const QWidget* window, QDialog* dialog, int result) {
  auto it = Sheets().find(window);
  if (it == Sheets().end() || it->empty() || it->front().dialog != dialog) return;
  auto done = std::move(it->front().done);
  it->pop_front();
  if (it->empty()) Sheets().erase(it);
  if (done) done(result);
  dialog->deleteLater();
  ShowFront(window);
  // A close or quit put off until the sheet was answered goes on.
  lifetime::poke();
}

void ShowFront(const QWidget* window) {
  auto it = Sheets().find(window);
  while (it != Sheets().end() && !it->empty() && !it->front().dialog) it->pop_front();
  if (it == Sheets().end()) return;
  if (it->empty()) {
    Sheets().erase(it);
    return;
  }
  QDialog* d = it->front().dialog;
  if (d->isVisible()) return;
  QObject::connect(d, &QDialog::finished, d, [window, d](int r) { Finished(window, d, r); },
                   Qt::SingleShotConnection);
  d->open();
}

}  // namespace

namespace Modal {

int run(QDialog& dialog) {
  const WindowHost::FrontHold hold;  // every window waits for the answer
  const lifetime::Wait asking(true);
  Mirror(dialog);
  if (g_responder) return g_responder(dialog);
  return dialog.exec();
}

void setResponder(std::function<int(QDialog&)> responder) { g_responder = std::move(responder); }

void beginSheet(QWidget* window, QDialog* dialog, std::function<void(int)> done) {
  QWidget* top = window ? window->window() : nullptr;
  if (!top) {
    const int r = run(*dialog);
    if (done) done(r);
    dialog->deleteLater();
    return;
  }
  Mirror(*dialog);
  dialog->setParent(top, dialog->windowFlags() | Qt::Dialog);
  dialog->setWindowModality(Qt::WindowModal);
  // A closed window takes its queue with it.
  if (!Sheets().contains(top))
    QObject::connect(top, &QObject::destroyed, [top] { Sheets().remove(top); });
  Sheets()[top].push_back(Pending{dialog, std::move(done), std::make_shared<WindowHost::FrontHold>(top)});
  ShowFront(top);
}

QDialog* attachedSheet(const QWidget* window) {
  const QWidget* top = window ? window->window() : nullptr;
  auto it = Sheets().find(top);
  if (it == Sheets().end() || it->empty()) return nullptr;
  return it->front().dialog;
}

}  // namespace Modal
