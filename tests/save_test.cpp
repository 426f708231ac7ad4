// Saving: every writable format read back by an independent decoder, the
// metadata carried between JPEGs, and the atomic replacement's guarantees.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <thread>

#include <stb_image.h>

#include "io/imgio.h"
#include "ops/geometry.h"
#include "platform/fileplace.h"
#include "ops/tone.h"
#include "pvi18n.h"
#include "testutil.h"
#include "writers_fixtures.h"

using pvtest::MagickInfo;
using pvtest::MagickPixels;
using pvtest::TempDir;

namespace {

bool SaveOk(const std::string& path, const imgops::Buf& b, int quality = 90,
            imgio::SaveResult* res = nullptr, const imgio::Loaded* meta = nullptr,
            bool rotated = false) {
  imgio::SaveOpt opt;
  opt.quality = quality;
  opt.meta = meta;
  opt.pixelsRotated = rotated;
  std::string err;
  bool ok = imgio::Save(path, b, opt, err, res);
  EXPECT_TRUE(ok) << path << ": " << err;
  EXPECT_EQ(ok, err.empty());
  return ok;
}

std::string SaveErr(const std::string& path, const imgops::Buf& b) {
  std::string err;
  EXPECT_FALSE(imgio::Save(path, b, imgio::SaveOpt(), err, nullptr)) << path;
  return err;
}

imgops::Buf Flattened(const imgops::Buf& b) {
  imgops::Buf out;
  std::string err;
  EXPECT_TRUE(imgops::FlattenOnWhite(b, out, err)) << err;
  return out;
}

std::vector<uint8_t> Magick(const std::vector<std::string>& argv) {
  auto r = pvtest::Run(argv);
  return std::vector<uint8_t>(r.out.begin(), r.out.end());
}

struct FormatRow {
  std::string name;
  int ch, depth, quality;
  std::string wantInfo;  // identify's "w h depth channels"
  int readCh, readDepth;
  double minPsnr;        // 0: exact
  bool flatten;
};

TEST(Save, EveryFormatReadsBackIndependently) {
  PV_REQUIRE_TOOLS("convert", "identify");
  TempDir dir;
  const FormatRow rows[] = {
      {"a.png", 4, 8, 90, "21 13 8 srgba", 4, 8, 0, false},
      {"gray.png", 1, 8, 90, "21 13 8 gray", 1, 8, 0, false},
      {"deep.png", 3, 16, 90, "21 13 16 srgb", 3, 16, 0, false},
      {"deepga.png", 2, 16, 90, "21 13 16 graya", 2, 16, 0, false},
      {"a.tga", 4, 8, 90, "21 13 8 srgba", 4, 8, 0, false},
      {"a.bmp", 4, 8, 90, "21 13 8 srgb", 3, 8, 0, true},
      {"UP.JPG", 4, 8, 90, "21 13 8 srgb", 3, 8, 30, true},
      // stb writes every JPEG with three components.
      {"a.jpeg", 1, 16, 90, "21 13 8 srgb", 1, 8, 30, true},
      {"lossless.webp", 4, 8, 100, "21 13 8 srgba", 4, 8, 0, false},
      {"lossy.webp", 3, 8, 99, "21 13 8 srgb", 3, 8, 30, false},
      {"a.avif", 3, 8, 90, "21 13 8 ycbcr", 3, 8, 28, false},
      {"a.tif", 4, 16, 90, "21 13 16 srgba", 4, 16, 0, false},
      {"b.tiff", 1, 8, 90, "21 13 8 gray", 1, 8, 0, false},
  };
  for (const auto& r : rows) {
    imgops::Buf src = pvtest::Smooth(21, 13, r.ch, r.depth);
    std::string path = dir / r.name;
    if (!SaveOk(path, src, r.quality)) continue;
    EXPECT_EQ(MagickInfo(path), r.wantInfo) << r.name;
    imgops::Buf want = r.flatten ? Flattened(src) : src;
    if (want.depth != r.readDepth) {
      imgops::Buf scratch;
      want = imgops::Need8(want, scratch);
    }
    // ImageMagick hands TGA rows over in file order unless told to turn them.
    auto got = r.name.find(".tga") != std::string::npos
                   ? std::vector<uint8_t>(Magick({"convert", path, "-auto-orient", "-depth", "8", "rgba:-"}))
                   : MagickPixels(path, r.readCh, r.readDepth);
    if (r.minPsnr == 0) {
      EXPECT_EQ(got, want.px) << r.name;
    } else {
      EXPECT_GE(pvtest::Psnr(got, want.px), r.minPsnr) << r.name;
    }
    EXPECT_FALSE(pvtest::Exists(path + ".pvimg-part"));

    // A save that may let go of the samples writes the very same file; WebP
    // lets them go once libwebp holds the picture.
    imgops::Buf last = src;
    imgio::SaveOpt opt;
    opt.quality = r.quality;
    std::string err;
    const std::string again = dir / ("last-" + r.name);
    ASSERT_TRUE(imgio::SaveLast(again, std::move(last), opt, err, nullptr)) << r.name << ": " << err;
    EXPECT_TRUE(pvtest::ReadBytes(again) == pvtest::ReadBytes(path)) << r.name;
    EXPECT_EQ(last.w, src.w);
    EXPECT_EQ(last.h, src.h);
    if (r.name.find(".webp") != std::string::npos) {
      EXPECT_TRUE(last.px.empty()) << r.name;
    }
  }
}

TEST(Save, WebpGrayBecomesRgbAndQualityPicksLossless) {
  PV_REQUIRE_TOOLS("convert", "identify");
  TempDir dir;
  imgops::Buf gray = pvtest::Noisy(9, 7, 2, 8);
  ASSERT_TRUE(SaveOk(dir / "g.webp", gray, 100));
  EXPECT_EQ(MagickInfo(dir / "g.webp"), "9 7 8 srgba");
  auto rgba = MagickPixels(dir / "g.webp", 4, 8);
  ASSERT_EQ(rgba.size(), 9u * 7 * 4);
  for (size_t i = 0; i < 63; ++i) {
    EXPECT_EQ(rgba[i * 4], gray.px[i * 2]);
    EXPECT_EQ(rgba[i * 4 + 2], gray.px[i * 2]);
    EXPECT_EQ(rgba[i * 4 + 3], gray.px[i * 2 + 1]);
  }
  // VP8L is lossless, VP8 lossy.
  auto fourcc = [](const std::string& p) {
    auto b = pvtest::ReadBytes(p);
    return std::string(b.begin() + 12, b.begin() + 16);
  };
  EXPECT_EQ(fourcc(dir / "g.webp"), "VP8L");
  ASSERT_TRUE(SaveOk(dir / "l.webp", pvtest::Smooth(9, 7, 3, 8), 99));
  EXPECT_EQ(fourcc(dir / "l.webp"), "VP8 ");
}

TEST(Save, RefusalsLeaveNothingBehind) {
  TempDir dir;
  imgops::Buf ok = pvtest::Smooth(4, 4, 3, 8);
  const std::string list = " (png·jpg·bmp·tga·webp·avif·tif)";
  EXPECT_EQ(SaveErr(dir / "noext", ok), "저장할 수 없는 형식입니다: ." + list);
  EXPECT_EQ(SaveErr(dir / "x.d/noext", ok), "저장할 수 없는 형식입니다: ." + list);
  EXPECT_EQ(SaveErr(dir / "a.GIF", ok), "저장할 수 없는 형식입니다: .gif" + list);
  imgops::Buf bad = ok;
  bad.px.pop_back();
  EXPECT_EQ(SaveErr(dir / "a.png", bad), "저장할 그림이 온전하지 않습니다");
  EXPECT_FALSE(pvtest::Exists(dir / "a.png"));
  // An encoder's refusal that is not for want of memory keeps its words.
  EXPECT_EQ(SaveErr(dir / "wide.webp", pvtest::Smooth(16384, 1, 3, 8)), "그림을 만들지 못했습니다");
  EXPECT_FALSE(pvtest::Exists(dir / "wide.webp"));
  // A backslash separates like a slash when finding the extension.
  EXPECT_TRUE(SaveOk(dir / "x.d\\pic.png", ok));
}

// A JPEG with Exif (orientation 6), XMP and an ICC profile, loaded the way the
// loader keeps a source.
imgio::Loaded JpegSource(const TempDir& dir, bool withMeta) {
  std::string path = dir / (withMeta ? "src.jpg" : "bare.jpg");
  std::string cmd = "convert -size 16x12 gradient:red-blue -strip " + path;
  if (withMeta) {
    cmd += " && exiftool -q -overwrite_original -Orientation#=6 -Make=Pravik -XMP-dc:Title=Kept "
           "'-ICC_Profile<=/usr/share/color/icc/sRGB.icc' " + path;
  }
  EXPECT_EQ(pvtest::Shell(cmd).status, 0) << cmd;
  imgio::Loaded l;
  l.src = pvtest::ReadBytes(path);
  l.srcIsJpeg = true;
  l.path = path;
  int w, h, n;
  stbi_uc* px = stbi_load_from_memory(l.src.data(), static_cast<int>(l.src.size()), &w, &h, &n, 0);
  EXPECT_NE(px, nullptr);
  if (px) {
    l.buf.w = w;
    l.buf.h = h;
    l.buf.ch = n;
    l.buf.px.assign(px, px + static_cast<size_t>(w) * h * n);
    stbi_image_free(px);
  }
  return l;
}

std::string Exif(const std::string& path, const std::string& tag) {
  auto r = pvtest::Run({"exiftool", "-s3", "-n", "-" + tag, path});
  return r.out.empty() ? "" : r.out.substr(0, r.out.find('\n'));
}

TEST(Save, CameraDataTravelsBetweenJpegs) {
  PV_REQUIRE_TOOLS("exiftool", "convert");
  TempDir dir;
  imgio::Loaded src = JpegSource(dir, true);
  ASSERT_EQ(Exif(src.path, "Orientation"), "6");

  imgio::SaveResult res;
  ASSERT_TRUE(SaveOk(dir / "out.jpg", src.buf, 90, &res, &src, true));
  EXPECT_TRUE(res.metaWanted);
  EXPECT_TRUE(res.metaKept);
  EXPECT_TRUE(res.orientReset);
  EXPECT_EQ(res.why, "");
  EXPECT_EQ(Exif(dir / "out.jpg", "Orientation"), "1");
  EXPECT_EQ(Exif(dir / "out.jpg", "Make"), "Pravik");
  EXPECT_EQ(Exif(dir / "out.jpg", "XMP-dc:Title"), "Kept");
  ASSERT_NE(Exif(src.path, "ProfileDescription"), "");
  EXPECT_EQ(Exif(dir / "out.jpg", "ProfileDescription"), Exif(src.path, "ProfileDescription"));

  // Without the rotated flag the orientation travels unchanged.
  ASSERT_TRUE(SaveOk(dir / "same.jpg", src.buf, 90, &res, &src, false));
  EXPECT_FALSE(res.orientReset);
  EXPECT_EQ(Exif(dir / "same.jpg", "Orientation"), "6");

  // Pixels converted from the embedded profile must not carry it any more.
  src.iccConverted = true;
  ASSERT_TRUE(SaveOk(dir / "srgb.jpg", src.buf, 90, &res, &src, true));
  EXPECT_TRUE(res.metaKept);
  EXPECT_EQ(Exif(dir / "srgb.jpg", "ProfileDescription"), "");
  EXPECT_EQ(Exif(dir / "srgb.jpg", "Make"), "Pravik");

  // Other formats cannot hold it: a warning, never a failure.
  ASSERT_TRUE(SaveOk(dir / "out.png", src.buf, 90, &res, &src, true));
  EXPECT_TRUE(res.metaWanted);
  EXPECT_FALSE(res.metaKept);
  EXPECT_EQ(res.why, "저장하는 형식(.png)이 촬영정보를 담지 못합니다");
  EXPECT_EQ(Exif(dir / "out.png", "Make"), "");

  // A source whose bytes were not kept wants nothing.
  imgio::Loaded noBytes = src;
  noBytes.src.clear();
  ASSERT_TRUE(SaveOk(dir / "nb.jpg", src.buf, 90, &res, &noBytes, true));
  EXPECT_FALSE(res.metaWanted);
  EXPECT_EQ(res.why, "");

  imgio::Loaded bare = JpegSource(dir, false);
  ASSERT_TRUE(SaveOk(dir / "bare-out.png", bare.buf, 90, &res, &bare, true));
  EXPECT_FALSE(res.metaWanted);
  EXPECT_EQ(res.why, "");
}

// A leftover temporary file that no live writer holds (a save that was
// killed) is removed and the save goes on; one that a live writer holds
// blocks the save as before, and a save that must not replace counts the
// name as taken.
TEST(Save, LeftoverTemporaryFiles) {
  TempDir dir;
  // Names of the longest kind a file system takes (255 bytes): their
  // temporary file has a shorter name, still beside them and still found.
  const std::string longest = std::string(251, 'l') + ".png", korean = std::string(239, 'k') + "사진사진.png";
  const struct {
    std::string name;
    bool held;
    bool noReplace;
  } cases[] = {
      {"stale.png", false, false}, {"stale-new.png", false, true}, {"held.png", true, false},
      {"held-new.png", true, true}, {longest, false, false},       {korean, false, true},
      {"h" + longest.substr(1), true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dest = dir / c.name, part = imgmacio::BesideName(dest, ".pvimg-part");
    if (c.name.size() < 200) {
      EXPECT_EQ(part, dest + ".pvimg-part");
    }
    const std::string partName = part.substr(dir.path().size() + 1);
    EXPECT_EQ(part.substr(0, dir.path().size() + 1), dir.path() + "/");
    EXPECT_LE(partName.size(), 255u);
    EXPECT_EQ(partName.find('/'), std::string::npos);
    EXPECT_EQ(partName.substr(partName.size() - 11), ".pvimg-part");
    if (!c.noReplace) pvtest::WriteText(dest, "old");
    pvtest::WriteText(part, "a cut picture");
    std::unique_ptr<pvtest::HeldFile> writer;
    if (c.held) {
      writer = std::make_unique<pvtest::HeldFile>(part);
      ASSERT_TRUE(writer->held());
    }
    imgio::SaveOpt opt;
    opt.noReplace = c.noReplace;
    imgio::SaveResult res;
    std::string err;
    const bool ok = imgio::Save(dest, pvtest::Smooth(4, 4, 3, 8), opt, err, &res);
    EXPECT_EQ(ok, !c.held) << err;
    if (c.held) {
      EXPECT_EQ(err, "임시 파일이 이미 있습니다(다른 프로그램이 쓰는 중일 수 있습니다): " + part);
      EXPECT_EQ(res.taken, c.noReplace);
      EXPECT_EQ(pvtest::Run({"cat", part}).out, "a cut picture");
      EXPECT_EQ(pvtest::Exists(dest), !c.noReplace);
      if (!c.noReplace) {
        EXPECT_EQ(pvtest::Run({"cat", dest}).out, "old");
      }
    } else {
      EXPECT_EQ(MagickInfo(dest), "4 4 8 srgb");
      EXPECT_FALSE(pvtest::Exists(part));
    }
  }
}

namespace {

// Saves in a thread held between writing and renaming (the test hook), so
// that the test can change the destination meanwhile.
struct HeldSave {
  HeldSave(const TempDir& dir, const std::string& dest) : hold(dir / "hold") {
    setenv("PV_TEST_HOLD_SAVE", hold.c_str(), 1);
    worker = std::thread(
        [this, dest] { ok = imgio::Save(dest, pvtest::Smooth(4, 4, 3, 8), imgio::SaveOpt(), err, nullptr); });
  }
  bool Reached() { return pvtest::WaitForFile(hold, 30); }
  void Release() {
    unlink(hold.c_str());
    worker.join();
    unsetenv("PV_TEST_HOLD_SAVE");
  }
  std::string hold;
  std::thread worker;
  bool ok = false;
  std::string err;
};

}  // namespace

TEST(Save, FailedRenameRemovesTheTemporaryFile) {
  TempDir dir;
  std::string dest = dir / "folder.png";
  pvtest::WriteText(dest, "old");
  // A folder takes the name after the checks: the rename fails.
  HeldSave save(dir, dest);
  ASSERT_TRUE(save.Reached());
  EXPECT_TRUE(pvtest::Exists(dest + ".pvimg-part"));
  ASSERT_EQ(unlink(dest.c_str()), 0);
  ASSERT_EQ(mkdir(dest.c_str(), 0755), 0);
  pvtest::WriteText(dest + "/inside", "kept");
  save.Release();
  EXPECT_FALSE(save.ok);
  EXPECT_EQ(save.err, "저장한 것을 제자리에 놓지 못했습니다(원본은 그대로 있습니다): " + dest);
  EXPECT_FALSE(pvtest::Exists(dest + ".pvimg-part"));
  EXPECT_EQ(pvtest::Run({"cat", dest + "/inside"}).out, "kept");
}

// A save that finds the temporary file held by another save of this same
// program says so (it is not a stranger's file); the first save goes on.
TEST(Save, ASecondSaveOverAFileThisProgramIsSavingIsToldAsSuch) {
  TempDir dir;
  const std::string dest = dir / "a.png";
  pvtest::WriteText(dest, "old");
  HeldSave first(dir, dest);
  ASSERT_TRUE(first.Reached());
  imgio::SaveResult res;
  std::string err;
  EXPECT_FALSE(imgio::Save(dest, pvtest::Smooth(5, 5, 3, 8), imgio::SaveOpt(), err, &res));
  EXPECT_TRUE(res.savingHere);
  EXPECT_EQ(res.sysError, 0);
  EXPECT_EQ(err, TRAF("이 프로그램이 아직 이 파일을 저장하는 중입니다: %s", dest.c_str()));
  first.Release();
  EXPECT_TRUE(first.ok) << first.err;
  EXPECT_EQ(MagickInfo(dest), "4 4 8 srgb");
}

TEST(Save, WhyAWriteFailedIsSaidInTheUsersWords) {
  const std::pair<int, std::string> rows[] = {
      {0, ""},
      {ENOSPC, TRA("디스크에 남은 자리가 없습니다")},
      {EDQUOT, TRA("디스크 사용 한도를 넘었습니다")},
      {EROFS, TRA("읽기 전용 디스크입니다")},
      {EACCES, TRA("그 폴더에 쓸 권한이 없습니다")},
      {EPERM, TRA("그 폴더에 쓸 권한이 없습니다")},
      {EIO, std::strerror(EIO)},  // the rest in the system's words
  };
  for (const auto& [code, want] : rows) EXPECT_EQ(imgio::WriteFailureWhy(code), want) << code;
}

// A destination that is not a regular file is refused at once, never opened
// (a FIFO without a reader would hold the save for ever), and stays as it
// is; a save that must not replace counts it as taken.
TEST(Save, NotRegularDestinationsAreRefusedAtOnce) {
  TempDir dir;
  const std::string fifo = dir / "pipe.png", folder = dir / "folder.png", sock = dir / "sock.png",
                    link = dir / "link.png";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  ASSERT_EQ(symlink("pipe.png", link.c_str()), 0);
  const std::string device = dir / "null.png";
  ASSERT_EQ(symlink("/dev/null", device.c_str()), 0);
  const int s = pvtest::BoundSocket(sock);
  ASSERT_GE(s, 0);
  for (const std::string& dest : {fifo, folder, sock, link, device}) {
    for (const bool noReplace : {false, true}) {
      SCOPED_TRACE(dest + (noReplace ? " no replace" : ""));
      // In a child with an alarm: a save that waits is killed and fails.
      const pid_t pid = fork();
      if (pid == 0) {
        alarm(10);
        imgio::SaveOpt opt;
        opt.noReplace = noReplace;
        imgio::SaveResult res;
        std::string err;
        const bool ok = imgio::Save(dest, pvtest::Smooth(4, 4, 3, 8), opt, err, &res);
        const std::string want = noReplace ? TRAF("저장할 자리에 이미 파일이 있습니다: %s", dest.c_str())
                                           : TRAF("일반 파일이 아닙니다(폴더·장치·파이프·소켓입니다): %s", dest.c_str());
        _exit(!ok && err == want && res.taken == noReplace ? 0 : 1);
      }
      ASSERT_GT(pid, 0);
      const int st = pvtest::WaitStatus(pid);
      EXPECT_TRUE(WIFEXITED(st)) << "the save waited";
      EXPECT_EQ(WEXITSTATUS(st), 0);
    }
  }
  close(s);
  struct stat st;
  ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  for (const std::string& p : {fifo, folder, sock, link}) EXPECT_FALSE(pvtest::Exists(p + ".pvimg-part")) << p;
}

TEST(Save, ReadOnlyFolderFailsBeforeTouchingTheFile) {
  PV_REQUIRE_ROOT();
  TempDir dir;
  std::string sub = dir / "ro";
  ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
  std::string dest = sub + "/a.png";
  pvtest::WriteText(dest, "old");
  chmod(dest.c_str(), 0666);
  chmod(dir.path().c_str(), 0755);
  // Root writes anywhere: save as an unprivileged user in a child process.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
    std::string err;
    bool ok = imgio::Save(dest, pvtest::Smooth(4, 4, 3, 8), imgio::SaveOpt(), err, nullptr);
    ssize_t n = write(fds[1], err.data(), err.size());
    (void)n;
    _exit(ok ? 0 : 1);
  }
  close(fds[1]);
  std::string err;
  char buf[512];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) err.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int st = 0;
  waitpid(pid, &st, 0);
  ASSERT_TRUE(WIFEXITED(st));
  ASSERT_NE(WEXITSTATUS(st), 3) << "cannot drop privileges";
  EXPECT_EQ(WEXITSTATUS(st), 1);
  EXPECT_EQ(err, "저장할 자리에 쓸 수 없습니다: " + dest);
  EXPECT_EQ(pvtest::Run({"cat", dest}).out, "old");
}

TEST(Save, ReplacementKeepsModeAttributesAndAcl) {
  PV_REQUIRE_TOOLS("identify", "setfattr", "getfattr", "setfacl", "getfacl");
  TempDir dir;
  std::string dest = dir / "keep.png";
  ASSERT_TRUE(SaveOk(dest, pvtest::Smooth(4, 4, 3, 8)));
  ASSERT_EQ(chmod(dest.c_str(), 0604), 0);
  bool xattrs = pvtest::Run({"setfattr", "-n", "user.pravik", "-v", "kept", dest}).status == 0;
  bool acls = pvtest::Run({"setfacl", "-m", "u:65534:rw", dest}).status == 0;
  // The saved file has the time of the save, not the old one.
  const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, dest.c_str(), old, 0), 0);
  const time_t before = time(nullptr);
  ASSERT_TRUE(SaveOk(dest, pvtest::Smooth(5, 5, 3, 8)));
  EXPECT_EQ(MagickInfo(dest), "5 5 8 srgb");
  struct stat st;
  ASSERT_EQ(stat(dest.c_str(), &st), 0);
  EXPECT_GE(st.st_mtim.tv_sec, before - 1);
  if (!acls) {
    EXPECT_EQ(st.st_mode & 07777, 0604u);
  }
  if (xattrs) {
    EXPECT_EQ(pvtest::Run({"getfattr", "--only-values", "-n", "user.pravik", dest}).out, "kept");
  }
  if (acls) {
    EXPECT_NE(pvtest::Run({"getfacl", "-cpn", dest}).out.find("user:65534:rw-"), std::string::npos);
  }
  if (!xattrs || !acls) GTEST_SKIP() << "the temporary folder's file system lacks xattrs or ACLs";
}

// A file its owner may write but not read keeps its mode, owner, extended
// attributes and access-control list when that owner (no superuser) replaces it.
TEST(Save, AWriteOnlyFileKeepsWhatItHad) {
  PV_REQUIRE_ROOT();
  PV_REQUIRE_TOOLS("identify", "setfattr", "getfattr", "setfacl", "getfacl");
  TempDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
  const struct passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  const std::string dest = dir / "secret.png";
  ASSERT_TRUE(SaveOk(dest, pvtest::Smooth(4, 4, 3, 8)));
  ASSERT_EQ(chown(dest.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  const bool xattrs = pvtest::Run({"setfattr", "-n", "user.pravik", "-v", "kept", dest}).status == 0;
  const bool acls = pvtest::Run({"setfacl", "-m", "u:0:r", dest}).status == 0;
  if (!xattrs || !acls) GTEST_SKIP() << "the temporary folder's file system lacks xattrs or ACLs";
  ASSERT_EQ(chmod(dest.c_str(), 0200), 0);  // with the ACL's mask: ---, so no one but root reads
  const std::string aclBefore = pvtest::Run({"getfacl", "-cpn", dest}).out;
  struct stat before;
  ASSERT_EQ(stat(dest.c_str(), &before), 0);
  const int outcome = pvtest::AsNobody([&] {
    std::string err;
    return imgio::Save(dest, pvtest::Smooth(5, 5, 3, 8), imgio::SaveOpt(), err, nullptr) ? 0 : 1;
  });
  ASSERT_EQ(outcome, 0);
  struct stat after;
  ASSERT_EQ(stat(dest.c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino);  // replaced
  EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777);
  EXPECT_EQ(after.st_uid, nobody->pw_uid);
  EXPECT_EQ(after.st_gid, nobody->pw_gid);
  EXPECT_EQ(pvtest::Run({"getfacl", "-cpn", dest}).out, aclBefore);
  EXPECT_EQ(pvtest::Run({"getfattr", "--only-values", "-n", "user.pravik", dest}).out, "kept");
  EXPECT_EQ(MagickInfo(dest), "5 5 8 srgb");
  EXPECT_FALSE(pvtest::Exists(dest + ".pvimg-part"));
}

void ExpectNoReplaceNeverOverwrites();

TEST(Save, NoReplaceNeverOverwrites) {
  PV_REQUIRE_TOOLS("identify");
  // Also where the file system has neither a no-replace rename nor hard links.
  for (const bool usual : {true, false}) {
    SCOPED_TRACE(usual ? "usual steps" : "without the usual steps");
    if (!usual) setenv("PV_TEST_NO_RENAME_NOREPLACE", "1", 1);
    ExpectNoReplaceNeverOverwrites();
    unsetenv("PV_TEST_NO_RENAME_NOREPLACE");
  }
}

void ExpectNoReplaceNeverOverwrites() {
  TempDir dir;
  imgio::SaveOpt opt;
  opt.noReplace = true;
  imgio::SaveResult res;
  std::string err;
  ASSERT_TRUE(imgio::Save(dir / "new.png", pvtest::Smooth(4, 4, 3, 8), opt, err, &res)) << err;
  EXPECT_FALSE(res.taken);
  EXPECT_EQ(MagickInfo(dir / "new.png"), "4 4 8 srgb");
  // A dangling link counts as taken too: following it would write elsewhere.
  for (const std::string name : {"old.png", "dangling.png"}) {
    std::string dest = dir / name;
    if (name == "old.png") pvtest::WriteText(dest, "someone else's");
    else ASSERT_EQ(symlink("nowhere.png", dest.c_str()), 0);
    err.clear();
    EXPECT_FALSE(imgio::Save(dest, pvtest::Smooth(4, 4, 3, 8), opt, err, &res));
    EXPECT_TRUE(res.taken) << name;
    EXPECT_EQ(err, "저장할 자리에 이미 파일이 있습니다: " + dest);
    EXPECT_FALSE(pvtest::Exists(dest + ".pvimg-part"));
  }
  EXPECT_EQ(pvtest::Run({"cat", dir / "old.png"}).out, "someone else's");
  EXPECT_FALSE(pvtest::Exists(dir / "nowhere.png"));
}

TEST(Save, SymbolicLinkDestinationReplacesItsTarget) {
  PV_REQUIRE_TOOLS("identify");
  TempDir dir;
  std::string real = dir / "real.png";
  std::string link = dir / "link.png";
  ASSERT_TRUE(SaveOk(real, pvtest::Smooth(4, 4, 3, 8)));
  ASSERT_EQ(symlink("real.png", link.c_str()), 0);
  ASSERT_TRUE(SaveOk(link, pvtest::Smooth(6, 3, 3, 8)));
  struct stat st;
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(MagickInfo(real), "6 3 8 srgb");
  EXPECT_FALSE(pvtest::Exists(link + ".pvimg-part"));
}

}  // namespace

namespace {

// The loaded facts of a file made by a shell command in dir.
imgio::Loaded Loaded(const TempDir& dir, const std::string& name) {
  imgio::Loaded l;
  std::string err;
  EXPECT_TRUE(imgio::Load(dir / name, l, err, false)) << name << ": " << err;
  return l;
}

}  // namespace

// What a save over the file, by the writer of the target's extension, would
// drop: further pages, frames, bits per sample, transparency.
TEST(Save, WhatASaveInPlaceWouldLose) {
  PV_REQUIRE_TOOLS("convert", "avifenc", "img2webp");
  TempDir dir;
  auto sh = [&](const std::string& cmd) {
    ASSERT_EQ(pvtest::Shell("cd '" + dir.path() + "' && " + cmd).status, 0) << cmd;
  };
  sh("convert -size 8x8 xc:red a.png && convert -size 8x8 xc:blue b.png && convert a.png b.png -type TrueColor -depth 8 pages.tif &&"
     " convert a.png -type TrueColor -depth 8 one.tif && convert -delay 10 a.png b.png anim.gif && convert a.png still.gif &&"
     " avifenc -s 10 a.png b.png anim.avif >/dev/null && avifenc -s 10 -d 12 a.png deep.avif >/dev/null &&"
     " avifenc -s 10 a.png still.avif >/dev/null && img2webp -lossless a.png b.png -o anim.webp >/dev/null 2>&1 &&"
     " convert a.png -depth 16 deep.png && convert -size 8x8 xc:'rgba(0,0,255,0.5)' clear.png &&"
     " convert a.png photo.jpg");
  // An APNG: an animation control chunk between the header and the picture data.
  std::vector<uint8_t> png = pvtest::ReadBytes(dir / "a.png");
  const uint8_t actl[] = {0, 0, 0, 8, 'a', 'c', 'T', 'L', 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0};
  png.insert(png.begin() + 33, std::begin(actl), std::end(actl));
  pvtest::WriteBytes(dir / "anim.png", png);
  const std::string pages = TRA("뒤쪽 쪽들(첫 쪽만 저장됩니다)"), anim = TRA("움직임(첫 장면만 저장됩니다)"),
                    clear = TRA("투명한 부분(흰 바탕에 합쳐집니다)");
  const struct {
    const char* file;
    const char* target;
    std::string lost;
  } cases[] = {
      {"pages.tif", "pages.tif", pages},
      {"one.tif", "one.tif", ""},
      {"anim.gif", "anim.gif.png", anim},
      {"still.gif", "still.gif.png", ""},
      {"anim.png", "anim.png", anim},
      {"a.png", "a.png", ""},
      {"anim.avif", "anim.avif", anim},
      {"deep.avif", "deep.avif", TRAF("색 깊이(%d비트가 %d비트로 줄어듭니다)", 12, 8)},
      {"still.avif", "still.avif", ""},
      {"anim.webp", "anim.webp", anim},
      {"deep.png", "deep.png", ""},
      {"deep.png", "deep.jpg", TRAF("색 깊이(%d비트가 %d비트로 줄어듭니다)", 16, 8)},
      {"clear.png", "clear.png", ""},
      {"clear.png", "clear.jpg", clear},
      {"photo.jpg", "photo.jpg", ""},
      {"photo.jpg", "photo.gif", ""},  // no writer: the save itself refuses
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " -> " + c.target);
    const imgio::Loaded src = Loaded(dir, c.file);
    EXPECT_EQ(imgio::SaveLoses(src, src.buf, dir / c.target), c.lost);
  }
  imgio::Loaded both = Loaded(dir, "pages.tif");
  both.holds.animated = true;
  EXPECT_EQ(imgio::SaveLoses(both, both.buf, dir / "x.tif"), pages + " · " + anim);

  // What a written result leaves out of the file, transparency too; the
  // depth by the picture saved too (a resize makes it 8-bit), also when that
  // picture is apart from the file's (a tone operation's result).
  const auto depth = [](int from) { return TRAF("색 깊이(%d비트가 %d비트로 줄어듭니다)", from, 8); };
  imgio::Loaded resized = Loaded(dir, "deep.png");
  std::string err;
  ASSERT_TRUE(imgops::Resize(resized.buf, 4, 4, resized.buf, err)) << err;
  const imgio::Loaded deep = Loaded(dir, "deep.png");
  ASSERT_EQ(deep.buf.depth, 16);
  imgops::Buf toned;
  ASSERT_TRUE(imgops::Gamma(deep.buf, 1.5, toned, err)) << err;
  ASSERT_EQ(toned.depth, 8);
  EXPECT_EQ(imgio::SaveDrops(deep, toned, dir / "x.png"), depth(16));
  EXPECT_EQ(imgio::SaveLoses(deep, toned, dir / "x.png"), depth(16));
  EXPECT_EQ(imgio::SaveDrops(deep, deep.buf, dir / "x.png"), "");
  const struct {
    const char* what;
    imgio::Loaded src;
    const char* target;
    std::string dropped;
  } drops[] = {
      {"transparency", Loaded(dir, "clear.png"), "x.jpg", TRA("투명한 부분(흰 바탕에 합쳐집니다)")},
      {"frames", Loaded(dir, "anim.gif"), "x.webp", anim},
      {"pages", Loaded(dir, "pages.tif"), "x.webp", pages},
      {"16 bits", Loaded(dir, "deep.png"), "x.webp", depth(16)},
      {"16 bits kept", Loaded(dir, "deep.png"), "x.png", ""},
      {"16 bits resized", std::move(resized), "x.png", depth(16)},
      {"12 bits", Loaded(dir, "deep.avif"), "x.png", depth(12)},
  };
  for (const auto& c : drops) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(imgio::SaveDrops(c.src, c.src.buf, dir / c.target), c.dropped);
  }
}

// A file its owner may not write, or the saver may not write, is left as it
// is, by root and by an unprivileged user alike; one the saver may write is
// replaced.
TEST(Save, ReadOnlyFilesAreNotReplaced) {
  PV_REQUIRE_ROOT();
  TempDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);  // the unprivileged saver may make its temporary file
  const struct passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  const struct {
    const char* name;
    mode_t mode;
    bool ownedByNobody;
    bool asNobody;
    bool replaced;
  } cases[] = {
      {"root-0444.png", 0444, false, false, false},
      {"root-0644.png", 0644, false, false, true},
      {"nobody-0444.png", 0444, true, true, false},
      {"root-file-as-nobody.png", 0644, false, true, false},
      {"nobody-0644.png", 0644, true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dest = dir / c.name;
    ASSERT_TRUE(SaveOk(dest, pvtest::Smooth(4, 4, 3, 8)));
    if (c.ownedByNobody) {
      ASSERT_EQ(chown(dest.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    }
    ASSERT_EQ(chmod(dest.c_str(), c.mode), 0);
    const std::vector<uint8_t> before = pvtest::ReadBytes(dest);
    const auto save = [&] {
      std::string err;
      const bool ok = imgio::Save(dest, pvtest::Smooth(5, 5, 3, 8), imgio::SaveOpt(), err, nullptr);
      if (ok) return 0;
      return err == TRAF("파일이 읽기 전용입니다: %s", dest.c_str()) ? 1 : 2;
    };
    const int outcome = c.asNobody ? pvtest::AsNobody(save) : save();
    EXPECT_EQ(outcome, c.replaced ? 0 : 1);
    if (c.replaced) {
      EXPECT_EQ(MagickInfo(dest), "5 5 8 srgb");
    } else {
      EXPECT_EQ(pvtest::ReadBytes(dest), before);
    }
    EXPECT_FALSE(pvtest::Exists(dest + ".pvimg-part"));
  }
}

// A save that expects the file it loaded leaves a file that another program
// changed, replaced or removed since as that program left it.
TEST(Save, AFileChangedSinceLoadingIsLeftAlone) {
  TempDir dir;
  const std::string other = dir / "other.png";
  ASSERT_TRUE(SaveOk(other, pvtest::Smooth(6, 6, 3, 8)));
  const struct {
    const char* name;
    std::function<void(const std::string&)> meddle;
  } cases[] = {
      {"untouched", [](const std::string&) {}},
      {"rewritten", [](const std::string& p) { pvtest::WriteText(p, "newer contents of another size"); }},
      {"touched", [](const std::string& p) {
         const struct timespec t[2] = {{1000000000, 0}, {1000000000, 0}};
         ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), t, 0), 0);
       }},
      {"replaced", [&](const std::string& p) {
         ASSERT_EQ(pvtest::Run({"cp", other, p + ".new"}).status, 0);
         ASSERT_EQ(rename((p + ".new").c_str(), p.c_str()), 0);
       }},
      {"removed", [](const std::string& p) { ASSERT_EQ(unlink(p.c_str()), 0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dest = dir / (std::string(c.name) + ".png");
    ASSERT_TRUE(SaveOk(dest, pvtest::Smooth(4, 4, 3, 8)));
    imgio::Loaded loaded;
    std::string err;
    ASSERT_TRUE(imgio::Load(dest, loaded, err, true)) << err;
    ASSERT_TRUE(loaded.id.known);
    c.meddle(dest);
    const bool present = pvtest::Exists(dest);
    const std::vector<uint8_t> before = pvtest::ReadBytes(dest);
    imgio::SaveOpt opt;
    opt.expect = &loaded.id;
    imgio::SaveResult res;
    err.clear();
    const bool untouched = std::string(c.name) == "untouched";
    EXPECT_EQ(imgio::Save(dest, pvtest::Smooth(5, 5, 3, 8), opt, err, &res), untouched);
    EXPECT_EQ(res.changed, !untouched);
    if (untouched) {
      EXPECT_EQ(MagickInfo(dest), "5 5 8 srgb");
      continue;
    }
    // A file that is gone is told as gone, not as changed.
    EXPECT_EQ(res.gone, !present);
    EXPECT_EQ(err, present ? TRAF("다른 프로그램이 파일을 바꾸었습니다(그대로 두었습니다): %s", dest.c_str())
                           : TRAF("파일이 옮겨졌거나 지워졌습니다(다시 만들지 않았습니다): %s", dest.c_str()));
    EXPECT_EQ(pvtest::Exists(dest), present);
    EXPECT_EQ(pvtest::ReadBytes(dest), before);
    EXPECT_FALSE(pvtest::Exists(dest + ".pvimg-part"));
    // Without the expectation (the user said yes) the save goes ahead.
    err.clear();
    EXPECT_TRUE(imgio::Save(dest, pvtest::Smooth(5, 5, 3, 8), imgio::SaveOpt(), err, nullptr)) << err;
  }
}
