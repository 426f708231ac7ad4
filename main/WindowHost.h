// A top-level window that holds image windows as tabs (the tab bar hides
// while there is one) under its own menu bar. The first host of the process
// keeps its frame in the settings; later ones open centred.
#pragma once
#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <functional>
#include <memory>

class QMenuBar;
class QTabWidget;
class QTimer;

class WindowHost final : public QMainWindow {
 public:
  WindowHost();
  ~WindowHost() override;

  // Puts page in as a tab after the current one (the first tab when empty).
  void addPage(QWidget* page);
  // Closes one tab as its close button does; false when its window refused,
  // or must wait (then it is closed, as then asked, once it is free).
  bool closePage(QWidget* page);
  // Takes the tab out without asking; an empty host closes.
  void removePage(QWidget* page);
  // Brings page to the front; while the front is held, page waits and comes
  // to the front when the last hold ends.
  void showPage(QWidget* page);
  // The page's title changed.
  void refreshPage(QWidget* page);
  QWidget* currentPage() const;
  int pageCount() const;
  // Tabs are being passed by with the keyboard (Ctrl held over Ctrl+Tab):
  // the page in front is told again that it is shown once Ctrl is let go,
  // the window is left, or the keys pause; until then it need not read its
  // picture.
  bool passing() const { return passing_; }

  // The key window's host: the visible host shown or activated last.
  static WindowHost* keyHost();
  static WindowHost* hostOf(const QWidget* page);
  // Fills a new host's menu bar (the application's shared menus).
  static std::function<void(QMenuBar*)>& menuProvider();
  // Called when the key window may have changed.
  static std::function<void()>& keyChanged();
  // For the rest of the process the kept frame is only read, never written:
  // a self-test or snapshot run leaves the user's frame as it was.
  static void keepNoFrame();

  // While a dialog, prompt, sheet or panel is open, the tab under it stays in
  // front of its host and keeps its picture: what the dialog returns lands
  // on the tab that opened it. A hold of one host (a sheet), or of every
  // host (an application-modal dialog).
  class FrontHold {
   public:
    explicit FrontHold(const QWidget* within);
    FrontHold();
    ~FrontHold();
    FrontHold(const FrontHold&) = delete;
    FrontHold& operator=(const FrontHold&) = delete;

   private:
    struct Held {
      WindowHost* host;
      // Expires with the host's members, before QWidget's destructor tells
      // the window is destroyed: a hold ended from that signal (a sheet's
      // queue going with its window) must not touch the half-gone host.
      std::weak_ptr<void> alive;
    };
    void hold(WindowHost* h);
    QList<Held> hosts_;
  };
  // page is the tab in front of a held host.
  static bool holdsFront(const QWidget* page);

 protected:
  void closeEvent(QCloseEvent* e) override;
  void changeEvent(QEvent* e) override;
  void showEvent(QShowEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  void becomeKey();
  // A sheet is up, or some tab may not close now.
  bool mustWait() const;
  // Closes put off until the tab or the window is free, and tabs whose
  // close is being asked: a close asked again meanwhile is the same one.
  QList<QPointer<QWidget>> putOff_;
  QList<QPointer<QWidget>> asking_;
  bool closeLater_ = false;
  bool closing_ = false;
  // The current page (its canvas, by focus proxy) takes the keyboard.
  void focusPage();
  void placeFrame();
  void saveFrame();
  void currentChanged();
  // Tells the page that stopped being shown, then the one shown now.
  void syncFront();
  // The keys stopped passing tabs by: the page in front is told it is shown.
  void settle();
  QTabWidget* tabs_;
  QPointer<QWidget> front_;
  // Tabs are being taken out one after another (closing the window, or the
  // program ending): the tabs passed on the way are not brought to the front.
  bool emptying_ = false;
  void release();
  int holds_ = 0;
  const std::shared_ptr<void> alive_ = std::make_shared<char>(0);
  // The page shown while the front was held.
  QPointer<QWidget> waiting_;
  bool ownsFrame_ = false;
  bool passing_ = false;
  QTimer* pause_;
};
