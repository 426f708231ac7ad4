// The user-interface self-test ("--selftest-ui --fixtures DIR --out DIR"):
// uses the real windows the way a person would (opening seven formats,
// editing, undoing, saving, stepping through the folder, the clipboard, the
// folder browser, the batch window, the rotate service, printing to PDF),
// prints one fixed line per check and three window snapshots into the out
// folder. It works on copies of the fixtures in a private folder of the
// temporary folder, removed at the end. The report lines are fixed texts
// that scripts compare; never translated.
#pragma once
#include <QByteArray>
#include <QList>
#include <QString>
#include <functional>
#include <optional>
#include <utility>

class AppDelegate;
class ImageWindowController;
class QWidget;

namespace SelfTestUI {

// The checks passed and failed in this process; every unexpected sheet
// counts as a failure too.
inline int pass = 0;
inline int fail = 0;

// Runs the whole test after launching has finished and gives the status the
// process ends with: 0 when all 50 checks passed, 1 otherwise, 2 (with
// "selftest-ui: --fixtures · --out 필요", nothing created) when "--fixtures"
// or "--out" has no value or an empty one.
int run(AppDelegate& app);

// Counts one check and prints its line.
void ok(bool condition, const QString& name, const QString& detail);
// Runs the run loop for that long, so that windows draw and timers,
// thumbnails and animation frames arrive.
void spin(double seconds);
// Whether condition held by the deadline, looked at every 0.05 s.
bool wait(double seconds, const std::function<bool()>& condition);
// An alert sheet on wc's window that the last step raised: one failure,
// "  FAIL " + name + ": 오류 알림 없음 " + its direct label texts joined by
// " | ", and the sheet is ended. Nothing without a sheet.
void noSheet(ImageWindowController& wc, const QString& name);
// The picture shown, "480x640", or "-".
QString dims(const ImageWindowController& wc);
// The file's size as the engine probes it, "100x150", or "-".
QString fileDims(const QString& path);
// A snapshot of window's top-level window into path, counted as a check
// ("창 그림 " + the file's name) that needs more than 10000 bytes written;
// without a window a failure named by the full path.
void shotWindow(QWidget* window, const QString& path);
// Removes folder, prints the summary (with " (정본 " + expect + ")" when
// expect is 1 or more) and gives the status: 1 with a failure or, when
// expect is not 0, with a pass count other than expect; else 0.
int finish(const QString& folder, int expect);

// The clipboard as it stands, every format of its data with its bytes
// (formats without bytes left out), and that put back (cleared when empty).
using ClipboardCopy = QList<std::pair<QString, QByteArray>>;
ClipboardCopy saveClipboard();
void restoreClipboard(const ClipboardCopy& saved);
// On an X server the clipboard's data live in the program that owns them,
// so what restoreClipboard put back would end with this process: a helper
// of this program, started on its own ("--hold-clipboard FILE"), owns them
// from then on, until another program takes the clipboard. Nothing on
// other platforms, nor for an empty clipboard.
void handOverClipboard(const ClipboardCopy& saved);
// The helper's side, before any application object exists: with exactly
// "--hold-clipboard FILE" as arguments, reads and removes FILE, puts its
// data on the clipboard and runs until another program takes it; gives the
// status to end with (1 when FILE does not read). Nothing otherwise.
std::optional<int> holdClipboardIfAsked(int& argc, char** argv);

}  // namespace SelfTestUI
