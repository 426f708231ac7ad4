// Batch plans as the batch window writes them, the batch calls and the
// file-system services the bridge hands the engine.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "PVImgBridge.h"
#include "batch_fixtures.h"
#include "ops_fixtures.h"
#include "platform/imgmacio.h"
#include "pvi18n.h"
#include "testutil.h"
#include "viewer_harness.h"

namespace {

// Converts between the std::string paths that pvtest::TempDir builds with its / operator and the
// QString values the bridge takes and returns; S is its inverse for comparing bridge results with
// those paths.
QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QString& s) { return s.toStdString(); }

// Each row gives what all three readers must return for one QVariant. The rows show that
// whole-number reading of text stops at the first non-digit while real reading takes an exponent:
// "1.5e2x" reads as 1 and 150. "YES" and "true" read as true but as the number 0.
TEST(PlanValues, ReadIntRealBool) {
  struct Case {
    const char* name;
    QVariant v;
    int i;
    double r;
    bool b;
  };
  // Out-of-range values saturate rather than wrap: 1e20 reads as INT_MAX, and -1099511627776
  // (-2^40) reads as INT_MIN.
  const int max = std::numeric_limits<int>::max();
  const int min = std::numeric_limits<int>::min();
  const std::vector<Case> cases = {
      {"absent", QVariant(), 0, 0, false},
      {"int", QVariant(90), 90, 90, true},
      {"zero", QVariant(0), 0, 0, false},
      {"real truncates", QVariant(2.9), 2, 2.9, true},
      {"negative real", QVariant(-2.9), -2, -2.9, true},
      {"real beyond int", QVariant(1e20), max, 1e20, true},
      {"long long beyond int", QVariant(qlonglong(-1099511627776)), min, -1099511627776.0, true},
      {"flag yes", QVariant(true), 1, 1, true},
      {"flag no", QVariant(false), 0, 0, false},
      {"text number", QVariant("90"), 90, 90, true},
      {"text with blanks and tail", QVariant("  12.5px"), 12, 12.5, true},
      {"text saturates", QVariant("99999999999"), max, 99999999999.0, true},
      {"text negative", QVariant("-7"), -7, -7, true},
      {"text YES", QVariant("YES"), 0, 0, true},
      {"text true", QVariant("true"), 0, 0, true},
      {"text no", QVariant("NO"), 0, 0, false},
      {"text zeros then digit", QVariant("007"), 7, 7, true},
      {"text zero", QVariant("0"), 0, 0, false},
      {"text infinity is no number", QVariant("inf"), 0, 0, false},
      {"text hexadecimal is zero", QVariant("0x10"), 0, 0, false},
      {"text exponent", QVariant("1.5e2x"), 1, 150, true},
      {"text dot alone", QVariant(".e5"), 0, 0, false},
      {"text overflowing real", QVariant("1e999"), 1, 0, true},
      {"text empty", QVariant(""), 0, 0, false},
      {"list", QVariant(QVariantList{1}), 0, 0, false},
  };
  // The same variant goes through all three readers, so each row pins the int, real and bool
  // readings together.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PVImgBridge::readInt(c.v), c.i);
    EXPECT_DOUBLE_EQ(PVImgBridge::readReal(c.v), c.r);
    EXPECT_EQ(PVImgBridge::readBool(c.v), c.b);
  }
  // NaN has no row in the table because EXPECT_DOUBLE_EQ never finds NaN equal to itself. Only the
  // int and bool readings are checked: 0 and true.
  const QVariant nan(std::numeric_limits<double>::quiet_NaN());
  EXPECT_EQ(PVImgBridge::readInt(nan), 0);
  EXPECT_TRUE(PVImgBridge::readBool(nan));
}

// The engine step a single-step plan converts to; kind -1 when dropped.
imgbatch::Step OneStep(const QVariantMap& step) {
  // toEnginePlan takes a whole plan, so the single step is wrapped in a one-element plan and read
  // back from the converted steps.
  PVBatchPlan plan;
  plan.steps = {step};
  const imgbatch::Plan p = PVImgBridge::toEnginePlan(plan);
  // An empty step list means conversion dropped the only step, so the -1 sentinel stands for it.
  if (p.steps.empty()) {
    imgbatch::Step none;
    none.kind = -1;
    return none;
  }
  return p.steps[0];
}

// Each case gives a window-style step map and the engine Step it must become; field values not
// named in a case must equal the engine's defaults.
TEST(PlanConversion, StepKeysAndDefaults) {
  const imgbatch::Step d;  // the engine's defaults, which unused fields keep
  struct Case {
    const char* name;
    QVariantMap step;
    std::function<imgbatch::Step()> want;
  };
  // Makes a factory that copies the default step, sets the kind, then applies the case's edits.
  // Each expectation therefore lists only the fields that differ from the defaults.
  auto with = [&](int kind, std::function<void(imgbatch::Step&)> f) {
    return [=] {
      imgbatch::Step s = d;
      s.kind = kind;
      f(s);
      return s;
    };
  };
  // The expectations show that words are matched by exact case. "Long" falls back to the default
  // mode but still carries axis 5, "Rotate" drops the step, and "h" given as "YES" keeps the
  // default horizontal while an absent h gives false.
  const std::vector<Case> cases = {
      {"rotate", {{"kind", "rotate"}, {"deg", 180}}, with(imgbatch::Rotate, [](auto& s) { s.deg = 180; })},
      {"rotate without deg", {{"kind", "rotate"}}, with(imgbatch::Rotate, [](auto& s) { s.deg = 0; })},
      {"rotate deg as text", {{"kind", "rotate"}, {"deg", "90"}}, with(imgbatch::Rotate, [](auto& s) { s.deg = 90; })},
      {"flip without h is top-bottom", {{"kind", "flip"}}, with(imgbatch::Flip, [](auto& s) { s.horizontal = false; })},
      {"flip h YES text", {{"kind", "flip"}, {"h", "YES"}}, with(imgbatch::Flip, [](auto&) {})},
      {"exif", {{"kind", "exif"}, {"deg", 270}}, with(imgbatch::Exif, [](auto&) {})},
      {"resize percent 0 reads 100", {{"kind", "resize"}, {"mode", "percent"}, {"pct", 0}},
       with(imgbatch::Resize, [](auto&) {})},
      {"resize without pct", {{"kind", "resize"}}, with(imgbatch::Resize, [](auto&) {})},
      {"resize pct 50.5", {{"kind", "resize"}, {"pct", 50.5}}, with(imgbatch::Resize, [](auto& s) { s.pct = 50.5; })},
      {"resize pixels: h is the height",
       {{"kind", "resize"}, {"mode", "pixels"}, {"w", 640}, {"h", "480"}, {"keepRatio", false}},
       with(imgbatch::Resize, [](auto& s) {
         s.mode = imgbatch::Pixels;
         s.w = 640;
         s.h = 480;
         s.keepRatio = false;
       })},
      {"resize long", {{"kind", "resize"}, {"mode", "long"}, {"axis", 1200}},
       with(imgbatch::Resize, [](auto& s) {
         s.mode = imgbatch::Long;
         s.axis = 1200;
       })},
      {"resize short", {{"kind", "resize"}, {"mode", "short"}, {"axis", 300}},
       with(imgbatch::Resize, [](auto& s) {
         s.mode = imgbatch::Short;
         s.axis = 300;
       })},
      {"resize kb", {{"kind", "resize"}, {"mode", "kb"}, {"kb", 200}},
       with(imgbatch::Resize, [](auto& s) {
         s.mode = imgbatch::Kb;
         s.kb = 200;
       })},
      {"resize mode in other case is percent", {{"kind", "resize"}, {"mode", "Long"}, {"axis", 5}},
       with(imgbatch::Resize, [](auto& s) { s.axis = 5; })},
      {"rename without start", {{"kind", "rename"}, {"pattern", "사진-{n}"}},
       with(imgbatch::Rename, [](auto& s) { s.pattern = "사진-{n}"; })},
      {"rename start 0", {{"kind", "rename"}, {"start", 0}, {"case", "upper"}},
       with(imgbatch::Rename, [](auto& s) {
         s.start = 0;
         s.nameCase = imgbatch::Upper;
       })},
      {"rename lower", {{"kind", "rename"}, {"case", "lower"}},
       with(imgbatch::Rename, [](auto& s) { s.nameCase = imgbatch::Lower; })},
      {"crop is dropped", {{"kind", "crop"}}, with(-1, [](auto&) {})},
      {"no kind is dropped", {{"deg", 90}}, with(-1, [](auto&) {})},
      {"kind in other case is dropped", {{"kind", "Rotate"}}, with(-1, [](auto&) {})},
  };
  // Kinds are compared first; field comparisons follow only when neither side is the dropped
  // sentinel, since a dropped step has no fields to match.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const imgbatch::Step got = OneStep(c.step);
    const imgbatch::Step want = c.want();
    EXPECT_EQ(got.kind, want.kind);
    if (got.kind < 0 || want.kind < 0) continue;
    EXPECT_EQ(got.deg, want.deg);
    EXPECT_EQ(got.horizontal, want.horizontal);
    EXPECT_EQ(got.mode, want.mode);
    EXPECT_EQ(got.pct, want.pct);
    EXPECT_EQ(got.w, want.w);
    EXPECT_EQ(got.h, want.h);
    EXPECT_EQ(got.keepRatio, want.keepRatio);
    EXPECT_EQ(got.axis, want.axis);
    EXPECT_EQ(got.kb, want.kb);
    EXPECT_EQ(got.pattern, want.pattern);
    EXPECT_EQ(got.start, want.start);
    EXPECT_EQ(got.nameCase, want.nameCase);
  }
}

// Each case converts a window plan and runs its own checks on the engine plan, covering defaults,
// every field set, and unknown words.
TEST(PlanConversion, PlanFields) {
  struct Case {
    const char* name;
    PVBatchPlan in;
    std::function<void(const imgbatch::Plan&)> check;
  };
  // A crop map and a bare QVariant(5) sit among the steps; both are dropped, and the check expects
  // exif and flip to be left at indexes 0 and 1 in their order.
  PVBatchPlan full;
  full.steps = {QVariantMap{{"kind", "crop"}}, QVariantMap{{"kind", "exif"}}, QVariant(5),
                QVariantMap{{"kind", "flip"}}};
  full.where = "pinned";
  full.pinned = "/사진/결과";
  full.subName = "s";
  full.prefix = "p-";
  full.suffix = "-s";
  full.forceExt = ".JPG";
  full.clash = "overwrite";
  full.deleteOriginal = true;
  full.quality = 85;
  PVBatchPlan sub;
  sub.where = "sub";
  sub.clash = "skip";
  // Capitalised "Sub" and "Skip" are not recognised, so the plan falls back to the same folder and
  // numbered names.
  PVBatchPlan subCase;
  subCase.where = "Sub";
  subCase.clash = "Skip";
  const std::vector<Case> cases = {
      {"defaults", PVBatchPlan(),
       [](const imgbatch::Plan& p) {
         EXPECT_TRUE(p.steps.empty());
         EXPECT_EQ(p.where, imgbatch::Same);
         EXPECT_EQ(p.clash, imgbatch::Number);
         EXPECT_EQ(p.quality, 90);
         EXPECT_FALSE(p.deleteOriginal);
         EXPECT_EQ(p.subName, "");
         EXPECT_EQ(p.forceExt, "");
       }},
      {"every field",
       full,
       [](const imgbatch::Plan& p) {
         ASSERT_EQ(p.steps.size(), 2u);  // dropped steps leave no gap
         EXPECT_EQ(p.steps[0].kind, imgbatch::Exif);
         EXPECT_EQ(p.steps[1].kind, imgbatch::Flip);
         EXPECT_EQ(p.where, imgbatch::Pinned);
         EXPECT_EQ(p.pinned, "/사진/결과");
         EXPECT_EQ(p.subName, "s");
         EXPECT_EQ(p.prefix, "p-");
         EXPECT_EQ(p.suffix, "-s");
         EXPECT_EQ(p.forceExt, ".JPG");  // unchanged
         EXPECT_EQ(p.clash, imgbatch::Overwrite);
         EXPECT_TRUE(p.deleteOriginal);
         EXPECT_EQ(p.quality, 85);
       }},
      {"sub and skip",
       sub,
       [](const imgbatch::Plan& p) {
         EXPECT_EQ(p.where, imgbatch::Sub);
         EXPECT_EQ(p.clash, imgbatch::Skip);
       }},
      {"words in other case",
       subCase,
       [](const imgbatch::Plan& p) {
         EXPECT_EQ(p.where, imgbatch::Same);
         EXPECT_EQ(p.clash, imgbatch::Number);
       }},
  };
  // Each check receives the converted plan directly, so ASSERTs inside a check end only that
  // check's lambda.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.check(PVImgBridge::toEnginePlan(c.in));
  }
}

// batchValidate returns no value for a plan it accepts, or else a message. The message must equal
// the translated text of the engine's key, so the window shows the engine's own wording.
TEST(BatchCalls, ValidateGivesTheEngineText) {
  struct Case {
    const char* name;
    PVBatchPlan plan;
    const char* key;  // null: accepted
  };
  PVBatchPlan ok;
  ok.steps = {QVariantMap{{"kind", "rotate"}, {"deg", 90}}};
  PVBatchPlan noDeg;
  noDeg.steps = {QVariantMap{{"kind", "rotate"}}};
  PVBatchPlan pinned;
  pinned.where = "pinned";
  // A target-size step with a PNG extension is refused at validation, before any file is read.
  PVBatchPlan kb;
  kb.steps = {QVariantMap{{"kind", "resize"}, {"mode", "kb"}, {"kb", 10}}};
  kb.forceExt = "png";
  const std::vector<Case> cases = {{"accepted", ok, nullptr},
                                   {"rotate without deg", noDeg, "회전은 90·180·270 도만 됩니다"},
                                   {"pinned without folder", pinned, "저장할 폴더를 골라 주십시오"},
                                   {"kb to png", kb, "용량으로 맞추기는 JPG 로 저장할 때만 됩니다"}};
  // ASSERT_TRUE stops the case before *msg would dereference an empty optional.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<QString> msg = PVImgBridge::batchValidate(c.plan);
    if (!c.key) {
      EXPECT_FALSE(msg);
    } else {
      ASSERT_TRUE(msg);
      EXPECT_EQ(S(*msg), TRA(c.key));
    }
  }
}

// Each test gets a fresh folder with two 8x4 pictures, a.png and b.png, so the tests never share
// outputs.
class BatchRun : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(batchfix::MakePicture(dir_ / "a.png", 8, 4));
    ASSERT_TRUE(batchfix::MakePicture(dir_ / "b.png", 8, 4));
  }
  // Where the trash hook is expected to put a file, under the harness's home data folder.
  std::string Trashed(const std::string& name) const {
    return pvviewertest::Home() + "/data/Trash/files/" + name;
  }
  pvtest::TempDir dir_;
};

TEST_F(BatchRun, OverwriteCountOnlyUnderOverwrite) {
  PVBatchPlan plan;  // same folder, same names: every destination exists
  const QStringList paths = {Q(dir_ / "a.png"), Q(dir_ / "b.png"), Q(dir_ / "new.png")};
  plan.clash = "number";
  // Number and skip never replace a file, so the count stays 0 even though a.png and b.png are
  // their own destinations.
  EXPECT_EQ(PVImgBridge::batchOverwriteCount(paths, plan), 0);
  plan.clash = "skip";
  EXPECT_EQ(PVImgBridge::batchOverwriteCount(paths, plan), 0);
  plan.clash = "overwrite";
  // a.png and b.png would replace themselves; new.png has no file at its destination, so the count
  // is 2.
  EXPECT_EQ(PVImgBridge::batchOverwriteCount(paths, plan), 2);
  // Sequence numbers start at 1: "{n}" with start 1 names the first file 2.
  plan.steps = {QVariantMap{{"kind", "rename"}, {"pattern", "{n}"}, {"start", 1}}};
  // Among the renamed destinations only 2.png exists, so the count drops to 1.
  pvtest::WriteText(dir_ / "2.png", "x");
  EXPECT_EQ(PVImgBridge::batchOverwriteCount(paths, plan), 1);
}

TEST_F(BatchRun, ResultsAndFailures) {
  PVBatchPlan plan;
  plan.where = "pinned";
  plan.pinned = Q(dir_ / "out/deep");
  plan.steps = {QVariantMap{{"kind", "rename"}, {"pattern", "x{n}"}, {"start", 1}},
                QVariantMap{{"kind", "rotate"}, {"deg", 90}}};
  PVBatchItem item = PVImgBridge::batchRun(Q(dir_ / "a.png"), plan, 1);
  EXPECT_TRUE(item.ok) << S(item.error);
  EXPECT_EQ(S(item.src), dir_ / "a.png");
  // Both missing folders out and deep are created, and the rename pattern names the result.
  EXPECT_EQ(S(item.dst), dir_ / "out/deep/x2.png");
  EXPECT_TRUE(item.error.isEmpty());
  // Success gives an empty but non-null error string.
  EXPECT_FALSE(item.error.isNull());
  // The 90-degree turn swaps the 8x4 picture to 4x8.
  EXPECT_EQ(batchfix::Identify(dir_ / "out/deep/x2.png"), "PNG 4 8");

  // A file that cannot be loaded: the loader's text, no destination.
  pvtest::WriteText(dir_ / "bad.png", "not a picture");
  // The loader's own message is fetched directly, so the comparison does not hard-code its
  // wording.
  imgio::Loaded l;
  std::string loadErr;
  ASSERT_FALSE(imgio::Load(dir_ / "bad.png", l, loadErr, false));
  item = PVImgBridge::batchRun(Q(dir_ / "bad.png"), plan, 2);
  EXPECT_FALSE(item.ok);
  EXPECT_EQ(S(item.error), loadErr);
  // A failed load leaves the destination empty.
  EXPECT_TRUE(item.dst.isEmpty());

  // A destination folder that cannot be made: the system's text.
  pvtest::WriteText(dir_ / "file", "x");
  plan.pinned = Q(dir_ / "file/sub");
  item = PVImgBridge::batchRun(Q(dir_ / "a.png"), plan, 1);
  EXPECT_FALSE(item.ok);
  EXPECT_EQ(S(item.error), std::strerror(ENOTDIR));
}

TEST_F(BatchRun, DeleteOriginalMovesTheSourceToTheTrash) {
  PVBatchPlan plan;
  plan.where = "sub";
  plan.subName = "done";
  plan.deleteOriginal = true;
  const PVBatchItem item = PVImgBridge::batchRun(Q(dir_ / "a.png"), plan, 1);
  EXPECT_TRUE(item.ok) << S(item.error);
  EXPECT_TRUE(item.deletedSrc);
  EXPECT_FALSE(pvtest::Exists(dir_ / "a.png"));
  EXPECT_TRUE(pvtest::Exists(dir_ / "done/a.png"));
  // The source was moved rather than deleted, so it is found in the Trash's files folder.
  EXPECT_TRUE(pvtest::Exists(Trashed("a.png")));
}

// The pinned folder is the source folder reached through a symbolic link:
// the result replaced the source, so nothing may go to the Trash.
TEST_F(BatchRun, OverwriteThroughALinkKeepsTheResult) {
  // The link points at the test folder itself, so the pinned folder holds b.png's own source.
  ASSERT_EQ(symlink(dir_.path().c_str(), (dir_ / "link").c_str()), 0);
  PVBatchPlan plan;
  plan.where = "pinned";
  plan.pinned = Q(dir_ / "link");
  plan.clash = "overwrite";
  plan.deleteOriginal = true;
  plan.steps = {QVariantMap{{"kind", "rotate"}, {"deg", 90}}};
  const PVBatchItem item = PVImgBridge::batchRun(Q(dir_ / "b.png"), plan, 1);
  EXPECT_TRUE(item.ok) << S(item.error);
  EXPECT_TRUE(item.overwrote);
  // Moving the source to the Trash here would remove the result just written over it, so
  // deletedSrc must stay false.
  EXPECT_FALSE(item.deletedSrc);
  EXPECT_EQ(batchfix::Identify(dir_ / "b.png"), "PNG 4 8");
  EXPECT_FALSE(pvtest::Exists(Trashed("b.png")));
}

// The batch window hands the other inputs and the results written so far: a
// result that would replace one fails naming it, and that file stays as it
// was. Overwrite replaces only a file that was there before the run.
TEST_F(BatchRun, AResultNeverReplacesAnotherFileOfTheRun) {
  // Converting a.jpg to PNG targets a.png, which is another input of the run.
  ASSERT_TRUE(batchfix::MakePicture(dir_ / "a.jpg", 6, 2));
  PVBatchPlan plan;
  plan.clash = "overwrite";
  plan.forceExt = "png";
  plan.deleteOriginal = true;
  // The original bytes are kept so each refusal can show that a.png was left untouched.
  const std::vector<uint8_t> before = pvtest::ReadBytes(dir_ / "a.png");
  const QString png = Q(dir_ / "a.png");
  // Each row puts a.png in one of the lists: later inputs, earlier inputs, or results written so
  // far. The doubled slash in the first row must still match a.png. The last row lists a.png as
  // both an earlier input and a written result, and the written-result message is expected.
  const struct {
    QStringList later, earlier, written;
    const char* error;
  } refused[] = {
      {{Q(dir_ / "b.png"), Q(dir_.path() + "//a.png")}, {}, {}, "아직 읽지 않은 다른 입력 파일을 덮어쓰게 되어 그대로 두었습니다: %s"},
      {{}, {Q(dir_ / "b.png"), png}, {}, "이번 작업의 다른 입력 파일을 덮어쓰게 되어 그대로 두었습니다: %s"},
      {{}, {}, {png}, "이번 작업에서 먼저 만든 파일을 덮어쓰게 되어 그대로 두었습니다: %s"},
      {{}, {png}, {png}, "이번 작업에서 먼저 만든 파일을 덮어쓰게 되어 그대로 두었습니다: %s"},
  };
  // Each refusal must also skip the Trash, so a.jpg stays in place.
  for (const auto& c : refused) {
    SCOPED_TRACE(c.error);
    const PVBatchItem item = PVImgBridge::batchRun(Q(dir_ / "a.jpg"), plan, 1, c.later, c.earlier, c.written);
    EXPECT_FALSE(item.ok);
    EXPECT_FALSE(item.deletedSrc);
    EXPECT_EQ(S(item.error), TRAF(c.error, (dir_ / "a.png").c_str()));
    EXPECT_EQ(pvtest::ReadBytes(dir_ / "a.png"), before);
    EXPECT_TRUE(pvtest::Exists(dir_ / "a.jpg"));
  }
  // Its own source is the one input a result may replace.
  PVBatchItem item = PVImgBridge::batchRun(png, plan, 2, {}, {Q(dir_ / "a.jpg"), png}, {});
  EXPECT_TRUE(item.ok) << S(item.error);
  EXPECT_TRUE(item.overwrote);
  // A file that was there before the run, and no input of it.
  item = PVImgBridge::batchRun(Q(dir_ / "a.jpg"), plan, 1, {Q(dir_ / "b.png")});
  EXPECT_TRUE(item.ok) << S(item.error);
  EXPECT_TRUE(item.deletedSrc);
  EXPECT_EQ(batchfix::Identify(dir_ / "a.png"), "PNG 6 2");
}

// Checks the three hooks the bridge hands the engine: exists, folder making and Trash.
TEST(BatchHooks, ExistsMakeDirTrash) {
  pvtest::TempDir dir;
  pvtest::WriteText(dir / "file", "x");
  // Exists is true for a file and for a folder alike.
  EXPECT_TRUE(BatchExistsHook(dir / "file"));
  EXPECT_TRUE(BatchExistsHook(dir.path()));
  EXPECT_FALSE(BatchExistsHook(dir / "missing"));

  struct Case {
    const char* name;
    std::string folder;
    bool ok;
    int errnum;
  };
  // Folder making creates nested parents and accepts an existing folder or a trailing slash. It
  // fails with the system's text when a file is in the way or the path is empty.
  const std::vector<Case> cases = {
      {"nested", dir / "a/b/c", true, 0},
      {"existing", dir / "a/b", true, 0},
      {"trailing slash", dir / "d/", true, 0},
      {"under a file", dir / "file/x", false, ENOTDIR},
      {"a file itself", dir / "file", false, ENOTDIR},
      {"empty", "", false, ENOENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string err;
    EXPECT_EQ(BatchMakeDirHook(c.folder, err), c.ok);
    EXPECT_EQ(err, c.ok ? "" : std::strerror(c.errnum));
    if (c.ok) {
      // A folder reported as made must then be seen by the exists hook.
      EXPECT_TRUE(BatchExistsHook(c.folder));
    }
  }

  // Trashing a missing file must fail with the same non-empty text that imgmacio::Trash gives for
  // that path.
  std::string err, engineErr;
  EXPECT_FALSE(BatchTrashHook(dir / "missing", err));
  imgmacio::Trash(dir / "missing", engineErr);
  EXPECT_EQ(err, engineErr);
  EXPECT_FALSE(err.empty());
}

}  // namespace
