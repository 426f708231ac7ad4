#include "BatchWindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QEventLoopLocker>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTextCursor>
#include <QVBoxLayout>
#include <algorithm>
#include <climits>
#include <cmath>
#include <functional>
#include <optional>

#include "Alert.h"
#include "AppDelegate.h"
#include "CNumber.h"
#include "CloseWatch.h"
#include "Modal.h"
#include "Isolate.h"
#include "Lifetime.h"
#include "Text.h"
#include "Worker.h"

namespace {

QComboBox* Popup(QWidget* parent, const QStringList& titles) {
  auto* box = new QComboBox(parent);
  box->addItems(titles);
  return box;
}

QLineEdit* Field(QWidget* parent, const QString& text, int width) {
  auto* f = new QLineEdit(text, parent);
  if (width > 0) f->setFixedWidth(width);
  return f;
}

QWidget* Group(QWidget* parent, const QList<QWidget*>& views) {
  auto* g = new QWidget(parent);
  auto* row = new QHBoxLayout(g);
  row->setContentsMargins(0, 0, 0, 0);
  for (QWidget* v : views) row->addWidget(v);
  row->addStretch(1);
  return g;
}

// The folder field as a path: "~" and "~/…" stand for the home folder.
QString ExpandHome(const QString& text) {
  if (text == u"~") return QDir::homePath();
  if (text.startsWith(QStringLiteral("~/"))) return QDir::homePath() + text.mid(1);
  return text;
}

QString LastComponent(const QString& path) { return path.section(u'/', -1); }

// The resize step of the size pop-up's entry and the typed value.
QVariantMap ResizeStep(int entry, const QString& typed) {
  double v = CNumber::real(typed).value_or(0);
  if (std::isnan(v)) v = 0;
  // Sides and sizes are whole numbers: truncated, and clamped to 32 bits so
  // that the engine judges a huge value like any other.
  const int whole = v >= INT_MAX ? INT_MAX : v <= INT_MIN ? INT_MIN : static_cast<int>(v);
  static const char* const modes[] = {"percent", "long", "short", "kb"};
  const QString mode = QString::fromLatin1(modes[entry >= 1 && entry <= 3 ? entry : 0]);
  QVariantMap m{{QStringLiteral("kind"), QStringLiteral("resize")}, {QStringLiteral("mode"), mode}};
  if (entry == 1 || entry == 2) {
    m.insert(QStringLiteral("axis"), whole);
  } else if (entry == 3) {
    m.insert(QStringLiteral("kb"), whole);
  } else {
    m.insert(QStringLiteral("pct"), v);
  }
  return m;
}

// Return and Enter that no control of the window took: the default
// button's press. A key that chooses in an open drop-down or list ends
// there, so it never starts a run.
class DefaultKey final : public QObject {
 public:
  DefaultKey(QObject* owner, std::function<void()> press) : QObject(owner), press_(std::move(press)) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::KeyPress) return QObject::eventFilter(watched, event);
    const auto* key = static_cast<QKeyEvent*>(event);
    const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    const bool plain = (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if (!enter || !plain || QApplication::activePopupWidget()) return QObject::eventFilter(watched, event);
    press_();
    return true;
  }

 private:
  std::function<void()> press_;
};

bool Confirmed(QWidget* parent, const QString& message, const QString& informative) {
  Alert alert(parent);
  alert.setMessageText(message);
  alert.setInformativeText(informative);
  alert.addButton(T(QStringLiteral("확인")));
  alert.addButton(T(QStringLiteral("취소")));
  // Both questions are before a run that overwrites or throws files away.
  alert.setDefaultButton(1);
  return alert.runModal() == Alert::kFirstButton;
}

}  // namespace

BatchWindow* BatchWindow::show(const QList<QUrl>& files, ImageWindowController* /*from*/) {
  auto* w = new BatchWindow;
  w->files = files;
  open.append(w);
  w->refreshCount();
  w->window_->show();
  // In front of the window that asked for it (a service's window is often
  // just made), with the keyboard.
  w->window_->raise();
  w->window_->activateWindow();
  return w;
}

BatchWindow::BatchWindow() : window_(std::make_unique<QWidget>()) {
  window_->setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint | Qt::WindowMaximizeButtonHint);
  window_->setWindowTitle(T(QStringLiteral("일괄편집")));
  window_->resize(640, 620);
  buildControls();
  buildLayout();
  window_->installEventFilter(new DefaultKey(this, [this] { run(); }));
  // A close that comes while a question or panel of the window is up waits
  // for the answer; during a run it stops the run (see close()).
  closeWaits_ = closewatch::onCloseWhenFree(window_.get(), this, [this] { close(); }, [this] { return asking_ > 0; });
  AppDelegate::carryKeys(window_.get(), [this] { window_->close(); }, [this] { add(); });
  if (QScreen* screen = QGuiApplication::primaryScreen())
    window_->move(screen->availableGeometry().center() - window_->rect().center());
}

BatchWindow::~BatchWindow() { open.removeAll(this); }

void BatchWindow::buildControls() {
  QWidget* w = window_.get();
  const QString none = T(QStringLiteral("사용안함"));
  rot = Popup(w, {none, M(QStringLiteral("우로 90° 회전\tCtrl+Shift+R")), M(QStringLiteral("180° 회전")),
                  M(QStringLiteral("좌로 90° 회전\tCtrl+Shift+L"))});
  flip = Popup(w, {none, T(QStringLiteral("좌우 반전")), T(QStringLiteral("상하 반전"))});
  exif = new QCheckBox(T(QStringLiteral("사진 자동회전(디카 정보로 바르게 회전)")), w);
  sizeOn = new QCheckBox(T(QStringLiteral("이미지 크기변경")), w);
  sizeMode = Popup(w, {T(QStringLiteral("비율로 조절하기")), T(QStringLiteral("긴축")),
                       T(QStringLiteral("짧은축")), T(QStringLiteral("용량으로 조절하기(JPG)"))});
  sizeVal = Field(w, QStringLiteral("50"), 70);
  QStringList formats{QStringLiteral("—")};
  for (const QString& ext : PVImgBridge::writeExtensions())
    if (ext != u"jpeg") formats.append(ext.toUpper());
  fmt = Popup(w, formats);
  quality = Field(w, QStringLiteral("90"), 50);
  renameOn = new QCheckBox(T(QStringLiteral("이름변경")), w);
  pattern = Field(w, T(QStringLiteral("일괄편집_{n}")), 300);
  pattern->setPlaceholderText(
      T(QStringLiteral("{n} = 번호  ·  {name} = 원래 이름   (보기: 휴가_{n} → 휴가_1, 휴가_2 …)")));
  where_ = Popup(w, {T(QStringLiteral("지정된 폴더에 저장"))});
  where_->setEnabled(false);
  folderField = Field(w, QString(), 200);
  clash =
      Popup(w, {T(QStringLiteral("번호를 붙임")), T(QStringLiteral("건너뜀")), T(QStringLiteral("덮어씀"))});
  delSrc = new QCheckBox(T(QStringLiteral("변환 후 원본 파일 삭제(휴지통으로)")), w);
  log = new QPlainTextEdit(w);
  log->setReadOnly(true);
  QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  mono.setPointSize(11);
  mono.setWeight(QFont::Normal);
  log->setFont(mono);
  log->setMinimumHeight(160);
  count = new QLabel(w);
}

void BatchWindow::buildLayout() {
  QWidget* w = window_.get();
  auto* openButton = new QPushButton(M(QStringLiteral("열기…\tCtrl+O")), w);
  auto* browse = new QPushButton(T(QStringLiteral("찾기…")), w);
  auto* start = new QPushButton(T(QStringLiteral("시작(S)")).remove(QStringLiteral("(S)")), w);
  openButton->setObjectName(QStringLiteral("open"));
  browse->setObjectName(QStringLiteral("browse"));
  start->setObjectName(QStringLiteral("start"));
  start->setDefault(true);
  // Return on a focused button presses that button, as in a dialog.
  openButton->setAutoDefault(true);
  browse->setAutoDefault(true);
  connect(openButton, &QPushButton::clicked, this, [this] { add(); });
  connect(browse, &QPushButton::clicked, this, [this] { pickFolder(); });
  connect(start, &QPushButton::clicked, this, [this] { run(); });

  auto label = [w](const char* key) { return new QLabel(key ? T(QString::fromUtf8(key)) : QString(), w); };
  const QList<std::pair<QWidget*, QWidget*>> rows = {
      {label("파일"), Group(w, {count, openButton})},
      {label("이미지 회전"), rot},
      {label("회전 / 반전"), flip},
      {label(nullptr), exif},
      {sizeOn, Group(w, {sizeMode, sizeVal})},
      {label("변경할 파일 포맷"), Group(w, {fmt, label("품질(%)"), quality})},
      {renameOn, pattern},
      {label("저장할 경로"), Group(w, {where_, folderField, browse})},
      {label("중복 파일 처리"), clash},
      {label(nullptr), delSrc},
      {label(nullptr), start},
  };
  auto* grid = new QGridLayout;
  grid->setVerticalSpacing(8);
  grid->setHorizontalSpacing(10);
  for (int r = 0; r < rows.size(); ++r) {
    grid->addWidget(rows[r].first, r, 0);
    grid->addWidget(rows[r].second, r, 1, Qt::AlignLeft);
    controls_ << rows[r].first << rows[r].second;
  }
  auto* content = new QVBoxLayout(w);
  content->setContentsMargins(14, 14, 14, 14);
  content->addLayout(grid);
  content->addWidget(log, 1);
}

void BatchWindow::refreshCount() {
  count->setText(QString::number(files.size()));
  if (folderField->text().isEmpty() && !files.isEmpty())
    folderField->setText(QFileInfo(files.first().toLocalFile()).absolutePath());
}

// The panels open where the user is working: the folder typed, else that of
// the first file listed; the panel's own choice otherwise.
QString BatchWindow::panelFolder() const {
  const QString typed = ExpandHome(folderField->text());
  if (!typed.isEmpty() && QFileInfo(typed).isDir()) return QFileInfo(typed).absoluteFilePath();
  if (!files.isEmpty()) return QFileInfo(files.first().toLocalFile()).absolutePath();
  return {};
}

void BatchWindow::add() {
  const lifetime::Busy asking(asking_);
  QFileDialog panel(window_.get(), QString(), panelFolder());
  panel.setObjectName(QStringLiteral("batchAdd"));
  panel.setOption(QFileDialog::DontUseNativeDialog);
  panel.setFileMode(QFileDialog::ExistingFiles);
  if (Modal::run(panel) != QDialog::Accepted) return;
  files.append(panel.selectedUrls());
  refreshCount();
}

void BatchWindow::pickFolder() {
  const lifetime::Busy asking(asking_);
  QFileDialog panel(window_.get(), T(QStringLiteral("저장할 폴더를 고르십시오")), panelFolder());
  panel.setObjectName(QStringLiteral("batchFolder"));
  panel.setOption(QFileDialog::DontUseNativeDialog);
  panel.setFileMode(QFileDialog::Directory);
  panel.setOption(QFileDialog::ShowDirsOnly);
  if (Modal::run(panel) != QDialog::Accepted || panel.selectedFiles().isEmpty()) return;
  folderField->setText(panel.selectedFiles().first());
}

PVBatchPlan BatchWindow::plan() const {
  QVariantList steps;
  auto step = [&steps](const char* kind, QVariantMap m) {
    m.insert(QStringLiteral("kind"), QString::fromLatin1(kind));
    steps.append(m);
  };
  if (exif->isChecked()) step("exif", {});
  static const int degrees[] = {0, 90, 180, 270};
  if (rot->currentIndex() > 0) step("rotate", {{QStringLiteral("deg"), degrees[rot->currentIndex() % 4]}});
  if (flip->currentIndex() > 0) step("flip", {{QStringLiteral("h"), flip->currentIndex() == 1}});
  if (sizeOn->isChecked()) steps.append(ResizeStep(sizeMode->currentIndex(), sizeVal->text()));
  // Start 0: the engine adds the file's number (from 1), so the first file
  // is "{n}" = 1 as the placeholder's example promises.
  if (renameOn->isChecked())
    step("rename", {{QStringLiteral("pattern"), pattern->text()}, {QStringLiteral("start"), 0}});

  PVBatchPlan p;
  p.steps = steps;
  p.where = QStringLiteral("pinned");
  p.pinned = ExpandHome(folderField->text());
  if (fmt->currentIndex() > 0) p.forceExt = fmt->currentText().toLower();
  static const char* const clashes[] = {"number", "skip", "overwrite"};
  p.clash = QString::fromLatin1(clashes[std::clamp(clash->currentIndex(), 0, 2)]);
  p.deleteOriginal = delSrc->isChecked();
  const std::optional<long long> q = CNumber::integer(quality->text());
  p.quality = q && *q >= INT_MIN && *q <= INT_MAX ? static_cast<int>(*q) : 90;
  return p;
}

// The two questions before a run; false when either is not answered OK.
bool BatchWindow::confirm(const PVBatchPlan& p) {
  const int n = static_cast<int>(files.size());
  if (p.deleteOriginal &&
      !Confirmed(window_.get(), T(QStringLiteral("원본 삭제 확인")),
                 TF(QStringLiteral("작업이 끝난 뒤 원본 %d 개를 휴지통으로 보냅니다.\n계속할까요?"), n)))
    return false;
  if (p.clash != u"overwrite") return true;
  QStringList paths;
  for (const QUrl& f : files) paths.append(f.toLocalFile());
  const int taken = PVImgBridge::batchOverwriteCount(paths, p);
  return taken <= 0 ||
         Confirmed(
             window_.get(), T(QStringLiteral("덮어쓰기 확인")),
             TF(QStringLiteral(
                    "이미 있는 파일 %d 개를 덮어씁니다.\n덮어쓴 파일은 되돌릴 수 없습니다. 계속할까요?"),
                taken));
}

void BatchWindow::run() {
  if (running_) return;
  if (files.isEmpty()) return message(T(QStringLiteral("먼저 사진을 여십시오")));
  const PVBatchPlan p = plan();
  if (p.steps.isEmpty() && p.forceExt.isEmpty())
    return message(T(QStringLiteral("할 일을 하나 이상 고르십시오.")));
  // A relative folder would land under wherever the program was started.
  if (!p.pinned.isEmpty() && QDir::isRelativePath(p.pinned))
    return message(T(QStringLiteral("저장할 폴더를 골라 주십시오")));
  if (const std::optional<QString> refused = PVImgBridge::batchValidate(p)) return message(*refused);
  {
    const lifetime::Busy asking(asking_);
    if (!confirm(p)) return;
  }
  // Closed while it asked: the window goes, and no run starts unseen.
  if (*closeWaits_) return;

  log->clear();
  Tally t;
  stop_ = false;
  // Closing the last window during the run does not end the program before
  // the run has ended and said so; a quit still ends it.
  const QEventLoopLocker keepRunning;
  setRunning(true);
  const bool ending = runFiles(p, t);
  setRunning(false);
  const int untouched = static_cast<int>(files.size()) - t.handled();
  if (untouched > 0) {
    const QString stopped = TF(QStringLiteral("멈췄습니다: %d 개 마쳤고 %d 개는 손대지 않았습니다."), t.done, untouched);
    message(stopped);
    // The window was closed: the line goes where the user sees it (unless
    // the program is ending, with nobody left to read it).
    if (closeAfterRun_ && !ending) Alert::inform(stopped, {});
  } else if (t.failed > 0) {
    message(TF(QStringLiteral("%d 개 마쳤습니다(건너뜀 %d · 실패 %d). %s"), t.done, t.skipped, t.failed,
               t.firstError));
  } else if (t.skipped > 0) {
    message(TF(QStringLiteral("%d 개 마쳤습니다(건너뜀 %d)."), t.done, t.skipped));
  } else {
    message(TF(QStringLiteral("%d 개 마쳤습니다."), t.done));
  }
  // Closed while it ran: released now that nothing of the run is left.
  if (closeAfterRun_) close();
}

// One worker takes the files in order and hands each result to the main
// thread, which logs it while its event loop keeps the windows alive. The
// worker touches no widget; its results arrive as posted calls, in order.
bool BatchWindow::runFiles(const PVBatchPlan& p, Tally& t) {
  QStringList paths;
  for (const QUrl& f : files) paths.append(f.toLocalFile());
  // Every posted call is delivered before this function returns, so the
  // tally may be captured by reference.
  auto work = [this, names = files, paths, p, &t] {
    QStringList written;  // a result never replaces one made earlier in the run
    for (int i = 0; i < paths.size() && !stop_; ++i) {
      if (beforeFile) beforeFile(i);
      Worker::holdForTest(i);
      const PVBatchItem item = PVImgBridge::batchRun(paths[i], p, i + 1, paths.mid(i + 1), paths.mid(0, i), written);
      if (item.ok && !item.skipped) written.append(item.dst);
      QMetaObject::invokeMethod(
          this, [this, file = names[i], item, &t] { tallyItem(file, item, t); }, Qt::QueuedConnection);
    }
  };
  const bool ending = Worker::run(work, stop_);
  // A quitting application may have ended the wait early: what the worker
  // posted since is logged before the summary.
  QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
  return ending;
}

void BatchWindow::tallyItem(const QUrl& file, const PVBatchItem& item, Tally& t) {
  if (item.skipped) {
    ++t.skipped;
  } else if (item.ok) {
    ++t.done;
  } else {
    ++t.failed;
    if (t.firstError.isEmpty()) t.firstError = item.error;
  }
  logItem(file, item);
}

void BatchWindow::setRunning(bool on) {
  running_ = on;
  for (QWidget* c : controls_) c->setEnabled(!on);
}

void BatchWindow::logItem(const QUrl& file, const PVBatchItem& item) {
  const QString name = file.fileName();
  if (item.skipped) return line(TF(QStringLiteral("%ls  →  건너뜀(이미 있습니다)"), name));
  if (!item.ok) return line(TF(QStringLiteral("%ls  →  실패: %ls"), name, item.error));
  QString text = name + QStringLiteral("  →  ") + LastComponent(item.dst);
  if (item.overwrote) text += T(QStringLiteral("  (덮어씀)"));
  // Saved, but the source could not go to the Trash: say why.
  if (!item.error.isEmpty()) text += QStringLiteral(" · ") + item.error;
  if (!item.damage.isEmpty()) text += QStringLiteral(" · ") + item.damage;
  if (!item.dropped.isEmpty()) text += QStringLiteral(" · ") + item.dropped;
  if (item.keptSrc) text += QStringLiteral(" · ") + item.keptWhy;
  line(text);
}

void BatchWindow::line(const QString& text) {
  QTextCursor end(log->document());
  end.movePosition(QTextCursor::End);
  end.insertText(isolate::Visible(text) + u'\n');
  log->verticalScrollBar()->setValue(log->verticalScrollBar()->maximum());
}

void BatchWindow::close() {
  if (running_) {
    // The run stops after the file in hand. Its worker and its posted
    // results need this controller: it goes when the run has ended.
    stop_ = true;
    closeAfterRun_ = true;
    return;
  }
  if (closing_) return;
  // Asked while a question of the window is up: its window puts the close
  // off until the answer.
  if (asking_ > 0) return (void)window_->close();
  closing_ = true;
  window_->close();
  open.removeAll(this);
  // Code of this window may still be on the stack under a wait of another
  // (a question of an image window, another batch window's run).
  lifetime::dispose(this);
}
