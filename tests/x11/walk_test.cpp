// A seeded random walk through the viewer on a real X server, for the faults
// that come from two features meeting: real key presses and menu commands,
// dialogs answered or cancelled while files are handed over as a second
// start does, and the files of the open tabs moved, changed and deleted from
// outside, all interleaved. It fails on a crash or a sanitizer report (the
// process dies), on a window that does not answer for 5 s (also a dialog
// left without the keyboard that long), and on a tab with edits that goes
// without a question.
//
// Every step is printed as it is taken, after the seed, so a failure can be
// replayed: PV_WALK_SEED=<seed> (or "random"), PV_WALK_STEPS=<count>.
#include <unistd.h>

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPointer>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "x11_session.h"

using namespace viewertest;
using namespace x11test;

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kSilenceLimit = std::chrono::seconds(5);

long long Now() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

// What the walk did so far, printed when it fails; the watchdog prints it
// from its own thread when the main thread stops answering.
class Journal {
 public:
  explicit Journal(unsigned seed) : seed_(seed) { std::fprintf(stderr, "walk seed %u\n", seed); }
  void step(int n, const std::string& what) {
    std::lock_guard<std::mutex> hold(mu_);
    std::fprintf(stderr, "  %4d %s\n", n, what.c_str());
    std::fflush(stderr);
  }
  void fail(const std::string& why) {
    std::lock_guard<std::mutex> hold(mu_);
    std::fprintf(stderr, "walk failed: %s\nreplay with PV_WALK_SEED=%u (steps above)\n", why.c_str(), seed_);
    std::fflush(stderr);
  }
  unsigned seed() const { return seed_; }

 private:
  unsigned seed_;
  std::mutex mu_;
};

// Aborts the process, with the journal, when the main thread's beat stops
// for longer than the limit: a window that does not answer.
class Watchdog {
 public:
  explicit Watchdog(Journal& journal) : journal_(journal), thread_([this] { watch(); }) {}
  ~Watchdog() {
    done_ = true;
    thread_.join();
  }
  void beat() { last_ = Now(); }

 private:
  void watch() {
    while (!done_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      const long long silent = Now() - last_.load();
      if (silent > std::chrono::duration_cast<std::chrono::milliseconds>(kSilenceLimit).count()) {
        journal_.fail("the window did not answer for " + std::to_string(silent) + " ms");
        std::abort();
      }
    }
  }
  Journal& journal_;
  std::atomic<long long> last_{Now()};
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// A tab with edits may go only after a question: a dialog shown while it
// had those edits. Each dialog marks the tabs edited at the moment it shows;
// a tab seen clean loses its mark.
class EditWatch : public QObject {
 public:
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() != QEvent::Show) return false;
    auto* w = qobject_cast<QWidget*>(o);
    if (!w || !w->isWindow() || !qobject_cast<QDialog*>(w)) return false;
    const auto* alert = dynamic_cast<Alert*>(w);
    std::fprintf(stderr, "       shown: %s %s\n", qPrintable(w->objectName()),
                 alert ? qPrintable(alert->messageText().left(80)) : "");
    for (ImageWindowController* c : delegate->windows)
      if (c->dirty()) asked_.insert(c);
    return false;
  }

  std::string check() {
    std::map<ImageWindowController*, Entry> now;
    for (ImageWindowController* c : delegate->windows) {
      if (!c->dirty()) asked_.erase(c);
      now[c] = Entry{QPointer<ImageWindowController>(c), c->dirty(),
                     c->path().value_or(QStringLiteral("(no file)"))};
    }
    for (const auto& [c, e] : seen_) {
      if (!e.dirty || (now.count(c) && e.controller)) continue;
      if (!asked_.count(c)) return "a tab with edits went without a question: " + e.name.toStdString();
      asked_.erase(c);
    }
    seen_ = std::move(now);
    return {};
  }

 private:
  struct Entry {
    QPointer<ImageWindowController> controller;
    bool dirty;
    QString name;
  };
  std::map<ImageWindowController*, Entry> seen_;
  std::set<ImageWindowController*> asked_;
};

// A modal dialog must keep the keyboard: one that stays open without it for
// the silence limit cannot be answered, and its window does not answer.
class KeyboardWatch {
 public:
  std::string check() {
    QWidget* m = QApplication::activeModalWidget();
    if (!m || m->isActiveWindow()) {
      since_ = 0;
      return {};
    }
    if (!since_) since_ = Now();
    if (Now() - since_ < std::chrono::duration_cast<std::chrono::milliseconds>(kSilenceLimit).count()) return {};
    return "a dialog stayed without the keyboard: " +
           (m->objectName().isEmpty() ? std::string(m->metaObject()->className()) : m->objectName().toStdString());
  }

 private:
  long long since_ = 0;
};

unsigned SeedFromEnvironment() {
  const char* s = std::getenv("PV_WALK_SEED");
  if (!s || !*s) return 20261214;
  if (std::string(s) == "random") return std::random_device{}();
  return static_cast<unsigned>(std::strtoul(s, nullptr, 10));
}

int StepsFromEnvironment() {
  const char* s = std::getenv("PV_WALK_STEPS");
  const int n = s ? std::atoi(s) : 0;
  return n > 0 ? n : 300;
}

// Keys a user presses on a picture: edits, zoom, steps through the folder,
// tabs, the slide show, full screen.
const std::vector<QStringList> kPlainKeys = {
    {"h"}, {"v"}, {"ctrl+shift+r"}, {"ctrl+shift+l"}, {"ctrl+z"}, {"ctrl+shift+z"}, {"plus"}, {"minus"},
    {"0"}, {"Right"}, {"Left"}, {"space"}, {"ctrl+Tab"}, {"ctrl+shift+Tab"}, {"F5"}, {"Escape"},
    {"F11"}, {"ctrl+alt+l"}, {"ctrl+alt+o"}, {"ctrl+alt+g"}, {"alt+h"}, {"shift+x"},
};

// Keys that open a dialog, a prompt, a panel or a question.
const std::vector<QStringList> kDialogKeys = {
    {"ctrl+l"}, {"ctrl+alt+m"}, {"F2"}, {"ctrl+shift+s"}, {"ctrl+s"}, {"Delete"}, {"ctrl+p"},
    {"ctrl+r"}, {"ctrl+t"}, {"alt+Return"}, {"ctrl+BackSpace"}, {"ctrl+w"}, {"ctrl+v"}, {"ctrl+e"},
};

// Menu commands without a key of their own.
const std::vector<const char*> kMenuCommands = {
    "gammaDialog", "rotate180",    "brighter",   "darker",    "moreContrast", "lessContrast",
    "copyToFolder", "moveToFolder", "showExif",  "showProps", "undoEdit",     "redoEdit",
    "resizeDialog", "fitWindow",    "actualSize", "nextImage", "prevImage",    "showLimits",
};

// Answers to whatever dialog has the keyboard.
const std::vector<QStringList> kAnswers = {
    {"Return"}, {"Escape"}, {"Escape"}, {"Tab", "Return"}, {"shift+Tab", "Return"}, {"Right", "Return"},
};

// What the walk meets before a step: the tabs, and the dialog or the
// widget that has the keyboard.
std::string State() {
  QString at;
  if (QWidget* m = QApplication::activeModalWidget())
    at = QStringLiteral("dialog ") + (m->objectName().isEmpty() ? m->metaObject()->className() : m->objectName()) +
         (m->isActiveWindow() ? QString() : QStringLiteral(" (without the keyboard)"));
  else if (QWidget* f = QApplication::focusWidget())
    at = QString::fromLatin1(f->metaObject()->className());
  else
    at = QStringLiteral("no focus");
  int edited = 0;
  for (const ImageWindowController* c : delegate->windows) edited += c->dirty();
  return "[" + std::to_string(delegate->windows.size()) + " tabs, " + std::to_string(edited) + " edited, " +
         at.toStdString() + "] ";
}

class Walk : public Desk {
 protected:
  pvtest::TempDir dir;
  pvtest::TempDir home;
  std::mt19937 rng;
  int made = 0;
  // A key that opens a dialog is given time for it to show before the next
  // step, so that the next steps meet the dialog.
  long long settleUntil = 0;

  void SetUp() override {
    // The Trash, the recent list and the settings stay in the test's own folders.
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
    // The panels start in the working folder or at home: neither is the
    // source tree or the user's own.
    setenv("HOME", home.path().c_str(), 1);
    EXPECT_EQ(::chdir(dir.path().c_str()), 0);
    Desk::SetUp();
  }

  int pick(size_t n) { return static_cast<int>(std::uniform_int_distribution<size_t>(0, n - 1)(rng)); }
  bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(rng) < p; }

  QStringList pictures() const {
    QStringList names = QDir(QString::fromStdString(dir.path())).entryList(QDir::Files, QDir::Name);
    names.removeIf([](const QString& n) { return n.endsWith(QLatin1String(".pvimg-part")); });
    return names;
  }

  std::string newPicture() {
    static const char* kTypes[] = {"jpg", "png", "webp", "bmp", "tif"};
    const std::string name = "p" + std::to_string(made++) + "." + kTypes[pick(5)];
    const PVSaveResult r = PVImgBridge::save(*Varied(320 + pick(160), 200 + pick(120)),
                                             QString::fromStdString(dir / name), 90, nullptr, false);
    if (!r.ok) std::fprintf(stderr, "       %s not made: %s\n", name.c_str(), qPrintable(r.error));
    return r.ok ? name : std::string();
  }

  // Something done to the folder from outside, as another program does.
  std::string fromOutside() {
    const QStringList names = pictures();
    if (names.size() < 4 || chance(0.2)) return "made " + newPicture();
    const std::string name = names.at(pick(names.size())).toStdString();
    switch (pick(4)) {
      case 0:
        ::rename((dir / name).c_str(), (dir / ("moved-" + std::to_string(made++) + "-" + name)).c_str());
        return "moved " + name;
      case 1:
        ::unlink((dir / name).c_str());
        return "deleted " + name;
      case 2: {
        QFile f(QString::fromStdString(dir / name));
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write("not a picture any more");
        return "spoiled " + name;
      }
      default:
        PVImgBridge::save(*Varied(200, 150), QString::fromStdString(dir / name), 80, nullptr, false);
        return "rewrote " + name;
    }
  }

  // A second start hands over one file (sometimes two) of the folder.
  std::string handOver() {
    // Tabs are closed as often as they come, so the window stays a user's.
    if (delegate->windows.size() >= 12) return press({"ctrl+w"});
    const QStringList names = pictures();
    if (names.isEmpty()) return "hand-over of nothing";
    QStringList paths{QString::fromStdString(dir.path()) + "/" + names.at(pick(names.size()))};
    if (chance(0.2)) paths << QString::fromStdString(dir.path()) + "/" + names.at(pick(names.size()));
    Later([paths] { delegate->serve(QStringLiteral("open"), paths); });
    return "hand-over " + paths.join(' ').toStdString();
  }

  std::string press(const QStringList& keys) {
    Keys(keys);
    return "keys " + keys.join(' ').toStdString();
  }

  // An answer to whatever dialog has the keyboard; a prompt often gets a name.
  std::string answer() {
    if (chance(0.35)) {
      Type(QStringLiteral("w%1").arg(made++));
      return "typed a name, " + press({"Return"});
    }
    return press(kAnswers.at(pick(kAnswers.size())));
  }

  std::string oneStep() {
    // While a dialog is open, what comes from outside is made likelier:
    // that is where two features meet.
    if (QApplication::activeModalWidget()) {
      const int roll = pick(100);
      if (roll < 35) return answer();
      if (roll < 60) return handOver();
      if (roll < 75) return fromOutside();
    }
    const int roll = pick(100);
    if (roll < 38) return press(kPlainKeys.at(pick(kPlainKeys.size())));
    if (roll < 58) {
      settleUntil = Now() + 800;
      return press(kDialogKeys.at(pick(kDialogKeys.size())));
    }
    // The menus, as a user reaches them: not while a dialog is up.
    if (roll < 68 && !QApplication::activeModalWidget()) {
      settleUntil = Now() + 800;
      const QString action = QString::fromLatin1(kMenuCommands.at(pick(kMenuCommands.size())));
      Later([action] { delegate->dispatch(action); });
      return "menu " + action.toStdString();
    }
    if (roll < 82) return handOver();
    if (roll < 95) return fromOutside();
    QGuiApplication::clipboard()->setImage(QImage(64 + pick(64), 48, QImage::Format_RGB32));
    return "clipboard holds a picture";
  }
};

TEST_F(Walk, KeysDialogsHandOversAndOutsideChangesInterleaved) {
  Journal journal(SeedFromEnvironment());
  rng.seed(journal.seed());
  for (int i = 0; i < 5; ++i) newPicture();
  ASSERT_FALSE(pictures().isEmpty());
  EditWatch edits;
  KeyboardWatch keyboard;
  qApp->installEventFilter(&edits);
  Watchdog watchdog(journal);

  // Launched with a picture, as from a file manager; later files are handed over.
  delegate->pendingOpen = {Url(dir / pictures().first().toStdString())};
  delegate->applicationDidFinishLaunching();
  const int steps = StepsFromEnvironment();
  int taken = 0;
  std::string failure;
  QTimer tick;
  // Each tick runs from the main loop or from whichever modal loop is open,
  // so the walk goes on inside dialogs as a user does.
  QObject::connect(&tick, &QTimer::timeout, [&] {
    watchdog.beat();
    if (taken >= steps || !failure.empty()) {
      // The walk ends from inside whatever modal loop is open.
      if (QWidget* m = QApplication::activeModalWidget()) m->close();
      return;
    }
    failure = edits.check();
    if (failure.empty()) failure = keyboard.check();
    if (!failure.empty()) return;
    if (Now() < settleUntil && !QApplication::activeModalWidget()) return;
    settleUntil = 0;
    ++taken;
    journal.step(taken, State() + oneStep());
  });
  tick.start(60);
  while (taken < steps && failure.empty()) {
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    watchdog.beat();
  }
  tick.stop();
  qApp->removeEventFilter(&edits);
  if (!failure.empty()) journal.fail(failure);
  EXPECT_EQ(failure, "");
  // PV_WALK_SHOT=<file.png>: the screen as the walk left it, for a replay.
  if (const char* shot = std::getenv("PV_WALK_SHOT"))
    QProcess::execute(QStringLiteral("import"), {"-window", "root", QString::fromLocal8Bit(shot)});
  // What is still open is closed as the tests' end does, without questions.
  while (QWidget* m = QApplication::activeModalWidget()) m->close();
  for (ImageWindowController* c : delegate->windows)
    if (QDialog* sheet = c->window().attachedSheet()) sheet->done(QDialog::Rejected);
}

}  // namespace
