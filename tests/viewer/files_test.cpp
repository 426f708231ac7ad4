// The image window's saving and file commands: save in place and under a
// new name, the save-or-discard question, the clipboard, the Trash, renaming,
// copying and moving to a folder, showing the folder, printing and the
// information boxes.
#include <sys/stat.h>
#include <unistd.h>

#include <QBuffer>
#include <QClipboard>
#include <QColorSpace>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPrintDialog>
#include <QPrinter>
#include <QRegularExpression>
#include <QSlider>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Dialogs.h"
#include "Isolate.h"
#include "WindowHost.h"
#include "Text.h"
#include "dialog_script.h"
#include "ops_fixtures.h"
#include "url_catcher.h"
#include "viewer_fixtures.h"

using namespace viewertest;
using namespace dialogtest;

struct ImageWindowControllerTestPeer {
  static void placeRenamed(ImageWindowController& c, const QString& to) { c.placeRenamed(*c.path(), to); }
};

namespace {

constexpr int kFirst = Alert::kFirstButton;
constexpr int kSecond = Alert::kFirstButton + 1;
constexpr int kThird = Alert::kFirstButton + 2;

QString Q(const std::string& s) { return QString::fromStdString(s); }

std::string Text(const std::string& path) {
  const auto bytes = pvtest::ReadBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

// A tool's standard output without its last line feed.
std::string Tool(const std::vector<std::string>& argv) {
  pvtest::RunResult r = pvtest::Run(argv);
  EXPECT_EQ(r.status, 0) << argv[0] << ": " << r.err;
  while (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
  return r.out;
}


// An edit as the edit commands make one: the earlier picture goes on the
// undo stack.
// As a user edits: in the tab in front.
void Edit(ImageWindowController* c) {
  c->window().makeKeyAndOrderFront();
  const PVOpResult r = PVImgBridge::flip(*c->current, true);
  ASSERT_TRUE(r.img) << r.error.toStdString();
  c->undo << c->current;
  c->current = r.img;
  c->canvas->setImage(c->current);
  c->refreshTitle();
}

// A picture whose every pixel tells where it is.
PVImgRef Pattern(int w, int h) {
  imgops::Buf b;
  std::string err;
  EXPECT_TRUE(imgops::Alloc(b, w, h, 3, 8, err)) << err;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &b.px[(static_cast<size_t>(y) * w + x) * 3];
      p[0] = static_cast<uint8_t>(x * 5);
      p[1] = static_cast<uint8_t>(y * 7);
      p[2] = 50;
    }
  }
  return std::make_shared<const PVImg>(b);
}

QImage Filled(int w, int h, QRgb colour) {
  QImage img(w, h, QImage::Format_RGB32);
  img.fill(colour);
  return img;
}

QImage ClipboardImage() {
  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  return data ? qvariant_cast<QImage>(data->imageData()) : QImage();
}

// Answers the folder panel with a folder.
Script::Step ChooseFolder(const std::string& folder, QString* title = nullptr) {
  return [folder, title](QDialog& d) {
    auto* panel = qobject_cast<QFileDialog*>(&d);
    EXPECT_NE(panel, nullptr);
    if (!panel) return int(QDialog::Rejected);
    EXPECT_EQ(panel->objectName(), "folderPanel");
    EXPECT_EQ(panel->fileMode(), QFileDialog::Directory);
    if (title) *title = panel->windowTitle();
    panel->setDirectory(Q(folder));
    return int(QDialog::Accepted);
  };
}

// Answers the save panel with a path and a quality.
Script::Step SaveAs(const std::string& path, int quality) {
  return [path, quality](QDialog& d) {
    auto* panel = qobject_cast<QFileDialog*>(&d);
    EXPECT_NE(panel, nullptr);
    if (!panel) return int(QDialog::Rejected);
    panel->selectFile(Q(path));
    Find<QSlider>(d, "quality")->setValue(quality);
    return int(QDialog::Accepted);
  };
}

// Answers as Return would: with the button that is the default and has the
// keyboard (there must be exactly one such).
Script::Step ReturnKey() {
  return [](QDialog& d) {
    QPushButton* pressed = nullptr;
    for (QPushButton* b : d.findChildren<QPushButton*>()) {
      if (!b->isDefault()) continue;
      EXPECT_EQ(pressed, nullptr) << "two default buttons";
      pressed = b;
    }
    EXPECT_NE(pressed, nullptr);
    if (!pressed) return int(QDialog::Rejected);
    EXPECT_EQ(d.focusWidget(), pressed);
    return Alert::kFirstButton + pressed->objectName().mid(6).toInt();  // "button" and its index
  };
}

std::string TrashFolder() { return pvviewertest::Home() + "/data/Trash"; }

// A plain file where the user's Trash would be, so that it refuses.
class RefusedTrash {
 public:
  RefusedTrash() {
    pvtest::Run({"rm", "-rf", TrashFolder()});
    pvtest::WriteText(TrashFolder(), "not a folder");
  }
  ~RefusedTrash() { unlink(TrashFolder().c_str()); }
};

class Files : public DelegateTest {
 protected:
  pvtest::TempDir dir;
  std::string at(const std::string& name) const { return dir / name; }
  ImageWindowController* openIn(const std::string& name) {
    ImageWindowController* c = delegate->newWindow(Url(at(name)));
    EXPECT_TRUE(c->doc) << TakeSheet(c).toStdString();
    return c;
  }
  static QString Shown(const ImageWindowController* c) {
    return QFileInfo(c->path().value_or("")).fileName();
  }
};

// ---- saving ----

TEST_F(Files, SaveInPlaceCarriesTheCameraDataUpright) {
  PV_REQUIRE_TOOLS("convert", "identify", "exiftool");
  const std::string photo = at("photo.jpg");
  ASSERT_EQ(pvtest::Shell("convert -size 40x30 gradient:red-blue -quality 60 '" + photo + "'").status, 0);
  ASSERT_EQ(Tool({"exiftool", "-q", "-overwrite_original", "-n", "-Orientation=6", "-Make=PravikCam", photo}),
            "");
  ImageWindowController* c = openIn("photo.jpg");
  ASSERT_EQ(c->current->width(), 30);  // turned upright on loading
  Edit(c);
  c->canvas->setZoom(2);
  ASSERT_EQ(c->window().title(), "• photo.jpg");
  ASSERT_TRUE(c->perform("saveDoc"));
  EXPECT_EQ(c->note->text(), K("저장했습니다", "Saved"));
  EXPECT_EQ(c->window().title(), "photo.jpg");
  EXPECT_FALSE(c->dirty());
  EXPECT_DOUBLE_EQ(c->canvas->zoom(), 2);
  EXPECT_EQ(Tool({"identify", "-format", "%Q %w %h", photo}), "90 30 40");
  EXPECT_EQ(Tool({"exiftool", "-s3", "-n", "-Orientation", photo}), "1");
  EXPECT_EQ(Tool({"exiftool", "-s3", "-Make", photo}), "PravikCam");
  // The window shows the file as stored now.
  EXPECT_EQ(c->current, c->doc->image());
  EXPECT_EQ(c->canvas->image(), c->current);
  EXPECT_EQ(c->current->width(), 30);
}

TEST_F(Files, SaveInPlaceKeepsALosslessWebpLossless) {
  PV_REQUIRE_TOOLS("convert", "cwebp", "webpinfo");
  ASSERT_EQ(pvtest::Shell("convert -size 24x16 gradient:red-blue '" + at("src.png") + "'").status, 0);
  ASSERT_EQ(Tool({"cwebp", "-quiet", "-lossless", at("src.png"), "-o", at("lossless.webp")}), "");
  ASSERT_EQ(Tool({"cwebp", "-quiet", "-q", "70", at("src.png"), "-o", at("lossy.webp")}), "");
  for (const auto& [name, format] :
       {std::pair{"lossless.webp", "Lossless"}, std::pair{"lossy.webp", "Lossy"}}) {
    SCOPED_TRACE(name);
    ImageWindowController* c = openIn(name);
    Edit(c);
    c->saveDoc();
    EXPECT_FALSE(c->dirty());
    EXPECT_NE(Tool({"webpinfo", at(name)}).find(std::string("Format: ") + format), std::string::npos);
  }
}

TEST_F(Files, CameraDataThatCannotTravelIsNotedWithTheReason) {
  PV_REQUIRE_TOOLS("convert", "exiftool");
  ASSERT_EQ(pvtest::Shell("convert -size 8x6 xc:gray '" + at("cam.jpg") + "'").status, 0);
  ASSERT_EQ(Tool({"exiftool", "-q", "-overwrite_original", "-Make=PravikCam", at("cam.jpg")}), "");
  ImageWindowController* c = openIn("cam.jpg");
  EXPECT_TRUE(c->save(Q(at("flat.bmp"))));
  EXPECT_EQ(c->note->text(), T("촬영정보·색프로필을 옮기지 못했습니다.") + " " +
                                 TF("저장하는 형식(.%s)이 촬영정보를 담지 못합니다", "bmp"));
  EXPECT_TRUE(pvtest::Exists(at("flat.bmp")));
}

TEST_F(Files, AFailedSaveAlertsAndKeepsTheEdits) {
  WritePicture(at("a.png"));
  ImageWindowController* c = openIn("a.png");
  Edit(c);
  const std::string into = at("missing/b.png");
  EXPECT_FALSE(c->save(Q(into)));
  const auto [message, informative] = TakeAlert(c);
  EXPECT_EQ(message, K("저장하지 못했습니다", "Could not save"));
  EXPECT_FALSE(informative.isEmpty());
  EXPECT_TRUE(c->dirty());
  EXPECT_EQ(Shown(c), "a.png");
}

// Save over the picture's own file: a damaged original is refused (Save As
// to a new name still writes), and what the save would drop or another
// program's change is asked about first; no answer but yes writes anything.
TEST_F(Files, SaveInPlaceGuardsTheFileOnDisk) {
  PV_REQUIRE_TOOLS("convert");
  ASSERT_EQ(pvtest::Shell("cd '" + dir.path() + "' && convert -size 64x48 gradient:red-blue -quality 90 whole.jpg &&"
                          " convert -size 8x6 xc:red -type TrueColor -depth 8 p.tif &&"
                          " convert p.tif p.tif -type TrueColor -depth 8 pages.tif")
                .status,
            0);
  WritePicture(at("ok.png"));
  WritePicture(at("ro.png"));
  ASSERT_EQ(chmod(at("ro.png").c_str(), 0444), 0);
  const auto whole = pvtest::ReadBytes(at("whole.jpg"));
  const std::vector<uint8_t> cut = pvtest::CutIntoScan(whole, 60);
  ASSERT_FALSE(cut.empty());
  pvtest::WriteBytes(at("cut.jpg"), cut);
  const QString damage = T("파일이 손상되었습니다: 그림의 일부를 읽지 못했습니다");

  // Damaged: the message line says so on opening; Save refuses, Save As writes.
  {
    ImageWindowController* c = openIn("cut.jpg");
    EXPECT_EQ(c->note->text(), damage);
    Edit(c);
    const auto before = pvtest::ReadBytes(at("cut.jpg"));
    c->saveDoc();
    EXPECT_EQ(TakeAlert(c), std::make_pair(T("저장하지 못했습니다"),
                                           damage + '\n' + T("손상된 원본 위에는 저장하지 않습니다. 다른 이름으로 저장하십시오.")));
    EXPECT_EQ(pvtest::ReadBytes(at("cut.jpg")), before);
    EXPECT_TRUE(c->dirty());
    Script panel({SaveAs(at("rescued.png"), 90)});
    c->saveAsDoc();
    EXPECT_TRUE(pvtest::Exists(at("rescued.png")));
    EXPECT_EQ(c->note->text(), T("저장했습니다") + " · " + damage);
    EXPECT_FALSE(c->dirty());
  }
  // What would be dropped: no keeps the file and the edit, yes saves.
  {
    ImageWindowController* c = openIn("pages.tif");
    Edit(c);
    const auto before = pvtest::ReadBytes(at("pages.tif"));
    {
      Script no({ReturnKey()});  // Return is Cancel
      c->saveDoc();
      ASSERT_EQ(no.seen().size(), 1u);
      EXPECT_EQ(no.seen()[0].name, "loseQuestion");
      EXPECT_EQ(no.seen()[0].informative, T("뒤쪽 쪽들(첫 쪽만 저장됩니다)"));
      EXPECT_EQ(no.seen()[0].buttons, QStringList({T("저장"), T("취소")}));
    }
    EXPECT_EQ(pvtest::ReadBytes(at("pages.tif")), before);
    EXPECT_TRUE(c->dirty());
    Script yes({Answer(kFirst)});
    c->saveDoc();
    EXPECT_FALSE(c->dirty());
    EXPECT_NE(pvtest::ReadBytes(at("pages.tif")), before);
  }
  // Changed by another program since it was opened: asked; no leaves the
  // newer file, yes replaces it.
  {
    ImageWindowController* c = openIn("ok.png");
    Edit(c);
    const auto newer = pvtest::ReadBytes(at("p.tif"));
    pvtest::WriteBytes(at("ok.png"), newer);
    {
      Script no({ReturnKey()});  // Return is Cancel
      c->saveDoc();
      ASSERT_EQ(no.seen().size(), 1u);
      EXPECT_EQ(no.seen()[0].name, "changedQuestion");
      EXPECT_EQ(no.seen()[0].informative, Q(at("ok.png")));
    }
    EXPECT_EQ(pvtest::ReadBytes(at("ok.png")), newer);
    EXPECT_EQ(c->note->text(),
              TF(QStringLiteral("다른 프로그램이 파일을 바꾸었습니다(그대로 두었습니다): %s"), Q(at("ok.png"))));
    EXPECT_TRUE(c->dirty());
    Script yes({Answer(kFirst)});
    c->saveDoc();
    EXPECT_FALSE(c->dirty());
    EXPECT_TRUE(SamePixels(c->current, PVImgBridge::load(Q(at("ok.png")), false).doc->image()));
  }
  // Read-only: refused with the reason, the file as it was.
  {
    ImageWindowController* c = openIn("ro.png");
    Edit(c);
    const auto before = pvtest::ReadBytes(at("ro.png"));
    c->saveDoc();
    EXPECT_EQ(TakeAlert(c), std::make_pair(T("저장하지 못했습니다"),
                                           TF(QStringLiteral("파일이 읽기 전용입니다: %s"), Q(at("ro.png")))));
    EXPECT_EQ(pvtest::ReadBytes(at("ro.png")), before);
    EXPECT_TRUE(c->dirty());
  }
}

// The file on disk against the picture about to be written: a tone edit of
// a 16-bit file has 8 bits and is asked about over the file; Save As of an
// edited animation to a new file says what that file lacks.
TEST_F(Files, WhatTheEditedPictureLacksIsAskedOrSaid) {
  PV_REQUIRE_TOOLS("convert");
  ASSERT_EQ(pvtest::Shell("cd '" + dir.path() + "' && convert -size 8x6 gradient: -depth 16 PNG48:deep.png &&"
                          " convert -delay 10 -size 8x6 xc:red xc:blue anim.gif")
                .status,
            0);
  {
    ImageWindowController* c = openIn("deep.png");
    const auto before = pvtest::ReadBytes(at("deep.png"));
    const PVOpResult r = PVImgBridge::gamma(*c->current, 1.5);
    ASSERT_TRUE(r.img) << r.error.toStdString();
    c->undo << c->current;
    c->current = r.img;
    c->refreshTitle();
    Script no({ReturnKey()});
    c->saveDoc();
    ASSERT_EQ(no.seen().size(), 1u);
    EXPECT_EQ(no.seen()[0].name, "loseQuestion");
    EXPECT_EQ(no.seen()[0].informative, TF(QStringLiteral("색 깊이(%d비트가 %d비트로 줄어듭니다)"), 16, 8));
    EXPECT_EQ(pvtest::ReadBytes(at("deep.png")), before);
    EXPECT_TRUE(c->dirty());
  }
  {
    ImageWindowController* c = openIn("anim.gif");
    Edit(c);
    Script panel({SaveAs(at("still.webp"), 90)});
    c->saveAsDoc();
    EXPECT_TRUE(pvtest::Exists(at("still.webp")));
    EXPECT_EQ(c->note->text(), T("저장했습니다") + " · " + T("움직임(첫 장면만 저장됩니다)"));
  }
}

TEST_F(Files, WithoutAPictureTheCommandsSaySo) {
  ImageWindowController* c = delegate->newWindow();
  Script none({});
  EXPECT_FALSE(c->save(Q(at("x.png"))));
  for (const char* action :
       {"saveDoc", "saveAsDoc", "convertDialog", "copyImage", "printDoc", "showExif", "showProps"}) {
    c->say("");
    EXPECT_TRUE(c->perform(action));
    EXPECT_EQ(c->note->text(), K("사진이 없습니다", "No photos")) << action;
  }
  for (const char* action : {"revealInFinder", "trashFile", "renameFile", "copyToFolder", "moveToFolder"}) {
    c->say("");
    EXPECT_TRUE(c->perform(action));
    EXPECT_EQ(c->note->text(), "") << action;
  }
  EXPECT_TRUE(none.seen().empty());
  EXPECT_FALSE(c->window().attachedSheet());
  EXPECT_FALSE(pvtest::Exists(at("x.png")));
}

TEST_F(Files, SaveAsWritesEveryFormatAndShowsTheNewFile) {
  PV_REQUIRE_TOOLS("identify");
  WritePicture(at("a.png"), 24, 16);
  ImageWindowController* c = openIn("a.png");
  bool convert = false;
  for (const char* ext : {"jpg", "png", "bmp", "tga", "webp", "tif", "avif"}) {
    SCOPED_TRACE(ext);
    Edit(c);
    const std::string out = at(std::string("out.") + ext);
    Script panel({SaveAs(out, 75)});
    c->perform((convert = !convert) ? "convertDialog" : "saveAsDoc");
    EXPECT_EQ(panel.seen().size(), 1u);
    EXPECT_EQ(c->note->text(), K("저장했습니다", "Saved"));
    EXPECT_EQ(Shown(c), Q(std::string("out.") + ext));
    EXPECT_FALSE(c->dirty());
    EXPECT_EQ(Tool({"identify", "-format", "%w %h", out + "[0]"}), "24 16");
  }
  EXPECT_EQ(Tool({"identify", "-format", "%Q", at("out.jpg")}), "75");
  EXPECT_EQ(Dialogs::lastQuality, 75);

  // A refused extension writes nothing and still keeps the slider's value.
  Edit(c);
  Script gif({SaveAs(at("out.gif"), 40)});
  c->saveAsDoc();
  ASSERT_EQ(gif.seen().size(), 2u);
  EXPECT_EQ(gif.seen()[1].message, K("바꿀 형식을 골라 주십시오.", "Please choose a format to convert to."));
  EXPECT_FALSE(pvtest::Exists(at("out.gif")));
  EXPECT_TRUE(c->dirty());
  EXPECT_EQ(Dialogs::lastQuality, 40);
}

// The explanation comes first, on its own (beside the panel it lay behind
// it); the panel then proposes the name with its selected type's
// extension, so that accepting it writes that file.
TEST_F(Files, SaveInPlaceOfAGifExplainsThenProposesAWritableName) {
  PV_REQUIRE_TOOLS("convert", "identify");
  ASSERT_EQ(pvtest::Shell("convert -size 8x8 xc:red '" + at("a.gif") + "'").status, 0);
  ImageWindowController* c = openIn("a.gif");
  Edit(c);
  QString suggested;
  QString filter;
  Script script({[](QDialog&) { return int(Alert::kFirstButton); },
                 [&](QDialog& d) {
                   auto* p = qobject_cast<QFileDialog*>(&d);
                   if (!p) return int(QDialog::Rejected);
                   suggested = p->selectedFiles().value(0);
                   filter = p->selectedNameFilter();
                   return SaveAs(suggested.toStdString(), 80)(d);
                 }});
  c->saveDoc();
  ASSERT_EQ(script.seen().size(), 2u);
  EXPECT_EQ(script.seen()[0].message, K("이 형식으로는 저장할 수 없습니다.\n다른 이름으로 저장하겠습니다.",
                                        "This format cannot be saved.\nThe image will be saved under another name."));
  EXPECT_EQ(script.seen()[0].informative, "");
  EXPECT_EQ(script.seen()[1].name, "savePanel");
  EXPECT_EQ(suggested, Q(at("a.jpg")));
  EXPECT_EQ(filter, "JPG (*.jpg)");
  EXPECT_EQ(c->window().attachedSheet(), nullptr);
  // Accepted as proposed: a.jpg is written and shown, a.gif untouched.
  EXPECT_EQ(Tool({"identify", "-format", "%m %w %h", at("a.jpg")}), "JPEG 8 8");
  EXPECT_EQ(Shown(c), "a.jpg");
  EXPECT_FALSE(c->dirty());
  EXPECT_EQ(Tool({"identify", "-format", "%m", at("a.gif")}), "GIF");
}

// ---- the save-or-discard question ----

TEST_F(Files, TheSaveQuestionsThreeAnswers) {
  ASSERT_TRUE(PVImgBridge::save(*Pattern(16, 12), Q(at("a.jpg")), 90, nullptr, false).ok);
  ImageWindowController* c = openIn("a.jpg");
  Edit(c);
  {
    Script cancel({Answer(kThird)});
    EXPECT_FALSE(c->confirmDiscard());
    ASSERT_EQ(cancel.seen().size(), 1u);
    const Seen& q = cancel.seen()[0];
    EXPECT_EQ(q.name, "discardQuestion");
    EXPECT_EQ(q.message,
              K("바뀐 것을 저장하지 않았습니다. 저장할까요?", "Your changes have not been saved. Save now?"));
    EXPECT_EQ(q.informative, "a.jpg");
    EXPECT_EQ(q.buttons, (QStringList{K("저장", "Save"), K("저장 안 함", "Not saved"), K("취소", "Cancel")}));
  }
  EXPECT_TRUE(c->dirty());

  // Don't save: the edits are given up; the picture is left for the caller.
  const PVImgRef edited = c->current;
  {
    Script dontSave({Answer(kSecond)});
    EXPECT_TRUE(c->confirmDiscard());
  }
  EXPECT_FALSE(c->dirty());
  EXPECT_EQ(c->current, edited);
  EXPECT_EQ(c->window().title(), "a.jpg");

  // Save: in place, and the window is clean.
  Edit(c);
  const std::string before = Text(at("a.jpg"));
  {
    Script save({Answer(kFirst)});
    EXPECT_TRUE(c->confirmDiscard());
    EXPECT_EQ(save.seen().size(), 1u);
  }
  EXPECT_FALSE(c->dirty());
  EXPECT_NE(Text(at("a.jpg")), before);
  EXPECT_EQ(c->note->text(), K("저장했습니다", "Saved"));

  // A save that fails answers no.
  Edit(c);
  ASSERT_EQ(unlink(at("a.jpg").c_str()), 0);
  ASSERT_EQ(mkdir(at("a.jpg").c_str(), 0755), 0);
  pvtest::WriteText(at("a.jpg/inside"), "x");
  {
    Script save({Answer(kFirst)});
    EXPECT_FALSE(c->confirmDiscard());
  }
  EXPECT_EQ(TakeAlert(c).first, K("저장하지 못했습니다", "Could not save"));
  EXPECT_TRUE(c->dirty());
}

TEST_F(Files, SavingAPastedPictureAsksForANameAndCancellingAnswersNo) {
  ImageWindowController* c = delegate->newWindow();
  QGuiApplication::clipboard()->setImage(Filled(6, 4, qRgb(10, 200, 30)));
  c->pasteImage();
  ASSERT_TRUE(c->pasted);
  {
    Script cancelled({Answer(kFirst), Answer(QDialog::Rejected)});
    EXPECT_FALSE(c->confirmDiscard());
    ASSERT_EQ(cancelled.seen().size(), 2u);
    EXPECT_EQ(cancelled.seen()[1].name, "savePanel");
  }
  EXPECT_TRUE(c->pasted);
  EXPECT_TRUE(c->dirty());
  {
    Script saved({Answer(kFirst), SaveAs(at("pasted.png"), 90)});
    EXPECT_TRUE(c->confirmDiscard());
  }
  EXPECT_FALSE(c->pasted);
  EXPECT_EQ(c->path(), Q(at("pasted.png")));
  EXPECT_EQ(c->window().title(), "pasted.png");
}

TEST_F(Files, QuittingAsksTheDirtyWindowsInTurnUntilOneCancels) {
  for (const char* n : {"a.jpg", "b.jpg", "c.jpg"}) WritePicture(at(n));
  ImageWindowController* first = openIn("a.jpg");
  ImageWindowController* second = openIn("b.jpg");
  ImageWindowController* third = openIn("c.jpg");
  Edit(second);
  Edit(third);
  {
    Script cancel({Answer(kThird)});
    EXPECT_FALSE(delegate->applicationShouldTerminate());
    EXPECT_EQ(cancel.seen().size(), 1u);  // the third is not asked
  }
  EXPECT_TRUE(second->dirty());
  EXPECT_TRUE(third->dirty());

  // The first gives up its edits, the second cancels: the quit does not
  // happen, and the first shows its stored picture again, clean, so that no
  // later save writes the edit that was declined. Each question names its
  // file, whose tab is in front while it is asked.
  Edit(first);
  QStringList inFront;
  auto answer = [&inFront](int button) {
    return [&inFront, button](QDialog&) {
      const ImageWindowController* key = delegate->keyController();
      inFront << (key ? QFileInfo(key->path().value_or("")).fileName() : QString());
      return button;
    };
  };
  {
    Script answers({answer(kSecond), answer(kThird)});
    EXPECT_FALSE(delegate->applicationShouldTerminate());
    ASSERT_EQ(answers.seen().size(), 2u);
    EXPECT_EQ(answers.seen()[0].informative, "a.jpg");
    EXPECT_EQ(answers.seen()[1].informative, "b.jpg");
  }
  EXPECT_EQ(inFront, (QStringList{"a.jpg", "b.jpg"}));
  EXPECT_FALSE(first->dirty());
  // Clean behind the others, it holds no picture; in front, the stored one.
  EXPECT_FALSE(first->holdsPicture());
  first->window().makeKeyAndOrderFront();
  ASSERT_TRUE(first->doc);
  EXPECT_EQ(first->current, first->doc->image());
  EXPECT_EQ(first->canvas->image(), first->doc->image());
  EXPECT_EQ(first->window().title(), "a.jpg");
  {
    Script all({Answer(kSecond), Answer(kSecond)});
    EXPECT_TRUE(delegate->applicationShouldTerminate());
    EXPECT_EQ(all.seen().size(), 2u);
  }
}

TEST_F(Files, ClosingADirtyWindowAsksAndCancelKeepsIt) {
  WritePicture(at("a.jpg"));
  ImageWindowController* c = openIn("a.jpg");
  Edit(c);
  Script cancel({Answer(kThird)});
  EXPECT_FALSE(c->windowShouldClose());
  EXPECT_EQ(cancel.seen().size(), 1u);
  EXPECT_TRUE(c->dirty());
}

// Given-up edits must not stay on screen as if saved after an open that failed.
TEST_F(Files, GivingUpEditsForAFileThatDoesNotOpenShowsTheStoredPicture) {
  WritePicture(at("a.jpg"));
  pvtest::WriteText(at("bad.jpg"), "this is no JPEG");
  ImageWindowController* c = openIn("a.jpg");
  const PVImgRef stored = c->current;
  Edit(c);
  c->redo << stored;
  {
    Script dontSave({Answer(kSecond)});
    c->open(Url(at("bad.jpg")));
    EXPECT_EQ(dontSave.seen().size(), 1u);
  }
  EXPECT_FALSE(TakeSheet(c).isEmpty());
  EXPECT_EQ(c->current, stored);
  EXPECT_EQ(c->canvas->image(), stored);
  EXPECT_TRUE(c->undo.isEmpty());
  EXPECT_TRUE(c->redo.isEmpty());
  EXPECT_EQ(c->window().title(), "a.jpg");

  // A paste given up that way leaves the window empty.
  QGuiApplication::clipboard()->setImage(Filled(5, 5, qRgb(1, 2, 3)));
  c->pasteImage();
  ASSERT_TRUE(c->pasted);
  {
    Script dontSave({Answer(kSecond)});
    c->open(Url(at("bad.jpg")));
  }
  EXPECT_FALSE(TakeSheet(c).isEmpty());
  EXPECT_FALSE(c->current);
  EXPECT_FALSE(c->doc);
  EXPECT_FALSE(c->canvas->image());
  EXPECT_EQ(c->window().title(), "Pravik Image");
}

// ---- the clipboard ----

TEST_F(Files, CopyGivesTheSelectionOrTheWholePicture) {
  const std::string png = at("pattern.png");
  ASSERT_TRUE(PVImgBridge::save(*Pattern(40, 30), Q(png), 90, nullptr, false).ok);
  ImageWindowController* c = openIn("pattern.png");
  c->canvas->setSelection(QRectF(5, 3, 10, 10));
  c->perform("copyImage");
  QImage got = ClipboardImage();
  EXPECT_EQ(got.size(), QSize(10, 10));
  EXPECT_EQ(got.pixel(0, 0), qRgb(25, 21, 50));
  EXPECT_EQ(got.pixel(9, 9), qRgb(70, 84, 50));
  EXPECT_EQ(c->note->text(), K("고른 자리를 복사했습니다", "Selection copied"));
  EXPECT_EQ(c->canvas->selection(), QRectF(5, 3, 10, 10));

  c->canvas->setSelection(std::nullopt);
  c->copyImage();
  got = ClipboardImage();
  EXPECT_EQ(got.size(), QSize(40, 30));
  EXPECT_EQ(got.pixel(39, 29), qRgb(195, 203, 50));
  EXPECT_EQ(c->note->text(), K("복사했습니다", "Copied"));
  EXPECT_FALSE(c->dirty());
}

TEST_F(Files, PasteShowsTheClipboardsPictureAsUnsaved) {
  WritePicture(at("a.jpg"));
  ImageWindowController* c = openIn("a.jpg");
  c->canvas->setFit(FitMode::none);
  QGuiApplication::clipboard()->setImage(Filled(7, 5, qRgb(10, 200, 30)));
  c->perform("pasteImage");
  EXPECT_TRUE(c->pasted);
  EXPECT_FALSE(c->doc);
  ASSERT_TRUE(c->current);
  EXPECT_EQ(c->current->width(), 7);
  EXPECT_EQ(c->current->channels(), 3);
  EXPECT_EQ(c->canvas->image(), c->current);
  EXPECT_EQ(c->canvas->fit(), FitMode::big);
  EXPECT_EQ(c->window().title(), "• " + M("붙여넣기\tCtrl+V"));
  EXPECT_EQ(c->note->text(),
            K("클립보드에서 붙여넣었습니다(아직 파일이 아닙니다 — 저장하면 이름을 묻습니다)",
              "Pasted from the clipboard (not a file yet — you will be asked for a name when "
              "saving)"));
  EXPECT_EQ(c->folder.size(), 1);  // the earlier folder stays listed

  // Round trip: what the window copies comes back the same.
  c->copyImage();
  ImageWindowController* other = delegate->newWindow();
  other->pasteImage();
  ASSERT_TRUE(other->current);
  EXPECT_EQ(other->current->cgImage(), c->current->cgImage());

  // Another program's PNG on the clipboard.
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  ASSERT_TRUE(Filled(3, 2, qRgb(200, 100, 0)).save(&buffer, "PNG"));
  auto* data = new QMimeData;
  data->setData(QStringLiteral("image/png"), png);
  QGuiApplication::clipboard()->setMimeData(data);
  ImageWindowController* third = delegate->newWindow();
  third->pasteImage();
  ASSERT_TRUE(third->current);
  EXPECT_EQ(third->current->width(), 3);
  EXPECT_EQ(third->current->cgImage().pixel(0, 0), qRgb(200, 100, 0));
}

// A paste of a file's bytes gives what opening that file gives: the same
// samples (colour profile, gamma and orientation handled as the loader
// handles them) and the loader's note.
TEST_F(Files, PastedFileBytesGiveWhatOpeningTheFileGives) {
  std::string missing;
  const std::vector<PasteFile> files = MakePasteFiles(dir.path(), missing);
  if (!missing.empty()) GTEST_SKIP() << missing << " needed";
  for (const PasteFile& k : files) {
    SCOPED_TRACE(k.path);
    const std::string& file = k.path;
    const PVLoadResult opened = PVImgBridge::load(Q(file), false);
    ASSERT_TRUE(opened.doc) << opened.error.toStdString();
    const imgops::Buf& want = *opened.doc->image()->buf();

    auto* data = new QMimeData;
    const std::vector<uint8_t> bytes = pvtest::ReadBytes(file);
    data->setData(k.mimeType,
                  QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())));
    QGuiApplication::clipboard()->setMimeData(data);
    ImageWindowController* c = delegate->newWindow();
    c->pasteImage();
    ASSERT_TRUE(c->current);
    EXPECT_TRUE(c->pasted);
    const imgops::Buf& got = *c->current->buf();
    EXPECT_EQ(std::vector<int>({got.w, got.h, got.ch, got.depth}),
              std::vector<int>({want.w, want.h, want.ch, want.depth}));
    EXPECT_TRUE(got.px == want.px);
    const QString said = c->note->text();
    EXPECT_TRUE(said.startsWith(K("클립보드에서 붙여넣었습니다(아직 파일이 아닙니다 — 저장하면 이름을 묻습니다)",
                                  "Pasted from the clipboard (not a file yet — you will be asked for a name when "
                                  "saving)")));
    if (!opened.doc->remarks().isEmpty()) {
      EXPECT_TRUE(said.endsWith(QStringLiteral(" · ") + opened.doc->remarks())) << said.toStdString();
    }
  }
}

// Pixels that come with sRGB's primaries and a 2.2 gamma (Qt's reading of a
// PNG's gAMA and cHRM) are taken as they are, as the loader takes that PNG.
TEST_F(Files, PastedPixelsInSrgbWithGamma22StayAsTheyAre) {
  if (!pvtest::HaveTool("convert")) GTEST_SKIP() << "convert needed";
  const std::string file = at("gamma.png");
  ASSERT_EQ(pvtest::Shell("convert -size 6x4 'xc:rgb(51,102,204)' PNG24:" + file).status, 0);
  const QImage decoded(Q(file));
  ASSERT_EQ(decoded.colorSpace(), QColorSpace(QColorSpace::Primaries::SRgb, 2.2f));
  ASSERT_NE(decoded.colorSpace(), QColorSpace(QColorSpace::SRgb));
  QGuiApplication::clipboard()->setImage(decoded);
  ImageWindowController* c = delegate->newWindow();
  c->pasteImage();
  ASSERT_TRUE(c->current);
  std::vector<int> want;
  for (int i = 0; i < 6 * 4; ++i) want.insert(want.end(), {51, 102, 204});
  EXPECT_EQ(opsfix::Samples(*c->current->buf()), want);
}

TEST_F(Files, TextOnTheClipboardIsNoPictureAndAsksNothing) {
  WritePicture(at("a.jpg"));
  ImageWindowController* c = openIn("a.jpg");
  Edit(c);
  const PVImgRef edited = c->current;
  QGuiApplication::clipboard()->setText(QStringLiteral("only words"));
  {
    Script none({});
    c->pasteImage();
    EXPECT_TRUE(none.seen().empty());
  }
  EXPECT_EQ(c->note->text(),
            K("클립보드에 붙여넣을 사진이 없습니다.", "No photo on the clipboard to paste."));
  EXPECT_EQ(c->current, edited);
  EXPECT_TRUE(c->dirty());

  // A picture asks first in a dirty window; cancel keeps everything.
  QGuiApplication::clipboard()->setImage(Filled(4, 4, qRgb(9, 9, 9)));
  {
    Script cancel({Answer(kThird)});
    c->pasteImage();
    EXPECT_EQ(cancel.seen().size(), 1u);
  }
  EXPECT_FALSE(c->pasted);
  EXPECT_EQ(c->current, edited);
  EXPECT_EQ(Shown(c), "a.jpg");
}

// ---- the Trash ----

TEST_F(Files, TrashOpensTheNextPictureOrEmptiesTheWindow) {
  struct Case {
    const char* what;
    std::vector<std::string> files;
    std::vector<std::string> broken;  // pictures by name that do not open
    std::string trashed;
    std::string next;  // empty: the window empties
  };
  const Case cases[] = {
      {"the 2nd of 3", {"m1.jpg", "m2.jpg", "m3.jpg"}, {}, "m2.jpg", "m3.jpg"},
      {"the last of 3", {"l1.jpg", "l2.jpg", "l3.jpg"}, {}, "l3.jpg", "l2.jpg"},
      {"the only one", {"only.jpg"}, {}, "only.jpg", ""},
      {"before two that do not open", {"u1.jpg", "u2.jpg", "u5.jpg"}, {"u3.jpg", "u4.jpg"}, "u2.jpg", "u5.jpg"},
      {"the last, before one that does not", {"w1.jpg", "w3.jpg"}, {"w2.jpg"}, "w3.jpg", "w1.jpg"},
      {"beside only one that does not open", {"v1.jpg"}, {"v2.jpg"}, "v1.jpg", ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    pvtest::TempDir d;
    for (const std::string& f : k.files) WritePicture(d / f);
    QStringList unreadable;
    for (const std::string& f : k.broken) {
      pvtest::WriteText(d / f, "this is no JPEG");
      unreadable << Q(f) + " — " + ImageWindowController::openFailureReason(PVImgBridge::load(Q(d / f), false).error);
    }
    ImageWindowController* c = delegate->newWindow(Url(d / k.trashed));
    Edit(c);
    Script yes({});
    c->perform("trashFile");
    ASSERT_EQ(yes.seen().size(), 1u);
    const Seen& q = yes.seen()[0];
    EXPECT_EQ(q.name, "trashQuestion");
    EXPECT_EQ(q.message, K("휴지통으로 보내기", "Move to Recycle Bin"));
    // The tab was edited: the question says its edits go too.
    EXPECT_EQ(q.informative, Q(k.trashed) + "\n\n" + T("저장하지 않은 바뀐 것도 함께 사라집니다."));
    EXPECT_EQ(q.buttons, (QStringList{K("휴지통으로 보내기", "Move to Recycle Bin"), K("취소", "Cancel")}));
    EXPECT_FALSE(pvtest::Exists(d / k.trashed));
    EXPECT_TRUE(pvtest::Exists(TrashFolder() + "/files/" + k.trashed));
    EXPECT_FALSE(c->dirty());
    EXPECT_EQ(Shown(c), Q(k.next));
    // Those that do not open are named once, together.
    EXPECT_EQ(TakeAlert(c).first,
              unreadable.isEmpty() ? QString() : TF("그림을 열지 못했습니다: %s", unreadable.join(", ")));
    EXPECT_FALSE(c->window().attachedSheet());
    if (k.next.empty()) {
      EXPECT_FALSE(c->doc);
      EXPECT_FALSE(c->current);
      EXPECT_FALSE(c->canvas->image());
      EXPECT_EQ(c->window().title(), "Pravik Image");
      EXPECT_EQ(c->status->text(), "");
      EXPECT_EQ(c->note->text(), K("휴지통으로 보냈습니다(이 폴더에 더 볼 사진이 없습니다)",
                                   "Moved to the Recycle Bin (no more photos in this folder)"));
      // Nothing is left to write the trashed file back.
      c->perform("saveDoc");
      EXPECT_FALSE(pvtest::Exists(d / k.trashed));
    } else {
      EXPECT_EQ(c->window().title(), Q(k.next));
      EXPECT_TRUE(c->status->text().startsWith(QString("%1/").arg(c->folderIndex().value_or(-2) + 1)));
    }
    c->window().performClose();
  }
}

TEST_F(Files, ACancelledOrRefusedTrashChangesNothing) {
  WritePicture(at("keep.jpg"));
  ImageWindowController* c = openIn("keep.jpg");
  Edit(c);
  {
    Script no({Answer(kSecond)});
    c->trashFile();
  }
  EXPECT_TRUE(pvtest::Exists(at("keep.jpg")));
  EXPECT_FALSE(c->window().attachedSheet());
  {
    RefusedTrash refused;
    Script yes({});
    c->trashFile();
    const auto [message, informative] = TakeAlert(c);
    EXPECT_EQ(message, K("휴지통으로 보내지 못했습니다.", "Could not move to the Recycle Bin."));
    EXPECT_FALSE(informative.isEmpty());
  }
  EXPECT_TRUE(pvtest::Exists(at("keep.jpg")));
  EXPECT_TRUE(c->dirty());
  EXPECT_EQ(Shown(c), "keep.jpg");
}

// The yes of the Trash question is for the file as it was while asked: one
// rewritten or replaced meanwhile is asked about again (the question says
// why), and only a second yes sends it; one deleted meanwhile is not looked
// for, and the alert says it is gone.
TEST_F(Files, TheTrashQuestionAsksAgainWhenTheFileChangedWhileItWasUp) {
  const std::vector<uint8_t> newer = [&] {
    WritePicture(at("newer.png"), 30, 20);
    return pvtest::ReadBytes(at("newer.png"));
  }();
  struct Row {
    const char* name;
    std::function<void(const std::string&)> meddle;  // while the first question is up
    int second;                                      // the answer to the question asked again
  };
  const auto rewrite = [&](const std::string& p) { pvtest::WriteBytes(p, newer); };
  const auto replace = [&](const std::string& p) {
    pvtest::WriteBytes(p + ".new", newer);
    ASSERT_EQ(rename((p + ".new").c_str(), p.c_str()), 0);
  };
  const Row rows[] = {
      {"rewritten-yes", rewrite, kFirst},
      {"rewritten-cancel", rewrite, kSecond},
      {"replaced-yes", replace, kFirst},
      {"deleted", [](const std::string& p) { ASSERT_EQ(std::remove(p.c_str()), 0); }, -1},
  };
  const QString notice = T("묻는 동안 다른 프로그램이 이 파일을 바꾸었습니다.");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A folder of its own: the next picture is its other one.
    const std::string name = std::string(row.name) + ".png";
    const std::string file = at(std::string(row.name) + "/" + name);
    ASSERT_EQ(mkdir(at(row.name).c_str(), 0755), 0);
    WritePicture(file);
    WritePicture(at(std::string(row.name) + "/z-next.png"));
    ImageWindowController* c = openIn(std::string(row.name) + "/" + name);
    Edit(c);
    Script answers({[&](QDialog&) {
                      row.meddle(file);
                      return int(kFirst);
                    },
                    Answer(row.second)});
    c->trashFile();
    const bool deleted = row.second < 0;
    ASSERT_EQ(answers.seen().size(), deleted ? 1u : 2u);
    const QString edits = T("저장하지 않은 바뀐 것도 함께 사라집니다.");
    EXPECT_EQ(answers.seen()[0].informative, Q(name) + "\n\n" + edits);
    if (deleted) {
      EXPECT_EQ(TakeAlert(c), std::make_pair(K("휴지통으로 보내지 못했습니다.", "Could not move to the Recycle Bin."),
                                             T("파일이 옮겨졌거나 지워졌습니다")));
      EXPECT_TRUE(c->dirty());
      EXPECT_EQ(Shown(c), Q(name));
      EXPECT_FALSE(pvtest::Exists(TrashFolder() + "/files/" + name));
    } else {
      const Seen& again = answers.seen()[1];
      EXPECT_EQ(again.name, "trashQuestion");
      EXPECT_EQ(again.informative, Q(name) + "\n\n" + notice + "\n\n" + edits);
      const bool sent = row.second == kFirst;
      EXPECT_EQ(pvtest::Exists(file), !sent);
      // What went, or stayed, is the file as it was when the second answer came.
      EXPECT_EQ(pvtest::ReadBytes(sent ? TrashFolder() + "/files/" + name : file), newer);
      EXPECT_EQ(c->dirty(), !sent);
      EXPECT_EQ(Shown(c), sent ? QString("z-next.png") : Q(name));
      EXPECT_FALSE(c->window().attachedSheet());
    }
    c->undo.clear();
    c->window().performClose();
  }
}

TEST_F(Files, AFileNameThatLooksLikeMarkupIsShownAsItIs) {
  const std::string name = "<font color=red size=7>BIG.png";
  WritePicture(at(name));
  ImageWindowController* c = openIn(name);
  QStringList texts;
  QList<Qt::TextFormat> formats;
  {
    Script cancel({[&](QDialog& d) {
      for (const QLabel* l : d.findChildren<QLabel*>(Qt::FindDirectChildrenOnly)) {
        texts << l->text();
        formats << l->textFormat();
      }
      return int(kSecond);
    }});
    c->trashFile();
    ASSERT_EQ(cancel.seen().size(), 1u);
  }
  EXPECT_TRUE(texts.contains(Q(name)));
  for (Qt::TextFormat f : formats) EXPECT_EQ(f, Qt::PlainText);
  for (const QLabel* l : {static_cast<const QLabel*>(c->status), static_cast<const QLabel*>(c->note)})
    EXPECT_EQ(l->textFormat(), Qt::PlainText);
  EXPECT_TRUE(pvtest::Exists(at(name)));
}

// ---- rename ----

TEST_F(Files, RenameRefusesWhatWouldNotBeANewNameInTheSameFolder) {
  WritePicture(at("a.jpg"));
  WritePicture(at("b.jpg"));
  ASSERT_EQ(mkdir(at("a").c_str(), 0755), 0);
  ImageWindowController* c = openIn("a.jpg");
  Edit(c);
  const QString sameName =
      K("같은 이름의 파일이 이미 있습니다.", "A file with the same name already exists.");
  const QString refused = K("이름을 바꾸지 못했습니다(파일이 열려 있거나 권한이 없습니다).",
                            "Could not rename (the file is open or you have no permission).");
  // Why, in the user's words (the system's "Invalid argument" said nothing).
  const auto notAName = [](const QString& shown) {
    return TF(QStringLiteral("파일 이름으로 쓸 수 없습니다('/'·NUL 이 들었거나 '.'·'..' 입니다): %s"), shown);
  };
  struct Case {
    const char* what;
    QString answer;
    QString message;  // empty: no alert
    QString informative;
  };
  const Case cases[] = {
      {"an existing name", "b.jpg", sameName, ""},
      {"the unchanged name", "a.jpg", sameName, ""},
      {"a path", "a/b.jpg", refused, notAName("a/b.jpg")},
      {"this folder", ".", refused, notAName(".")},
      {"the folder above", "..", refused, notAName("..")},
      {"a NUL", QStringLiteral("x") + QChar(0) + QStringLiteral("y.jpg"), refused, notAName("x<U+0000>y.jpg")},
      {"nothing", "  ", "", ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    QString start;
    Script prompt({[&](QDialog& d) {
      auto* field = Find<QLineEdit>(d, "text");
      start = field->text();
      field->setText(k.answer);
      return kFirst;
    }});
    c->perform("renameFile");
    ASSERT_EQ(prompt.seen().size(), 1u);
    EXPECT_EQ(prompt.seen()[0].message, K("이름 변경", "Rename"));
    EXPECT_EQ(start, "a.jpg");
    const auto [message, informative] = TakeAlert(c);
    EXPECT_EQ(message, k.message);
    EXPECT_EQ(informative, k.informative);
    EXPECT_EQ(Shown(c), "a.jpg");
    EXPECT_TRUE(c->dirty());
  }
  EXPECT_TRUE(pvtest::Exists(at("a.jpg")));
  EXPECT_TRUE(pvtest::Exists(at("b.jpg")));
  EXPECT_FALSE(pvtest::Exists(at("a/b.jpg")));

  // A new name: the stored file reloads, the edits are gone.
  Script prompt({[](QDialog& d) {
    Find<QLineEdit>(d, "text")->setText(QStringLiteral(" 새 이름.jpg "));
    return kFirst;
  }});
  c->renameFile();
  EXPECT_FALSE(c->window().attachedSheet());
  EXPECT_EQ(Shown(c), "새 이름.jpg");
  EXPECT_FALSE(c->dirty());
  EXPECT_FALSE(pvtest::Exists(at("a.jpg")));
  EXPECT_EQ(c->folder.size(), 2);
}

TEST_F(Files, ANameTakenAfterTheCheckStaysAndAFailureSaysWhy) {
  WritePicture(at("a.jpg"));
  WritePicture(at("b.jpg"), 20, 10);
  const std::string theirs = Text(at("b.jpg"));
  ImageWindowController* c = openIn("a.jpg");
  ImageWindowControllerTestPeer::placeRenamed(*c, Q(at("b.jpg")));
  EXPECT_EQ(TakeAlert(c).first,
            K("같은 이름의 파일이 이미 있습니다.", "A file with the same name already exists."));
  EXPECT_EQ(Text(at("b.jpg")), theirs);
  EXPECT_TRUE(pvtest::Exists(at("a.jpg")));
  EXPECT_EQ(Shown(c), "a.jpg");

  ASSERT_EQ(unlink(at("a.jpg").c_str()), 0);
  Script prompt({[](QDialog& d) {
    Find<QLineEdit>(d, "text")->setText(QStringLiteral("c.jpg"));
    return kFirst;
  }});
  c->renameFile();
  const auto [message, informative] = TakeAlert(c);
  EXPECT_EQ(message, K("이름을 바꾸지 못했습니다(파일이 열려 있거나 권한이 없습니다).",
                       "Could not rename (the file is open or you have no permission)."));
  EXPECT_EQ(informative, K("파일이 옮겨졌거나 지워졌습니다", "The file was moved or deleted"));
}

// ---- copy and move to a folder ----

TEST_F(Files, CopyAndMoveToAnotherFolder) {
  ASSERT_EQ(mkdir(at("album").c_str(), 0755), 0);
  WritePicture(at("moved.jpg"));
  WritePicture(at("other.jpg"));
  const std::string bytes = Text(at("moved.jpg"));
  ImageWindowController* c = openIn("moved.jpg");
  Edit(c);
  QString title;
  {
    Script copy({ChooseFolder(at("album"), &title)});
    c->perform("copyToFolder");
  }
  EXPECT_EQ(title, K("어느 폴더로 복사할까요?", "Copy to which folder?"));
  EXPECT_EQ(c->note->text(), K("복사했습니다", "Copied"));
  EXPECT_EQ(Text(at("album/moved.jpg")), bytes);
  EXPECT_EQ(Shown(c), "moved.jpg");
  EXPECT_EQ(c->path(), Q(at("moved.jpg")));
  EXPECT_TRUE(c->dirty());

  // Again: the name is taken; cancelling the overwrite leaves it.
  pvtest::WriteText(at("album/moved.jpg"), "old");
  {
    Script no({ChooseFolder(at("album")), Answer(kSecond)});
    c->copyToFolder();
    ASSERT_EQ(no.seen().size(), 2u);
    EXPECT_EQ(no.seen()[1].name, "overwriteQuestion");
    EXPECT_EQ(no.seen()[1].message,
              K("그 폴더에 같은 이름의 파일이 이미 있습니다. 덮어쓸까요?",
                "A file with the same name already exists in that folder. Overwrite it?"));
    EXPECT_EQ(no.seen()[1].buttons, (QStringList{K("확인", "OK"), K("취소", "Cancel")}));
  }
  EXPECT_EQ(Text(at("album/moved.jpg")), "old");

  // Overwrite confirmed on a move: the old one goes to the Trash, the window
  // follows the file and drops its edits.
  {
    Script yes({ChooseFolder(at("album"), &title), Answer(kFirst)});
    c->perform("moveToFolder");
  }
  EXPECT_EQ(title, K("어느 폴더로 옮길까요?", "Move to which folder?"));
  EXPECT_FALSE(c->window().attachedSheet());
  EXPECT_EQ(Text(TrashFolder() + "/files/moved.jpg"), "old");
  EXPECT_EQ(Text(at("album/moved.jpg")), bytes);
  EXPECT_FALSE(pvtest::Exists(at("moved.jpg")));
  EXPECT_EQ(c->path(), Q(at("album/moved.jpg")));
  EXPECT_EQ(c->note->text(),
            K("옮겼습니다 — 새 자리에서 보고 있습니다", "Moved — now viewing in the new location"));
  EXPECT_FALSE(c->dirty());
  EXPECT_EQ(c->folder.size(), 1);

  // A cancelled panel does nothing.
  Script cancel({Answer(QDialog::Rejected)});
  c->moveToFolder();
  EXPECT_EQ(c->path(), Q(at("album/moved.jpg")));
}

TEST_F(Files, TheSameFolderAlsoThroughALinkIsRefused) {
  WritePicture(at("a.jpg"));
  ASSERT_EQ(symlink(dir.path().c_str(), at("link").c_str()), 0);
  ImageWindowController* c = openIn("a.jpg");
  for (const std::string& folder : {dir.path(), at("link")}) {
    Script same({ChooseFolder(folder)});
    c->moveToFolder();
    EXPECT_EQ(TakeAlert(c).first, K("지금 있는 폴더와 같습니다.", "This is the current folder."));
    EXPECT_EQ(c->path(), Q(at("a.jpg")));
  }
}

TEST_F(Files, ATargetTheTrashRefusedStaysWhole) {
  ASSERT_EQ(mkdir(at("album").c_str(), 0755), 0);
  WritePicture(at("x.jpg"));
  pvtest::WriteText(at("album/x.jpg"), "theirs");
  ImageWindowController* c = openIn("x.jpg");
  RefusedTrash refused;
  struct Case {
    const char* action;
    QString message;
  };
  const Case cases[] = {
      {"moveToFolder", K("옮기지 못했습니다(권한이 없거나 파일이 열려 있습니다).",
                         "Could not move (no permission or the file is open).")},
      {"copyToFolder", K("복사하지 못했습니다(권한이 없거나 자리가 모자랍니다).",
                         "Could not copy (no permission or not enough space).")},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.action);
    Script yes({ChooseFolder(at("album")), Answer(kFirst)});
    c->perform(k.action);
    const auto [message, informative] = TakeAlert(c);
    EXPECT_EQ(message, k.message);
    EXPECT_EQ(informative, K("같은 이름의 파일이 이미 있습니다.", "A file with the same name already exists."));
    EXPECT_EQ(Text(at("album/x.jpg")), "theirs");
    EXPECT_TRUE(pvtest::Exists(at("x.jpg")));
    EXPECT_EQ(c->path(), Q(at("x.jpg")));
  }
}

// The old file goes to the Trash only once the copy is whole beside it: a
// copy that cannot be made (another writer holds its temporary file) leaves
// the old file where it was, out of the Trash.
TEST_F(Files, AnOverwrittenTargetGoesOnlyOnceTheCopyIsWhole) {
  ASSERT_EQ(mkdir(at("album").c_str(), 0755), 0);
  WritePicture(at("x.jpg"));
  const std::string bytes = Text(at("x.jpg"));
  pvtest::WriteText(at("album/x.jpg"), "old");
  ImageWindowController* c = openIn("x.jpg");
  {
    pvtest::HeldFile writer(at("album/x.jpg.pvimg-part"));
    ASSERT_TRUE(writer.held());
    Script yes({ChooseFolder(at("album")), Answer(kFirst)});
    c->perform("copyToFolder");
    const auto [message, informative] = TakeAlert(c);
    EXPECT_EQ(message, K("복사하지 못했습니다(권한이 없거나 자리가 모자랍니다).",
                         "Could not copy (no permission or not enough space)."));
    EXPECT_EQ(informative, K("같은 이름의 파일이 이미 있습니다.", "A file with the same name already exists."));
    EXPECT_EQ(Text(at("album/x.jpg")), "old");
    EXPECT_FALSE(pvtest::Exists(TrashFolder() + "/files/x.jpg"));
  }
  // Its writer gone, the leftover is taken for one and the copy goes through.
  Script yes({ChooseFolder(at("album")), Answer(kFirst)});
  c->perform("copyToFolder");
  EXPECT_EQ(c->note->text(), K("복사했습니다", "Copied"));
  EXPECT_EQ(Text(at("album/x.jpg")), bytes);
  EXPECT_EQ(Text(TrashFolder() + "/files/x.jpg"), "old");
  EXPECT_FALSE(pvtest::Exists(at("album/x.jpg.pvimg-part")));
}

TEST_F(Files, AMoveToAnotherFileSystem) {
  struct stat here, shm;
  if (stat(dir.path().c_str(), &here) != 0 || stat("/dev/shm", &shm) != 0 || here.st_dev == shm.st_dev)
    GTEST_SKIP() << "no second file system at /dev/shm";
  char tmpl[] = "/dev/shm/pv-files-XXXXXX";
  ASSERT_TRUE(mkdtemp(tmpl));
  const std::string other = tmpl;
  WritePicture(at("far.jpg"));
  const std::string bytes = Text(at("far.jpg"));
  ImageWindowController* c = openIn("far.jpg");
  {
    Script move({ChooseFolder(other)});
    c->moveToFolder();
  }
  EXPECT_FALSE(c->window().attachedSheet());
  EXPECT_FALSE(pvtest::Exists(at("far.jpg")));
  EXPECT_EQ(Text(other + "/far.jpg"), bytes);
  EXPECT_EQ(c->path(), Q(other + "/far.jpg"));
  pvtest::Run({"rm", "-rf", other});
}

// ---- showing the folder, printing, the boxes ----

TEST_F(Files, RevealOpensTheFolderWhenNoFileManagerAnswers) {
  // No session bus: the file manager cannot be asked.
  setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + pvviewertest::Home() + "/no-bus").c_str(), 1);
  UrlCatcher catcher({QStringLiteral("file")});
  WritePicture(at("a.jpg"));
  ImageWindowController* c = openIn("a.jpg");
  c->perform("revealInFinder");
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(catcher.urls, QList<QUrl>{QUrl::fromLocalFile(Q(dir.path()))});
}

TEST_F(Files, PrintPutsThePictureOnOnePageOrSaysItFailed) {
  PV_REQUIRE_TOOLS("pdfinfo");
  WritePicture(at("a.jpg"), 60, 40);
  ImageWindowController* c = openIn("a.jpg");
  struct Case {
    const char* what;
    std::string pdf;
    bool printed;
  };
  const Case cases[] = {
      {"a PDF file", at("a.pdf"), true},
      {"a full disk", "/dev/full", false},
      {"a folder that is not there", at("none/a.pdf"), false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    c->perform("printDoc");
    auto* dialog = qobject_cast<QPrintDialog*>(c->window().attachedSheet());
    ASSERT_NE(dialog, nullptr);
    dialog->printer()->setOutputFormat(QPrinter::PdfFormat);
    dialog->printer()->setOutputFileName(Q(k.pdf));
    dialog->done(QDialog::Accepted);
    DeleteLaterNow();
    EXPECT_EQ(TakeAlert(c).first, k.printed ? QString() : K("인쇄하지 못했습니다", "Could not print"));
    if (!k.printed) continue;
    const std::string info = Tool({"pdfinfo", k.pdf});
    const QRegularExpression onePage(QStringLiteral("^Pages:\\s+1$"), QRegularExpression::MultilineOption);
    EXPECT_TRUE(onePage.match(Q(info)).hasMatch()) << info;
  }
}

TEST_F(Files, TheInformationBoxesAreReachable) {
  WritePicture(at("a.jpg"));
  ImageWindowController* c = openIn("a.jpg");
  {
    Script boxes({});
    for (const char* action : {"showExif", "showProps", "showLimits"}) EXPECT_TRUE(c->perform(action));
    ASSERT_EQ(boxes.seen().size(), 3u);
    EXPECT_EQ(boxes.seen()[0].name, "exif");
    EXPECT_EQ(boxes.seen()[1].name, "props");
    EXPECT_EQ(boxes.seen()[1].message, "a.jpg");
    EXPECT_EQ(boxes.seen()[2].name, "limits");
  }
  // A pasted picture has no camera data to show, but properties.
  QGuiApplication::clipboard()->setImage(Filled(3, 3, qRgb(0, 0, 0)));
  Script box({});
  c->pasteImage();
  c->say("");
  c->showExif();
  EXPECT_EQ(c->note->text(), K("사진이 없습니다", "No photos"));
  c->showProps();
  ASSERT_EQ(box.seen().size(), 1u);
  EXPECT_EQ(box.seen()[0].name, "props");
  EXPECT_EQ(box.seen()[0].message, M("붙여넣기\tCtrl+V"));
}

}  // namespace

// ---- names that could disguise themselves ----

TEST(Visible, EveryHiddenCharacterIsWrittenOutAndNothingElse) {
  // Reordering marks, controls, format characters and the line and
  // paragraph separators, inside a name.
  const char32_t hidden[] = {0x202A, 0x202B, 0x202C, 0x202D, 0x202E, 0x2066, 0x2067, 0x2068, 0x2069, 0x200E,
                             0x200F, 0x061C, 0x0A,   0x0D,   0x09,   0x01,   0x7F,   0x85,   0x2028, 0x2029,
                             0x200B, 0x2060, 0xFEFF, 0x00AD, 0x200C, 0x200D, 0xE0041};
  for (const char32_t h : hidden) {
    const QString name = QStringLiteral("a") + QStringView(QChar::fromUcs4(h)).toString() + QStringLiteral("b.jpg");
    const QString code = QString::number(uint(h), 16).toUpper().rightJustified(4, u'0');
    EXPECT_EQ(isolate::Visible(name), QStringLiteral("a<U+") + code + QStringLiteral(">b.jpg")) << code.toStdString();
  }
  EXPECT_EQ(isolate::Visible(QString::fromUtf8("fake.png\n\n\t ok.jpg")),
            QStringLiteral("fake.png<U+000A><U+000A><U+0009> ok.jpg"));
  EXPECT_EQ(isolate::Visible(QString::fromUtf8("\u200D.jpg\u200C")), QStringLiteral("<U+200D>.jpg<U+200C>"));
  // Letters of right-to-left scripts, joiners inside Persian, Devanagari
  // and emoji sequences, and other marks stay.
  for (const QString& plain :
       {QStringLiteral("사진.jpg"), QString::fromUtf8("صورة.png"), QString::fromUtf8("תמונה.tif"),
        QString::fromUtf8("می\u200Cخواهم.png"), QString::fromUtf8("क्\u200Dष.jpg"),
        QString::fromUtf8("\U0001F468\u200D\U0001F469.jpg"), QString::fromUtf8("e\u0301.png"),
        QStringLiteral("<U+202E>.png")})
    EXPECT_EQ(isolate::Visible(plain), plain) << plain.toStdString();
}

// A JPEG named "fake.png", two line feeds, a tab and " ok.jpg" reads as what
// it is in the title, the tab and the browser; the file keeps its name.
TEST_F(Files, NamesWithLineFeedsAndTabsShowThem) {
  const std::string name = "fake.png\n\n\t ok.jpg";
  const QString shown = QStringLiteral("fake.png<U+000A><U+000A><U+0009> ok.jpg");
  ASSERT_TRUE(PVImgBridge::save(*Pattern(16, 12), Q(at(name)), 90, nullptr, false).ok);
  ImageWindowController* c = openIn(name);
  EXPECT_EQ(c->window().title(), shown);
  EXPECT_EQ(c->window().host()->windowTitle(), shown);
  EXPECT_EQ(c->path(), Q(at(name)));
}

// A file named "evil" U+202E "gnp.jpg" would read as "evilgpj.png": the
// title, the tab, the questions and the alerts show the mark as its code,
// and the file keeps its name.
TEST_F(Files, NamesWithReorderingMarksShowTheMarks) {
  const std::string evil = at("evil\u202Egnp.jpg");
  const QString shown = QStringLiteral("evil<U+202E>gnp.jpg");
  ASSERT_TRUE(PVImgBridge::save(*Pattern(16, 12), Q(evil), 90, nullptr, false).ok);
  ImageWindowController* c = openIn("evil\u202Egnp.jpg");
  EXPECT_EQ(c->window().title(), shown);
  EXPECT_EQ(c->window().host()->windowTitle(), shown);
  Edit(c);
  EXPECT_EQ(c->window().title(), QStringLiteral("• ") + shown);
  {
    Script cancel({Answer(kThird)});
    EXPECT_FALSE(c->confirmDiscard());
    ASSERT_EQ(cancel.seen().size(), 1u);
    EXPECT_EQ(cancel.seen()[0].informative, shown);
  }
  {
    Script no({Answer(kSecond)});
    c->trashFile();
    ASSERT_EQ(no.seen().size(), 1u);
    EXPECT_TRUE(no.seen()[0].informative.startsWith(shown + "\n\n"));
  }
  // A file that does not open: the alert names it with the mark written out.
  pvtest::WriteText(at("bad\u2067x.jpg"), "not a picture");
  {
    Script keep({Answer(kSecond)});  // the edit is given up for the open
    c->open(Url(at("bad\u2067x.jpg")));
  }
  const std::pair<QString, QString> failed = TakeAlert(c);
  EXPECT_TRUE(failed.second.contains(QStringLiteral("bad<U+2067>x.jpg"))) << failed.second.toStdString();
  for (const QString& text : {failed.first, failed.second, c->note->text()})
    EXPECT_FALSE(text.contains(QChar(0x2067))) << text.toStdString();
  EXPECT_TRUE(pvtest::Exists(evil));
  EXPECT_EQ(c->path(), Q(evil));
}
