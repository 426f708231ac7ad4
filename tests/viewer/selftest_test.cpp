// The engine self-test and the window snapshot. Both read the real process
// arguments and end the process, so every run of them is a child process of
// this test program with the arguments of its row; the snapshot's capture
// step alone is also called in this process.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QFileInfo>
#include <QImageReader>
#include <QLabel>
#include <QPixmap>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "AppDelegate.h"
#include "Canvas.h"
#include "ImageWindowController.h"
#include "PVImgBridge.h"
#include "Timer.h"
#include "selftest/SelfTest.h"
#include "testutil.h"
#include "viewer_harness.h"

namespace fs = std::filesystem;

namespace {

// The fixtures folder comes from the build as PV_SELFTEST_FIXTURES; tests that only read use it in
// place, while SelfTestRun works on a copy.
const std::string kFixtures = PV_SELFTEST_FIXTURES;
// Every name here must exist for missingFixtures to pass, each is copied by SelfTestRun, and
// EveryCheckPasses compares the copied folder's size with this count.
const char* const kFixtureNames[] = {"exif_orient6.jpg", "base.png",    "anim3.gif", "sample.heic",
                                     "sample.webp",      "sample.avif", "sample.tif"};

std::string selfPath() {
  char buf[4096];
  // readlink does not end the text with a NUL, so only the n bytes it reports are taken; a failure
  // gives an empty path, and the child launch in runChild then has no program to run.
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// An unset variable and an empty one both come back as "", so a mode set to nothing counts as no
// mode.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// PV_LANG decides which translation line the self-test prints; translationLine follows it.
bool english() { return env("PV_LANG") == "en"; }

// Stops at the first missing name with a reason for the skip; an empty result means every fixture
// is there.
std::string missingFixtures() {
  for (const char* name : kFixtureNames)
    if (!pvtest::Exists(kFixtures + "/" + name)) return "self-test fixtures not made (tools missing at build time)";
  return {};
}

// GTEST_SKIP returns from the function it is written in, so this works only in a test body or
// SetUp itself, not in a helper; the do-while makes it one statement.
#define REQUIRE_FIXTURES()                                 \
  do {                                                     \
    const std::string why = missingFixtures();             \
    if (!why.empty()) GTEST_SKIP() << why;                 \
  } while (0)

// A window whose snapshot is a few hundred kilobytes: noise from a fixed seed.
std::unique_ptr<QLabel> noisyWindow() {
  // 320 × 240 is the size every "shot:" line expects, and noise keeps the PNG above the 10000
  // bytes that CaptureStatusesAndLines requires of a good snapshot.
  QImage img(320, 240, QImage::Format_RGB32);
  // A fixed seed gives the same pixels on every run.
  quint32 s = 28;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) {
      // A linear congruential step; unsigned arithmetic wraps modulo 2^32, so no overflow occurs.
      s = s * 1664525u + 1013904223u;
      // The top 24 bits of the state become the pixel's red, green and blue.
      img.setPixel(x, y, s >> 8);
    }
  auto label = std::make_unique<QLabel>();
  label->setPixmap(QPixmap::fromImage(img));
  // No margins, so the window is exactly the pixmap's 320 × 240.
  label->setContentsMargins(0, 0, 0, 0);
  label->resize(320, 240);
  // Shown as a top-level window, so there is something on screen to capture.
  label->show();
  return label;
}

// A plain window, whose snapshot is far below the snapshot's least size.
std::unique_ptr<QWidget> flatWindow() {
  // Nothing drawn in it, so its PNG compresses below the least size and capture returns 5 while
  // the file stays.
  auto w = std::make_unique<QWidget>();
  w->resize(200, 120);
  w->show();
  return w;
}

void writeLine(const std::string& path, const std::string& line) {
  // The stream is a temporary, closed at the end of the statement, so each line is on disk before
  // the child goes on or ends.
  std::ofstream(path, std::ios::app) << line << "\n";
}

// The snapshot as a launch takes it: scheduled, its timer fired in the
// run loop, which it ends with its status. PVT_SHOT_WINDOW: "gone" closes
// the window before the capture.
void childShot(const std::string& out) {
  std::unique_ptr<QLabel> window = noisyWindow();
  // shot schedules the capture on a Timer owned by the application; the loop below finds it
  // instead of waiting for it.
  SelfTest::shot(window.get(), QString::fromStdString(env("PVT_SHOT_PATH")));
  Timer* pending = nullptr;
  for (QObject* o : qApp->children())
    if (auto* t = dynamic_cast<Timer*>(o); t && t->isValid()) pending = t;
  // In a void function ASSERT_TRUE returns on failure, so the child writes no "run loop ended"
  // line and the parent's comparison fails.
  ASSERT_TRUE(pending);
  writeLine(out, "interval " + std::to_string(pending->interval()));
  // With the window destroyed before the timer fires, the parent expects the run loop to end with
  // 4, the capture's status for no window.
  if (env("PVT_SHOT_WINDOW") == "gone") window.reset();
  // Queued at zero delay so exec is already running when the timer fires, and the shot's end of
  // the run loop takes effect instead of waiting two seconds.
  QTimer::singleShot(0, qApp, [pending] { pending->fire(); });
  // The run loop's exit code is the status the snapshot ended it with.
  writeLine(out, "run loop ended " + std::to_string(QApplication::exec()));
}

// A launch with "--shot" and "--open": one window showing the picture, a
// document handed over meanwhile left unopened, the snapshot ending the run.
void childLaunch(const std::string& out) {
  delegate = new AppDelegate;
  delegate->applicationWillFinishLaunching();
  // A document handed over between the two launch steps, as the system would; with "--open" given
  // it is expected to stay pending, not opened.
  delegate->applicationOpenURLs({QUrl::fromLocalFile(QString::fromStdString(env("PVT_DOCUMENT")))});
  delegate->applicationDidFinishLaunching();
  // The parent expects "windows 1, pending 1": the "--open" picture alone is shown.
  writeLine(out, "windows " + std::to_string(delegate->windows.size()) + ", pending " +
                     std::to_string(delegate->pendingOpen.size()));
  for (const ImageWindowController* c : delegate->windows) {
    const PVImgRef shown = c->canvas->image();
    // The name and size of what each window shows, or "none" when it has no picture.
    writeLine(out, QFileInfo(c->path().value_or("")).fileName().toStdString() + " " +
                       (shown ? std::to_string(shown->width()) + "x" + std::to_string(shown->height()) : "none"));
  }
  Timer* pending = nullptr;
  for (QObject* o : qApp->children())
    if (auto* t = dynamic_cast<Timer*>(o); t && t->isValid() && t->interval() == 2.0) pending = t;
  ASSERT_TRUE(pending);
  QTimer::singleShot(0, qApp, [pending] { pending->fire(); });
  writeLine(out, "run loop ended " + std::to_string(QApplication::exec()));
  delete delegate;
}

}  // namespace

// A child process of the tests below. PVT_SELFTEST: "args" writes what
// arg() gives for each switch; "selftest" runs the launch step with the
// working folders in PVT_TMPDIR; "shot" takes a snapshot.
TEST(SelfTestChild, Run) {
  // Run directly, this test has no mode and skips; runChild sets PVT_SELFTEST to make it a child.
  const std::string mode = env("PVT_SELFTEST");
  if (mode.empty()) GTEST_SKIP() << "runs only as a child of the SelfTest tests";
  const std::string out = env("PVT_OUT");
  if (mode == "args") {
    // Each switch is looked up in the process's real arguments, which runChild placed after the
    // gtest filter.
    for (const char* name : {"--selftest", "--fixtures", "--shot", "--open", "--selftest-ui", "--out"}) {
      const std::optional<QString> v = SelfTest::arg(QString::fromLatin1(name));
      writeLine(out, std::string(name) + (v ? "=" + v->toStdString() : " none"));
    }
  } else if (mode == "selftest") {
    // The self-test's working folders go to PVT_TMPDIR, apart from the harness's own TMPDIR, so
    // runChild can list what the self-test alone left behind.
    setenv("TMPDIR", env("PVT_TMPDIR").c_str(), 1);
  } else if (mode == "shot") {
    childShot(out);
    return;
  } else if (mode == "launch") {
    childLaunch(out);
    return;
  }
  // With "--selftest" the self-test ends the process, so this line is written only when runIfAsked
  // returns; EveryCheckPasses expects it absent, the args rows expect "false".
  writeLine(out, SelfTest::runIfAsked() ? "runIfAsked true" : "runIfAsked false");
}

namespace {

struct Child {
  // -1 until the run's status is copied in.
  int status = -1;
  std::vector<std::string> report;  // the self-test's own lines, without the test program's
  std::vector<std::string> written;
  // The child's standard error, shown when a status check fails.
  std::string err;
  std::vector<std::string> leftInTmp;
};

// Each call uses a fresh temporary folder holding the harness's TMPDIR, the self-test's PVT_TMPDIR
// and the PVT_OUT file, so runs share nothing; extraEnv entries follow the defaults.
Child runChild(const std::string& mode, const std::vector<std::string>& args,
               const std::vector<std::string>& extraEnv = {}) {
  pvtest::TempDir d;
  fs::create_directory(d / "harness");
  fs::create_directory(d / "tmp");
  // The filter makes the child run SelfTestChild.Run alone, with the row's arguments after it.
  std::vector<std::string> argv = {selfPath(), "--gtest_filter=SelfTestChild.Run"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> childEnv = {"PVT_SELFTEST=" + mode, "PVT_OUT=" + (d / "out"),
                                       "PVT_TMPDIR=" + (d / "tmp"), "TMPDIR=" + (d / "harness"), "PV_NOUPDATE=1"};
  childEnv.insert(childEnv.end(), extraEnv.begin(), extraEnv.end());
  const pvtest::RunResult r = pvtest::Run(argv, childEnv);
  Child c;
  c.status = r.status;
  c.err = r.err;
  // Only lines with the self-test's own prefixes are kept, so the child's gtest output never
  // reaches report.
  for (const std::string& line : pvtest::Lines(r.out))
    if (line.rfind("  ok   ", 0) == 0 || line.rfind("  FAIL ", 0) == 0 || line.rfind("결과: ", 0) == 0 ||
        line.rfind("selftest: ", 0) == 0 || line.rfind("shot: ", 0) == 0)
      c.report.push_back(line);
  const auto bytes = pvtest::ReadBytes(d / "out");
  c.written = pvtest::Lines(std::string(bytes.begin(), bytes.end()));
  // Names left in the self-test's working folder; every self-test row expects none.
  for (const auto& e : fs::directory_iterator(d / "tmp")) c.leftInTmp.push_back(e.path().filename());
  return c;
}

// The translation check's line differs by PV_LANG.
std::string translationLine() { return english() ? "  ok   번역 적재(en)" : "  ok   번역(ko)"; }

// A copy of the fixtures, so that a run that wrongly wrote into its
// fixtures folder shows here and spoils nothing else.
class SelfTestRun : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip here skips the whole test before any copy is made.
    REQUIRE_FIXTURES();
    for (const char* name : kFixtureNames) fs::copy_file(kFixtures + "/" + name, fixtures_ / name);
  }
  std::vector<std::string> listing() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(fixtures_.path())) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  // Created with the fixture, so it exists, empty, before SetUp copies into it.
  pvtest::TempDir fixtures_;
};

}  // namespace

TEST(SelfTestArgs, WholeArgumentsFirstOccurrenceValueAsGiven) {
  struct Row {
    std::vector<std::string> args;
    std::vector<std::string> expected;
  };
  // A switch takes the next argument whatever it is, so "--open" then "--fixtures" gives
  // "--open=--fixtures" while "--fixtures" still takes "--out"; a switch that comes last has no
  // value, an empty value is kept as empty, the first occurrence wins, and names match whole and
  // by case, so "--fixtures=F" counts as nothing.
  const Row rows[] = {
      {{"--shot", "a b.png", "--open", "--fixtures", "--out"},
       {"--selftest none", "--fixtures=--out", "--shot=a b.png", "--open=--fixtures", "--selftest-ui none",
        "--out none"}},
      {{"--selftest-ui", "--out", "", "--open", "사진.jpg", "--open", "later.jpg"},
       {"--selftest none", "--fixtures none", "--shot none", "--open=사진.jpg", "--selftest-ui=--out",
        "--out="}},
      {{"--SELFTEST", "--selftestx", "x", "--fixtures=F"},
       {"--selftest none", "--fixtures none", "--shot none", "--open none", "--selftest-ui none", "--out none"}},
  };
  for (const Row& row : rows) {
    Child c = runChild("args", row.args);
    EXPECT_EQ(c.status, 0) << c.err;
    std::vector<std::string> expected = row.expected;
    // None of these rows has "--selftest", so runIfAsked returns false and the child writes its
    // line.
    expected.push_back("runIfAsked false");
    EXPECT_EQ(c.written, expected) << row.args.front();
  }
}

TEST_F(SelfTestRun, EveryCheckPasses) {
  // Kept to show the run changed its fixture in no way.
  const auto before = pvtest::ReadBytes(fixtures_ / "exif_orient6.jpg");
  Child c = runChild("selftest", {"--selftest", "--fixtures", fixtures_.path()});
  EXPECT_EQ(c.status, 0) << c.err;
  const std::vector<std::string> expected = {
      "  ok   EXIF 6 바로 세워 480×640",
      "  ok   돌려 덮어쓰기 · 곁자료 옮김",
      "  ok   다시 읽으면 640×480 · 두 번 안 돈다",
      "  ok   촬영정보 남아 있음",
      "  ok   일괄 계획 검사",
      "  ok   일괄 2장 · 320 폭 JPG",
      "  ok   썸네일 긴 변 112",
      "  ok   밝기 분포",
      translationLine(),
      "  ok   번역 빠짐 0(0)",
      "결과: 맥 Image 셀프테스트 통과 10 · 실패 0 (정본 10)",
  };
  EXPECT_EQ(c.report, expected);
  // runIfAsked ended the process after the checks, so it wrote nothing to PVT_OUT.
  EXPECT_TRUE(c.written.empty()) << "the process went on after the self-test";
  // The message is built only when the expectation fails, so front() is reached only with
  // something in the list.
  EXPECT_TRUE(c.leftInTmp.empty()) << c.leftInTmp.front();
  EXPECT_EQ(pvtest::ReadBytes(fixtures_ / "exif_orient6.jpg"), before);
  // The run added nothing to the fixtures folder.
  EXPECT_EQ(listing().size(), std::size(kFixtureNames));
}

TEST_F(SelfTestRun, MissingPhotoFailsItsChecksAndThePair) {
  fs::remove(fixtures_ / "exif_orient6.jpg");
  Child c = runChild("selftest", {"--selftest", "--fixtures", fixtures_.path()});
  // Status 1 means some check failed, while the report still has all eleven lines.
  EXPECT_EQ(c.status, 1) << c.err;
  ASSERT_EQ(c.report.size(), 11u);
  // The trailing space separates the name from the detail, which must be the loader's message.
  const std::string first = "  FAIL EXIF 6 바로 세워 480×640 ";
  EXPECT_EQ(c.report[0].rfind(first, 0), 0u) << c.report[0];
  EXPECT_GT(c.report[0].size(), first.size()) << "the loader's message is missing";
  const std::vector<std::string> rest(c.report.begin() + 1, c.report.end());
  const std::vector<std::string> expected = {
      "  FAIL 돌리기 ",
      "  FAIL 다시 읽기 ",
      "  FAIL 촬영정보 남아 있음 ",
      "  ok   일괄 계획 검사",
      "  FAIL 일괄 2장 · 320 폭 JPG 1",
      "  FAIL 썸네일 긴 변 112 ",
      "  FAIL 밝기 분포 ",
      translationLine(),
      "  ok   번역 빠짐 0(0)",
      "결과: 맥 Image 셀프테스트 통과 3 · 실패 7 (정본 10)",
  };
  // Three checks still pass without the photo, so the total reads 3 passed and 7 failed of 10.
  EXPECT_EQ(rest, expected);
  EXPECT_TRUE(c.leftInTmp.empty());
}

TEST_F(SelfTestRun, WithoutFixturesValueNothingIsMade) {
  // An empty value would stand for the root folder.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--selftest"}, {"--selftest", "--fixtures"}, {"--selftest", "--fixtures", ""}}) {
    // No value, as when the switch is absent, comes last or is given empty, ends with status 2 and
    // one line before anything is made.
    Child c = runChild("selftest", args);
    EXPECT_EQ(c.status, 2) << c.err;
    EXPECT_EQ(c.report, std::vector<std::string>{"selftest: --fixtures 가 필요합니다"});
    EXPECT_TRUE(c.leftInTmp.empty());
  }
}

// The temporary folder cannot hold the working folder (it is a file): no
// other place is used, and every check that needs a file fails.
TEST_F(SelfTestRun, NoWorkingFolderFailsTheFileChecks) {
  pvtest::TempDir d;
  pvtest::WriteText(d / "not-a-folder", "x");
  Child c = runChild("selftest", {"--selftest", "--fixtures", fixtures_.path()},
                     {"PVT_TMPDIR=" + (d / "not-a-folder")});
  EXPECT_EQ(c.status, 1) << c.err;
  ASSERT_EQ(c.report.size(), 11u);
  EXPECT_EQ(c.report[1], "  FAIL 돌리기 ");
  EXPECT_EQ(c.report[2], "  FAIL 다시 읽기 ");
  // The batch plan check and the missing-translation count need no file and are left unchecked.
  for (size_t i : {0, 3, 5, 6, 7}) EXPECT_EQ(c.report[i].rfind("  FAIL ", 0), 0u) << c.report[i];
  EXPECT_EQ(c.report[8], translationLine());
  EXPECT_EQ(c.report[10].rfind("결과: 맥 Image 셀프테스트 통과 ", 0), 0u);
  EXPECT_NE(c.report[10].find(" (정본 10)"), std::string::npos);
  // No folder other than the temporary one was used, so the fixtures copy is unchanged in size.
  EXPECT_EQ(listing().size(), std::size(kFixtureNames));
}

// The fixtures have the properties the self-tests rely on, as the engine
// itself reads them.
TEST(SelfTestFixtures, HaveTheirProperties) {
  REQUIRE_FIXTURES();
  const auto path = [](const char* name) { return QString::fromStdString(kFixtures + "/" + name); };
  const std::optional<QVariantMap> stored = PVImgBridge::info(path("exif_orient6.jpg"));
  ASSERT_TRUE(stored);
  // Stored as 640 × 480 with orientation 6; loading turns it upright to 480 × 640, as the next
  // lines check.
  EXPECT_EQ(*stored, (QVariantMap{{"w", 640}, {"h", 480}, {"ch", 3}, {"orientation", 6}}));
  const PVLoadResult photo = PVImgBridge::load(path("exif_orient6.jpg"), false);
  ASSERT_TRUE(photo.doc) << photo.error.toStdString();
  EXPECT_EQ(photo.doc->orientation(), 6);
  EXPECT_TRUE(photo.doc->uprighted());
  EXPECT_EQ(photo.doc->image()->width(), 480);
  EXPECT_EQ(photo.doc->image()->height(), 640);
  const PVExif exif = PVImgBridge::exif(path("exif_orient6.jpg"));
  EXPECT_TRUE(exif.has);
  EXPECT_FALSE(exif.make.isEmpty());
  EXPECT_FALSE(exif.model.isEmpty());
  EXPECT_FALSE(exif.dateTaken.isEmpty());

  const struct {
    const char* name;
    int w, h;
  } sizes[] = {{"base.png", 640, 400},    {"anim3.gif", 160, 120},   {"sample.heic", 320, 240},
               {"sample.webp", 320, 240}, {"sample.avif", 320, 240}, {"sample.tif", 320, 240}};
  for (const auto& s : sizes) {
    const std::optional<QVariantMap> info = PVImgBridge::info(path(s.name));
    ASSERT_TRUE(info) << s.name;
    EXPECT_EQ(info->value("w").toInt(), s.w) << s.name;
    EXPECT_EQ(info->value("h").toInt(), s.h) << s.name;
    const PVLoadResult r = PVImgBridge::load(path(s.name), false);
    ASSERT_TRUE(r.doc) << s.name << ": " << r.error.toStdString();
    // Every other fixture has 8 bits per sample.
    EXPECT_EQ(r.doc->image()->bits(), 8) << s.name;
  }

  // Every fixture is what its name says, whole; the photo as a TIFF is
  // another format that stands up the same way.
  for (const char* name : kFixtureNames) EXPECT_EQ(SelfTest::formatProblem(path(name)), "") << name;
  // The TIFF form of the photo keeps the stored size and orientation 6, and its content is
  // detected as TIFF.
  const std::optional<QVariantMap> tiff = PVImgBridge::info(path("exif_orient6.tif"));
  ASSERT_TRUE(tiff);
  EXPECT_EQ(*tiff, (QVariantMap{{"w", 640}, {"h", 480}, {"ch", 3}, {"orientation", 6}}));
  EXPECT_EQ(PVImgBridge::contentFormat(path("exif_orient6.tif")), "TIFF");

  const PVAnimRef anim = PVImgBridge::loadAnim(path("anim3.gif"), 1LL << 30);
  ASSERT_TRUE(anim);
  ASSERT_EQ(anim->frames.size(), 3);
  // Three frames of 100 ms each; with index (i + 1) % 3 the last frame is compared with the first
  // too.
  EXPECT_EQ(anim->delayMs, (QList<int>{100, 100, 100}));
  for (int i = 0; i < 3; ++i)
    EXPECT_NE(anim->frames[i]->cgImage(), anim->frames[(i + 1) % 3]->cgImage()) << "frame " << i;
}

// Why a file does not count as what its name says: the content's format by
// the loader's detection against the name's, and the loaded document's
// damage note; the detail is one line.
TEST(SelfTestProblems, ContentAgainstNameAndDamage) {
  REQUIRE_FIXTURES();
  pvtest::TempDir d;
  const auto copy = [&](const char* fixture, const char* as) {
    fs::copy_file(kFixtures + "/" + fixture, d / as);
    return QString::fromStdString(d / as);
  };
  const struct {
    const char* fixture;
    const char* as;
    const char* problem;
  } rows[] = {
      {"exif_orient6.jpg", "사진.JPG", ""},
      {"sample.heic", "a.heif", ""},
      {"exif_orient6.jpg", "a.heic", "형식: 내용 JPEG ≠ 이름 HEIC/HEIF"},
      {"base.png", "a.avif", "형식: 내용 PNG ≠ 이름 AVIF"},
      {"sample.avif", "b.heic", "형식: 내용 AVIF ≠ 이름 HEIC/HEIF"},
      {"sample.webp", "a.txt", "형식: 내용 WebP ≠ 이름 ?"},
  };
  for (const auto& r : rows) {
    const QString path = copy(r.fixture, r.as);
    EXPECT_EQ(SelfTest::formatProblem(path), QString::fromUtf8(r.problem)) << r.as;
  }
  EXPECT_EQ(SelfTest::formatProblem(QString::fromStdString(d / "none.jpg")), "형식: 내용 ? ≠ 이름 JPEG");

  const QString cut = copy("exif_orient6.jpg", "cut.jpg");
  // Cut to 3000 bytes the photo still loads, with a damage note instead of an error.
  ASSERT_EQ(truncate(cut.toUtf8().constData(), 3000), 0);
  const PVLoadResult damaged = PVImgBridge::load(cut, false);
  ASSERT_TRUE(damaged.doc) << damaged.error.toStdString();
  ASSERT_FALSE(damaged.doc->damage().isEmpty());
  EXPECT_EQ(SelfTest::damageProblem(damaged.doc->damage()), "손상: " + damaged.doc->damage());
  // A file whose content matches its name and that has damage reports only the damage.
  EXPECT_EQ(SelfTest::problems(cut, damaged.doc.get()), "손상: " + damaged.doc->damage());
  const PVLoadResult whole = PVImgBridge::load(copy("exif_orient6.jpg", "whole.heic"), false);
  ASSERT_TRUE(whole.doc);
  EXPECT_EQ(SelfTest::damageProblem(whole.doc->damage()), "");
  EXPECT_EQ(SelfTest::problems(QString::fromStdString(d / "none.jpg"), nullptr), "형식: 내용 ? ≠ 이름 JPEG");
  // Undamaged but named as another format, the file reports the format problem.
  EXPECT_EQ(SelfTest::problems(QString::fromStdString(d / "whole.heic"), whole.doc.get()),
            "형식: 내용 JPEG ≠ 이름 HEIC/HEIF");
}

// A report line is one line whatever its detail holds.
TEST(SelfTestProblems, DetailIsOneLine) {
  const struct {
    const char* detail;
    const char* line;
  } rows[] = {
      {"", "  FAIL 이름 \n"},
      {"2 개 마쳤습니다.\n", "  FAIL 이름 2 개 마쳤습니다.\n"},
      {"a\r\nb\n\nc", "  FAIL 이름 a b c\n"},
      {"a\u2028b\u2029", "  FAIL 이름 a b\n"},
      {" a b ", "  FAIL 이름  a b \n"},
  };
  for (const auto& r : rows) {
    testing::internal::CaptureStdout();
    SelfTest::report(false, QStringLiteral("이름"), QString::fromUtf8(r.detail));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), r.line) << r.detail;
  }
}

// capture: the top-level window's picture as PNG; the line, or the status
// of what went wrong.
TEST(SelfTestShot, CaptureStatusesAndLines) {
  pvtest::TempDir d;
  std::unique_ptr<QLabel> noisy = noisyWindow();
  // A widget inside the noisy window: capture takes its whole top-level window, still 320 × 240.
  auto* inner = new QWidget(noisy.get());
  inner->setGeometry(10, 10, 20, 20);
  std::unique_ptr<QWidget> flat = flatWindow();
  struct Row {
    const char* what;
    QWidget* window;
    std::string path;
    int status;
    bool fileStays;
  } rows[] = {
      {"noisy window", noisy.get(), d / "a.png", 0, true},
      {"a widget inside it: its whole window", inner, d / "b c.png", 0, true},
      {"flat window: too small, the file stays", flat.get(), d / "flat.png", 5, true},
      {"folder missing", noisy.get(), d / "none/x.png", 5, false},
      {"no window", nullptr, d / "null.png", 4, false},
  };
  for (const Row& row : rows) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int status = SelfTest::capture(row.window, QString::fromStdString(row.path));
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, row.status) << row.what;
    EXPECT_EQ(pvtest::Exists(row.path), row.fileStays) << row.what;
    const size_t bytes = pvtest::ReadBytes(row.path).size();
    if (row.status == 0) {
      // The line is the path, the window's size and the file's byte count.
      EXPECT_EQ(out, "shot: " + row.path + " 320x240 " + std::to_string(bytes) + "B\n") << row.what;
      EXPECT_GT(bytes, 10000u);
      EXPECT_EQ(err, "");
      EXPECT_EQ(QImageReader(QString::fromStdString(row.path)).format(), "png");
    } else {
      EXPECT_EQ(out, "") << row.what;
      // Status 5 says it could not write, on standard error; status 4, no window, prints nothing.
      EXPECT_EQ(err, row.status == 5 ? "shot: 못 썼다\n" : "") << row.what;
    }
    if (row.status == 5 && row.fileStays) {
      EXPECT_LE(bytes, 10000u) << row.what;
    }
  }
}

TEST(SelfTestShot, ShotTakesItTwoSecondsLaterAndEndsTheRunLoop) {
  pvtest::TempDir d;
  Child c = runChild("shot", {}, {"PVT_SHOT_PATH=" + (d / "s.png")});
  EXPECT_EQ(c.status, 0) << c.err;
  // The interval is a double, printed as 2.000000; the shot ended the run loop with 0.
  EXPECT_EQ(c.written, (std::vector<std::string>{"interval 2.000000", "run loop ended 0"}));
  const size_t bytes = pvtest::ReadBytes(d / "s.png").size();
  EXPECT_EQ(c.report, std::vector<std::string>{"shot: " + (d / "s.png") + " 320x240 " + std::to_string(bytes) + "B"});

  Child gone = runChild("shot", {}, {"PVT_SHOT_PATH=" + (d / "t.png"), "PVT_SHOT_WINDOW=gone"});
  EXPECT_EQ(gone.status, 0) << gone.err;
  EXPECT_EQ(gone.written, (std::vector<std::string>{"interval 2.000000", "run loop ended 4"}));
  // With the window gone before the timer, nothing is reported and no file is made.
  EXPECT_TRUE(gone.report.empty());
  EXPECT_FALSE(pvtest::Exists(d / "t.png"));
}

// The line tells the window's logical size; the picture has the screen's pixels.
TEST(SelfTestShot, LogicalSizeOnAScaledScreen) {
  pvtest::TempDir d;
  Child c = runChild("shot", {}, {"PVT_SHOT_PATH=" + (d / "s.png"), "QT_SCALE_FACTOR=2"});
  EXPECT_EQ(c.status, 0) << c.err;
  ASSERT_EQ(c.report.size(), 1u);
  // "shot: " is six characters, so the size must follow the path and one space directly.
  EXPECT_EQ(c.report[0].find(" 320x240 "), (d / "s.png").size() + 6) << c.report[0];
  // With QT_SCALE_FACTOR=2 the file has twice the pixels each way, while the line keeps 320x240.
  EXPECT_EQ(QImageReader(QString::fromStdString(d / "s.png")).size(), QSize(640, 480));
}

TEST(SelfTestShot, LaunchWithShotAndOpenShowsThatPictureAlone) {
  REQUIRE_FIXTURES();
  pvtest::TempDir d;
  Child c = runChild("launch", {"--shot", d / "s.png", "--open", kFixtures + "/exif_orient6.jpg"},
                     {"PVT_DOCUMENT=" + kFixtures + "/base.png"});
  EXPECT_EQ(c.status, 0) << c.err;
  // The "--open" photo is shown upright at 480 × 640, and the document handed over at launch stays
  // pending.
  EXPECT_EQ(c.written, (std::vector<std::string>{"windows 1, pending 1", "exif_orient6.jpg 480x640",
                                                  "run loop ended 0"}));
  ASSERT_EQ(c.report.size(), 1u);
  EXPECT_EQ(c.report[0].rfind("shot: " + (d / "s.png") + " ", 0), 0u) << c.report[0];
}

// The camera photo counts as upright only with orientation 6 and the pixels
// of the engine's upright picture: the same photo turned the other way
// (orientation 8) has the same size, and a picture shown turned half round
// has the same orientation.
TEST(SelfTestProblems, UprightIsOrientationAndPixels) {
  REQUIRE_FIXTURES();
  pvtest::TempDir d;
  const QString photo = QString::fromStdString(d / "사진.jpg");
  fs::copy_file(kFixtures + "/exif_orient6.jpg", d / "사진.jpg");
  const PVLoadResult six = PVImgBridge::load(photo, false);
  ASSERT_TRUE(six.doc && six.doc->image());
  EXPECT_EQ(SelfTest::uprightProblem(photo, six.doc.get(), six.doc->image().get()), "");
  const PVOpResult half = PVImgBridge::rotate(*six.doc->image(), 180);
  ASSERT_TRUE(half.img);
  // Turned half round the picture keeps its size and orientation, so only the pixels tell it
  // apart; no picture counts as different pixels.
  EXPECT_EQ(SelfTest::uprightProblem(photo, six.doc.get(), half.img.get()), "화소: 바로 세운 그림과 다름");
  EXPECT_EQ(SelfTest::uprightProblem(photo, six.doc.get(), nullptr), "화소: 바로 세운 그림과 다름");

  // exiftool writes orientation 8 as a number in place; the same pixels stand up turned the other
  // way at the same 480-pixel width.
  ASSERT_EQ(pvtest::Run({"exiftool", "-q", "-overwrite_original", "-Orientation#=8", d / "사진.jpg"}).status, 0);
  const PVLoadResult eight = PVImgBridge::load(photo, false);
  ASSERT_TRUE(eight.doc && eight.doc->image());
  EXPECT_EQ(eight.doc->image()->width(), 480);
  EXPECT_EQ(SelfTest::uprightProblem(photo, eight.doc.get(), eight.doc->image().get()), "방향: 8 ≠ 6");
  // With no document the orientation reads as 0.
  EXPECT_EQ(SelfTest::uprightProblem(photo, nullptr, nullptr), "방향: 0 ≠ 6");
}
