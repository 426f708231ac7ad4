#include "ImageWindowController.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QSet>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <utility>

#include "Alert.h"
#include "AppDelegate.h"
#include "BatchWindow.h"
#include "Browser.h"
#include "Canvas.h"
#include "ElidedLabel.h"
#include "FolderListing.h"
#include "Isolate.h"
#include "Lifetime.h"
#include "Modal.h"
#include "PVWindow.h"
#include "RecentDocuments.h"
#include "Scratch.h"
#include "Text.h"
#include "Timer.h"
#include "WindowHost.h"

namespace {

using C = ImageWindowController;

constexpr long long kAnimBudget = 536870912;  // 512 MiB of decoded frames
constexpr double kFrameFloor = 0.02;          // no animation runs faster than 50 frames a second
constexpr double kSlideStep = 3.0;
constexpr double kZoomStep = 1.25;
const char kOnePhoto[] = "이 폴더에는 넘겨 볼 사진이 한 장뿐입니다";
const char kOpenFailed[] = "그림을 열지 못했습니다: %s";
const char kGone[] = "파일이 옮겨졌거나 지워졌습니다";

QString OpenFailure(const QString& error) {
  return TF(QString::fromUtf8(kOpenFailed), isolate::Visible(ImageWindowController::openFailureReason(error)));
}

}  // namespace

// The loader's own text often has the same form already ("could not open
// the image: why"); an alert says it once.
QString ImageWindowController::openFailureReason(const QString& error) {
  const QString form = T(QString::fromUtf8(kOpenFailed));
  const qsizetype at = form.indexOf(QStringLiteral("%s"));
  if (at < 0) return error;
  const QString before = form.left(at), after = form.mid(at + 2);
  if (!(before + after).isEmpty() && error.size() >= before.size() + after.size() && error.startsWith(before) &&
      error.endsWith(after))
    return error.mid(before.size(), error.size() - before.size() - after.size());
  return error;
}

namespace {

struct ActionEntry {
  const char* name;
  C::Action fn;
};
const ActionEntry kActions[] = {
    {"openDoc", &C::openDoc},       {"prevImage", &C::prevImage},
    {"nextImage", &C::nextImage},   {"toggleSlideshow", &C::toggleSlideshow},
    {"zoomIn", &C::zoomIn},         {"zoomOut", &C::zoomOut},
    {"actualSize", &C::actualSize}, {"fitNone", &C::fitNone},
    {"fitWindow", &C::fitWindow},   {"fitBig", &C::fitBig},
    {"fitSmall", &C::fitSmall},     {"fitWidth", &C::fitWidth},
    {"fitHeight", &C::fitHeight},   {"resetFit", &C::resetFit},
    {"toggleFull", &C::toggleFull}, {"showBrowser", &C::showBrowser},
    {"batchDialog", &C::batchDialog},
    // Edits and undo
    {"rotateLeft", &C::rotateLeft},     {"rotateRight", &C::rotateRight},
    {"rotate180", &C::rotate180},       {"flipH", &C::flipH},
    {"flipV", &C::flipV},               {"grayscale", &C::grayscale},
    {"autoLevel", &C::autoLevel},       {"autoContrast", &C::autoContrast},
    {"brighter", &C::brighter},         {"darker", &C::darker},
    {"moreContrast", &C::moreContrast}, {"lessContrast", &C::lessContrast},
    {"cropToSelection", &C::cropToSelection}, {"gammaDialog", &C::gammaDialog},
    {"resizeDialog", &C::resizeDialog}, {"rotateDialog", &C::rotateDialog},
    {"levelsDialog", &C::levelsDialog}, {"curveDialog", &C::curveDialog},
    {"undoEdit", &C::undoEdit},         {"redoEdit", &C::redoEdit},
    // Saving and file commands.
    {"saveDoc", &C::saveDoc},               {"saveAsDoc", &C::saveAsDoc},
    {"convertDialog", &C::convertDialog},   {"copyImage", &C::copyImage},
    {"pasteImage", &C::pasteImage},         {"revealInFinder", &C::revealInFinder},
    {"trashFile", &C::trashFile},           {"renameFile", &C::renameFile},
    {"copyToFolder", &C::copyToFolder},     {"moveToFolder", &C::moveToFolder},
    {"printDoc", &C::printDoc},             {"showExif", &C::showExif},
    {"showProps", &C::showProps},           {"showLimits", &C::showLimits},
};

// Menu validation: actions enabled by a state of their own; all others
// need a picture.
const QSet<QString> kNeedPath = {"revealInFinder", "trashFile",    "renameFile",
                                 "copyToFolder",   "moveToFolder", "showExif"};
const QSet<QString> kNeedFolder = {"prevImage", "nextImage", "toggleSlideshow"};
const QSet<QString> kAlways = {"openDoc", "pasteImage", "showBrowser", "showLimits", "batchDialog"};
// What leaves the picture and its file alone, and so goes on while it is saved.
const QSet<QString> kWhileSaving = {"zoomIn",   "zoomOut",   "actualSize", "fitNone",    "fitWindow", "fitBig",
                                    "fitSmall", "fitWidth",  "fitHeight",  "resetFit",   "toggleFull", "copyImage"};

// A path with its symbolic links resolved; as it stands (made absolute)
// when it cannot be resolved, for instance when the file is gone.
QString Resolved(const QString& path) {
  const QFileInfo fi(path);
  const QString real = fi.canonicalFilePath();
  return real.isEmpty() ? fi.absoluteFilePath() : real;
}

// As a file manager writes sizes: whole units up to kilobytes, then one
// and two decimals.
QString ByteCount(qint64 bytes) {
  const int precision = bytes < 1000000 ? 0 : bytes < 1000000000 ? 1 : 2;
  return QLocale().formattedDataSize(bytes, precision, QLocale::DataSizeSIFormat);
}

double FrameDelay(const PVAnim& a, qsizetype i) { return std::max(a.delayMs.value(i) / 1000.0, kFrameFloor); }

void Revalidate() {
  if (delegate) delegate->revalidate();
}

}  // namespace

ImageWindowController::ImageWindowController()
    : canvas(new Canvas), status(new QLabel), note(new ElidedLabel) {
  page_ = buildPage();
  window_ = std::make_unique<PVWindow>(page_);
  window_->shouldClose = [this] { return windowShouldClose(); };
  window_->willClose = [this] { windowWillClose(); };
  window_->cameToFront = [this] { cameToFront(); };
  window_->wentBehind = [this] { wentBehind(); };
  window_->leftFullScreen = [this] { stopSlideshow(); };
  window_->mustWait = [this] { return mustPutOffClose(); };
  wireCanvas();
  refreshTitle();
  refreshStatus();
}

ImageWindowController::~ImageWindowController() {
  dropSpilled();
  if (WindowHost* h = window_->host()) h->removePage(page_);
  delete page_.data();
}

QWidget* ImageWindowController::buildPage() {
  auto* page = new QWidget;
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(canvas, 1);
  column->addWidget(buildStatusBar());
  // Whoever focuses the window's page gives the keyboard to the canvas.
  page->setFocusProxy(canvas);
  page->resize(960, 680);
  return page;
}

QWidget* ImageWindowController::buildStatusBar() {
  auto* bar = new QWidget;
  auto* row = new QHBoxLayout(bar);
  row->setSpacing(14);
  row->setContentsMargins(10, 4, 10, 4);
  QFont small = bar->font();
  small.setPointSizeF(small.pointSizeF() * 11 / 13);  // the small system size beside the regular one
  for (QLabel* label : {status, static_cast<QLabel*>(note)}) {
    label->setTextFormat(Qt::PlainText);
    label->setFont(small);
    label->setForegroundRole(QPalette::PlaceholderText);
  }
  // The message gives way before the status text.
  status->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);
  note->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  note->setElideMode(Qt::ElideRight);
  row->addWidget(status);
  row->addWidget(note);
  row->addStretch(1);
  return bar;
}

void ImageWindowController::wireCanvas() {
  QPointer<ImageWindowController> self(this);
  canvas->onChange = [self] {
    if (self) self->refreshStatus();
  };
  canvas->onDropFiles = [self](const QList<QUrl>& urls) {
    if (self) self->dropped(urls);
  };
  canvas->perform = [self](const char* name) { return self && self->perform(QString::fromLatin1(name)); };
}

// --- state ------------------------------------------------------------------

std::optional<QString> ImageWindowController::path() const {
  if (pasted) return std::nullopt;
  if (resting_) return restingPath();
  if (!doc) return std::nullopt;
  return doc->path();
}

bool ImageWindowController::dirty() const { return !undo.isEmpty() || pasted; }

bool ImageWindowController::isEmpty() const { return !doc && !current && !pasted && !resting_; }

std::optional<qsizetype> ImageWindowController::folderIndex() const {
  const std::optional<QString> file = path();
  if (!file) return std::nullopt;
  const QString real = Resolved(*file).normalized(QString::NormalizationForm_C);
  for (qsizetype i = 0; i < folderReal.size(); ++i) {
    if (folderReal[i].normalized(QString::NormalizationForm_C) == real) return i;
  }
  return std::nullopt;
}

QString ImageWindowController::shownName() const {
  if (pasted) return M(QStringLiteral("붙여넣기\tCtrl+V"));
  if (const std::optional<QString> file = path()) return isolate::Visible(QFileInfo(*file).fileName());
  return QStringLiteral("Pravik Image");
}

void ImageWindowController::refreshTitle() {
  const QString name = shownName();
  window_->setTitle(dirty() ? QStringLiteral("• ") + name : name);
  window_->setDocumentEdited(dirty());
  Revalidate();
}

QStringList ImageWindowController::statusPieces() const {
  QStringList out;
  if (const auto i = folderIndex()) out << QStringLiteral("%1/%2").arg(*i + 1).arg(folder.size());
  const QSize shown = current ? QSize(current->width(), current->height()) : resting_ ? resting_->size : QSize();
  const int bits = current ? current->bits() : resting_ ? resting_->bits : 0;
  if (!shown.isEmpty()) {
    QString size = QStringLiteral("%1 × %2").arg(shown.width()).arg(shown.height());
    if (bits == 16) size += QStringLiteral(" · 16bit");
    out << size;
  }
  if (const std::optional<QString> path = this->path()) {
    const QFileInfo file(*path);
    if (file.exists()) out << ByteCount(file.size());
  }
  // A listed page has no view yet: its zoom comes with its first showing.
  if (current || (resting_ && resting_->seen)) out << QStringLiteral("%1%").arg(std::lround(canvas->zoom() * 100));
  if (const auto& s = canvas->selection()) {
    out << QStringLiteral("▭ %1 × %2").arg(std::llround(s->width())).arg(std::llround(s->height()));
  }
  return out;
}

void ImageWindowController::refreshStatus() {
  status->setText(statusPieces().join(QStringLiteral("  ·  ")));
  Revalidate();
}

void ImageWindowController::alert(const QString& message, const QString& informative) {
  auto* a = new Alert;
  a->setMessageText(message);
  a->setInformativeText(informative);
  a->beginSheetModalForWindow(page_);
}

void ImageWindowController::alertBeforeClosing(const QString& message, const QString& informative) {
  auto* a = new Alert;
  a->setMessageText(message);
  a->setInformativeText(informative);
  // Until the alert is answered, or taken with its window.
  ++awaited_;
  QPointer<ImageWindowController> self(this);
  auto over = std::make_shared<bool>(false);
  const auto release = [self, over] {
    if (std::exchange(*over, true) || !self) return;
    if (--self->awaited_ == 0) lifetime::poke();
  };
  connect(a, &QObject::destroyed, this, release);
  a->beginSheetModalForWindow(page_, [release](int) { release(); });
}

// Engine and system messages name files: shown, as every name is.
void ImageWindowController::say(const QString& text) { note->setText(isolate::Visible(text)); }

// --- opening ----------------------------------------------------------------

void ImageWindowController::open(QUrl url) { openUrl(std::move(url)); }

ImageWindowController::Opened ImageWindowController::openUrl(QUrl url) {
  if (refusedWhileSaving()) return Opened::kept;
  const Busy busy(*this);
  const bool asked = dirty();
  if (asked && !confirmDiscard()) return Opened::kept;
  stopAnim();
  const PVLoadResult r = PVImgBridge::load(url.toLocalFile(), true);
  if (!r.doc) {
    if (asked) showStored();
    // Named, since several files may fail one after another.
    alert(OpenFailure(r.error), isolate::LeftToRight(QFileInfo(url.toLocalFile()).fileName()));
    return Opened::failed;
  }
  present(r.doc, url);
  return Opened::shown;
}

void ImageWindowController::present(const PVDocRef& opened, const QUrl& url) {
  show(opened, url);
  playIfAnimated();
  RecentDocuments::note(doc->path());
  window_->setRepresentedURL(url);
  refreshTitle();
  refreshStatus();
}

void ImageWindowController::show(const PVDocRef& opened, const QUrl& url) {
  failedStep_.reset();
  resting_.reset();
  doc = opened;
  current = doc->image();
  pasted = false;
  undo.clear();
  redo.clear();
  canvas->setImage(current);
  canvas->setFit(FitMode::big);
  say(doc->remarks());
  loadFolder(url);
}

void ImageWindowController::openLater(QUrl url) {
  if (refusedWhileSaving()) return;
  if (dirty() || slideTimer) return open(std::move(url));
  const std::optional<QVariantMap> head = PVImgBridge::info(url.toLocalFile());
  if (!head) return open(std::move(url));
  forgetShown();
  QSize size(head->value(QStringLiteral("w")).toInt(), head->value(QStringLiteral("h")).toInt());
  const int orientation = head->value(QStringLiteral("orientation")).toInt();
  if (orientation >= 5 && orientation <= 8) size.transpose();  // shown upright
  resting_ = Resting{url, size, 0, false};
  RecentDocuments::note(url.toLocalFile());
  window_->setRepresentedURL(url);
  refreshTitle();
  refreshStatus();
}

void ImageWindowController::forgetShown() {
  stopAnim();
  failedStep_.reset();
  resting_.reset();
  doc = nullptr;
  current = nullptr;
  undo.clear();
  redo.clear();
  canvas->setImage(nullptr);
  folder.clear();
  folderReal.clear();
  say({});
}

void ImageWindowController::openHereAndBeside(QList<QUrl> urls) {
  if (urls.isEmpty()) return;
  const QUrl first = urls.takeFirst();
  if (urls.isEmpty()) return open(first);
  const RecentDocuments::Batch oneWrite;
  openLater(first);
  if (delegate) delegate->open(urls);
  // Still in front when the others went to another window or did not open.
  if (window_->host() && window_->host()->currentPage() == page_) cameToFront();
}

bool ImageWindowController::mayLetGo() const {
  // A save shows what it wrote here when it ends.
  return !resting_ && current && !slideTimer && !saving_;
}

bool ImageWindowController::readableAgain() const {
  // A name that is not UTF-8 could not be read again.
  return doc && !pasted && undo.isEmpty() && redo.isEmpty() && !doc->path().isEmpty();
}

void ImageWindowController::wentBehind() {
  stopSlideshow();  // it would go on opening pictures out of sight
  // Decoded frames are the most memory a tab holds, and nobody sees them play.
  if (mayLetGo()) stopAnim();
  if (mayLetGo() && !rest()) fitBudget(0);
}

bool ImageWindowController::rest() {
  if (!mayLetGo() || !readableAgain()) return false;
  resting_ = Resting{QUrl::fromLocalFile(doc->path()), QSize(current->width(), current->height()), current->bits(), true};
  canvas->releaseImage();
  current = nullptr;
  doc = nullptr;
  return true;
}

bool ImageWindowController::inFront() const {
  const WindowHost* host = window_->host();
  return !host || host->currentPage() == page_;
}

long long ImageWindowController::heldBytes() const {
  QSet<const PVImg*> seen;
  long long bytes = 0;
  const auto add = [&](const PVImgRef& p) {
    if (p && !seen.contains(p.get())) {
      seen.insert(p.get());
      bytes += p->byteSize();
    }
  };
  add(current);
  if (doc) add(doc->image());
  for (const QList<PVImgRef>* list : {&undo, &redo, anim ? &anim->frames : nullptr}) {
    if (list) std::for_each(list->begin(), list->end(), add);
  }
  return bytes;
}

bool ImageWindowController::spill(QString* error) {
  if (spilled_ || inFront() || !mayLetGo() || !dirty()) return false;
  PVImgRef original = doc ? doc->image() : nullptr;
  QList<PVImgRef*> all{&current};
  for (QList<PVImgRef>* list : {&undo, &redo}) {
    for (PVImgRef& p : *list) all << &p;
  }
  all << &original;
  Spilled out;
  QList<const PVImg*> written;  // a picture on two stacks goes out once
  for (PVImgRef* p : all) {
    const qsizetype seen = *p ? written.indexOf(p->get()) : -1;
    if (!*p || seen >= 0) {
      out.fileOf << seen;
      continue;
    }
    const std::optional<scratch::Waiting> file = scratch::put(**p, error);
    if (!file) {
      for (const scratch::Waiting& f : out.files) scratch::drop(f);
      return false;  // a full disk: the pictures stay, and the next edit is told
    }
    written << p->get();
    out.files << *file;
    out.fileOf << out.files.size() - 1;
  }
  for (PVImgRef* p : all) *p = nullptr;
  if (doc) doc = doc->withImage(nullptr);
  canvas->releaseImage();
  spilled_ = std::move(out);
  return true;
}

bool ImageWindowController::recall() {
  if (!spilled_) return true;
  long long bytes = 0;
  for (const scratch::Waiting& f : spilled_->files) bytes += f.bytes;
  fitBudget(bytes, this);  // room from the tabs behind, before anything is read
  QList<PVImgRef> back;
  for (const scratch::Waiting& f : spilled_->files) {
    scratch::Taken t = scratch::take(f);
    if (t.how == scratch::Took::noMemory) {
      const QString said = TF(QStringLiteral("메모리가 모자라 손댄 그림을 다시 불러오지 못했습니다(손댄 것은 임시 "
                                             "파일에 그대로 있습니다). 다른 그림을 닫은 뒤 다시 보세요: %s"),
                              shownName());
      say(said);
      alert(said, QString());
      return false;
    }
    if (t.how == scratch::Took::lost) {
      // The document's own picture may still be whole.
      const qsizetype own = spilled_->fileOf.last();
      PVImgRef original = own >= 0 && own < back.size() ? back[own] : nullptr;
      if (!original && own > back.size()) original = scratch::take(spilled_->files[own]).img;
      loseSpilled(t.why, original);
      return false;
    }
    back << std::move(t.img);
  }
  const Spilled in = *std::exchange(spilled_, std::nullopt);
  for (const scratch::Waiting& f : in.files) scratch::drop(f);
  const auto at = [&](qsizetype i) { return in.fileOf[i] < 0 ? nullptr : back[in.fileOf[i]]; };
  current = at(0);
  for (qsizetype i = 0; i < undo.size(); ++i) undo[i] = at(1 + i);
  for (qsizetype i = 0; i < redo.size(); ++i) redo[i] = at(1 + undo.size() + i);
  if (doc) doc = doc->withImage(at(in.fileOf.size() - 1));
  canvas->restoreImage(current);
  return true;
}

void ImageWindowController::loseSpilled(const QString& why, const PVImgRef& original) {
  const QString said = TF(QStringLiteral("저장하지 않은 바뀐 것을 되살리지 못해 잃었습니다: %s"), shownName());
  dropSpilled();
  undo.clear();
  redo.clear();
  if (pasted) {
    forgetShown();
    pasted = false;
  } else if (original) {
    doc = doc->withImage(original);
    showStored();
  } else if (doc && !doc->path().isEmpty()) {
    // Its file is read again when the page is shown, as a page out of sight.
    resting_ = Resting{QUrl::fromLocalFile(doc->path()), {}, 0, true};
    doc = nullptr;
    canvas->setImage(nullptr);
    if (inFront()) cameToFront();
  } else {
    forgetShown();
  }
  refreshTitle();
  refreshStatus();
  say(said);
  alert(said, why);
}

void ImageWindowController::dropSpilled() {
  if (!spilled_) return;
  const Spilled gone = *std::exchange(spilled_, std::nullopt);
  for (const scratch::Waiting& f : gone.files) scratch::drop(f);
}

bool ImageWindowController::fitBudget(long long extra, const ImageWindowController* keep, QString* why) {
  if (!delegate) return true;
  // Saves under way hold their encoded files beside the tabs' pictures.
  long long held = savesWorkingBytes();
  for (const ImageWindowController* c : delegate->windows) held += c->heldBytes();
  const long long budget = scratch::budget(held);
  held += extra;
  for (ImageWindowController* c : delegate->windows) {
    if (held <= budget) break;
    if (c == keep) continue;
    const long long was = c->heldBytes();
    QString error;
    // A clean page can be out of sight with its picture: its save ended
    // while another tab was in front. Its file reads it again.
    if (c->spill(&error) || (!c->inFront() && c->rest())) {
      held -= was - c->heldBytes();
    } else if (why && !error.isEmpty()) {
      *why = error;
    }
  }
  return held <= budget;
}

void ImageWindowController::noRoom(const QString& why, const QString& noMemory) {
  if (why.isEmpty()) return alert(noMemory, QString());
  alert(TF(QStringLiteral("임시 폴더에 쓰지 못해 더 손댈 수 없습니다: %s"), isolate::LeftToRight(scratch::place())), why);
}

void ImageWindowController::cameToFront() {
  // A tab passed by on the way to another is not read.
  const WindowHost* host = window_->host();
  if ((resting_ || spilled_) && host && host->passing()) return;
  // Edits that could not come back for want of memory still wait; those
  // lost leave the file to be read as it is stored.
  if (!recall() && spilledOut()) return;
  if (!resting_) {
    if (!anim && current && readableAgain()) playIfAnimated();
    return;
  }
  const Resting was = *std::exchange(resting_, std::nullopt);
  const QString file = was.url.toLocalFile();
  const PVLoadResult r = PVImgBridge::load(file, true);
  if (!r.doc) {
    // The tab keeps its file's name and place in the folder: Left and Right
    // go on from there, and the file is read again if it comes back.
    resting_ = Resting{was.url, {}, 0, false};
    canvas->setImage(nullptr);
    loadFolder(was.url);
    refreshTitle();
    refreshStatus();
    const QString name = isolate::LeftToRight(QFileInfo(file).fileName());
    if (QFileInfo(file).exists() || QFileInfo(file).isSymLink()) return alert(OpenFailure(r.error), name);
    say(T(kGone));
    alert(T(kGone), name);
    return;
  }
  if (was.seen) {
    doc = r.doc;
    current = doc->image();
    canvas->restoreImage(current);
    say(doc->remarks());
    loadFolder(was.url);
  } else {
    show(r.doc, was.url);
  }
  playIfAnimated();
  refreshTitle();
  refreshStatus();
}

// Only a GIF can animate; the kept file bytes tell without a second read.
void ImageWindowController::playIfAnimated() {
  const std::vector<uint8_t>& src = doc->loaded()->src;
  if (src.size() < 4 || std::memcmp(src.data(), "GIF8", 4) != 0) return;
  PVAnimRef a = PVImgBridge::loadAnim(doc->path(), kAnimBudget);
  if (a && a->frames.size() > 1) startAnim(std::move(a));
}

void ImageWindowController::loadFolder(const QUrl& url) {
  // Hidden names are skipped; anything else with a picture's extension
  // counts, even a folder, whose open then fails.
  folder = folderlisting::pictures(QFileInfo(url.toLocalFile()).absolutePath());
  folderReal.clear();
  for (const QUrl& u : folder) folderReal << Resolved(u.toLocalFile());
}

bool ImageWindowController::isPicture(const QUrl& url) const {
  static const QStringList exts = PVImgBridge::readExtensions();
  const QString ext = QFileInfo(url.path()).suffix().toLower();
  return !ext.isEmpty() && exts.contains(ext);
}

void ImageWindowController::step(int delta) {
  const qsizetype n = folder.size();
  if (n == 0) return;
  if (n == 1) return say(T(kOnePhoto));
  // A step onto a file that did not open still moved there: the next press
  // goes on from it, so that file's alert comes once a round.
  const qsizetype failedAt = failedStep_ ? folder.indexOf(*failedStep_) : -1;
  failedStep_.reset();
  const std::optional<qsizetype> shown = folderIndex();
  const std::optional<qsizetype> i = failedAt >= 0 ? std::optional<qsizetype>(failedAt) : shown;
  qsizetype target = i ? ((*i + delta) % n + n) % n : delta > 0 ? 0 : n - 1;
  // A file that went away: its neighbours are those it sorted between.
  if (const std::optional<qsizetype> k = i ? std::nullopt : placeOfGone())
    target = delta > 0 ? *k % n : (*k + n - 1) % n;
  if (failedAt >= 0 && shown == target) return;  // back at the picture still shown
  const QUrl url = folder[target];
  if (openUrl(url) == Opened::failed) failedStep_ = url;
}

std::optional<qsizetype> ImageWindowController::placeOfGone() const {
  const std::optional<QString> file = path();
  const QString here = file ? QFileInfo(*file).absolutePath() : QString();
  if (folder.isEmpty() || here.isEmpty() || here != QFileInfo(folder[0].toLocalFile()).absolutePath())
    return std::nullopt;
  const QString gone = QFileInfo(*file).fileName();
  QStringList names{gone};
  for (const QUrl& u : folder) names << u.fileName();
  folderlisting::sortNames(names);
  return names.indexOf(gone);
}

void ImageWindowController::followMove(const QString& from, const QString& real, const QString& to) {
  const std::optional<QString> file = path();
  if (!file || (QFileInfo(*file).absoluteFilePath() != from && Resolved(*file) != real)) return;
  const QUrl url = QUrl::fromLocalFile(to);
  if (resting_) {
    resting_->url = url;
  } else if (doc) {
    // The same bytes under the new name: the edits stay as they are.
    const PVLoadResult r = PVImgBridge::load(to, true);
    if (!r.doc) return;
    doc = r.doc;
    if (!dirty()) {
      current = doc->image();
      canvas->showFrame(current);
    }
  }
  loadFolder(url);
  window_->setRepresentedURL(url);
  refreshTitle();
  refreshStatus();
}

void ImageWindowController::tellMoved(const QString& from, const QString& real, const QString& to) {
  if (!delegate) return;
  for (ImageWindowController* c : QList<ImageWindowController*>(delegate->windows))
    if (c != this) c->followMove(from, real, to);
}

void ImageWindowController::dropped(const QList<QUrl>& urls) {
  if (refusedWhileSaving()) return;
  const Busy busy(*this);
  QList<QUrl> pictures;
  std::copy_if(urls.begin(), urls.end(), std::back_inserter(pictures),
               [this](const QUrl& u) { return isPicture(u); });
  openHereAndBeside(pictures);
}

// --- actions ----------------------------------------------------------------

void ImageWindowController::openDoc() {
  QFileDialog panel;
  panel.setObjectName(QStringLiteral("openPanel"));
  panel.setOption(QFileDialog::DontUseNativeDialog);
  panel.setFileMode(QFileDialog::ExistingFiles);
  panel.setWindowTitle(M(QStringLiteral("열기…\tCtrl+O")));
  if (Modal::run(panel) != QDialog::Accepted) return;
  openHereAndBeside(panel.selectedUrls());
}

void ImageWindowController::prevImage() { step(-1); }
void ImageWindowController::nextImage() { step(+1); }
void ImageWindowController::zoomIn() { canvas->setZoom(canvas->zoom() * kZoomStep); }
void ImageWindowController::zoomOut() { canvas->setZoom(canvas->zoom() / kZoomStep); }
void ImageWindowController::actualSize() { canvas->setZoom(1); }
void ImageWindowController::fitNone() { canvas->setFit(FitMode::none); }
void ImageWindowController::fitWindow() { canvas->setFit(FitMode::window); }
void ImageWindowController::fitBig() { canvas->setFit(FitMode::big); }
void ImageWindowController::fitSmall() { canvas->setFit(FitMode::small); }
void ImageWindowController::fitWidth() { canvas->setFit(FitMode::width); }
void ImageWindowController::fitHeight() { canvas->setFit(FitMode::height); }
void ImageWindowController::resetFit() { fitBig(); }
void ImageWindowController::toggleFull() { window_->toggleFullScreen(); }
void ImageWindowController::showBrowser() { Browser::show(this); }
void ImageWindowController::batchDialog() { batch(folder); }
void ImageWindowController::batch(const QList<QUrl>& files) { BatchWindow::show(files, this); }

ImageWindowController::Action ImageWindowController::action(const QString& name) {
  for (const ActionEntry& a : kActions) {
    if (name == QLatin1String(a.name)) return a.fn;
  }
  return nullptr;
}

bool ImageWindowController::perform(const QString& name) {
  const Action fn = action(name);
  if (!fn) return false;
  if (!kWhileSaving.contains(name) && refusedWhileSaving()) return true;
  const Busy busy(*this);
  (this->*fn)();
  return true;
}

bool ImageWindowController::validateMenuItem(const QString& name) const {
  if (saving_ && !kWhileSaving.contains(name)) return false;
  if (name == QLatin1String("undoEdit")) return !undo.isEmpty();
  if (name == QLatin1String("redoEdit")) return !redo.isEmpty();
  if (name == QLatin1String("cropToSelection")) return canvas->selection().has_value();
  if (kNeedPath.contains(name)) return path().has_value();
  if (kNeedFolder.contains(name)) return folder.size() > 1;
  if (kAlways.contains(name)) return true;
  return current != nullptr;
}

// --- closing ----------------------------------------------------------------

bool ImageWindowController::windowShouldClose() {
  // The window's host puts such a close off; asked directly, it refuses.
  if (inUse()) return false;
  if (!dirty()) return true;
  // Edits that could not come back (said so) keep the window until the
  // user has seen that.
  if (!recall()) return false;
  return confirmDiscard();
}

bool ImageWindowController::mustPutOffClose() const {
  return inUse() || (dirty() && lifetime::asking());
}

void ImageWindowController::windowWillClose() {
  dropSpilled();
  stopAnim();
  stopSlideshow();
  if (auto closed = std::exchange(onClose, nullptr)) closed();
  lifetime::dispose(this);
}

ImageWindowController::Busy::Busy(ImageWindowController& c) : c_(c) { ++c_.busy_; }

ImageWindowController::Busy::~Busy() {
  // Requests put off meanwhile are looked at again from the event loop.
  if (--c_.busy_ == 0) lifetime::poke();
}

// --- animation and slide show -------------------------------------------------

void ImageWindowController::startAnim(PVAnimRef animation) {
  anim = std::move(animation);
  animIndex = 0;
  if (!anim->note.isEmpty()) say(anim->note);
  animTimer = Timer::singleShot(this, FrameDelay(*anim, 0), [this] { animTick(); });
}

void ImageWindowController::animTick() {
  // An edit or an emptied window ends the animation where it stands.
  if (!anim || !current || !undo.isEmpty()) return;
  animIndex = (animIndex + 1) % anim->frames.size();
  canvas->showFrame(anim->frames[animIndex]);
  animTimer = Timer::singleShot(this, FrameDelay(*anim, animIndex), [this] { animTick(); });
}

void ImageWindowController::stopAnim() {
  if (animTimer) animTimer->invalidate();
  animTimer = nullptr;
  if (!anim) return;
  anim = nullptr;
  canvas->showFrame(current);
}

void ImageWindowController::toggleSlideshow() {
  if (slideTimer) return stopSlideshow();
  if (folder.size() < 2) return say(T(kOnePhoto));
  const qsizetype start = folderIndex().value_or(0);
  // Shared, since the timer runs copies of its block.
  auto shown = std::make_shared<qsizetype>(0);
  QPointer<ImageWindowController> self(this);
  slideTimer = Timer::repeating(this, kSlideStep, [self, start, shown] {
    if (self) self->slideStep(start, ++*shown);
  });
  if (!window_->isFullScreen()) window_->toggleFullScreen();
}

void ImageWindowController::stopSlideshow() {
  if (slideTimer) slideTimer->invalidate();
  slideTimer = nullptr;
}

// One pass: every picture once from the start, then the show ends.
void ImageWindowController::slideStep(qsizetype start, qsizetype shown) {
  // A dialog open over the show works on the picture it opened on.
  if (WindowHost::holdsFront(page_)) return;
  const qsizetype n = folder.size();  // every open lists the folder anew
  if (shown >= n) return stopSlideshow();
  open(folder[(start + shown) % n]);
}
