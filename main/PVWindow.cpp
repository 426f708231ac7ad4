/*
 * Keeps a process-wide table from each page widget to the PVWindow that controls it, and sends
 * every window-level request to whichever WindowHost holds the page at the time of the call. A
 * page that has never been shown has no host; only makeKeyAndOrderFront creates one, and the other
 * requests do nothing until then.
 */
#include "PVWindow.h"

#include <QHash>

#include "Modal.h"
#include "WindowHost.h"

namespace {

QHash<const QWidget*, PVWindow*>& Windows() {
  static QHash<const QWidget*, PVWindow*> windows;
  return windows;
}

}  // namespace

PVWindow::PVWindow(QWidget* page) : page_(page), key_(page) { Windows().insert(page, this); }

// Removes by key_ rather than page_, because the QPointer is already null once the page is being
// destroyed, and the entry would then never leave the table.
PVWindow::~PVWindow() { Windows().remove(key_); }

// A page that no PVWindow registered gives null.
PVWindow* PVWindow::of(const QWidget* page) { return Windows().value(page); }

WindowHost* PVWindow::host() const { return WindowHost::hostOf(page_); }

void PVWindow::setTitle(const QString& title) {
  title_ = title;
  // With no host yet, only the stored title changes; the host reads it when it shows the page.
  if (WindowHost* h = host()) h->refreshPage(page_);
}

bool PVWindow::isVisible() const { return page_ && page_->isVisible(); }

void PVWindow::makeKeyAndOrderFront() {
  if (!page_) return;
  WindowHost* h = host();
  if (!h) {
    // The page was never shown, so a new host is created and the page becomes its only tab before
    // it is brought to the front.
    h = new WindowHost;
    h->addPage(page_);
  }
  h->showPage(page_);
}

bool PVWindow::isFullScreen() const {
  const WindowHost* h = host();
  return h && h->isFullScreen();
}

void PVWindow::toggleFullScreen() {
  WindowHost* h = host();
  if (!h) return;
  if (h->isFullScreen()) {
    h->showNormal();
  } else {
    h->showFullScreen();
  }
}

void PVWindow::performMiniaturize() {
  if (WindowHost* h = host()) h->showMinimized();
}

void PVWindow::performClose() {
  if (WindowHost* h = host()) h->closePage(page_);
}

QDialog* PVWindow::attachedSheet() const { return page_ ? Modal::attachedSheet(page_) : nullptr; }
