// One image window as its controller sees it: a page that lives as a tab of
// a WindowHost (a lone window is a host with one tab), with its own title,
// edited flag and represented file. Window-level requests (full screen,
// close, sheets) go to the host that currently holds the page.
#pragma once
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>
#include <functional>

class QDialog;
class WindowHost;

class PVWindow final {
 public:
  // page: the window's content; its owner keeps it alive as long as this.
  explicit PVWindow(QWidget* page);
  ~PVWindow();
  PVWindow(const PVWindow&) = delete;
  PVWindow& operator=(const PVWindow&) = delete;

  QWidget* page() const { return page_; }
  // The host showing the page; null before it is first shown.
  WindowHost* host() const;

  QString title() const { return title_; }
  void setTitle(const QString& title);
  bool isDocumentEdited() const { return edited_; }
  void setDocumentEdited(bool edited) { edited_ = edited; }
  QUrl representedURL() const { return url_; }
  void setRepresentedURL(const QUrl& url) { url_ = url; }

  bool isVisible() const;
  // Shows the host and brings this tab to the front as the key window.
  void makeKeyAndOrderFront();
  bool isFullScreen() const;
  void toggleFullScreen();
  void performMiniaturize();
  // As the close button: asks shouldClose, then closes the tab.
  void performClose();
  QDialog* attachedSheet() const;

  // The window's delegate: may the window close, and it is closing.
  std::function<bool()> shouldClose;
  // A close asked for now must wait (see lifetime): the host asks it again
  // once the window is free.
  std::function<bool()> mustWait;
  std::function<void()> willClose;
  // The page became its host's shown tab, or stopped being it.
  std::function<void()> cameToFront;
  std::function<void()> wentBehind;
  // The host left full screen (Escape, the menu, the window manager) while
  // this page was its shown tab.
  std::function<void()> leftFullScreen;

  // The window whose page this is, or null.
  static PVWindow* of(const QWidget* page);

 private:
  QPointer<QWidget> page_;
  const QWidget* key_;  // the page, also while it is being destroyed
  QString title_;
  bool edited_ = false;
  QUrl url_;
};
