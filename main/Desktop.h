// What the desktop hands the viewer: the start-up request from the command
// line, and one instance per user. A later start hands its request to the
// running viewer over a local socket in a private folder and ends; only
// processes of this user are heard, and a message is one verb and absolute
// file paths, nothing else.
#pragma once
#include <sys/types.h>

#include <QByteArray>
#include <QByteArrayView>
#include <QDeadlineTimer>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class QThread;

namespace Desktop {

// The verbs: open the files as documents, or run one of the two services.
inline const QString kOpen = QStringLiteral("open");
inline const QString kRotateRight = QStringLiteral("rotateRight");
inline const QString kConvert = QStringLiteral("convert");

struct Request {
  QString verb;
  QStringList paths;  // absolute
};

// The request of this start, from the program's arguments (its name first,
// Qt's options already taken out): "--service rotateRight|convert FILES",
// else plain FILES to open. Relative paths are resolved against the current
// folder, "file:" URLs become their paths, "--lang X" is skipped. Empty for a
// "--service" without one of the two verbs, or given twice.
std::optional<Request> parseArguments(const QStringList& args);

// A self-test or snapshot runs alone: it neither hands its request over nor
// serves. The switches count where the self-tests see them, whatever other
// switch precedes them.
bool isSelfTest(const QStringList& args);
// Before the application object exists: a self-test or snapshot started
// with no display to show on, or one whose X server does not answer, and no
// platform named but xcb (QT_QPA_PLATFORM) is a headless run and draws
// offscreen, rather than end in the platform's abort.
void offscreenWhenHeadless(int argc, char** argv);
// Once the application object exists: on X, a top-level window that another
// client destroyed (a tool or a window manager gone wrong) is closed as the
// user closes one, so that its work stops and, the last one gone, the
// program ends. One that stays (its close was refused) is made anew on the
// server, to be seen again.
void closeWindowsDestroyedByOthers();

// The name of Qt's own translation of its dialogs and buttons for one of our
// languages ("zh-cn" finds "qtbase_zh_CN", "pt" "qtbase_pt_BR"), as a file
// of folder has it; empty when Qt has none.
QString qtTranslation(const QString& lang, const QString& folder);

// Whether the program that holds the clipboard answers within the time. On
// X another program serves every read, and one that is stopped would hold
// each of Qt's reads for Qt's own time-out; elsewhere, and with no owner,
// there is nothing to wait for.
bool clipboardAnswers(int milliseconds);

// Whether a file of the viewer's own (the settings, the recent list) may be
// opened: anything but a regular file in its place is refused before Qt
// opens it (a pipe would hold the viewer for ever), and the terminal is told.
bool ownFileUsable(const QString& path);

// The wire: "PVI1", the body's length (4 bytes, big-endian) and the body, a
// run of fields each its length (4 bytes, big-endian) and its bytes: the
// verb, then the paths in UTF-8.
inline constexpr qint64 kHeaderSize = 8;
inline constexpr qint64 kMaxBody = 4 << 20;

// A message of these fields as they are, valid or not (tests build bad ones).
QByteArray frame(const QList<QByteArray>& fields);
// The message of a request; empty when the request is not one we would
// accept ourselves or does not fit the bound.
QByteArray encode(const QString& verb, const QStringList& paths);
// The body's length from a message's first kHeaderSize bytes; -1 when they
// are not our header or announce more than kMaxBody.
qint64 bodyLength(QByteArrayView header);
// A whole body; false for anything but a known verb followed by absolute
// UTF-8 paths without NUL, taking exactly the body's bytes.
bool decode(QByteArrayView body, Request& out);

// True when the process at the other end of the connected local socket fd
// runs as uid (SO_PEERCRED).
bool peerIsUser(int fd, uid_t uid);

// This user's private folder for the socket: "pravik-image" in
// $XDG_RUNTIME_DIR, else "pravik-image-<uid>" in the temporary folder; made
// 0700, or an existing real folder (not a link) of ours with mode 0700. Empty
// when neither can be had; the viewer then runs on its own.
QString socketFolder();

class Instance final : public QObject {
 public:
  using Handler = std::function<void(const QString& verb, const QStringList& paths)>;

  // folder: where the socket and its lock live (socketFolder() when shipped).
  explicit Instance(const QString& folder, QObject* parent = nullptr);
  ~Instance() override;

  // The first step of a start. When no viewer of this user runs, takes the
  // lock (this process serves; false). Else hands the request to the one that
  // serves and waits for its acknowledgement: true, and this start ends with
  // 0. A request wholly sent is waited on for as long as its connection stays
  // open, since the viewer may run it; only one that no viewer took within
  // waitSeconds, or whose connection closed before the acknowledgement, gives
  // false (as does a missing private folder): the start then runs on its own.
  // Blocks; needs no event loop.
  bool handOff(const QString& verb, const QStringList& paths, double waitSeconds = 10);

  // After the application object exists: serves later starts, taking the lock
  // if handOff did not. Requests are read, checked and acknowledged on a
  // thread of this object's own, whatever the main thread is doing, then
  // reach handler on the main thread from its event loop. False when another
  // process holds the lock or the socket cannot be made.
  bool listen(Handler handler);
  bool isServing() const { return server_ != nullptr; }
  // Serves no more: the socket goes, then the lock, so that a later start
  // runs on its own. For a viewer that is ending but still has work in hand.
  void stopServing();

  // A peer that connects and then says nothing is let go after this.
  static inline double idleSeconds = 10;

  QString socketPath() const;
  QString lockPath() const;

 private:
  class Server;
  bool tryLock();
  bool sendOnce(const QByteArray& message, const QDeadlineTimer& deadline);
  void take(const Request& r);

  QString folder_;
  int lockFd_ = -1;
  QThread* thread_ = nullptr;
  Server* server_ = nullptr;  // lives on thread_
  Handler handler_;
};

}  // namespace Desktop
