// The image window's saving and file commands: save in place and under a
// new name, the save-or-discard question, the clipboard, the file manager,
// the Trash, renaming, copying or moving to a folder, printing and the
// information boxes.
#include <QBuffer>
#include <QClipboard>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QMimeData>
#include <QMimeDatabase>
#include <QPointer>
#include <QPushButton>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <functional>

#include "Alert.h"
#include "AppDelegate.h"
#include "Canvas.h"
#include "Desktop.h"
#include "Dialogs.h"
#include "ElidedLabel.h"
#include "Isolate.h"
#include "ImageWindowController.h"
#include "Modal.h"
#include "PVWindow.h"
#include "Print.h"
#include "Text.h"
#include "Worker.h"

namespace {

// A Korean text that is not a translation key.
QString Untranslated(const char* utf8) { return QString::fromUtf8(utf8); }


using C = ImageWindowController;

const char kNoPhotos[] = "사진이 없습니다";
const char kCopied[] = "복사했습니다";
const char kSaveFailed[] = "저장하지 못했습니다";
const char kSaving[] = "저장하는 중…";
const char kChangedAsk[] = "다른 프로그램이 이 파일을 바꾸었습니다. 그 파일 위에 저장할까요?";
const char kGoneAsk[] = "이 파일이 옮겨졌거나 지워졌습니다. 그 자리에 다시 저장할까요?";
const char kLoseAsk[] = "저장하면 이 파일에서 잃는 것이 있습니다. 그래도 저장할까요?";
const char kKeepDamaged[] = "손상된 원본 위에는 저장하지 않습니다. 다른 이름으로 저장하십시오.";
const char kRenameFailed[] = "이름을 바꾸지 못했습니다(파일이 열려 있거나 권한이 없습니다).";
const char kSameName[] = "같은 이름의 파일이 이미 있습니다.";
const char kGone[] = "파일이 옮겨졌거나 지워졌습니다";
const char kFileManager[] = "org.freedesktop.FileManager1";
// How long a paste waits, in all, for the program that holds the clipboard.
constexpr int kClipboardWait = 2000;

// An application-modal question with its buttons in order; true for the
// first. Return presses the button at byDefault: Cancel's, where the first
// answer writes over or throws away something.
bool Ask(const char* name, const QString& message, const QString& informative, const QStringList& buttons,
         int byDefault = 0) {
  Alert question;
  question.setObjectName(QString::fromLatin1(name));
  question.setMessageText(message);
  question.setInformativeText(informative);
  for (const QString& b : buttons) question.addButton(b);
  question.setDefaultButton(byDefault);
  return question.runModal() == Alert::kFirstButton;
}

// Saving over a newer file or dropping what the file holds: a reflexive
// Return must not do it.
bool AskBeforeLosing(const char* name, const QString& message, const QString& informative) {
  return Ask(name, message, informative, {T(QStringLiteral("저장")), T(QStringLiteral("취소"))}, 1);
}

// The "don't save" button: the translation without the brackets, blanks and
// stars around it that mark it as a state in other places.
QString DontSaveTitle() {
  static const QString trim = QStringLiteral("()（） *");
  QString t = T(QStringLiteral("(저장 안 함)"));
  qsizetype from = 0;
  qsizetype to = t.size();
  while (from < to && trim.contains(t[from])) ++from;
  while (to > from && trim.contains(t[to - 1])) --to;
  return t.mid(from, to - from);
}

// A lossless WebP stays lossless: the engine writes WebP at 100 that way.
int InPlaceQuality(const PVDoc& doc, const QString& ext) {
  if (ext != QLatin1String("webp")) return 90;
  const std::optional<PVWebpSource> webp = PVImgBridge::sourceWebp(doc);
  return webp && webp->lossless ? 100 : 90;
}

// Whether the engine reads pictures of this MIME type: one of its names
// ends in an extension the loader reads.
bool EngineReads(const QString& mimeType) {
  const QStringList readable = PVImgBridge::readExtensions();
  const QStringList suffixes = QMimeDatabase().mimeTypeForName(mimeType).suffixes();
  return std::any_of(suffixes.begin(), suffixes.end(),
                     [&readable](const QString& s) { return readable.contains(s.toLower()); });
}

struct Pasted {
  PVImgRef picture;
  QString remarks;  // the loader's note and damage
  bool noRoom = false;  // its header told a size the memory has no room for
  bool noMemory = false;  // decoding it ran out of memory all the same
};

// A picture given as pixels, or why none came of it.
Pasted FromPixels(const QImage& image) {
  bool noMemory = false;
  const PVImgRef picture = PVImgBridge::fromCGImage(image, &noMemory);
  return {picture, {}, false, noMemory};
}

// Whether memory has room for bytes more; asked before a picture is decoded.
using Room = std::function<bool(long long bytes)>;

// Bytes the first picture of these encoded bytes takes once decoded, from
// its header: for the engine at most 2 bytes a sample, for Qt 8 a pixel.
long long DecodedBytes(const QByteArray& bytes, bool engine) {
  if (engine) {
    const std::optional<QVariantMap> info = PVImgBridge::infoData(bytes);
    if (!info) return 0;
    return info->value(QStringLiteral("w")).toLongLong() * info->value(QStringLiteral("h")).toLongLong() *
           info->value(QStringLiteral("ch")).toLongLong() * 2;
  }
  QBuffer buffer;
  buffer.setData(bytes);
  const QSize size = QImageReader(&buffer).size();
  return size.isValid() ? static_cast<long long>(size.width()) * size.height() * 8 : 0;
}

// The picture on the clipboard. Encoded bytes of a format the engine reads,
// in the order offered, go through the loader as an opened file of them
// does; else Qt's own image, which arrives as pixels; else any other image
// format Qt decodes. Each is decoded only when room says its header's size
// fits.
Pasted ClipboardPicture(const Room& room) {
  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  if (!data) return {};
  const QStringList formats = data->formats();
  const auto fits = [&room](const QByteArray& bytes, bool engine) { return room(DecodedBytes(bytes, engine)); };
  for (const QString& format : formats) {
    if (!format.startsWith(QLatin1String("image/")) || !EngineReads(format)) continue;
    const QByteArray bytes = data->data(format);
    if (!fits(bytes, true)) return {nullptr, {}, true};
    const PVLoadResult r = PVImgBridge::loadData(bytes);
    if (r.doc) return {r.doc->image(), r.doc->remarks()};
    // Another format of the same picture would need as much again.
    if (r.noMemory) return {nullptr, {}, false, true};
  }
  // Qt decodes its own image from one of the formats offered.
  for (const QString& format : formats) {
    if (format.startsWith(QLatin1String("image/")) && !fits(data->data(format), false)) return {nullptr, {}, true};
  }
  if (data->hasImage()) {
    // Offered only as pixels (by this program): the picture's copy is asked room for.
    const QImage image = qvariant_cast<QImage>(data->imageData());
    if (!image.isNull() && !room(static_cast<long long>(image.width()) * image.height() * 8))
      return {nullptr, {}, true};
    if (!image.isNull()) return FromPixels(image);
  }
  for (const QString& format : formats) {
    if (!format.startsWith(QLatin1String("image/"))) continue;
    const QImage image = QImage::fromData(data->data(format));
    if (!image.isNull()) return FromPixels(image);
  }
  return {};
}

// A name that stays in the file's folder: one path component, not . or ..
bool PlainName(const QString& name) {
  return !name.contains(u'/') && !name.contains(QChar(0)) && name != QLatin1String(".") &&
         name != QLatin1String("..");
}

bool Taken(const QString& path) {
  const QFileInfo fi(path);
  return fi.exists() || fi.isSymLink();  // a link to nowhere holds the name too
}

std::optional<QString> AskFolder(const QString& message) {
  QFileDialog panel;
  panel.setObjectName(QStringLiteral("folderPanel"));
  panel.setOption(QFileDialog::DontUseNativeDialog);
  panel.setFileMode(QFileDialog::Directory);
  panel.setOption(QFileDialog::ShowDirsOnly);
  panel.setWindowTitle(message);
  if (Modal::run(panel) != QDialog::Accepted) return std::nullopt;
  const QStringList chosen = panel.selectedFiles();
  if (chosen.isEmpty() || chosen.first().isEmpty()) return std::nullopt;
  return chosen.first();
}

// Two paths of one file or folder.
bool SamePath(const QString& a, const QString& b) {
  const QString ra = QFileInfo(a).canonicalFilePath();
  return !ra.isEmpty() && ra == QFileInfo(b).canonicalFilePath();
}

}  // namespace

// --- saving -----------------------------------------------------------------

bool ImageWindowController::save(const QString& to, int quality, bool overOwnFile) {
  if (refusedWhileSaving()) return false;
  // A close or quit asked meanwhile comes after the whole save: its question
  // about a changed file and its alert included.
  const Busy busy(*this);
  if (!current) {
    say(T(kNoPhotos));
    return false;
  }
  // What a new file lacks of the source is said after the save; over the
  // source it was asked before.
  const PVDocRef from = pasted ? nullptr : doc;
  const QString lacks = from ? PVImgBridge::saveDrops(*from, *current, to) : QString();
  bool ending = false;
  PVSaveResult r = write(to, quality, overOwnFile, &ending);
  if (!ending && r.changed) {
    // The save has ended; what is up now is the question.
    say({});
    if (!AskBeforeLosing("changedQuestion", T(r.gone ? kGoneAsk : kChangedAsk), isolate::Visible(to))) {
      note->setText(isolate::NamingPath(r.error, to));  // say() would show the isolate's marks
      return false;
    }
    r = write(to, quality, false, &ending);
  }
  // The program ended meanwhile: there is nobody left to tell or show.
  if (ending) return false;
  if (!r.ok) {
    // The line says how the save ended once the sheet is gone; the sheet says why.
    say(T(kSaveFailed));
    alertBeforeClosing(T(kSaveFailed), isolate::NamingPath(r.error, to));
    return false;
  }
  QString said = T(QStringLiteral("저장했습니다"));
  if (r.metaWanted && !r.metaKept) {
    const QString notCarried = T(QStringLiteral("촬영정보·색프로필을 옮기지 못했습니다."));
    said = r.why.isEmpty() ? notCarried : notCarried + u' ' + r.why;
  }
  // Written from a damaged source: the new file holds the fill too.
  if (from && !from->damage().isEmpty()) said += QStringLiteral(" · ") + from->damage();
  if (from && !overOwnFile && !lacks.isEmpty()) said += QStringLiteral(" · ") + lacks;
  say(said);
  return true;
}

namespace {

long long& SavesWorking() {
  static long long bytes = 0;
  return bytes;
}

// A bound on what a save of picture holds beside it: the encoded file, no
// larger than the samples it encodes but for headers, and the flattened or
// 8-bit copy the writer may make, never larger than the picture.
long long SaveWork(const PVImg& picture) { return 2 * picture.byteSize(); }

// Counted while the save runs, however it ends.
class SaveReservation {
 public:
  explicit SaveReservation(long long bytes) : bytes_(bytes) { SavesWorking() += bytes_; }
  ~SaveReservation() { SavesWorking() -= bytes_; }
  SaveReservation(const SaveReservation&) = delete;
  SaveReservation& operator=(const SaveReservation&) = delete;

 private:
  const long long bytes_;
};

}  // namespace

long long ImageWindowController::savesWorkingBytes() { return SavesWorking(); }

// An encoder may take seconds over a large picture: the windows paint, other
// tabs and later starts are served meanwhile. The picture and its document
// are held here, so that nothing done meanwhile reaches what is written.
PVSaveResult ImageWindowController::write(const QString& to, int quality, bool overOwnFile, bool* ending) {
  const PVImgRef picture = current;
  // The loader turned the pixels upright: carried camera data says so.
  const PVDocRef from = pasted ? nullptr : doc;
  PVSaveResult r;
  std::atomic<bool> stop{false};
  // The writer holds the encoded file, and perhaps an 8-bit copy, beside
  // the picture: room from the tabs behind first, and kept for this save
  // until it ends, so that later saves and edits make room around it. A save
  // that still runs short fails and says so, the file untouched.
  const long long work = SaveWork(*picture);
  fitBudget(work, this);
  const SaveReservation reserved(work);
  saving_ = true;
  say(T(kSaving));
  if (delegate) delegate->revalidate();
  *ending = Worker::run([&] { r = PVImgBridge::save(*picture, to, quality, from.get(), true, overOwnFile); }, stop);
  saving_ = false;
  if (delegate) delegate->revalidate();
  return r;
}

bool ImageWindowController::refusedWhileSaving() {
  if (saving_) say(T(kSaving));
  return saving_;
}

// Over the document's own file: a damaged original keeps what could be read
// of it (Save As writes elsewhere), and what the writer cannot keep of the
// file is named before anything is written. True when the save may go on.
bool ImageWindowController::mayWriteOver(const QString& at) {
  if (!doc->damage().isEmpty()) {
    alertBeforeClosing(T(kSaveFailed), doc->damage() + u'\n' + T(kKeepDamaged));
    return false;
  }
  // The file on disk against the picture about to be written: an edit may
  // have made it 8-bit.
  const QString lost = PVImgBridge::saveLoses(*doc, *current, at);
  return lost.isEmpty() || AskBeforeLosing("loseQuestion", T(kLoseAsk), lost);
}

void ImageWindowController::saveDoc() {
  if (pasted || !doc) return saveAsDoc();
  const QString at = doc->path();
  const QString ext = QFileInfo(at).suffix().toLower();
  if (PVImgBridge::canWriteExtension(ext)) {
    if (mayWriteOver(at) && save(at, InPlaceQuality(*doc, ext), true)) reopenAfterSave(at);
    return;
  }
  QString message =
      T(QStringLiteral("이 형식으로는 저장할 수 없습니다(png·jpg·bmp·tga 만 씁니다).\n"
                       "다른 이름으로 저장하겠습니다."));
  // The Korean format list is cut from whatever the translation kept of it.
  message.remove(Untranslated("(png·jpg·bmp·tga 만 씁니다)"));
  // Read before the panel: shown beside it, it would lie behind it.
  Alert::inform(message, QString());
  saveAsDoc();
}

void ImageWindowController::saveAsDoc() {
  if (!current) return say(T(kNoPhotos));
  const std::optional<QString> to = Dialogs::askSavePath(path().value_or(QString()));
  if (!to) return;
  // A new name is not affected; the document's own name is a save over it.
  const bool own = !pasted && doc && SamePath(*to, doc->path());
  if (own && !mayWriteOver(*to)) return;
  if (save(*to, Dialogs::lastQuality, own)) reopenAfterSave(*to);
}

void ImageWindowController::convertDialog() { saveAsDoc(); }

void ImageWindowController::reopenAfterSave(const QString& at) {
  const PVLoadResult r = PVImgBridge::load(at, true);
  if (r.doc) {
    const QUrl url = QUrl::fromLocalFile(at);
    resting_.reset();
    failedStep_.reset();
    doc = r.doc;
    current = doc->image();
    canvas->setImage(current);
    pasted = false;
    undo.clear();
    redo.clear();
    loadFolder(url);
    window_->setRepresentedURL(url);
  }
  refreshTitle();
  refreshStatus();
}

bool ImageWindowController::confirmDiscard(const QString& aside, bool* gaveUp) {
  if (gaveUp) *gaveUp = false;
  // Its save under way answers for it once written; asked now, it would
  // be saved twice.
  if (refusedWhileSaving()) return false;
  const Busy busy(*this);
  // The answer is about the picture in front of the user, named.
  if (window_->host()) window_->makeKeyAndOrderFront();
  // Edits that could not come back are said so first.
  if (!recall()) return false;
  Alert question;
  question.setObjectName(QStringLiteral("discardQuestion"));
  question.setMessageText(T(QStringLiteral("바뀐 것을 저장하지 않았습니다. 저장할까요?")));
  question.setInformativeText(aside.isEmpty() ? shownName() : shownName() + QStringLiteral("\n\n") + aside);
  question.addButton(M(QStringLiteral("저장\tCtrl+S")));
  question.addButton(DontSaveTitle());
  question.addButton(T(QStringLiteral("취소")));
  const int answer = question.runModal();
  if (answer == Alert::kFirstButton) {
    if (path()) {
      saveDoc();
    } else {
      saveAsDoc();
    }
    return !dirty();  // a failed save or a cancelled panel keeps the window
  }
  if (answer != Alert::kFirstButton + 1) return false;
  undo.clear();
  pasted = false;
  refreshTitle();
  if (gaveUp) *gaveUp = true;
  return true;
}

// After the edits were given up for an open or a quit that did not happen:
// the stored picture again, not the declined one marked clean (a given-up
// paste leaves nothing).
void ImageWindowController::showStored() {
  if (resting_) return;  // the stored picture is what its showing reads
  current = doc ? doc->image() : nullptr;
  redo.clear();
  canvas->setImage(current);
  refreshTitle();
  refreshStatus();
}

// --- clipboard ----------------------------------------------------------------

void ImageWindowController::copyImage() {
  if (!current) return say(T(kNoPhotos));
  PVImgRef picture = current;
  const std::optional<EditOp> crop = selectionCrop();
  if (crop) {
    const PVOpResult r = (*crop)(current);
    if (r.img) picture = r.img;
  }
  const QImage image = picture->cgImage();
  if (image.isNull()) return say(T(QStringLiteral("복사하지 못했습니다")));
  auto* data = new QMimeData;
  data->setImageData(image);
  QGuiApplication::clipboard()->setMimeData(data);
  say(crop ? T(QStringLiteral("고른 자리를 복사했습니다")) : T(kCopied));
}

void ImageWindowController::pasteImage() {
  // Another program serves the clipboard: one that does not answer is given
  // up on once, before Qt waits its own time for each format and each read.
  if (!QGuiApplication::clipboard()->ownsClipboard() && !Desktop::clipboardAnswers(kClipboardWait))
    return say(T(QStringLiteral("클립보드를 가진 프로그램이 대답하지 않아 붙여넣지 않았습니다.")));
  // Read before any question: an empty clipboard never asks.
  QString why;
  const Pasted clip = ClipboardPicture([&](long long bytes) { return fitBudget(bytes, this, &why); });
  const QString noMemory = T(QStringLiteral("메모리가 모자라 이 그림을 열지 못했습니다"));
  if (clip.noRoom) return noRoom(why, noMemory);
  // Room was made, yet decoding ran out: what happened, not "no picture".
  if (clip.noMemory) return alert(noMemory, QString());
  const PVImgRef& picture = clip.picture;
  if (!picture) return say(T(QStringLiteral("클립보드에 붙여넣을 사진이 없습니다.")));
  if (dirty() && !confirmDiscard()) return;
  stopAnim();
  doc = nullptr;
  current = picture;
  pasted = true;
  undo.clear();
  redo.clear();
  canvas->setImage(current);
  canvas->setFit(FitMode::big);
  const QString pastedNote = T(QStringLiteral("클립보드에서 붙여넣었습니다(아직 파일이 아닙니다 — 저장하면 이름을 묻습니다)"));
  // What the loader would have said of the same file is said here too.
  say(clip.remarks.isEmpty() ? pastedNote : pastedNote + QStringLiteral(" · ") + clip.remarks);
  refreshTitle();
  refreshStatus();
}

// --- the file ---------------------------------------------------------------

void ImageWindowController::revealInFinder() {
  const std::optional<QString> p = path();
  if (!p) return;
  const QUrl where = QUrl::fromLocalFile(QFileInfo(*p).absolutePath());
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    QDesktopServices::openUrl(where);
    return;
  }
  QDBusMessage call = QDBusMessage::createMethodCall(
      QString::fromLatin1(kFileManager), QStringLiteral("/org/freedesktop/FileManager1"),
      QString::fromLatin1(kFileManager), QStringLiteral("ShowItems"));
  call << QStringList{QUrl::fromLocalFile(*p).toString(QUrl::FullyEncoded)} << QString();
  // Without a file manager on the bus, its folder opens in what the desktop has.
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), qApp);
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, qApp, [where](QDBusPendingCallWatcher* w) {
    if (w->isError()) QDesktopServices::openUrl(where);
    w->deleteLater();
  });
}

void ImageWindowController::trashFile() {
  const std::optional<QString> p = path();
  if (!p) return;
  const QString refused = T(QStringLiteral("휴지통으로 보내지 못했습니다."));
  // The yes is for the file as it was while asked: one rewritten meanwhile
  // is asked about again, one gone meanwhile is not looked for.
  bool changed = false;
  for (;;) {
    const QByteArray asked = PVImgBridge::fileState(*p);
    if (!askTrash(*p, changed)) return;
    const QByteArray now = PVImgBridge::fileState(*p);
    if (now == asked) break;
    if (now.isEmpty()) return alert(refused, T(kGone));
    changed = true;
  }
  const std::optional<qsizetype> was = folderIndex();
  QString error;
  if (!PVImgBridge::trash(*p, &error)) return alert(refused, isolate::Visible(error));
  // Unsaved edits of the trashed file go with it, unasked.
  undo.clear();
  pasted = false;
  stopAnim();
  loadFolder(QUrl::fromLocalFile(*p));
  if (!folder.isEmpty() && showFirstReadable(std::min(folder.size() - 1, was.value_or(0)))) return;
  // Nothing of the trashed file stays behind to be saved back.
  resting_.reset();
  doc = nullptr;
  current = nullptr;
  redo.clear();
  canvas->setImage(nullptr);
  say(T(QStringLiteral("휴지통으로 보냈습니다(이 폴더에 더 볼 사진이 없습니다)")));
  refreshTitle();
  refreshStatus();
}

// The Trash question; changed: the file was rewritten while it was last asked.
bool ImageWindowController::askTrash(const QString& file, bool changed) {
  const QString title = T(QStringLiteral("휴지통으로 보내기"));
  QString what = isolate::Visible(QFileInfo(file).fileName());
  if (changed) what += QStringLiteral("\n\n") + T(QStringLiteral("묻는 동안 다른 프로그램이 이 파일을 바꾸었습니다."));
  // The edits go with the file: the question says so.
  if (dirty()) what += QStringLiteral("\n\n") + T(QStringLiteral("저장하지 않은 바뀐 것도 함께 사라집니다."));
  return Ask("trashQuestion", title, what, {title, T(QStringLiteral("취소"))}, 1);
}

// The first picture of the folder from index on, round to where it began,
// that opens; those that do not are named together in one alert. False when
// none opens.
bool ImageWindowController::showFirstReadable(qsizetype from) {
  const QList<QUrl> tried = folder;  // showing a picture lists the folder anew
  QStringList unreadable;
  bool shown = false;
  for (qsizetype k = 0; k < tried.size() && !shown; ++k) {
    const QUrl url = tried[(from + k) % tried.size()];
    const PVLoadResult r = PVImgBridge::load(url.toLocalFile(), true);
    if (r.doc) {
      present(r.doc, url);
      shown = true;
    } else {
      unreadable << isolate::Visible(url.fileName() + QStringLiteral(" — ") + openFailureReason(r.error));
    }
  }
  if (!unreadable.isEmpty())
    alert(TF(QStringLiteral("그림을 열지 못했습니다: %s"), unreadable.join(QStringLiteral(", "))), QString());
  return shown;
}

void ImageWindowController::renameFile() {
  const std::optional<QString> p = path();
  if (!p) return;
  const QFileInfo file(*p);
  const std::optional<QString> name =
      Dialogs::askText(T(QStringLiteral("이름 변경")), T(QStringLiteral("새 이름:")), file.fileName());
  if (!name || name->isEmpty()) return;
  // Only a name: a path or . and .. would put the file somewhere else.
  if (!PlainName(*name)) {
    return alert(T(kRenameFailed), TF(QStringLiteral("파일 이름으로 쓸 수 없습니다('/'·NUL 이 들었거나 '.'·'..' 입니다): %s"),
                                      isolate::LeftToRight(*name)));
  }
  const QString to = QDir(file.absolutePath()).filePath(*name);
  if (Taken(to)) return alert(T(kSameName), QString());
  placeRenamed(*p, to);
}

// The rename itself never replaces: a file that took the name after the
// check above stays, and the same-name alert says why.
void ImageWindowController::placeRenamed(const QString& from, const QString& to) {
  QString error;
  bool taken = false;
  const QString absolute = QFileInfo(from).absoluteFilePath();
  const QString real = QFileInfo(from).canonicalFilePath();
  if (PVImgBridge::renameNoReplace(from, to, &error, &taken)) {
    reopenAfterSave(to);
    return tellMoved(absolute, real, to);
  }
  if (taken) return alert(T(kSameName), QString());
  alert(T(kRenameFailed), error);
}

void ImageWindowController::copyToFolder() { transfer(false); }
void ImageWindowController::moveToFolder() { transfer(true); }

void ImageWindowController::transfer(bool move) {
  const std::optional<QString> p = path();
  if (!p) return;
  const std::optional<QString> chosen = AskFolder(
      T(move ? QStringLiteral("어느 폴더로 옮길까요?") : QStringLiteral("어느 폴더로 복사할까요?")));
  if (!chosen) return;
  const QFileInfo file(*p);
  if (SamePath(*chosen, file.absolutePath()))
    return alert(T(QStringLiteral("지금 있는 폴더와 같습니다.")), {});
  const QString target = QDir(*chosen).filePath(file.fileName());
  const bool replace = Taken(target);
  if (replace && !Ask("overwriteQuestion",
                      T(QStringLiteral("그 폴더에 같은 이름의 파일이 이미 있습니다. 덮어쓸까요?")), {},
                      {T(QStringLiteral("확인")), T(QStringLiteral("취소"))}, 1))
    return;
  // The old file goes to the Trash only once the new one is whole; one the
  // Trash refused stays, and the move or copy fails on it with its own alert.
  QString error;
  if (move) {
    const QString real = file.canonicalFilePath();
    if (!PVImgBridge::moveNoReplace(*p, target, &error, replace))
      return alert(T(QStringLiteral("옮기지 못했습니다(권한이 없거나 파일이 열려 있습니다).")), error);
    reopenAfterSave(target);
    tellMoved(file.absoluteFilePath(), real, target);
    return say(T(QStringLiteral("옮겼습니다 — 새 자리에서 보고 있습니다")));
  }
  if (!PVImgBridge::copyExclusive(*p, target, &error, replace))
    return alert(T(QStringLiteral("복사하지 못했습니다(권한이 없거나 자리가 모자랍니다).")), error);
  say(T(kCopied));
}

void ImageWindowController::printDoc() {
  if (!current) return say(T(kNoPhotos));
  QPointer<ImageWindowController> self(this);
  PrintSupport::run(current, page_, [self](const QString& why) {
    if (self) self->alert(T(QStringLiteral("인쇄하지 못했습니다")), why);
  });
}

// --- information boxes ----------------------------------------------------------

void ImageWindowController::showExif() {
  const std::optional<QString> p = path();
  if (!p) return say(T(kNoPhotos));
  Dialogs::showExif(*p);
}

void ImageWindowController::showProps() {
  if (!current) return say(T(kNoPhotos));
  Dialogs::showProps(*current, path().value_or(QString()));
}

void ImageWindowController::showLimits() { Dialogs::showLimits(); }
