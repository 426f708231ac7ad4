// The application's frame: start-up, the open image windows, routing of
// documents to windows, quitting, the about box, and the one main menu whose
// commands go to the key image window (else to the delegate).
#pragma once
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class ImageWindowController;
class PVWindow;
class QAction;
class QApplication;
class QMenu;
class QWidget;
class ServiceProvider;

// Modifier masks of key equivalents, as the menu tables write them.
namespace KeyMask {
constexpr quint32 shift = 0x020000;
constexpr quint32 control = 0x040000;
constexpr quint32 option = 0x080000;
constexpr quint32 command = 0x100000;
}  // namespace KeyMask

class AppDelegate final : public QObject {
 public:
  AppDelegate();
  ~AppDelegate() override;

  // In creation order; an entry goes when its window closes.
  QList<ImageWindowController*> windows;
  // Documents handed over before launching finished.
  QList<QUrl> pendingOpen;
  bool launched = false;
  // Installed when launching begins; the desktop's service requests go here.
  std::unique_ptr<ServiceProvider> services;

  void applicationWillFinishLaunching();
  void applicationDidFinishLaunching();
  void applicationOpenURLs(const QList<QUrl>& urls);
  // A request from the desktop, this start's own or a later start's (verbs
  // of Desktop): "open" the files as documents (none: bring a window
  // forward), or run a service on them once launching has finished.
  void serve(const QString& verb, const QStringList& paths);
  // note, when given, is shown with each save-or-discard question.
  bool applicationShouldTerminate(const QString& note = {});
  bool applicationShouldTerminateAfterLastWindowClosed() const { return true; }
  // The software update's quit question (note: that the update waits): asked
  // as Ctrl+Q's quit asks, and only when that quit would ask now; with a
  // question already up, a window in the middle of something or a quit in
  // hand, no answer, and the update asks again later.
  std::optional<bool> updateMayQuit(const QString& note);
  bool validateMenuItem(const QString& action) const;
  void about();
  // With a URL and a key image window, the new window is a tab of it; later
  // lists the file there to be read when the tab is first shown.
  ImageWindowController* newWindow(const std::optional<QUrl>& url = std::nullopt, bool later = false);
  // The first URL fills an empty window; the rest get new windows. Only the
  // picture that ends in front is read now.
  void open(QList<QUrl> urls);

  // The main menu, built once; every host's menu bar shows these menus.
  void buildMenu();
  QAction* item(const QString& key, const QString& action, const QString& keyEquivalent = {},
                quint32 modifiers = KeyMask::command);
  const QList<QAction*>& menus() const { return menus_; }
  // The application's keys on a window without the menu bar (the browser,
  // the batch window), as every window has them on this desktop: Ctrl+Q
  // quits, Ctrl+W runs close and Ctrl+O runs open, both for that window.
  static void carryKeys(QWidget* window, const std::function<void()>& close, const std::function<void()>& open);
  // Every menu item of an action ("rotateRight", "performClose:").
  QList<QAction*> actions(const QString& action) const;
  // A menu command: the key image window's handler, else the window's or
  // the delegate's own; nothing when it is disabled.
  void dispatch(const QString& action);
  // Enables each menu item whose handler exists and agrees.
  void revalidate();

  PVWindow* keyWindow() const;
  ImageWindowController* keyController() const;

 private:
  bool enabled(const QString& action, const PVWindow* key, const ImageWindowController* controller) const;
  QAction* command(const QString& title, const QString& action, const QString& keyEquivalent,
                   quint32 modifiers);
  QAction* sub(const QString& key, const QList<QAction*>& items);
  QAction* separator();
  QAction* windowMenu();
  void listWindows(QMenu* menu);
  void addKeyHints();
  void terminate();
  // The quit's questions, asked now; false when one kept its window.
  bool askToQuit(const QString& note = {});
  // A window the quit must wait for, or null.
  ImageWindowController* firstBusy() const;
  void runService(const QString& verb, const QStringList& paths);

  std::multimap<QString, QAction*> actions_;
  std::vector<std::unique_ptr<QMenu>> menuStore_;
  QList<QAction*> menus_;
  QList<QAction*> windowItems_;
  // Services asked for before launching finished, in order.
  QList<std::pair<QString, QStringList>> pendingServices_;
  // A quit asked for while a window was busy, to run once none is.
  bool quitWhenFree_ = false;
  // The quit's questions are being asked: a second quit meanwhile is the same one.
  bool quitting_ = false;
};

extern QApplication* app;
extern AppDelegate* delegate;
