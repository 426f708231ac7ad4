// What the window suites on a real X server share: key presses and clicks
// sent through the server (xdotool's XTEST), as a keyboard and a mouse send
// them to whichever window has the input focus, and a player of steps that
// keeps going inside the modal loops the steps open.
#pragma once
#include <QApplication>
#include <QDialog>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <vector>

#include "viewer_fixtures.h"

namespace x11test {

// Keys by xdotool's names ("ctrl+l", "Return", "plus", "F11"), in order.
inline bool Keys(const QStringList& names) {
  return QProcess::execute(QStringLiteral("xdotool"), QStringList{"key", "--delay", "40"} + names) == 0;
}

inline bool Type(const QString& text) {
  return QProcess::execute(QStringLiteral("xdotool"), {"type", "--delay", "40", text}) == 0;
}

// What xdotool prints for these arguments ("" when it fails).
inline QString XdoOutput(const QStringList& args) {
  QProcess p;
  p.start(QStringLiteral("xdotool"), args);
  p.waitForFinished(10000);
  return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0
             ? QString::fromUtf8(p.readAllStandardOutput()).trimmed()
             : QString();
}

// Whether xdotool did what these arguments ask.
inline bool XdoRan(const QStringList& args) {
  QProcess p;
  p.start(QStringLiteral("xdotool"), args);
  return p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// The pointer moved onto a widget's point and the left button clicked.
inline bool Click(const QWidget* w, QPoint at) {
  const QPoint g = w->mapToGlobal(at);
  return QProcess::execute(QStringLiteral("xdotool"), {"mousemove", "--sync", QString::number(g.x()),
                                                       QString::number(g.y()), "click", "1"}) == 0;
}

// Something that happens once its moment has come: act() runs as soon as
// ready() holds (no ready: at once). An act that opens a modal dialog
// must not run it in place (the player waits for the act to return): it
// queues it with Later, or presses the key that opens it.
struct Step {
  const char* what;
  std::function<bool()> ready;
  std::function<void()> act;
};

inline void Later(std::function<void()> f) { QTimer::singleShot(0, qApp, std::move(f)); }

// Plays the steps in order from a timer, which also fires inside the modal
// loops that the steps open. Gives "" when every step has run; otherwise
// the step still waiting after 20 seconds, and every modal dialog is
// closed so that the test goes on.
inline QString Play(const std::vector<Step>& steps) {
  size_t next = 0;
  bool gaveUp = false;
  QDeadlineTimer limit(20000);
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, [&] {
    if (next < steps.size() && (!steps[next].ready || steps[next].ready())) {
      const Step& s = steps[next++];
      if (s.act) s.act();
    } else if (next < steps.size() && limit.hasExpired()) {
      gaveUp = true;
      while (QWidget* m = QApplication::activeModalWidget()) m->close();
    }
  });
  tick.start(20);
  viewertest::RunUntil([&] { return next == steps.size() || gaveUp; });
  return next == steps.size() && !gaveUp ? QString() : QString::fromUtf8(steps[next].what);
}

// The modal dialog of that object name, when it has the keyboard.
inline QDialog* ActiveDialog(const char* name) {
  auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
  return d && d->objectName() == QLatin1String(name) && d->isActiveWindow() ? d : nullptr;
}

// Every test gets a delegate set up as at launch, with the menus and
// their keys; windows left open go with it.
class Desk : public viewertest::DelegateTest {
 protected:
  void SetUp() override {
    DelegateTest::SetUp();
    delegate->applicationWillFinishLaunching();
  }
};

}  // namespace x11test
