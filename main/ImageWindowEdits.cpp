// The image window's edits: one pipeline from the current picture through a
// bridge operation to the new picture, the undo and redo stacks within their
// memory budget, and the edit commands and prompts of the menu.
#include <QPointer>
#include <algorithm>
#include <climits>
#include <cmath>
#include <utility>

#include "Canvas.h"
#include "Dialogs.h"
#include "ImageWindowController.h"
#include "Text.h"
#include "Timer.h"
#include "Tone.h"

namespace {

using C = ImageWindowController;

const char kNoPhoto[] = "사진이 없습니다";
const char kNoMemory[] = "메모리가 모자라 더 손댈 수 없습니다. 손댄 그림을 저장하거나 닫은 뒤 다시 해 보세요";
const char kCropHint[] =
    "먼저 마우스로 자를 자리를 끌어서 고르십시오(그림이 창보다 크면 Shift 를 누른 채 끄십시오 — 그냥 끌면 "
    "화면이 움직입니다)";
constexpr int kStep = 8;  // brightness and contrast steps on the engine's -100..100 scale

QString Tr(const char* key) { return T(QString::fromUtf8(key)); }

// A selection edge or size for the engine: whole pixels already, kept
// within int rather than cast from out of range.
int Pixels(double v) {
  if (!(v > INT_MIN)) return INT_MIN;
  if (v >= INT_MAX) return INT_MAX;
  return static_cast<int>(std::lround(v));
}

C::EditOp Rotation(int degrees) {
  return [degrees](const PVImgRef& p) { return PVImgBridge::rotate(*p, degrees); };
}

C::EditOp Flip(bool horizontal) {
  return [horizontal](const PVImgRef& p) { return PVImgBridge::flip(*p, horizontal); };
}

C::EditOp Adjust(int brightness, int contrast) {
  return [=](const PVImgRef& p) { return PVImgBridge::adjust(*p, brightness, contrast); };
}

}  // namespace

void ImageWindowController::applyEdit(const QString& done, const EditOp& op, long long resultBytes) {
  if (!current) return say(Tr(kNoPhoto));
  // Told before the edit, not killed after it with every tab's edits.
  QString why;
  if (!fitBudget(resultBytes >= 0 ? resultBytes : current->byteSize(), this, &why))
    return noRoom(why, Tr(kNoMemory));
  if (anim) {
    stopAnim();
    say(Tr("손대셨으므로 움직임을 멈췄습니다"));
  }
  if (slideTimer) {
    stopSlideshow();
    say(Tr("손대신 것이 있어 슬라이드쇼를 멈췄습니다"));
  }
  PVOpResult r = op(current);
  if (!r.img) return alert(r.error.isEmpty() ? Tr("바뀐 것이 없습니다") : r.error, QString());
  undo.append(current);
  redo.clear();
  trim();
  replaceCurrent(std::move(r.img), done);
}

void ImageWindowController::edit(const QString& doneKey, const EditOp& op) { applyEdit(T(doneKey), op); }

void ImageWindowController::trim() {
  QList<long long> undoSizes;
  QList<long long> redoSizes;
  for (const PVImgRef& p : undo) undoSizes << p->byteSize();
  for (const PVImgRef& p : redo) redoSizes << p->byteSize();
  const auto [dropUndo, dropRedo] = PVImgBridge::trimUndo(undoSizes, redoSizes, budget_);
  undo.remove(0, static_cast<qsizetype>(std::min<size_t>(dropUndo, undo.size())));
  redo.remove(0, static_cast<qsizetype>(std::min<size_t>(dropRedo, redo.size())));
}

void ImageWindowController::replaceCurrent(PVImgRef next, const QString& done) {
  const PVImgRef old = std::exchange(current, std::move(next));
  canvas->setImage(current);
  // The old picture now waits on a stack (or goes): its screen image would
  // hold memory the budget does not count, and is rebuilt if it returns.
  if (old && old != current) old->dropScreenImage();
  say(done);
  refreshTitle();
  refreshStatus();
}

void ImageWindowController::stepHistory(QList<PVImgRef>& from, QList<PVImgRef>& to, const char* none,
                                        const char* done) {
  if (from.isEmpty()) return say(Tr(none));
  PVImgRef back = from.takeLast();
  if (!current) return say(Tr(none));
  to.append(current);
  replaceCurrent(std::move(back), Tr(done));
}

void ImageWindowController::undoEdit() { stepHistory(undo, redo, "되돌릴 것이 없습니다", "되돌렸습니다"); }
void ImageWindowController::redoEdit() { stepHistory(redo, undo, "다시 할 것이 없습니다", "다시 했습니다"); }

// --- the edit commands --------------------------------------------------------

void ImageWindowController::rotateLeft() { edit(QStringLiteral("왼쪽으로 돌렸습니다"), Rotation(270)); }
void ImageWindowController::rotateRight() { edit(QStringLiteral("오른쪽으로 돌렸습니다"), Rotation(90)); }
void ImageWindowController::rotate180() { edit(QStringLiteral("180° 돌렸습니다"), Rotation(180)); }
void ImageWindowController::flipH() { edit(QStringLiteral("좌우로 뒤집었습니다"), Flip(true)); }
void ImageWindowController::flipV() { edit(QStringLiteral("위아래로 뒤집었습니다"), Flip(false)); }
void ImageWindowController::brighter() { edit(QStringLiteral("밝게 했습니다"), Adjust(kStep, 0)); }
void ImageWindowController::darker() { edit(QStringLiteral("어둡게 했습니다"), Adjust(-kStep, 0)); }
void ImageWindowController::moreContrast() { edit(QStringLiteral("또렷하게 했습니다"), Adjust(0, kStep)); }
void ImageWindowController::lessContrast() { edit(QStringLiteral("부드럽게 했습니다"), Adjust(0, -kStep)); }

void ImageWindowController::grayscale() {
  edit(QStringLiteral("흑백으로 바꿨습니다"), [](const PVImgRef& p) { return PVImgBridge::grayscale(*p); });
}

void ImageWindowController::autoLevel() {
  edit(QStringLiteral("자동 레벨(채널마다 늘렸습니다 — 색이 바뀔 수 있습니다)"),
       [](const PVImgRef& p) { return PVImgBridge::autoLevel(*p); });
}

void ImageWindowController::autoContrast() {
  edit(QStringLiteral("자동 대비(색은 그대로 두고 또렷하게 했습니다)"),
       [](const PVImgRef& p) { return PVImgBridge::autoContrast(*p); });
}

// The hint comes first, even in an empty window.
void ImageWindowController::cropToSelection() {
  const std::optional<EditOp> crop = selectionCrop();
  if (!crop) return say(Tr(kCropHint));
  edit(QStringLiteral("잘랐습니다"), *crop);
}

std::optional<C::EditOp> ImageWindowController::selectionCrop() const {
  const std::optional<QRectF>& sel = canvas->selection();
  if (!sel) return std::nullopt;
  const QRectF r = sel->normalized();
  const int x = Pixels(r.left()), y = Pixels(r.top()), w = Pixels(r.width()), h = Pixels(r.height());
  return [=](const PVImgRef& p) { return PVImgBridge::crop(*p, x, y, w, h); };
}

// The prompts below run a modal loop; the window may be gone when they end.

void ImageWindowController::gammaDialog() {
  if (!current) return say(Tr(kNoPhoto));
  const QPointer<C> self(this);
  const std::optional<double> g = Dialogs::askNumber(M(QStringLiteral("감마…")), Tr("감마"), 1, 0.1, 5);
  if (!g || !self) return;
  const double value = *g;
  edit(QStringLiteral("감마를 먹였습니다"),
       [value](const PVImgRef& p) { return PVImgBridge::gamma(*p, value); });
}

void ImageWindowController::resizeDialog() {
  if (!current) return say(Tr(kNoPhoto));
  const QPointer<C> self(this);
  // The prompt brings a side beyond int back as INT_MAX, which the engine
  // refuses with its own message.
  const std::optional<std::pair<int, int>> size = Dialogs::askSize(current->width(), current->height());
  if (!size || !self) return;
  const auto [w, h] = *size;
  // The result's size is known: 8 bits a sample. A size beyond what can be
  // made is left to the engine's own refusal.
  size_t bytes = 0;
  const bool known = imgops::SafeSize(w, h, current->channels(), 1, bytes);
  applyEdit(T(QStringLiteral("크기를 바꿨습니다")),
            [w, h](const PVImgRef& p) { return PVImgBridge::resize(*p, w, h); },
            known ? static_cast<long long>(bytes) : -1);
}

void ImageWindowController::rotateDialog() {
  if (!current) return say(Tr(kNoPhoto));
  const QPointer<C> self(this);
  const std::optional<int> code = Dialogs::askRotate();
  if (!code || !self) return;
  switch (*code) {
    case 90: return rotateRight();
    case 180: return rotate180();
    case 270: return rotateLeft();
    case -1: return flipH();
    case -2: return flipV();
    default: return;
  }
}

void ImageWindowController::levelsDialog() {
  if (!current) return say(Tr(kNoPhoto));
  Tone::levels(*this, current);
}

void ImageWindowController::curveDialog() {
  if (!current) return say(Tr(kNoPhoto));
  Tone::curve(*this, current);
}
