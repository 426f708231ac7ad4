// Diagnostic modes of the viewer, switched on by process arguments: the
// engine self-test ("--selftest --fixtures DIR"), which drives the bridge on
// copies of fixture pictures and prints one fixed line per check, and the
// window snapshot ("--shot FILE.png"). Both end the process with a status.
// The report lines are fixed texts that scripts compare; never translated.
#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdio>
#include <optional>

class ImageWindowController;
class PVDoc;
class PVImg;
class QPixmap;
class QWidget;

namespace SelfTest {

// A fixed text of the self-tests (report lines, names of their files), in
// UTF-8: never looked up, whatever the interface language.
inline QString Untranslated(const char* utf8) { return QString::fromUtf8(utf8); }

// The element after the first process argument equal to name (whole,
// case-sensitive match; the program path counts as an argument); nothing
// when name is absent or last. Reads /proc/self/cmdline, so it sees the
// arguments as the process got them, before Qt took its own.
std::optional<QString> arg(const QString& name);
// A folder switch's value ("--fixtures", "--out"): as arg(), but an empty
// value counts as none, since it would stand for the root folder.
std::optional<QString> folderArg(const QString& name);
// Whether some process argument is name (whole, case-sensitive match).
bool has(const QString& name);

// What the self-tests share: a line written to stream at once, so that it
// survives the process's end and keeps its place among the other stream's;
// one check's line on standard output ("  ok   " + name, or "  FAIL " +
// name + " " + detail); a private folder of the temporary folder named
// prefix + a new UUID, made exclusively with mode 0700, never a name that
// exists already (empty when none could be made).
void put(std::FILE* stream, const QString& line);
// A detail's runs of line breaks become one blank each (none at either
// end), so that a report line stays one line.
void report(bool ok, const QString& name, const QString& detail);
QString oneLine(const QString& text);
QString makeWorkFolder(const QString& prefix);

// Why a picture file that a check opened or wrote does not count as what
// its name says: the content is another format than its extension stands
// for (by the loader's own detection), or the decoder's damage note (of the
// loaded document, or of a batch's source) is not empty; empty when
// neither. Both joined by " · ".
QString formatProblem(const QString& path);
QString damageProblem(const QString& note);
QString problems(const QString& path, const PVDoc* doc);
// Why the picture shown from the self-tests' camera photo (path) is not
// that photo upright: the document's camera orientation is not 6, or the
// pixels shown are not those of the engine's upright picture of the file,
// read afresh; empty when neither.
QString uprightProblem(const QString& path, const PVDoc* doc, const PVImg* shown);

// Copies a fixture to path; one that is not a regular file (a FIFO, say) is
// refused without being opened, so that nothing waits on it: false with the
// engine's reason in why (empty when the copy itself failed).
bool copyFixture(const QString& from, const QString& to, QString& why);
// The non-empty parts joined by a blank.
QString joined(const QStringList& parts);

// Snapshots: a picture this small is a blank or broken window, not a
// picture of one. A window's picture as PNG bytes (empty when it does not
// encode), and a plain write of them (false on any error).
constexpr qsizetype kLeastShotBytes = 10000;
QByteArray png(const QPixmap& picture);
// why (when given) gets the system's reason for a failed write.
bool writeFile(const QString& path, const QByteArray& bytes, QString* why = nullptr);

// With "--selftest" among the arguments: runs selftest() and ends the
// process with its status. Otherwise returns false; never returns true.
bool runIfAsked();

// 0: all ten checks passed; 1: a check failed; 2: no "--fixtures" value,
// or an empty one (nothing is created then). Works in a fresh private
// folder of the temporary folder, removed before the summary line.
int selftest();

// Takes the snapshot of window's top-level window into path 2.0 seconds
// from now, then ends the application's run loop with capture's status
// (main returns it).
void shot(QWidget* window, const QString& path);
// The same for an image window: its host with menu bar, tabs and status
// line (4 when the window has closed by then).
void shot(ImageWindowController& wc, const QString& path);

// The snapshot itself: 4 without a window or picture; 5, with
// "shot: 못 썼다" on standard error, when no PNG came out, it could not be
// written or it has 10000 bytes or fewer (a file written stays); else 0
// with "shot: <path> <w>x<h> <n>B" (logical size) on standard output.
int capture(QWidget* window, const QString& path);

}  // namespace SelfTest
