/*
 * Runs the viewer's built-in checks from the command line and holds the helpers that other
 * self-tests share. selftest copies fixture pictures into a new private temporary folder and runs
 * the checks in a fixed order: load the upright photo, turn it and save it over itself, reread it,
 * batch two files, make previews and check the translations. Each check goes through Tally, which
 * prints one ok or FAIL line and counts it. The photo must first be turned and saved, because the
 * batch and thumbnail checks read that saved file. The shot and capture functions grab a window as
 * PNG after a delay and end the run loop with a status code.
 */
#include "selftest/SelfTest.h"

#include <sys/stat.h>

#include <QApplication>
#include <QBuffer>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QPixmap>
#include <QPointer>
#include <QStringList>
#include <QUuid>
#include <QVariantMap>
#include <QWidget>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "ImageWindowController.h"
#include "PVImgBridge.h"
#include "PVWindow.h"
#include "Text.h"
#include "Timer.h"

namespace {

using SelfTest::Untranslated;

using SelfTest::put;

// The number of checks one run makes: 1 for the first load, 2 for the turn, 1 for the camera data,
// 2 for the batch, 2 for the previews and 2 for the translations. A run passes only when all of
// them pass.
constexpr int kExpectedPasses = 10;

// Reads the arguments from /proc rather than from argc/argv, so any caller can ask for them. It
// returns an empty list when the file cannot be read or is empty.
QStringList ProcessArguments() {
  QFile file(QStringLiteral("/proc/self/cmdline"));
  if (!file.open(QIODevice::ReadOnly)) return {};
  QByteArray all = file.readAll();
  if (all.isEmpty()) return {};
  // The entries are separated by NUL and end with one, so "a\0b\0" becomes "a\0b" and splits into
  // ["a","b"] with no empty last item.
  if (all.endsWith('\0')) all.chop(1);
  QStringList args;
  for (const QByteArray& a : all.split('\0')) args << QString::fromUtf8(a);
  return args;
}

// The passes and failures of one run, and its report lines.
struct Tally {
  int pass = 0;
  int fail = 0;
  void check(bool ok, const QString& name, const QString& detail = {}) {
    // Picks the counter by reference, so each check adds exactly one to pass or to fail.
    ++(ok ? pass : fail);
    SelfTest::report(ok, name, detail);
  }
};

// The run's files. With no working folder every path is empty: the checks
// then fail on the loader's messages and nothing is written anywhere.
struct Work {
  QString root;
  QString photo;  // copy of the camera photo, later overwritten turned
  QString two;    // copy of the wide PNG
  QString out;    // the batch's destination, made by the batch
  QString refused;  // why the photo's fixture was not copied, when it is no file
};

Work PrepareWork(const QString& fixtures) {
  Work w;
  w.root = SelfTest::makeWorkFolder(QStringLiteral("pvimg-selftest-"));
  // Without a temporary folder every other path stays empty, as the struct's comment describes.
  if (w.root.isEmpty()) return w;
  const QString folder = w.root + Untranslated("/한글 폴더");
  w.photo = folder + Untranslated("/사진.jpg");
  w.two = folder + Untranslated("/둘.png");
  w.out = w.root + Untranslated("/결과");
  QDir().mkpath(folder);
  // When the copy is refused, photo still names a path that holds no file, and the load checks
  // report the reason from refused.
  SelfTest::copyFixture(QDir(fixtures).filePath(QStringLiteral("exif_orient6.jpg")), w.photo, w.refused);
  return w;
}

bool HasSize(const PVDocRef& doc, int w, int h) {
  return doc && doc->image() && doc->image()->width() == w && doc->image()->height() == h;
}

// Checks 2 and 3: the upright picture turned and saved over the photo with
// its camera data; read again it is landscape and not turned once more.
void TurnAndReread(Tally& t, const PVLoadResult& r1, const QString& photo) {
  PVOpResult rotated;
  if (r1.doc && r1.doc->image()) rotated = PVImgBridge::rotate(*r1.doc->image(), 90);
  // Both checks are still counted when there is nothing to turn, so a failed load shows as two
  // FAILs and not as a shortfall in the count.
  if (!rotated.img) {
    t.check(false, Untranslated("돌리기"));
    t.check(false, Untranslated("다시 읽기"));
    return;
  }
  const PVSaveResult s = PVImgBridge::save(*rotated.img, photo, 90, r1.doc.get(), true);
  t.check(s.ok && (!s.metaWanted || s.metaKept), Untranslated("돌려 덮어쓰기 · 곁자료 옮김"), s.error + s.why);
  const PVLoadResult r2 = PVImgBridge::load(photo, false);
  // Without a document the orientation counts as 1, so only the size and problem tests can fail
  // it. A value below 2 means the picture is read as stored.
  const int orientation = r2.doc ? r2.doc->orientation() : 1;
  const QString wrong = r2.doc ? SelfTest::problems(photo, r2.doc.get()) : QString();
  // The picture was 480×640 and has been turned 90°, so it must come back as 640×480.
  t.check(HasSize(r2.doc, 640, 480) && orientation < 2 && wrong.isEmpty(),
          Untranslated("다시 읽으면 640×480 · 두 번 안 돈다"), SelfTest::joined({r2.error, wrong}));
}

PVBatchPlan HalveToJpeg(const QString& out) {
  PVBatchPlan plan;
  plan.steps = {QVariantMap{{QStringLiteral("kind"), QStringLiteral("resize")},
                            {QStringLiteral("mode"), QStringLiteral("percent")},
                            {QStringLiteral("pct"), 50}}};
  plan.where = QStringLiteral("pinned");
  plan.pinned = out;
  plan.forceExt = QStringLiteral("jpg");
  plan.clash = QStringLiteral("number");
  plan.quality = 85;
  return plan;
}

// The files that came out where the plan pins them, 320 pixels wide and
// JPEG inside, from a source read whole; why a written file is not, into
// wrong.
int RunBatch(const PVBatchPlan& plan, const QStringList& files, QStringList& wrong) {
  int counted = 0;
  for (int i = 0; i < files.size(); ++i) {
    const PVBatchItem item = PVImgBridge::batchRun(files[i], plan, i + 1);
    // A destination with no slash gives lastIndexOf −1, which is clamped to 0, so the folder is
    // empty and never matches the pinned one.
    const QString folder = item.dst.left(std::max<qsizetype>(item.dst.lastIndexOf(u'/'), 0));
    if (!item.ok || folder != plan.pinned) continue;
    const std::optional<QVariantMap> info = PVImgBridge::info(item.dst);
    const QVariant w = info ? info->value(QStringLiteral("w")) : QVariant();
    QString problem = SelfTest::formatProblem(item.dst);
    if (problem.isEmpty()) problem = SelfTest::damageProblem(item.damage);
    // A problem is recorded for every file written into the pinned folder, even one whose width is
    // already wrong.
    if (!problem.isEmpty()) wrong << problem;
    // The file counts only when the reported width is an Int equal to 320. For example, the turned
    // photo is 640 wide and a 50% resize gives 320.
    if (w.typeId() == QMetaType::Int && w.toInt() == 320 && problem.isEmpty()) ++counted;
  }
  return counted;
}

void CheckBatch(Tally& t, const Work& w, const QString& fixtures) {
  QString refused;
  SelfTest::copyFixture(QDir(fixtures).filePath(QStringLiteral("base.png")), w.two, refused);
  const PVBatchPlan plan = HalveToJpeg(w.out);
  // Passes when batchValidate returns nothing that tests true for the plan.
  t.check(!PVImgBridge::batchValidate(plan), Untranslated("일괄 계획 검사"));
  QStringList wrong;
  const int counted = RunBatch(plan, {w.photo, w.two}, wrong);
  t.check(counted == 2, Untranslated("일괄 2장 · 320 폭 JPG"),
          SelfTest::joined({QString::number(counted), wrong.join(u' '), refused}));
}

void CheckPreviews(Tally& t, const PVLoadResult& r1, const QString& photo) {
  const PVImgRef thumb = PVImgBridge::thumbnail(photo, 112, nullptr, nullptr);
  // After check 2 the photo is landscape, so its width is its long side.
  t.check(thumb && thumb->width() == 112, Untranslated("썸네일 긴 변 112"));
  long long sum = 0;
  if (r1.doc && r1.doc->image()) {
    for (int n : PVImgBridge::histogram(*PVImgBridge::toneThumb(*r1.doc->image()))) sum += n;
  }
  // The counts of all histogram bins are added together. Any counted pixel makes the sum at least
  // 1.
  t.check(sum >= 1, Untranslated("밝기 분포"));
}

// Korean needs no lookup; another language must translate both a plain
// text and a menu title.
void CheckTranslations(Tally& t) {
  const QString code = PVImgBridge::lang();
  // Korean is the source language, so nothing needs to be looked up.
  if (code == QLatin1String("ko")) {
    t.check(true, Untranslated("번역(ko)"));
  } else {
    // Both texts must differ from the Korean source. The menu title is compared without its
    // shortcut part.
    const bool translated = T(QStringLiteral("저장했습니다")) != QStringLiteral("저장했습니다") &&
                            M(QStringLiteral("열기…\tCtrl+O")) != Untranslated("열기…");
    t.check(translated, Untranslated("번역 적재(") + code + u')');
  }
  const int missed = PVImgBridge::missCount();
  t.check(missed == 0, Untranslated("번역 빠짐 0(") + QString::number(missed) + u')');
}

}  // namespace

namespace SelfTest {

std::optional<QString> arg(const QString& name) {
  const QStringList args = ProcessArguments();
  const qsizetype at = args.indexOf(name);
  // Returns the value after the first occurrence of name, and nullopt when name is missing or is
  // the last argument.
  if (at < 0 || at + 1 >= args.size()) return std::nullopt;
  return args[at + 1];
}

std::optional<QString> folderArg(const QString& name) {
  std::optional<QString> value = arg(name);
  // An empty value is treated as if the argument were not given.
  if (value && value->isEmpty()) return std::nullopt;
  return value;
}

bool has(const QString& name) { return ProcessArguments().contains(name); }

void put(std::FILE* stream, const QString& line) {
  const QByteArray bytes = line.toUtf8() + '\n';
  std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
  std::fflush(stream);
}

void report(bool ok, const QString& name, const QString& detail) {
  put(stdout, ok ? QStringLiteral("  ok   ") + name : QStringLiteral("  FAIL ") + name + u' ' + oneLine(detail));
}

QString oneLine(const QString& text) {
  QStringList lines;
  QString line;
  for (const QChar c : text) {
    // Every kind of line break ends a line, and empty lines are dropped. For example, "a\n\nb\r"
    // gives "a b".
    if (c != u'\n' && c != u'\r' && c != QChar::LineSeparator && c != QChar::ParagraphSeparator) {
      line += c;
    } else if (!line.isEmpty()) {
      lines << std::exchange(line, {});
    }
  }
  if (!line.isEmpty()) lines << line;
  return lines.join(u' ');
}

QString formatProblem(const QString& path) {
  const QString content = PVImgBridge::contentFormat(path);
  const QString name = PVImgBridge::nameFormat(path);
  // An unknown content format is always a problem, even when the name gives no format either.
  // Unknown formats are shown as "?".
  if (!content.isEmpty() && content == name) return {};
  auto shown = [](const QString& f) { return f.isEmpty() ? QStringLiteral("?") : f; };
  return Untranslated("형식: 내용 ") + shown(content) + Untranslated(" ≠ 이름 ") + shown(name);
}

QString damageProblem(const QString& note) {
  if (note.isEmpty()) return {};
  return Untranslated("손상: ") + oneLine(note);
}

QString problems(const QString& path, const PVDoc* doc) {
  QStringList found;
  for (const QString& p : {formatProblem(path), damageProblem(doc ? doc->damage() : QString())})
    if (!p.isEmpty()) found << p;
  return found.join(Untranslated(" · "));
}

QString uprightProblem(const QString& path, const PVDoc* doc, const PVImg* shown) {
  const int orientation = doc ? doc->orientation() : 0;
  // A missing document gives 0 here, so the message reads "0 ≠ 6".
  if (orientation != 6) return Untranslated("방향: ") + QString::number(orientation) + Untranslated(" ≠ 6");
  const PVLoadResult fresh = PVImgBridge::load(path, false);
  const imgops::Buf* want = fresh.doc && fresh.doc->image() ? fresh.doc->image()->buf() : nullptr;
  const imgops::Buf* got = shown ? shown->buf() : nullptr;
  // The shown pixels must equal, byte for byte, those of a fresh load of the same file, with the
  // same size, channels and depth.
  const bool same = want && got && want->w == got->w && want->h == got->h && want->ch == got->ch &&
                    want->depth == got->depth && want->px == got->px;
  return same ? QString() : Untranslated("화소: 바로 세운 그림과 다름");
}

bool copyFixture(const QString& from, const QString& to, QString& why) {
  why = PVImgBridge::notRegularFile(from);
  // QFile::copy does not overwrite an existing destination. A source that is not a regular file is
  // refused before any copy is tried.
  return why.isEmpty() && QFile::copy(from, to);
}

QString joined(const QStringList& parts) {
  QStringList kept;
  for (const QString& p : parts)
    if (!p.isEmpty()) kept << p;
  return kept.join(u' ');
}

// Exclusive and private, so that nobody can have prepared the folder or
// look into it.
QString makeWorkFolder(const QString& prefix) {
  // mkdir with mode 0700 fails when the path already exists, so a folder it returns is always new.
  // It tries a fresh UUID up to three times, and only while the name is taken.
  for (int attempt = 0; attempt < 3; ++attempt) {
    const QString dir =
        QDir::tempPath() + u'/' + prefix + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    if (::mkdir(QFile::encodeName(dir).constData(), 0700) == 0) return dir;
    if (errno != EEXIST) break;
  }
  return {};
}

QByteArray png(const QPixmap& picture) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  // An empty array means the encoding failed. capture relies on this.
  if (!picture.save(&buffer, "PNG")) return {};
  return bytes;
}

bool writeFile(const QString& path, const QByteArray& bytes, QString* why) {
  QFile file(path);
  bool written = file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size() &&
                 file.flush();
  // The reason is taken before close, because a successful close clears it. A failing close
  // replaces it below.
  QString reason = file.errorString();  // a close that succeeds clears it
  file.close();
  if (file.error() != QFileDevice::NoError) {
    written = false;
    reason = file.errorString();
  }
  if (!written && why) *why = reason;
  return written;
}

bool runIfAsked() {
  if (!has(QStringLiteral("--selftest"))) return false;
  // Exits the process with the self-test's status, so the function never returns true.
  std::exit(selftest());
}

int selftest() {
  const std::optional<QString> fixtures = folderArg(QStringLiteral("--fixtures"));
  if (!fixtures) {
    put(stdout, Untranslated("selftest: --fixtures 가 필요합니다"));
    return 2;
  }
  const Work w = PrepareWork(*fixtures);
  Tally t;
  const PVLoadResult r1 = PVImgBridge::load(w.photo, true);
  // A JPEG inside, read whole: a damaged photo still decodes at its full size.
  const QString wrong = r1.doc ? problems(w.photo, r1.doc.get()) : QString();
  t.check(HasSize(r1.doc, 480, 640) && r1.doc->orientation() == 6 && wrong.isEmpty(),
          Untranslated("EXIF 6 바로 세워 480×640"), joined({w.refused, r1.error, wrong}));
  TurnAndReread(t, r1, w.photo);
  t.check(PVImgBridge::exif(w.photo).has, Untranslated("촬영정보 남아 있음"));
  CheckBatch(t, w, *fixtures);
  CheckPreviews(t, r1, w.photo);
  CheckTranslations(t);
  // Removes the work folder whatever the checks found.
  if (!w.root.isEmpty()) QDir(w.root).removeRecursively();
  put(stdout, Untranslated("결과: 맥 Image 셀프테스트 통과 ") + QString::number(t.pass) +
                  Untranslated(" · 실패 ") + QString::number(t.fail) + Untranslated(" (정본 ") +
                  QString::number(kExpectedPasses) + u')');
  return t.fail == 0 && t.pass == kExpectedPasses ? 0 : 1;
}

// The capture ends the run loop with its status, which the program's main
// returns after tearing the application down as usual.
void shot(QWidget* window, const QString& path) {
  const QPointer<QWidget> target(window);
  // The QPointer becomes null if the window is destroyed during the two seconds. capture then
  // returns 4 instead of touching a deleted widget.
  Timer::singleShot(qApp, 2.0, [target, path] { QCoreApplication::exit(capture(target.data(), path)); });
}

void shot(ImageWindowController& wc, const QString& path) {
  const QPointer<ImageWindowController> controller(&wc);
  Timer::singleShot(qApp, 2.0, [controller, path] {
    QCoreApplication::exit(capture(controller ? controller->window().page() : nullptr, path));
  });
}

int capture(QWidget* window, const QString& path) {
  QWidget* top = window ? window->window() : nullptr;
  // 4 means there is nothing to grab. 5 means the PNG could not be written or is no larger than
  // kLeastShotBytes.
  if (!top) return 4;
  const QPixmap picture = top->grab();
  if (picture.isNull()) return 4;
  const QByteArray bytes = png(picture);
  const bool written = !bytes.isEmpty() && writeFile(path, bytes);
  if (!written || bytes.size() <= kLeastShotBytes) {
    put(stderr, Untranslated("shot: 못 썼다"));
    return 5;
  }
  // Prints the path, the size of the top-level window and the byte count of the PNG.
  put(stdout, QStringLiteral("shot: ") + path + u' ' + QString::number(top->width()) + u'x' +
                  QString::number(top->height()) + u' ' + QString::number(bytes.size()) + u'B');
  return 0;
}

}  // namespace SelfTest
