// Edited pictures out of memory: the budget read from every limit that binds
// the process, scratch files that come back exactly or are said to be lost,
// and a scratch folder that nothing put in its way can turn against the
// viewer or the user's other files.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QBuffer>
#include <QClipboard>
#include <QMimeData>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "Alert.h"
#include "Budget.h"
#include "base/bigalloc.h"
#include "Canvas.h"
#include "Scratch.h"
#include "Text.h"
#include "WindowHost.h"
#include "dialog_script.h"
#include "reading_order.h"
#include "testutil.h"
#include "viewer_fixtures.h"

using namespace viewertest;
using namespace dialogtest;

namespace {

constexpr long long kMiB = 1LL << 20;

long long Physical() { return static_cast<long long>(sysconf(_SC_PHYS_PAGES)) * sysconf(_SC_PAGESIZE); }

// What an address-space limit the tests run under leaves at most.
long long AddressSpace() {
  rlimit as{};
  if (getrlimit(RLIMIT_AS, &as) != 0 || as.rlim_cur == RLIM_INFINITY) return LLONG_MAX;
  return static_cast<long long>(std::min<rlim_t>(as.rlim_cur, LLONG_MAX));
}

void Put(const std::string& path, const std::string& text) {
  ASSERT_TRUE(QDir().mkpath(QFileInfo(QString::fromStdString(path)).absolutePath()));
  pvtest::WriteText(path, text);
}

// The limits of a made-up cgroup tree, from its own /proc/self/cgroup.
TEST(MemoryBudget, TheLeastLimitOfEveryGroupUpToTheRootCounts) {
  struct Case {
    const char* what;
    std::string cgroup;
    std::vector<std::pair<std::string, std::string>> files;
    long long want;
  };
  const std::string scope = "user.slice/app.slice/viewer.scope/";
  const std::vector<Case> cases = {
      {"a slice's max above a scope without one",
       "0::/user.slice/app.slice/viewer.scope\n",
       {{scope + "memory.max", "max\n"}, {"user.slice/app.slice/memory.max", "1610612736\n"},
        {"user.slice/memory.max", "max\n"}, {"user.slice/memory.high", "max\n"}},
       1610612736},
      {"memory.high below memory.max",
       "0::/user.slice/app.slice/viewer.scope\n",
       {{scope + "memory.max", "2147483648\n"}, {"user.slice/memory.high", "1073741824\n"}},
       1073741824},
      {"a container's root", "0::/\n", {{"memory.max", "805306368\n"}}, 805306368},
      {"cgroup v1, the parent's limit",
       "12:cpu,cpuacct:/docker/abc\n7:memory:/docker/abc\n0::/\n",
       {{"memory/docker/abc/memory.limit_in_bytes", "9223372036854771712\n"},
        {"memory/docker/memory.limit_in_bytes", "536870912\n"}},
       536870912},
      {"no limit anywhere", "0::/user.slice\n", {{"user.slice/memory.max", "max\n"}}, Physical()},
      {"no group file", "", {}, Physical()},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const pvtest::TempDir tree;
    membudget::Places at{tree / "sys", tree / "proc"};
    Put(at.self + "/cgroup", k.cgroup);
    for (const auto& [file, text] : k.files) Put(at.cgroupRoot + "/" + file, text);
    EXPECT_EQ(membudget::Room(at, 0), std::min({k.want, Physical(), AddressSpace()}));
  }
}

// Under ulimit -v the room is what the limit leaves beside what the process
// already maps, and that much can really be had (twice half of it, as an
// edit's picture and its result).
TEST(MemoryBudget, WhatTheProcessAlreadyMapsIsNotFreeUnderTheAddressSpaceLimit) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's shadow memory fills the address space";
#else
  if (membudget::Room({}, 0) < 2048 * kMiB) GTEST_SKIP() << "other limits already bind below 2 GiB";
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const std::vector<uint8_t> statm = pvtest::ReadBytes("/proc/self/statm");
    const long long mapped = std::atoll(std::string(statm.begin(), statm.end()).c_str()) * sysconf(_SC_PAGESIZE);
    const rlimit limit{static_cast<rlim_t>(mapped + 768 * kMiB), static_cast<rlim_t>(mapped + 768 * kMiB)};
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(2);
    const membudget::Places here;
    const long long room = membudget::Room(here, 0);
    if (room > 768 * kMiB || room < 640 * kMiB) _exit(3);
    // Pictures held are mapped too, and so count as room.
    const long long withHeld = membudget::Room(here, 100 * kMiB);
    if (withHeld < room + 90 * kMiB || withHeld > room + 110 * kMiB) _exit(4);
    void* a = std::malloc(static_cast<size_t>(room / 2));
    void* b = std::malloc(static_cast<size_t>(room / 2) - 64 * kMiB);
    _exit(a && b ? 0 : 5);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "2: setrlimit, 3: room, 4: held, 5: allocation";
#endif
}

std::string Parent() { return scratch::place().toStdString(); }
std::string FileOf(const scratch::Waiting& w) { return (scratch::folder() + '/' + w.name).toStdString(); }

// Each case starts with no folder of this process's.
class Scratch : public ::testing::Test {
 protected:
  void SetUp() override { scratch::finish(); }
  void TearDown() override {
    scratch::onMakingForTest({});
    scratch::finish();
    scratch::failTakesForTest(0);
  }
};

TEST_F(Scratch, AFileChangedOrGoneWhileWaitingIsLostNeverWaitedOn) {
  struct Case {
    const char* what;
    std::function<void(const std::string& file)> change;
    bool gone;  // else said to be changed
  };
  const pvtest::TempDir other;
  const std::vector<Case> cases = {
      {"cut short", [](const std::string& f) { ASSERT_EQ(truncate(f.c_str(), 500), 0); }, false},
      {"one sample changed in place",
       [](const std::string& f) {
         std::vector<uint8_t> bytes = pvtest::ReadBytes(f);
         bytes[bytes.size() / 2] ^= 1;
         const int fd = open(f.c_str(), O_WRONLY);
         ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
         close(fd);
       },
       false},
      {"removed", [](const std::string& f) { ASSERT_EQ(unlink(f.c_str()), 0); }, true},
      {"a pipe in its place",
       [](const std::string& f) { ASSERT_TRUE(unlink(f.c_str()) == 0 && mkfifo(f.c_str(), 0600) == 0); }, false},
      {"a link to a copy",
       [&](const std::string& f) {
         ASSERT_EQ(rename(f.c_str(), (other / "copy").c_str()), 0);
         ASSERT_EQ(symlink((other / "copy").c_str(), f.c_str()), 0);
       },
       false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const std::optional<scratch::Waiting> w = scratch::put(*Varied(64, 48), nullptr);
    ASSERT_TRUE(w);
    k.change(FileOf(*w));
    const scratch::Taken t = scratch::take(*w);
    EXPECT_EQ(t.how, scratch::Took::lost);
    EXPECT_FALSE(t.img);
    // Said in the user's words, never the system's "No such file or directory".
    EXPECT_EQ(t.why, T(k.gone ? "손댄 그림을 담아 둔 임시 파일이 없어졌습니다"
                              : "손댄 그림을 담아 둔 임시 파일이 잘렸거나 바뀌었습니다"));
    scratch::drop(*w);
  }
}

TEST_F(Scratch, WantOfMemoryKeepsTheFileForLater) {
  const PVImgRef picture = Varied(64, 48);
  const std::optional<scratch::Waiting> w = scratch::put(*picture, nullptr);
  ASSERT_TRUE(w);
  scratch::failTakesForTest(1);
  const scratch::Taken failed = scratch::take(*w);
  EXPECT_EQ(failed.how, scratch::Took::noMemory);
  EXPECT_TRUE(pvtest::Exists(FileOf(*w)));
  const scratch::Taken back = scratch::take(*w);
  ASSERT_EQ(back.how, scratch::Took::back);
  EXPECT_TRUE(SamePixels(back.img, picture));
  scratch::drop(*w);
  EXPECT_FALSE(pvtest::Exists(FileOf(*w)));
}

// A victim folder of the user's with one file, which must stay.
struct Victim {
  pvtest::TempDir dir;
  Victim() { pvtest::WriteText(dir / "keep.txt", "mine"); }
  bool whole() const { return pvtest::Exists(dir / "keep.txt"); }
};

// The parent folder is used only when it is the user's own and no one else
// can write into it.
TEST_F(Scratch, AParentThatIsNotTheUsersOwnAndPrivateIsNotUsed) {
  const std::string parent = Parent();
  const std::string moved = parent + ".mine";
  ASSERT_TRUE(QDir().mkpath(QString::fromStdString(parent)));
  ASSERT_EQ(rename(parent.c_str(), moved.c_str()), 0);  // the real one, put back at the end
  Victim victim;
  struct Case {
    const char* what;
    std::function<bool()> plant;  // false: cannot be tried here
    bool used;
  };
  const std::vector<Case> cases = {
      {"anyone may write in it", [&] { return mkdir(parent.c_str(), 0777) == 0 && chmod(parent.c_str(), 0777) == 0; },
       false},
      {"another user's", [&] { return pvtest::IsRoot() && mkdir(parent.c_str(), 0700) == 0 &&
                                      chown(parent.c_str(), 65534, 65534) == 0; },
       false},
      {"a link to another folder", [&] { return symlink(victim.dir.path().c_str(), parent.c_str()) == 0; }, false},
      {"the user's own, others may read", [&] { return mkdir(parent.c_str(), 0755) == 0 && chmod(parent.c_str(), 0755) == 0; },
       true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    scratch::finish();
    if (!k.plant()) {
      rmdir(parent.c_str());
      continue;
    }
    QString error;
    const std::optional<scratch::Waiting> w = scratch::put(*Varied(8, 8), &error);
    EXPECT_EQ(w.has_value(), k.used) << error.toStdString();
    if (!k.used) {
      EXPECT_FALSE(error.isEmpty());
    }
    EXPECT_TRUE(victim.whole());
    EXPECT_EQ(QDir(victim.dir.path().c_str()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size(), 1);
    struct stat st {};
    if (k.used) {
      ASSERT_EQ(stat(parent.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0700u);
    }
    scratch::finish();
    if (unlink(parent.c_str()) != 0) {
      chmod(parent.c_str(), 0700);
      QDir(QString::fromStdString(parent)).removeRecursively();
    }
  }
  ASSERT_EQ(rename(moved.c_str(), parent.c_str()), 0);
}

// A link planted at the folder's name before the first picture goes out,
// and one swapped in while it waits: neither is followed, at the end either.
TEST_F(Scratch, ALinkAtTheFoldersNameIsNeverFollowed) {
  Victim before, during;
  const std::string mine = Parent() + "/scratch-" + std::to_string(getpid());
  ASSERT_TRUE(QDir().mkpath(QString::fromStdString(Parent())));
  ASSERT_EQ(symlink(before.dir.path().c_str(), mine.c_str()), 0);
  const std::optional<scratch::Waiting> w = scratch::put(*Varied(8, 8), nullptr);
  ASSERT_TRUE(w);
  const std::string used = scratch::folder().toStdString();
  EXPECT_NE(used, mine);
  EXPECT_TRUE(before.whole());
  // Swapped for a link while the picture waits.
  ASSERT_EQ(rename(used.c_str(), (Parent() + "/moved").c_str()), 0);
  ASSERT_EQ(symlink(during.dir.path().c_str(), used.c_str()), 0);
  EXPECT_EQ(scratch::take(*w).how, scratch::Took::back);  // through the folder's own descriptor
  scratch::finish();
  EXPECT_TRUE(before.whole());
  EXPECT_TRUE(during.whole());
  EXPECT_TRUE(QDir(QString::fromStdString(Parent() + "/moved")).isEmpty());  // its own files went
  for (const std::string& link : {mine, used}) EXPECT_EQ(unlink(link.c_str()), 0);
  rmdir((Parent() + "/moved").c_str());
}

// The sweep at a start removes what processes that are gone left, and
// neither waits on a pipe named lock nor follows a link nor touches a
// folder of another user's.
TEST_F(Scratch, TheSweepNeverWaitsNorFollowsNorTakesAnotherUsersFolder) {
  Victim victim;
  const std::string p = Parent() + "/";
  ASSERT_TRUE(QDir().mkpath(QString::fromStdString(p + "scratch-1/")));
  ASSERT_EQ(mkfifo((p + "scratch-1/lock").c_str(), 0600), 0);
  pvtest::WriteText(p + "scratch-1/1.px", "x");
  ASSERT_EQ(symlink(victim.dir.path().c_str(), (p + "scratch-2").c_str()), 0);
  ASSERT_TRUE(QDir().mkpath(QString::fromStdString(p + "scratch-3")));
  ASSERT_EQ(symlink((victim.dir / "keep.txt").c_str(), (p + "scratch-3/lock").c_str()), 0);
  ASSERT_EQ(symlink(victim.dir.path().c_str(), (p + "scratch-3/inside").c_str()), 0);
  ASSERT_EQ(mkfifo((p + "scratch-4").c_str(), 0600), 0);
  const bool root = pvtest::IsRoot();
  if (root) {
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(p + "scratch-5")));
    pvtest::WriteText(p + "scratch-5/1.px", "theirs");
    ASSERT_EQ(chown((p + "scratch-5").c_str(), 65534, 65534), 0);
  }
  scratch::sweep();
  EXPECT_FALSE(pvtest::Exists(p + "scratch-1"));
  EXPECT_FALSE(pvtest::Exists(p + "scratch-3"));
  struct stat st {};
  EXPECT_EQ(lstat((p + "scratch-2").c_str(), &st), 0);
  EXPECT_EQ(lstat((p + "scratch-4").c_str(), &st), 0);
  EXPECT_TRUE(victim.whole());
  if (root) {
    EXPECT_TRUE(pvtest::Exists(p + "scratch-5/1.px"));
  }
  for (const char* n : {"scratch-2", "scratch-4"}) unlink((p + n).c_str());
  QDir(QString::fromStdString(p + "scratch-5")).removeRecursively();
}

// Another start sweeping at each step of making this process's folder: what
// it takes is taken while still empty, and the picture put then waits in a
// folder that no later sweep takes while this process lives.
TEST_F(Scratch, ASweepWhileTheFolderIsBeingMadeNeverTakesItFromUnderItsPictures) {
  for (const scratch::Making at : {scratch::Making::made, scratch::Making::opened, scratch::Making::locked}) {
    SCOPED_TRACE(static_cast<int>(at));
    scratch::finish();
    bool swept = false;
    scratch::onMakingForTest([&](scratch::Making step) {
      if (step != at || std::exchange(swept, true)) return;
      scratch::sweep();
    });
    const PVImgRef picture = Varied(64, 48);
    QString error;
    const std::optional<scratch::Waiting> w = scratch::put(*picture, &error);
    scratch::onMakingForTest({});
    EXPECT_TRUE(swept);
    ASSERT_TRUE(w) << error.toStdString();
    scratch::sweep();
    EXPECT_TRUE(pvtest::Exists(FileOf(*w)));
    const scratch::Taken back = scratch::take(*w);
    ASSERT_EQ(back.how, scratch::Took::back) << back.why.toStdString();
    EXPECT_TRUE(SamePixels(back.img, picture));
  }
}

// A folder with no lock is one still being made: taken only while empty.
TEST_F(Scratch, AFolderWithoutItsLockIsTakenOnlyWhileEmpty) {
  const std::string p = Parent() + "/";
  ASSERT_TRUE(QDir().mkpath(QString::fromStdString(p + "scratch-6")));
  ASSERT_TRUE(QDir().mkpath(QString::fromStdString(p + "scratch-7")));
  pvtest::WriteText(p + "scratch-7/lock.new", "");
  scratch::sweep();
  EXPECT_FALSE(pvtest::Exists(p + "scratch-6"));
  EXPECT_TRUE(pvtest::Exists(p + "scratch-7/lock.new"));
  QDir(QString::fromStdString(p + "scratch-7")).removeRecursively();
}

// --- in the windows -----------------------------------------------------------

class Waiting : public DelegateTest {
 protected:
  pvtest::TempDir dir;
  std::string at(const std::string& name) const { return dir / name; }
  ImageWindowController* a = nullptr;
  ImageWindowController* b = nullptr;
  PVImgRef shown;

  void SetUp() override {
    DelegateTest::SetUp();
    scratch::finish();
    for (const char* n : {"a.png", "b.png"}) {
      ASSERT_TRUE(PVImgBridge::save(*Varied(300, 200), QString::fromStdString(at(n)), 90, nullptr, false).ok);
    }
    a = delegate->newWindow(Url(at("a.png")));
    a->flipH();
    shown = a->current;
    b = delegate->newWindow(Url(at("b.png")));
    scratch::setBudget(3 * b->current->byteSize());
    b->flipV();
    ASSERT_TRUE(a->spilledOut());
  }
  void TearDown() override {
    scratch::setBudget(0);
    scratch::failTakesForTest(0);
    bigalloc::FailLargeForTest(0);
    DelegateTest::TearDown();
    scratch::finish();
  }
  QStringList Files() const { return QDir(scratch::folder()).entryList({QStringLiteral("*.px")}, QDir::Files); }
  void Show(ImageWindowController* c) {
    c->window().host()->findChild<QTabWidget*>()->setCurrentWidget(c->window().page());
  }
};

TEST_F(Waiting, EditsThatCannotComeBackForWantOfMemoryStayWhereTheyWait) {
  const QStringList files = Files();
  scratch::failTakesForTest(1);
  Show(a);
  EXPECT_TRUE(a->spilledOut());
  EXPECT_TRUE(a->dirty());
  for (const QString& f : files) EXPECT_TRUE(Files().contains(f)) << f.toStdString();
  const QString said = TakeSheet(a);
  EXPECT_TRUE(said.contains("a.png")) << said.toStdString();
  EXPECT_EQ(a->note->text(), said);
  scratch::failTakesForTest(1);
  EXPECT_FALSE(a->windowShouldClose());  // not closed with its edits unseen
  EXPECT_TRUE(a->spilledOut());
  TakeSheet(a);
  Show(b);
  Show(a);
  ASSERT_FALSE(a->spilledOut());
  EXPECT_TRUE(SamePixels(a->current, shown));
  EXPECT_EQ(a->undo.size(), 1);
}

TEST_F(Waiting, EditsLostFromScratchAreSaidAndTheTabShowsItsFile) {
  for (const QString& f : Files()) ASSERT_EQ(truncate(QFile::encodeName(scratch::folder() + '/' + f), 10), 0);
  Show(a);
  EXPECT_FALSE(a->spilledOut());
  EXPECT_FALSE(a->dirty());
  const QString lost = TF(QStringLiteral("저장하지 않은 바뀐 것을 되살리지 못해 잃었습니다: %s"), QStringLiteral("a.png"));
  EXPECT_EQ(TakeSheet(a), lost);
  EXPECT_EQ(a->note->text(), lost);
  const PVLoadResult stored = PVImgBridge::load(QString::fromStdString(at("a.png")), false);
  EXPECT_TRUE(SamePixels(a->current, stored.doc->image()));
  EXPECT_EQ(a->window().title(), "a.png");
}

// A close of the tab does not take it away before the loss is seen.
TEST_F(Waiting, ATabWhoseEditsAreLostClosesOnlyOnceThatIsSeen) {
  for (const QString& f : Files()) {
    std::vector<uint8_t> bytes = pvtest::ReadBytes((scratch::folder() + '/' + f).toStdString());
    bytes.back() ^= 0x40;  // the same size, one sample changed
    pvtest::WriteBytes((scratch::folder() + '/' + f).toStdString(), bytes);
  }
  EXPECT_FALSE(a->windowShouldClose());
  EXPECT_FALSE(a->dirty());
  EXPECT_EQ(TakeSheet(a), TF(QStringLiteral("저장하지 않은 바뀐 것을 되살리지 못해 잃었습니다: %s"), QStringLiteral("a.png")));
  EXPECT_TRUE(a->windowShouldClose());
}

TEST_F(Waiting, AnEditThatCannotWaitForWantOfAFolderNamesTheFolder) {
  const long long one = b->current->byteSize();
  scratch::setBudget(100 * one);
  Show(a);
  ASSERT_FALSE(a->spilledOut());
  ASSERT_FALSE(b->spilledOut());
  scratch::finish();
  ASSERT_EQ(chmod(QFile::encodeName(scratch::place()), 0777), 0);
  scratch::setBudget(3 * one);
  // Right to left, the folder reads in its own order.
  QApplication::setLayoutDirection(Qt::RightToLeft);
  a->rotateLeft();  // b cannot go out to a file, so there is no room
  QApplication::setLayoutDirection(Qt::LeftToRight);
  EXPECT_EQ(a->undo.size(), 1);
  EXPECT_FALSE(b->spilledOut());
  auto* sheet = dynamic_cast<Alert*>(a->window().attachedSheet());
  ASSERT_TRUE(sheet);
  // Why, in the user's words, as a failed save says it.
  EXPECT_EQ(sheet->informativeText(), T("그 폴더에 쓸 권한이 없습니다"));
  const QString said = TakeSheet(a);
  EXPECT_EQ(said, TF(QStringLiteral("임시 폴더에 쓰지 못해 더 손댈 수 없습니다: %s"),
                     QChar(0x2066) + scratch::place() + QChar(0x2069)));
  EXPECT_TRUE(ReadsLeftToRight(said, scratch::place())) << said.toStdString();
  ASSERT_EQ(chmod(QFile::encodeName(scratch::place()), 0700), 0);
}

TEST_F(Waiting, AResizeBeyondTheBudgetIsRefusedBeforeItIsMade) {
  const PVImgRef before = b->current;
  Script script({[](QDialog& d) {
    Type(Find<QLineEdit>(d, "width"), "3000");
    return kOk;
  }});
  b->resizeDialog();
  EXPECT_EQ(TakeSheet(b), K("메모리가 모자라 더 손댈 수 없습니다. 손댄 그림을 저장하거나 닫은 뒤 다시 해 보세요",
                            "Not enough memory for another edit. Save or close edited pictures, then try again."));
  EXPECT_EQ(b->current, before);
  EXPECT_EQ(b->undo.size(), 1);
}

// A 3000 × 2000 picture on the clipboard, encoded as another program would
// offer it (its header tells the size) or as pixels, as this one does.
void OfferOnClipboard(const QImage& big, const QByteArray& png, bool encoded) {
  auto* data = new QMimeData;
  if (encoded) {
    data->setData(QStringLiteral("image/png"), png);
  } else {
    data->setImageData(big);
  }
  QGuiApplication::clipboard()->setMimeData(data);
}

QImage BigPicture() {
  QImage big(3000, 2000, QImage::Format_RGB888);
  big.fill(qRgb(1, 2, 3));
  return big;
}

QByteArray AsPng(const QImage& image) {
  QByteArray png;
  QBuffer buffer(&png);
  EXPECT_TRUE(buffer.open(QIODevice::WriteOnly) && image.save(&buffer, "PNG"));
  return png;
}

// Encoded by another program (its header tells the size before anything
// is decoded), or offered as pixels by this one.
TEST_F(Waiting, APasteBeyondTheBudgetIsRefusedFromItsHeader) {
  const QImage big = BigPicture();
  const QByteArray png = AsPng(big);
  for (const bool encoded : {true, false}) {
    SCOPED_TRACE(encoded ? "image/png" : "pixels");
    OfferOnClipboard(big, png, encoded);
    const PVImgRef before = b->current;
    b->pasteImage();
    EXPECT_EQ(TakeSheet(b), K("메모리가 모자라 이 그림을 열지 못했습니다", "Not enough memory to open this image"));
    EXPECT_EQ(b->current, before);
    EXPECT_FALSE(b->pasted);
    EXPECT_EQ(b->undo.size(), 1);
  }
}

// Room made from the header, yet decoding runs out of memory all the same:
// said as such, not as a clipboard without a picture, and the tab is kept.
TEST_F(Waiting, APasteWhoseDecodingRunsOutOfMemoryIsSaidAndLeavesTheTab) {
  const QImage big = BigPicture();
  const QByteArray png = AsPng(big);
  scratch::setBudget(1LL << 40);
  for (const bool encoded : {true, false}) {
    SCOPED_TRACE(encoded ? "image/png" : "pixels");
    OfferOnClipboard(big, png, encoded);
    const PVImgRef before = b->current;
    bigalloc::FailLargeForTest(1);
    b->pasteImage();
    bigalloc::FailLargeForTest(0);
    EXPECT_EQ(TakeSheet(b), K("메모리가 모자라 이 그림을 열지 못했습니다", "Not enough memory to open this image"));
    EXPECT_EQ(b->current, before);
    EXPECT_FALSE(b->pasted);
    EXPECT_EQ(b->undo.size(), 1);
  }
  // With the memory there, the same clipboard pastes.
  Script discard({Answer(Alert::kFirstButton + 1)});
  b->pasteImage();
  EXPECT_TRUE(b->pasted);
  EXPECT_EQ(b->current->width(), 3000);
}

}  // namespace
