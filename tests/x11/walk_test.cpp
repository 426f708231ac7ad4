// A seeded random walk through the viewer on a real X server, for the faults
// that come from two features meeting: real key presses and menu commands,
// dialogs answered or cancelled while files are handed over as a second
// start does, and the files of the open tabs moved, changed and deleted from
// outside, all interleaved. It fails on a crash or a sanitizer report (the
// process dies), on a window that does not answer for 5 s (also a dialog
// left without the keyboard that long), and on a tab with edits that closes
// without a question.
//
// PV_WALK_MIX=all adds a rougher world: every save's write is held (the
// engine's test hook) until the walk lets it go, other clients destroy the
// windows, and the disk fills up and is freed (walkdisk gives the walk a
// small file system of its own). Its steps come from a random stream of their
// own, so the keys-only walk of a seed stays the walk it was.
//
// Every step is printed as it is taken, after the seed, so a failure can be
// replayed: PV_WALK_SEED=<seed> (or "random"), PV_WALK_STEPS=<count>,
// PV_WALK_MIX=keys (the default) or all.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QAbstractNativeEventFilter>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPointer>
#include <QWindow>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Desktop.h"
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
  // how: the settings besides the seed that replay the walk.
  Journal(unsigned seed, std::string how) : seed_(seed), how_(std::move(how)) {
    std::fprintf(stderr, "walk seed %u, %s\n", seed, how_.c_str());
  }
  void step(int n, const std::string& what) {
    std::lock_guard<std::mutex> hold(mu_);
    std::fprintf(stderr, "  %4d %s\n", n, what.c_str());
    std::fflush(stderr);
  }
  void fail(const std::string& why) {
    std::lock_guard<std::mutex> hold(mu_);
    std::fprintf(stderr, "walk failed: %s\nreplay with PV_WALK_SEED=%u %s (steps above)\n", why.c_str(), seed_,
                 how_.c_str());
    std::fflush(stderr);
  }
  unsigned seed() const { return seed_; }

 private:
  unsigned seed_;
  std::string how_;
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
        // Where the main thread stands, where a debugger is at hand: a hang
        // and a machine too loaded to answer in time look alike otherwise.
        if (::access("/usr/bin/gdb", X_OK) == 0) {
          const std::string where = "/usr/bin/gdb -p " + std::to_string(::getpid()) +
                                    " -batch -nx -ex 'thread apply 1 bt 40' >&2 2>/dev/null";
          if (std::system(where.c_str()) != 0) std::fprintf(stderr, "(no stack: gdb did not attach)\n");
        }
        std::abort();
      }
    }
  }
  Journal& journal_;
  std::atomic<long long> last_{Now()};
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// A tab with edits may close only after a question: a dialog shown while it
// had those edits. Each dialog marks the tabs edited at the moment it shows;
// a tab seen clean loses its mark. A tab is judged as it closes, in the state
// it closes in, so whatever ran before (an undo, a save that ended) counts.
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

  // Between steps: new tabs are watched, clean ones lose their mark.
  std::string check() {
    for (ImageWindowController* c : delegate->windows) {
      if (!c->dirty()) asked_.erase(c);
      if (watched_.insert(c).second) watch(c);
    }
    return failure_;
  }

 private:
  void watch(ImageWindowController* c) {
    QPointer<EditWatch> self(this);
    c->onClose = [self, c, closed = std::move(c->onClose)] {
      if (self) self->closing(c);
      if (closed) closed();
    };
  }

  void closing(ImageWindowController* c) {
    watched_.erase(c);
    const bool asked = asked_.erase(c) > 0;
    if (c->dirty() && !asked && failure_.empty())
      failure_ = "a tab with edits closed without a question: " +
                 c->path().value_or(QStringLiteral("(no file)")).toStdString();
  }

  std::set<ImageWindowController*> watched_;
  std::set<ImageWindowController*> asked_;
  std::string failure_;
};

// Keys sent through the server reach the viewer a little later. After each
// sending the walk changes a property of a window of its own: the server
// reports that change after the keys, on the same connection, so once the
// report has been handled the keys have been too, and the walk judges and
// steps on what they did.
class Arrivals : public QAbstractNativeEventFilter {
 public:
  Arrivals() {
    mark_.create();
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    connection_ = x11 ? x11->connection() : nullptr;
    if (connection_) {
      static const char kName[] = "_PV_WALK_MARK";
      xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(
          connection_, xcb_intern_atom(connection_, 0, sizeof kName - 1, kName), nullptr);
      atom_ = r ? r->atom : XCB_NONE;
      std::free(r);
    }
    qApp->installNativeEventFilter(this);
  }
  ~Arrivals() override { qApp->removeNativeEventFilter(this); }

  // Called once xdotool has ended: the server has taken its keys by then.
  void sent() {
    if (!connection_ || atom_ == XCB_NONE) return;
    ++sent_;
    since_ = Now();
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, static_cast<xcb_window_t>(mark_.winId()), atom_,
                        XCB_ATOM_CARDINAL, 32, 1, &sent_);
    xcb_flush(connection_);
  }
  // Some keys have not arrived yet; after the silence limit the walk goes on
  // (a window that does not take them is the watchdog's to find).
  bool waiting() const {
    return arrived_ < sent_ &&
           Now() - since_ < std::chrono::duration_cast<std::chrono::milliseconds>(kSilenceLimit).count();
  }

  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (type != "xcb_generic_event_t") return false;
    const auto* e = static_cast<const xcb_generic_event_t*>(message);
    if ((e->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) return false;
    const auto* p = static_cast<const xcb_property_notify_event_t*>(message);
    if (p->window == mark_.winId() && p->atom == atom_) ++arrived_;
    return false;
  }

 private:
  QWindow mark_;
  xcb_connection_t* connection_ = nullptr;
  xcb_atom_t atom_ = XCB_NONE;
  uint32_t sent_ = 0;
  uint32_t arrived_ = 0;
  long long since_ = 0;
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

bool RoughFromEnvironment() {
  const char* s = std::getenv("PV_WALK_MIX");
  return s && std::string(s) == "all";
}

// The small file system walkdisk mounted for the walk (PV_WALK_DISK), which
// the walk's folders, the cache and the Trash live on: filled up to its last
// bytes (or a few KiB short, so that a write begins and then fails) and
// freed again.
class Disk {
 public:
  explicit Disk(std::string root) : filler_(std::move(root) + "/filler") {}
  bool full() const { return ::access(filler_.c_str(), F_OK) == 0; }

  std::string fill(long long slack) {
    const int fd = ::open(filler_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return "the disk could not be filled";
    static const std::vector<char> kZeros(1 << 20);
    long long size = 0;
    for (ssize_t n; (n = ::write(fd, kZeros.data(), kZeros.size())) > 0;) size += n;
    if (::ftruncate(fd, std::max(0LL, size - slack)) != 0) slack = 0;
    ::close(fd);
    return "the disk filled up, " + std::to_string(slack / 1024) + " KiB left";
  }

  std::string free() {
    ::unlink(filler_.c_str());
    return "the disk has room again";
  }

 private:
  std::string filler_;
};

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
  std::unique_ptr<Arrivals> arrivals;

  // The rougher world of PV_WALK_MIX=all, with its own random stream.
  bool rough = RoughFromEnvironment();
  std::mt19937 roughRng;
  std::optional<Disk> disk;
  std::string heldSave;

  void SetUp() override {
    // The Trash, the recent list and the settings stay in the test's own folders.
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
    // The panels start in the working folder or at home: neither is the
    // source tree or the user's own.
    setenv("HOME", home.path().c_str(), 1);
    EXPECT_EQ(::chdir(dir.path().c_str()), 0);
    if (rough) {
      // Set before any save's thread reads it; each save makes the file and
      // waits while it is there.
      ::mkdir((home / "holds").c_str(), 0700);
      heldSave = home / "holds/save";
      setenv("PV_TEST_HOLD_SAVE", heldSave.c_str(), 1);
      if (const char* d = std::getenv("PV_WALK_DISK"); d && *d) disk.emplace(d);
      // As the program does: a window another client destroys is closed.
      Desktop::closeWindowsDestroyedByOthers();
    }
    Desk::SetUp();
    arrivals = std::make_unique<Arrivals>();
  }

  void TearDown() override {
    endRough();
    Desk::TearDown();
    arrivals.reset();
  }

  // The saves held and those still to come go on at once (the hold's folder
  // is gone), and the disk has room: the walk's end closes what is open.
  void endRough() {
    if (!rough) return;
    ::unlink(heldSave.c_str());
    ::rmdir((home / "holds").c_str());
    if (disk && disk->full()) disk->free();
  }

  int pick(size_t n) { return static_cast<int>(std::uniform_int_distribution<size_t>(0, n - 1)(rng)); }
  bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(rng) < p; }

  QStringList pictures() const {
    QStringList names = QDir(QString::fromStdString(dir.path())).entryList(QDir::Files, QDir::Name);
    names.removeIf([](const QString& n) { return n.endsWith(QLatin1String(".pvimg-part")); });
    return names;
  }

  // A picture written as another program writes it: encoded by the engine,
  // then renamed into place; not through the engine's save, which the rough
  // walk holds.
  bool writeFromOutside(const PVImgRef& img, const std::string& path, int quality, std::string& err) {
    imgio::SaveOpt opt;
    opt.quality = quality;
    imgio::SaveResult res;
    std::vector<uint8_t> bytes;
    if (!imgio::EncodeFile(path, *img->buf(), opt, bytes, err, res)) return false;
    const std::string staged = home / "outside.tmp";
    QFile f(QString::fromStdString(staged));
    const bool written = f.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
                         f.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size())) ==
                             qint64(bytes.size()) &&
                         f.flush();
    f.close();
    if (written && ::rename(staged.c_str(), path.c_str()) == 0) return true;
    err = std::strerror(errno);
    ::unlink(staged.c_str());
    return false;
  }

  std::string newPicture() {
    static const char* kTypes[] = {"jpg", "png", "webp", "bmp", "tif"};
    const std::string name = "p" + std::to_string(made++) + "." + kTypes[pick(5)];
    std::string err;
    const bool written = writeFromOutside(Varied(320 + pick(160), 200 + pick(120)), dir / name, 90, err);
    if (!written) std::fprintf(stderr, "       %s not made: %s\n", name.c_str(), err.c_str());
    return written ? name : std::string();
  }

  // Something done to the folder from outside, as another program does.
  std::string fromOutside() {
    const QStringList names = pictures();
    if (names.size() < 4 || chance(0.2)) {
      const std::string name = newPicture();
      return name.empty() ? "no picture made" : "made " + name;
    }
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
      default: {
        std::string err;
        return writeFromOutside(Varied(200, 150), dir / name, 80, err) ? "rewrote " + name
                                                                       : "could not rewrite " + name + ": " + err;
      }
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
    arrivals->sent();
    return "keys " + keys.join(' ').toStdString();
  }

  // An answer to whatever dialog has the keyboard; a prompt often gets a name.
  std::string answer() {
    if (chance(0.35)) {
      Type(QStringLiteral("w%1").arg(made++));
      arrivals->sent();
      return "typed a name, " + press({"Return"});
    }
    return press(kAnswers.at(pick(kAnswers.size())));
  }

  bool roughChance(double p) { return std::uniform_real_distribution<double>(0, 1)(roughRng) < p; }

  // Another client destroys a window: mostly the one a dialog belongs to
  // while one is up, else any of the walk's windows, dialogs as well.
  std::string destroyWindow() {
    QList<QWidget*> shown;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->isVisible() && w->internalWinId()) shown << w;
    if (shown.isEmpty()) return {};
    QWidget* w = shown.at(std::uniform_int_distribution<qsizetype>(0, shown.size() - 1)(roughRng));
    if (QWidget* m = QApplication::activeModalWidget(); m && m->parentWidget() && roughChance(0.6))
      w = m->parentWidget()->window();
    const QString id = QString::number(w->internalWinId());
    const std::string name = (w->objectName().isEmpty() ? w->metaObject()->className() : w->objectName()).toStdString();
    QProcess::execute(QStringLiteral("xdotool"), {"windowclose", id});
    // The server's word that the window is gone comes before the mark.
    arrivals->sent();
    return "another client destroyed the window of " + name;
  }

  // A step of the rougher world, or none.
  std::string roughStep() {
    if (!rough) return {};
    if (::access(heldSave.c_str(), F_OK) == 0 && roughChance(0.3)) {
      ::unlink(heldSave.c_str());
      return "the held save goes on";
    }
    if (roughChance(QApplication::activeModalWidget() ? 0.08 : 0.03)) return destroyWindow();
    if (disk && roughChance(0.03))
      return disk->full() ? disk->free() : disk->fill(roughChance(0.5) ? 0 : 1024 * (1 + roughRng() % 64));
    return {};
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
  const int steps = StepsFromEnvironment();
  Journal journal(SeedFromEnvironment(), "PV_WALK_STEPS=" + std::to_string(steps) +
                                             (rough ? " PV_WALK_MIX=all" : " PV_WALK_MIX=keys") +
                                             (disk ? " under walkdisk" : ""));
  rng.seed(journal.seed());
  roughRng.seed(journal.seed() ^ 0x9e3779b9U);
  for (int i = 0; i < 5; ++i) newPicture();
  ASSERT_FALSE(pictures().isEmpty());
  EditWatch edits;
  KeyboardWatch keyboard;
  qApp->installEventFilter(&edits);

  // Launched with a picture, as from a file manager; later files are handed over.
  delegate->pendingOpen = {Url(dir / pictures().first().toStdString())};
  delegate->applicationDidFinishLaunching();
  // Watched from the first step: a start on a loaded machine may take longer
  // than the limit, and a start that hangs is the test's time-out to find.
  Watchdog watchdog(journal);
  int taken = 0;
  std::string failure;
  QTimer tick;
  // Each tick runs from the main loop or from whichever modal loop is open,
  // so the walk goes on inside dialogs as a user does.
  QObject::connect(&tick, &QTimer::timeout, [&] {
    watchdog.beat();
    if (taken >= steps || !failure.empty()) {
      // The walk ends from inside whatever modal loop or held save is open.
      endRough();
      if (QWidget* m = QApplication::activeModalWidget()) m->close();
      return;
    }
    failure = edits.check();
    if (failure.empty()) failure = keyboard.check();
    if (!failure.empty() || arrivals->waiting()) return;
    if (Now() < settleUntil && !QApplication::activeModalWidget()) return;
    settleUntil = 0;
    ++taken;
    const std::string state = State();
    std::string what = roughStep();
    if (what.empty()) what = oneStep();
    journal.step(taken, state + what);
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

namespace {

// The walk's own check: an undo and a close sent at once close the tab clean
// without a question and without an alarm; a tab closed with its edits and
// no question is told.
TEST_F(Walk, TheEditCheckJudgesTheTabAsItCloses) {
  newPicture();
  newPicture();
  const QStringList names = pictures();
  ASSERT_EQ(names.size(), 2);
  EditWatch edits;
  qApp->installEventFilter(&edits);
  delegate->pendingOpen = {Url(dir / names[0].toStdString())};
  delegate->applicationDidFinishLaunching();
  ASSERT_EQ(delegate->windows.size(), 1);
  ImageWindowController* c = delegate->windows[0];
  ASSERT_TRUE(RunUntil([c] { return c->window().page()->isActiveWindow() && QApplication::focusWidget(); }));
  c->perform("flipH");
  ASSERT_TRUE(c->dirty());
  EXPECT_EQ(edits.check(), "");
  // A question here would be the undo lost: it is answered Cancel and told.
  QStringList asked;
  Modal::setResponder([&asked](QDialog& d) {
    asked << d.objectName();
    return int(QDialog::Rejected);
  });
  press({"ctrl+z", "ctrl+w"});
  EXPECT_TRUE(RunUntil([&] { return !arrivals->waiting() && (delegate->windows.isEmpty() || !asked.isEmpty()); }));
  EXPECT_EQ(asked, QStringList());
  EXPECT_TRUE(delegate->windows.isEmpty());
  EXPECT_EQ(edits.check(), "");

  ImageWindowController* silent = delegate->newWindow(Url(dir / names[1].toStdString()));
  silent->perform("flipH");
  EXPECT_EQ(edits.check(), "");
  silent->windowWillClose();
  EXPECT_EQ(edits.check(), "a tab with edits closed without a question: " + (dir / names[1].toStdString()));
  Modal::setResponder({});
  qApp->removeEventFilter(&edits);
}

}  // namespace
