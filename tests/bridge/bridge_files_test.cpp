// The bridge's file commands and the WebP facts of a document's source.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QString>
#include <string>

#include "PVImgBridge.h"
#include "pvi18n.h"
#include "testutil.h"
#include "viewer_harness.h"

namespace {

// Paths reach the bridge as QString; this turns the tests' std::string paths into that form.
QString Q(const std::string& s) { return QString::fromStdString(s); }

// Reads the whole file as text, so a test can show that a refused command left both files'
// contents as they were.
std::string Text(const std::string& path) {
  const auto bytes = pvtest::ReadBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

// Uses EXPECT rather than ASSERT, so a failed load records the path and the bridge's error but
// still returns the null document; callers ASSERT on it or dereference it. keepSource defaults to
// true because sourceWebp reads facts from the kept source bytes.
PVDocRef Load(const std::string& path, bool keepSource = true) {
  const PVLoadResult r = PVImgBridge::load(Q(path), keepSource);
  EXPECT_TRUE(r.doc) << path << ": " << r.error.toStdString();
  return r.doc;
}

TEST(SourceWebp, TellsLosslessAndAnimatedFromTheKeptSource) {
  PV_REQUIRE_TOOLS("convert", "cwebp", "img2webp");
  pvtest::TempDir dir;
  ASSERT_EQ(pvtest::Shell("convert -size 16x12 gradient:red-blue '" + (dir / "a.png") +
                          "' && convert -size 16x12 "
                          "xc:green '" +
                          (dir / "b.png") + "'")
                .status,
            0);
  ASSERT_EQ(pvtest::Run({"cwebp", "-quiet", "-lossless", dir / "a.png", "-o", dir / "lossless.webp"}).status,
            0);
  ASSERT_EQ(pvtest::Run({"cwebp", "-quiet", "-q", "80", dir / "a.png", "-o", dir / "lossy.webp"}).status, 0);
  ASSERT_EQ(pvtest::Run({"img2webp", "-loop", "0", "-lossless", dir / "a.png", dir / "b.png", "-o",
                         dir / "anim.webp"})
                .status,
            0);
  // Each case names a file made above and the two facts the bridge should report for it.
  struct Case {
    const char* file;
    bool lossless, animated;
  };
  // The animation is encoded with -lossless, yet it is expected to report lossless as false; only
  // the still lossless file reports true.
  for (const Case& c : {Case{"lossless.webp", true, false}, Case{"lossy.webp", false, false},
                        Case{"anim.webp", false, true}}) {
    SCOPED_TRACE(c.file);
    const PVDocRef doc = Load(dir / c.file);
    ASSERT_TRUE(doc);
    const auto webp = PVImgBridge::sourceWebp(*doc);
    ASSERT_TRUE(webp);
    EXPECT_EQ(webp->lossless, c.lossless);
    EXPECT_EQ(webp->animated, c.animated);
  }
  // No WebP, or no source kept: nothing to tell.
  EXPECT_FALSE(PVImgBridge::sourceWebp(*Load(dir / "a.png")));
  // Even a WebP gives nothing when it is loaded with keepSource false, because no source bytes are
  // kept to inspect.
  EXPECT_FALSE(PVImgBridge::sourceWebp(*Load(dir / "lossless.webp", false)));
}

TEST(FileCommands, NeverReplaceAndWordTheirFailures) {
  pvtest::TempDir dir;
  // The two files hold different texts, so the checks after the refusals can tell whether either
  // file was overwritten.
  pvtest::WriteText(dir / "a.jpg", "mine");
  pvtest::WriteText(dir / "b.jpg", "theirs");
  // In the user's words, not the system's "File exists".
  const QString exists = QString::fromUtf8(TRA("같은 이름의 파일이 이미 있습니다."));
  QString error;
  bool taken = false;
  // renameNoReplace also sets taken, which separates a name clash from other failures; the next
  // case shows taken staying false for a missing source.
  EXPECT_FALSE(PVImgBridge::renameNoReplace(Q(dir / "a.jpg"), Q(dir / "b.jpg"), &error, &taken));
  EXPECT_TRUE(taken);
  EXPECT_EQ(error, exists);
  error.clear();
  EXPECT_FALSE(PVImgBridge::moveNoReplace(Q(dir / "a.jpg"), Q(dir / "b.jpg"), &error));
  EXPECT_EQ(error, exists);
  error.clear();
  EXPECT_FALSE(PVImgBridge::copyExclusive(Q(dir / "a.jpg"), Q(dir / "b.jpg"), &error));
  EXPECT_EQ(error, exists);
  // After three refused commands, each file still holds its own text.
  EXPECT_EQ(Text(dir / "a.jpg"), "mine");
  EXPECT_EQ(Text(dir / "b.jpg"), "theirs");

  // Another failure is not a taken name; a null error is allowed.
  EXPECT_FALSE(PVImgBridge::renameNoReplace(Q(dir / "gone.jpg"), Q(dir / "c.jpg"), &error, &taken));
  EXPECT_FALSE(taken);
  EXPECT_EQ(error, QString::fromUtf8(TRA("파일이 옮겨졌거나 지워졌습니다")));
  EXPECT_FALSE(PVImgBridge::copyExclusive(Q(dir / "gone.jpg"), Q(dir / "c.jpg"), nullptr));

  // Copies, then renames to a non-ASCII name, then moves. The copy keeps a.jpg, and d.jpg ends up
  // holding a.jpg's text, while both in-between names are gone.
  EXPECT_TRUE(PVImgBridge::copyExclusive(Q(dir / "a.jpg"), Q(dir / "c.jpg"), &error));
  EXPECT_TRUE(PVImgBridge::renameNoReplace(Q(dir / "c.jpg"), Q(dir / "사진.jpg"), &error, &taken));
  EXPECT_TRUE(PVImgBridge::moveNoReplace(Q(dir / "사진.jpg"), Q(dir / "d.jpg"), &error));
  EXPECT_EQ(Text(dir / "d.jpg"), "mine");
  EXPECT_FALSE(pvtest::Exists(dir / "c.jpg"));
  EXPECT_FALSE(pvtest::Exists(dir / "사진.jpg"));
}

TEST(FileCommands, TrashIntoTheUsersTrashOrSayWhyNot) {
  pvtest::TempDir dir;
  pvtest::WriteText(dir / "a.jpg", "picture");
  QString error;
  ASSERT_TRUE(PVImgBridge::trash(Q(dir / "a.jpg"), &error)) << error.toStdString();
  EXPECT_FALSE(pvtest::Exists(dir / "a.jpg"));
  // The harness home holds the Trash at data/Trash, and trashed files land in its files folder
  // under their own name.
  const std::string trash = pvviewertest::Home() + "/data/Trash";
  EXPECT_EQ(Text(trash + "/files/a.jpg"), "picture");

  // A plain file where the Trash would be: refused, and the file stays.
  ASSERT_EQ(pvtest::Run({"rm", "-rf", trash}).status, 0);
  pvtest::WriteText(trash, "not a folder");
  pvtest::WriteText(dir / "b.jpg", "picture");
  EXPECT_FALSE(PVImgBridge::trash(Q(dir / "b.jpg"), &error));
  EXPECT_FALSE(error.isEmpty());
  EXPECT_EQ(Text(dir / "b.jpg"), "picture");
  // Removes the plain file so that no file is left where the Trash folder belongs.
  ASSERT_EQ(unlink(trash.c_str()), 0);
}

}  // namespace
