#include "Modal.h"

#include <QHash>
#include <QPointer>
#include <QWidget>
#include <deque>

namespace {

std::function<int(QDialog&)> g_responder;

struct Pending {
  QPointer<QDialog> dialog;
  std::function<void(int)> done;
};

// Per top-level window: the attached sheet first, then the queued ones.
QHash<const QWidget*, std::deque<Pending>>& Sheets() {
  static QHash<const QWidget*, std::deque<Pending>> sheets;
  return sheets;
}

void ShowFront(const QWidget* window);

void Finished(const QWidget* window, QDialog* dialog, int result) {
  auto it = Sheets().find(window);
  if (it == Sheets().end() || it->empty() || it->front().dialog != dialog) return;
  auto done = std::move(it->front().done);
  it->pop_front();
  if (it->empty()) Sheets().erase(it);
  if (done) done(result);
  dialog->deleteLater();
  ShowFront(window);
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
  dialog->setParent(top, dialog->windowFlags() | Qt::Dialog);
  dialog->setWindowModality(Qt::WindowModal);
  // A closed window takes its queue with it.
  if (!Sheets().contains(top))
    QObject::connect(top, &QObject::destroyed, [top] { Sheets().remove(top); });
  Sheets()[top].push_back(Pending{dialog, std::move(done)});
  ShowFront(top);
}

QDialog* attachedSheet(const QWidget* window) {
  const QWidget* top = window ? window->window() : nullptr;
  auto it = Sheets().find(top);
  if (it == Sheets().end() || it->empty()) return nullptr;
  return it->front().dialog;
}

}  // namespace Modal
