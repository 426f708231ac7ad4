// Every modal dialog and every sheet of the viewer goes through here, so that
// tests can answer dialogs without a nested event loop.
#pragma once
#include <QDialog>
#include <functional>

class QWidget;

namespace Modal {

// Runs the dialog application-modal and returns its result (QDialog::exec),
// or, with a responder installed, the responder's answer without showing it.
int run(QDialog& dialog);

// Tests: answers every later run() (an empty function removes it). The
// responder sets the dialog's controls (found by objectName) and returns
// the result run() should give.
void setResponder(std::function<int(QDialog&)> responder);

// A sheet: the dialog opens window-modal on window (Qt::WindowModal + open())
// and this returns at once; done runs with the dialog's result when it ends
// (QDialog::done is the end of the sheet). A sheet begun while another is
// attached to the same window waits until that one ends. The dialog is
// deleted after done has run.
void beginSheet(QWidget* window, QDialog* dialog, std::function<void(int)> done = {});

// The sheet showing on window's top-level window, or null.
QDialog* attachedSheet(const QWidget* window);

}  // namespace Modal
