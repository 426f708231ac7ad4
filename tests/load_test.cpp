// Loading and probing: every road from a file to upright pixels, with
// fixtures made by ImageMagick, exiftool, cwebp, avifenc, heif-enc and tiffcp.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <sstream>

#include <stb_image.h>

#include "avif_fixtures.h"
#include "base/bytes.h"
#include "container/avif.h"
#include "io/imgfmt.h"
#include "io/imgio.h"
#include "meta/exif.h"
#include "ops/geometry.h"
#include "meta_fixtures.h"
#include "platform/imgmacio.h"
#include "pvi18n.h"
#include "readers_fixtures.h"
#include "testutil.h"
#include "writers_fixtures.h"

namespace {

using imgops::Buf;
using Bytes = std::vector<uint8_t>;

const char kIccNote[] = "사진에 딸린 색 프로필을 화면 색으로 옮겼습니다.";

struct Result {
  bool ok = false;
  imgio::Loaded l;
  std::string err;
};

Result LoadFile(const std::string& path, bool keep = false) {
  Result r;
  r.ok = imgio::Load(path, r.l, r.err, keep);
  return r;
}

struct Probed {
  bool ok = false;
  imgio::Probe p;
  std::string err;
};

Probed ProbeFile(const std::string& path) {
  Probed r;
  r.ok = imgio::Info(path, r.p, r.err);
  return r;
}

// The picture turned by the camera orientation's definition (the 0th row
// and column of the stored picture are at ...): 2 top right, 3 bottom right,
// 4 bottom left, 5 left top, 6 right top, 7 right bottom, 8 left bottom.
Buf Turn(const Buf& in, int o) {
  const int W = in.w, H = in.h, ps = in.ch * in.depth / 8;
  Buf out = in;
  const bool swap = o >= 5;
  out.w = swap ? H : W;
  out.h = swap ? W : H;
  for (int y = 0; y < out.h; ++y)
    for (int x = 0; x < out.w; ++x) {
      int sx = x, sy = y;
      switch (o) {
        case 2: sx = W - 1 - x; break;
        case 3: sx = W - 1 - x; sy = H - 1 - y; break;
        case 4: sy = H - 1 - y; break;
        case 5: sx = y; sy = x; break;
        case 6: sx = y; sy = H - 1 - x; break;
        case 7: sx = W - 1 - y; sy = H - 1 - x; break;
        case 8: sx = W - 1 - y; sy = x; break;
        default: break;
      }
      std::memcpy(&out.px[(size_t(y) * out.w + x) * ps], &in.px[(size_t(sy) * W + sx) * ps], size_t(ps));
    }
  return out;
}

class Load : public ::testing::Test {
 protected:
  void SetUp() override {
    PV_REQUIRE_TOOLS("convert", "exiftool", "cwebp", "avifenc", "heif-enc", "tiffcp");
  }
  std::string P(const std::string& name) const { return dir / name; }
  // Writes a picture as PAM and as PNG (for the encoders that take PNG).
  void Source(const std::string& stem, const Buf& b) {
    pvtest::WritePam(P(stem + ".pam"), b.w, b.h, b.ch, b.depth, b.px);
    ASSERT_EQ(pvtest::Run({"convert", P(stem + ".pam"), P(stem + ".png")}).status, 0);
  }
  void Sh(const std::string& cmd) {
    auto r = pvtest::Shell("cd '" + dir.path() + "' && " + cmd);
    ASSERT_EQ(r.status, 0) << cmd << "\n" << r.err;
  }
  // Loads each file of a series that the oracle (a command taking the
  // file's name last) warns of or refuses, expecting the damage note or a
  // failure; returns how many it reported.
  int OracleAgrees(const std::string& glob, const std::string& oracle, const std::string& note) {
    const pvtest::RunResult d = pvtest::Shell("cd '" + dir.path() + "' && for f in " + glob + "; do " + oracle +
                                              " \"$f\" >/dev/null 2>why.txt || echo \"$f $(head -n 1 why.txt)\"; done");
    EXPECT_EQ(d.status, 0) << d.err;
    int reported = 0;
    std::istringstream lines(d.out);
    for (std::string line; std::getline(lines, line); ++reported) {
      imgio::Loaded l;
      std::string err;
      const bool ok = imgio::Load(P(line.substr(0, line.find(' '))), l, err, false);
      EXPECT_TRUE(!ok || l.damage == note) << line;
    }
    return reported;
  }
  // The same both ways, for an oracle that only warns (status 0, a message
  // on standard error): every file of the series that it says anything of
  // gives the damage note or a failure, and every file it reads in silence
  // loads without the note. Returns how many it reported.
  int OracleAgreesBothWays(const std::string& glob, const std::string& oracle, const std::string& note) {
    const pvtest::RunResult d = pvtest::Shell("cd '" + dir.path() + "' && for f in " + glob + "; do " + oracle +
                                              " \"$f\" >/dev/null 2>why.txt; s=$?; if [ $s != 0 ] || [ -s why.txt ];"
                                              " then echo \"! $f $(head -n 1 why.txt)\"; else echo \". $f\"; fi; done");
    EXPECT_EQ(d.status, 0) << d.err;
    int reported = 0;
    std::istringstream lines(d.out);
    for (std::string line; std::getline(lines, line);) {
      const bool warned = line[0] == '!';
      reported += warned;
      const std::string name = line.substr(2, line.find(' ', 2) - 2);
      imgio::Loaded l;
      std::string err;
      const bool ok = imgio::Load(P(name), l, err, false);
      EXPECT_EQ(!ok || l.damage == note, warned) << line;
      if (ok && l.damage != note) {
        EXPECT_EQ(l.damage, std::string()) << line;
      }
    }
    return reported;
  }
  pvtest::TempDir dir;
};

// One row per road and format: the decoded facts and the pixels against the
// source (exactly for lossless files, within a tolerance for lossy ones).
TEST_F(Load, EveryRoadAndFormat) {
  const Buf rgb = pvtest::Noisy(24, 16, 3, 8, 3), rgba = pvtest::Noisy(24, 16, 4, 8, 4),
            deep = pvtest::Noisy(24, 16, 3, 16, 5), gray = pvtest::Noisy(24, 16, 1, 8, 6),
            soft = pvtest::Smooth(24, 16, 3, 8);
  Buf rgbA = rgb;
  rgbA.ch = 4;
  rgbA.px.clear();
  for (size_t i = 0; i < rgb.px.size(); i += 3) rgbA.px.insert(rgbA.px.end(), {rgb.px[i], rgb.px[i + 1], rgb.px[i + 2], 255});
  Source("rgb", rgb);
  Source("rgba", rgba);
  Source("deep", deep);
  Source("gray", gray);
  Source("soft", soft);
  Sh("convert -size 24x16 xc:'rgb(250,10,20)' xc:blue -loop 0 two.gif");

  struct Case {
    const char* file;
    const char* cmd;
    int ch, depth;
    const Buf* want;  // null: no pixel check
    int tol;
    bool jpeg;
  } cases[] = {
      {"a.jpg", "convert soft.pam -sampling-factor 1x1 -quality 95 a.jpg", 3, 8, &soft, 6, true},
      {"g.jpg", "convert soft.pam -colorspace gray -quality 95 g.jpg", 1, 8, nullptr, 0, true},
      {"a.png", "convert rgb.pam PNG24:a.png", 3, 8, &rgb, 0, false},
      {"rgba.png", "convert rgba.pam PNG32:rgba.png", 4, 8, &rgba, 0, false},
      {"deep.png", "convert deep.pam PNG48:deep.png", 3, 16, &deep, 0, false},
      {"gray.png", "convert gray.pam -type Grayscale gray.png", 1, 8, &gray, 0, false},
      {"a.bmp", "convert rgb.pam BMP3:a.bmp", 3, 8, &rgb, 0, false},
      {"a.tga", "convert rgb.pam a.tga", 3, 8, nullptr, 0, false},  // rows: see below
      {"a.psd", "convert rgb.pam a.psd", 4, 8, &rgbA, 0, false},  // stb_image adds opaque alpha
      {"a.hdr", "convert soft.pam a.hdr", 3, 8, nullptr, 0, false},
      {"a.ppm", "convert rgb.pam a.ppm", 3, 8, &rgb, 0, false},
      {"a.pgm", "convert gray.pam a.pgm", 1, 8, &gray, 0, false},
      {"zip.tif", "convert rgb.pam -compress zip zip.tif", 3, 8, &rgb, 0, false},
      {"deep.tif", "convert deep.pam -compress zip deep.tif", 3, 16, &deep, 0, false},
      {"jpeg.tif", "convert soft.pam -compress none plain.tif && tiffcp -c jpeg:95 plain.tif jpeg.tif", 3, 8,
       &soft, 16, false},
      {"a.webp", "cwebp -quiet -lossless rgb.png -o a.webp", 3, 8, &rgb, 0, false},
      {"rgba.webp", "cwebp -quiet -lossless -exact rgba.png -o rgba.webp", 4, 8, &rgba, 0, false},
      {"a.avif", "avifenc -s 10 -y 444 --min 0 --max 2 soft.png a.avif >/dev/null", 3, 8, &soft, 6, false},
      {"a.heic", "heif-enc -q 95 -p chroma=444 soft.png -o a.heic >/dev/null", 3, 8, &soft, 8, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Sh(c.cmd);
    const std::string path = P(c.file);
    Result r = LoadFile(path, true);
    ASSERT_TRUE(r.ok) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.l.buf.w, 24);
    EXPECT_EQ(r.l.buf.h, 16);
    EXPECT_EQ(r.l.buf.ch, c.ch);
    EXPECT_EQ(r.l.buf.depth, c.depth);
    EXPECT_TRUE(imgops::Valid(r.l.buf));
    // ImageMagick's TIFF states orientation 1; the other files state none.
    const int orient = std::strstr(c.file, ".tif") ? 1 : 0;
    EXPECT_EQ(r.l.orientation, orient);
    EXPECT_FALSE(r.l.uprighted);
    EXPECT_EQ(r.l.srcIsJpeg, c.jpeg);
    EXPECT_EQ(r.l.note, "");
    EXPECT_FALSE(r.l.iccConverted);
    EXPECT_EQ(r.l.path, path);
    EXPECT_EQ(r.l.src, pvtest::ReadBytes(path));
    // For a save, only a JPEG source has anything to carry: the part before
    // its picture data.
    imgio::DropUncarriedSource(r.l);
    EXPECT_EQ(r.l.src.empty(), !c.jpeg);
    if (c.jpeg) {
      const Bytes all = pvtest::ReadBytes(path);
      ASSERT_LT(r.l.src.size(), all.size());
      EXPECT_TRUE(std::equal(r.l.src.begin(), r.l.src.end(), all.begin()));
    }
    if (c.want) {
      ASSERT_EQ(c.want->ch, r.l.buf.ch);
      EXPECT_LE(pvtest::MaxDiff(r.l.buf.px, c.want->px, c.depth), c.tol);
    }
    // The probe tells the same size and channels without the pixels.
    Probed p = ProbeFile(path);
    ASSERT_TRUE(p.ok) << p.err;
    EXPECT_EQ(p.p.w, 24);
    EXPECT_EQ(p.p.h, 16);
    EXPECT_EQ(p.p.ch, c.ch);
    EXPECT_EQ(p.p.orientation, orient);
    // Without keepSource nothing is kept.
    Result plain = LoadFile(path, false);
    ASSERT_TRUE(plain.ok);
    EXPECT_TRUE(plain.l.src.empty());
    EXPECT_EQ(plain.l.buf.px, r.l.buf.px);
    // The loader's own detection names the row of the file's extension.
    const imgfmt::Format* named = imgfmt::ForReading(std::wstring(c.file, c.file + std::strlen(c.file)).c_str());
    ASSERT_NE(named, nullptr);
    EXPECT_EQ(imgio::DetectFormat(pvtest::ReadBytes(path)), named);
  }
  EXPECT_EQ(imgio::DetectFormat(pvtest::ReadBytes(P("two.gif"))), imgfmt::ForReading(L"two.gif"));

  // ImageMagick writes TGA rows top-down under a bottom-left origin: its
  // upright reading is the reference.
  Sh("convert a.tga -auto-orient tga.png");
  Result t = LoadFile(P("a.tga"));
  ASSERT_TRUE(t.ok) << t.err;
  EXPECT_EQ(t.l.buf.px, pvtest::MagickPixels(P("tga.png"), 3, 8));

  // The first frame of a GIF, as RGBA.
  Result g = LoadFile(P("two.gif"));
  ASSERT_TRUE(g.ok) << g.err;
  EXPECT_EQ(g.l.buf.w, 24);
  EXPECT_EQ(g.l.buf.h, 16);
  ASSERT_EQ(g.l.buf.ch, 4);
  EXPECT_EQ(g.l.note, "");
  for (size_t i = 0; i < g.l.buf.px.size(); i += 4) {
    ASSERT_EQ(g.l.buf.px[i], 250) << i;
    ASSERT_EQ(g.l.buf.px[i + 1], 10) << i;
    ASSERT_EQ(g.l.buf.px[i + 2], 20) << i;
    ASSERT_EQ(g.l.buf.px[i + 3], 255) << i;
  }
  Probed gp = ProbeFile(P("two.gif"));
  ASSERT_TRUE(gp.ok) << gp.err;
  EXPECT_EQ(gp.p.w, 24);
  EXPECT_EQ(gp.p.h, 16);
}

// Content decides, not the name: the detection and the name's row disagree
// for a file under another format's extension; a name without a readable
// extension has no row, and bytes that no test claims fall to TGA.
TEST_F(Load, DetectedFormatIsTheContents) {
  Source("rgb", pvtest::Noisy(24, 16, 3, 8, 3));
  Sh("cp rgb.png looks.avif && cwebp -quiet rgb.png -o looks.heic");
  EXPECT_STREQ(imgio::DetectFormat(pvtest::ReadBytes(P("looks.avif")))->name, L"PNG");
  EXPECT_STREQ(imgio::DetectFormat(pvtest::ReadBytes(P("looks.heic")))->name, L"WebP");
  EXPECT_STREQ(imgfmt::ForReading(L"/a.b/LOOKS.AVIF")->name, L"AVIF");
  EXPECT_STREQ(imgfmt::ForReading(L"photo.JPeG")->name, L"JPEG");
  EXPECT_EQ(imgfmt::ForReading(L"notes.txt"), nullptr);
  EXPECT_EQ(imgfmt::ForReading(L"avif"), nullptr);
  EXPECT_EQ(imgfmt::ForReading(L""), nullptr);
  EXPECT_STREQ(imgio::DetectFormat(Bytes(40, 0))->name, L"Truevision TGA");
  EXPECT_STREQ(imgio::DetectFormat(Bytes())->name, L"Truevision TGA");
}

const char* kOrientName[9] = {"", "TopLeft", "TopRight", "BottomRight", "BottomLeft",
                              "LeftTop", "RightTop", "RightBottom", "LeftBottom"};

// A PNG with an eXIf orientation against ImageMagick turning the same
// picture by that orientation.
TEST_F(Load, PngExifOrientationsMatchImageMagick) {
  Source("src", pvtest::Noisy(7, 4, 3, 8, 9));
  for (int o = 1; o <= 8; ++o) {
    SCOPED_TRACE(o);
    const std::string png = P("o" + std::to_string(o) + ".png");
    Sh("cp src.png '" + png + "' && exiftool -q -overwrite_original -Orientation#=" + std::to_string(o) + " '" +
       png + "'");
    ASSERT_EQ(metafix::ExifToolValues(png, {"-Orientation"}), std::vector<std::string>{std::to_string(o)});
    const std::string ref = P("ref" + std::to_string(o) + ".png");
    Sh(std::string("convert src.png -orient ") + kOrientName[o] + " -auto-orient '" + ref + "'");

    Result r = LoadFile(png);
    ASSERT_TRUE(r.ok) << r.err;
    EXPECT_EQ(r.l.orientation, o);
    EXPECT_EQ(r.l.uprighted, o >= 2);
    EXPECT_FALSE(r.l.srcIsJpeg);
    EXPECT_EQ(r.l.note, "");
    EXPECT_EQ(r.l.buf.w, o >= 5 ? 4 : 7);
    EXPECT_EQ(r.l.buf.h, o >= 5 ? 7 : 4);
    EXPECT_EQ(r.l.buf.px, pvtest::MagickPixels(ref, 3, 8));

    // The probe tells the stored size and the orientation.
    Probed p = ProbeFile(png);
    ASSERT_TRUE(p.ok) << p.err;
    EXPECT_EQ(p.p.w, 7);
    EXPECT_EQ(p.p.h, 4);
    EXPECT_EQ(p.p.orientation, o);
  }
}

// One JPEG, its orientation tag changed: each load is the orientation-1
// load turned by the definition (same decoder, so exact).
TEST_F(Load, JpegOrientations) {
  Sh("convert -size 9x5 gradient:red-blue -quality 90 base.jpg");
  Result plain = LoadFile(P("base.jpg"));
  ASSERT_TRUE(plain.ok) << plain.err;
  EXPECT_EQ(plain.l.orientation, 0);  // no camera data
  EXPECT_FALSE(plain.l.uprighted);
  for (int o = 1; o <= 8; ++o) {
    SCOPED_TRACE(o);
    const std::string jpg = P("o" + std::to_string(o) + ".jpg");
    Sh("cp base.jpg '" + jpg + "' && exiftool -q -overwrite_original -Orientation#=" + std::to_string(o) + " '" +
       jpg + "'");
    Result r = LoadFile(jpg);
    ASSERT_TRUE(r.ok) << r.err;
    EXPECT_EQ(r.l.orientation, o);
    EXPECT_EQ(r.l.uprighted, o >= 2);
    EXPECT_TRUE(r.l.srcIsJpeg);
    const Buf want = Turn(plain.l.buf, o);
    EXPECT_EQ(r.l.buf.w, want.w);
    EXPECT_EQ(r.l.buf.h, want.h);
    EXPECT_EQ(r.l.buf.px, want.px);

    Probed p = ProbeFile(jpg);
    ASSERT_TRUE(p.ok) << p.err;
    EXPECT_EQ(p.p.w, 9);
    EXPECT_EQ(p.p.h, 5);
    EXPECT_EQ(p.p.ch, 3);
    EXPECT_EQ(p.p.orientation, o);
  }
}

// A load for a coming turn is the load turned: JPEGs of every orientation
// (decoded straight into the turned picture) and a PNG (turned after), with
// uprighted and the kept bytes as a plain load has them; other angles load
// as Load does.
TEST_F(Load, TurnedLoadIsTheLoadTurned) {
  Sh("convert -size 9x5 gradient:red-blue -quality 90 base.jpg && convert -size 9x5 gradient:red-blue a.png");
  std::vector<std::string> files = {P("a.png")};
  for (int o = 1; o <= 8; ++o) {
    const std::string jpg = P("o" + std::to_string(o) + ".jpg");
    Sh("cp base.jpg '" + jpg + "' && exiftool -q -overwrite_original -Orientation#=" + std::to_string(o) + " '" +
       jpg + "'");
    files.push_back(jpg);
  }
  for (const std::string& path : files) {
    Result plain = LoadFile(path, true);
    ASSERT_TRUE(plain.ok) << plain.err;
    for (int deg : {90, 180, 270, 45}) {
      SCOPED_TRACE(path + " " + std::to_string(deg));
      Buf want = plain.l.buf;
      std::string err;
      if (deg != 45) {
        ASSERT_TRUE(imgops::Rotate(want, deg, want, err)) << err;
      }
      Result r;
      r.ok = imgio::LoadTurned(path, deg, r.l, r.err, true);
      ASSERT_TRUE(r.ok) << r.err;
      EXPECT_EQ(r.l.buf.w, want.w);
      EXPECT_EQ(r.l.buf.h, want.h);
      EXPECT_EQ(r.l.buf.px, want.px);
      EXPECT_EQ(r.l.orientation, plain.l.orientation);
      EXPECT_EQ(r.l.uprighted, plain.l.uprighted);
      EXPECT_EQ(r.l.srcIsJpeg, plain.l.srcIsJpeg);
      EXPECT_EQ(r.l.src, plain.l.src);
    }
  }
  Result missing;
  EXPECT_FALSE(imgio::LoadTurned(P("none.jpg"), 90, missing.l, missing.err, false));
  EXPECT_EQ(missing.err, LoadFile(P("none.jpg")).err);
}

// TIFF takes its orientation from its own directory; 16-bit samples survive the turn.
TEST_F(Load, TiffOrientation) {
  const Buf deep = pvtest::Noisy(6, 4, 3, 16, 11);
  Source("deep", deep);
  for (int o : {1, 3, 6, 8}) {
    SCOPED_TRACE(o);
    const std::string tif = P("o" + std::to_string(o) + ".tif");
    Sh(std::string("convert deep.pam -orient ") + kOrientName[o] + " -compress zip '" + tif + "'");
    Result r = LoadFile(tif);
    ASSERT_TRUE(r.ok) << r.err;
    EXPECT_EQ(r.l.orientation, o);
    EXPECT_EQ(r.l.uprighted, o >= 2);
    EXPECT_FALSE(r.l.srcIsJpeg);
    EXPECT_EQ(r.l.buf.depth, 16);
    const Buf want = Turn(deep, o);
    EXPECT_EQ(r.l.buf.w, want.w);
    EXPECT_EQ(r.l.buf.px, want.px);
    Probed p = ProbeFile(tif);
    ASSERT_TRUE(p.ok) << p.err;
    EXPECT_EQ(p.p.w, 6);
    EXPECT_EQ(p.p.orientation, o);
  }
}

// A WebP is never turned, but its probe tells the orientation.
TEST_F(Load, WebpOrientationIsProbedNotApplied) {
  const Buf rgb = pvtest::Noisy(10, 6, 3, 8, 12);
  Source("rgb", rgb);
  Sh("cwebp -quiet -lossless rgb.png -o o.webp && exiftool -q -overwrite_original -Orientation#=6 o.webp");
  Result r = LoadFile(P("o.webp"));
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_EQ(r.l.orientation, 0);
  EXPECT_FALSE(r.l.uprighted);
  EXPECT_EQ(r.l.buf.w, 10);
  EXPECT_EQ(r.l.buf.px, rgb.px);
  Probed p = ProbeFile(P("o.webp"));
  ASSERT_TRUE(p.ok) << p.err;
  EXPECT_EQ(p.p.w, 10);
  EXPECT_EQ(p.p.h, 6);
  EXPECT_EQ(p.p.ch, 3);
  EXPECT_EQ(p.p.orientation, 6);
}

// An AVIF's rotation is applied by its reader and reported; a HEIC's
// orientation is applied by the loader after the platform decoder.
TEST_F(Load, ContainerRotation) {
  const Buf rgb = pvtest::Smooth(16, 8, 3, 8);
  Source("rgb", rgb);
  Sh("avifenc -s 10 -y 444 --min 0 --max 2 --irot 1 rgb.png r.avif >/dev/null");
  Result r = LoadFile(P("r.avif"));
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_EQ(r.l.orientation, 0);
  EXPECT_TRUE(r.l.uprighted);
  EXPECT_EQ(r.l.buf.w, 8);  // 90 degrees anticlockwise
  EXPECT_EQ(r.l.buf.h, 16);
  EXPECT_LE(pvtest::MaxDiff(r.l.buf.px, Turn(rgb, 8).px, 8), 6);
  Probed p = ProbeFile(P("r.avif"));
  ASSERT_TRUE(p.ok) << p.err;
  EXPECT_EQ(p.p.w, 8);
  EXPECT_EQ(p.p.h, 16);
  EXPECT_EQ(p.p.ch, 3);
  EXPECT_EQ(p.p.orientation, 0);

  // A HEIC whose container turns it 90 degrees clockwise (irot 3): the
  // platform decoder reports orientation 6 and the loader turns the pixels.
  Sh("heif-enc -q 95 -p chroma=444 rgb.png -o plain.heic >/dev/null");
  const Bytes heic = pvtest::ReadBytes(P("plain.heic"));
  auto box = [&](const std::string& type) {
    const size_t at = avifx::FindBox(heic, type);
    EXPECT_NE(at, std::string::npos) << type;
    if (at == std::string::npos) return Bytes{};
    const size_t size = size_t(heic[at]) << 24 | size_t(heic[at + 1]) << 16 | size_t(heic[at + 2]) << 8 | heic[at + 3];
    return Bytes(heic.begin() + long(at), heic.begin() + long(at + size));
  };
  // heif-enc codes a small picture as one 64 x 64 tile of a grid that cuts
  // it back to size; the same, with the grid turned.
  const size_t tileIspe = avifx::FindBox(heic, "ispe");
  ASSERT_NE(tileIspe, std::string::npos);
  const Bytes hvcC = box("hvcC"), mdat = box("mdat");
  const Bytes tileSize(heic.begin() + long(tileIspe), heic.begin() + long(tileIspe + 20));
  ASSERT_GT(mdat.size(), 8u);
  avifx::Mini m;
  m.major = "heic";
  m.compat = {"mif1", "heic"};
  m.primary = 2;
  m.items.push_back({1, "hvc1", Bytes(mdat.begin() + 8, mdat.end()), true});
  m.items.push_back({2, "grid", avifx::GridRecord(1, 1, 16, 8)});
  m.props = {hvcC, tileSize, avifx::Ispe(16, 8), avifx::Irot(3)};
  m.assoc = {{1, 1, true}, {1, 2, false}, {2, 3, false}, {2, 4, true}};
  m.refs = {{"dimg", 2, {1}}};
  pvtest::WriteBytes(P("turned.heic"), m.Build());
  r = LoadFile(P("turned.heic"));
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_EQ(r.l.orientation, 6);
  EXPECT_TRUE(r.l.uprighted);
  EXPECT_EQ(r.l.note, "");
  EXPECT_FALSE(r.l.srcIsJpeg);
  EXPECT_EQ(r.l.buf.w, 8);
  EXPECT_EQ(r.l.buf.h, 16);
  EXPECT_LE(pvtest::MaxDiff(r.l.buf.px, Turn(rgb, 6).px, 8), 8);
  // The platform's probe tells the stored size and the orientation.
  p = ProbeFile(P("turned.heic"));
  ASSERT_TRUE(p.ok) << p.err;
  EXPECT_EQ(p.p.w, 16);
  EXPECT_EQ(p.p.h, 8);
  EXPECT_EQ(p.p.ch, 3);
  EXPECT_EQ(p.p.orientation, 6);

  // Neither reader can read it: the platform's message.
  Bytes broken = m.Build();
  const size_t hv = avifx::FindBox(broken, "mdat");
  ASSERT_NE(hv, std::string::npos);
  broken.resize(hv + 12);
  pvtest::WriteBytes(P("broken.heic"), broken);
  r = LoadFile(P("broken.heic"));
  EXPECT_FALSE(r.ok);
  EXPECT_FALSE(r.err.empty());
  imgops::Buf px;
  int o = 0;
  std::string platErr;
  EXPECT_FALSE(imgmacio::Decode(broken.data(), broken.size(), px, o, platErr));
  EXPECT_EQ(r.err, platErr);
}

// An RGB JPEG with an embedded wide-gamut profile is converted to sRGB.
TEST_F(Load, IccProfileIsConvertedForRgbJpegOnly) {
  const std::string adobe = "/usr/share/color/icc/compatibleWithAdobeRGB1998.icc";
  const std::string srgb = "/usr/share/color/icc/sRGB.icc";
  const std::string grayIcc = "/usr/share/color/icc/Gray.icc";
  if (!pvtest::Exists(adobe) || !pvtest::Exists(srgb) || !pvtest::Exists(grayIcc))
    GTEST_SKIP() << "icc-profiles-free missing";
  Sh("convert -size 32x16 gradient:black-white -fill 'rgb(230,40,40)' -draw 'rectangle 0,0 9,7' "
     "-fill 'rgb(40,200,60)' -draw 'rectangle 21,0 31,7' -type TrueColor -sampling-factor 1x1 -quality 95 "
     "plain.jpg");
  Sh("convert plain.jpg -profile '" + adobe + "' -quality 95 -sampling-factor 1x1 wide.jpg");
  Sh("convert wide.jpg -intent Perceptual -profile '" + srgb + "' -depth 8 want.png");

  Result r = LoadFile(P("wide.jpg"));
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_TRUE(r.l.iccConverted);
  EXPECT_EQ(r.l.note, kIccNote);
  ASSERT_EQ(r.l.buf.ch, 3);
  const auto want = pvtest::MagickPixels(P("want.png"), 3, 8);
  const auto unconverted = pvtest::MagickPixels(P("wide.jpg"), 3, 8);
  ASSERT_GT(pvtest::MaxDiff(unconverted, want, 8), 10);  // the conversion shows
  EXPECT_LE(pvtest::MaxDiff(r.l.buf.px, want, 8), 4);

  // A gray JPEG with a gray profile: neither converted nor noted.
  Sh("convert plain.jpg -colorspace gray -profile '" + grayIcc + "' gray.jpg");
  ASSERT_EQ(pvtest::MagickInfo(P("gray.jpg")).substr(0, 5), "32 16");
  r = LoadFile(P("gray.jpg"));
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_EQ(r.l.buf.ch, 1);
  EXPECT_FALSE(r.l.iccConverted);
  EXPECT_EQ(r.l.note, "");

  // An RGB JPEG whose profile is under 132 bytes counts as having none.
  Result base = LoadFile(P("plain.jpg"));
  ASSERT_TRUE(base.ok) << base.err;
  Bytes plain = pvtest::ReadBytes(P("plain.jpg"));
  Bytes shortIcc(131, 0);
  std::memcpy(&shortIcc[36], "acsp", 4);
  std::memcpy(&shortIcc[16], "RGB ", 4);
  Bytes chunk = metafix::IccChunk(1, 1, shortIcc);
  plain.insert(plain.begin() + 2, chunk.begin(), chunk.end());
  pvtest::WriteBytes(P("short.jpg"), plain);
  r = LoadFile(P("short.jpg"));
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_FALSE(r.l.iccConverted);
  EXPECT_EQ(r.l.note, "");
  EXPECT_EQ(r.l.buf.px, base.l.buf.px);

  // A PNG's own profile is not looked at.
  Sh("convert plain.jpg -profile '" + adobe + "' wide.png");
  r = LoadFile(P("wide.png"));
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_FALSE(r.l.iccConverted);
  EXPECT_EQ(r.l.note, "");
}

// Exif, an unused alpha and an ICC profile: three notes in this order.
TEST_F(Load, AvifNotesJoinedInOrder) {
  const std::string adobe = "/usr/share/color/icc/compatibleWithAdobeRGB1998.icc";
  if (!pvtest::Exists(adobe)) GTEST_SKIP() << "icc-profiles-free missing";
  Sh("convert -size 128x128 gradient:red-blue -alpha set -channel A -fx 'i/w' +channel PNG32:a.png");
  // Orientation 1: avifenc would turn an Exif orientation into the container's own.
  Sh("convert -size 8x8 xc:gray a.jpg && exiftool -q -overwrite_original -Orientation#=1 a.jpg && "
     "exiftool -b -Exif a.jpg > exif.bin");
  const std::string e = TRA("AVIF 안의 촬영정보는 이번 판에서 함께 옮기지 못합니다");
  const std::string a = TRA("투명한 부분은 이 파일에서 짝을 확실히 못 골라 살리지 못했습니다");
  const std::string i = TRA("색 프로필(ICC)은 아직 적용하지 않습니다");
  struct {
    const char* file;
    std::string opts;
    std::string note;
  } cases[] = {
      {"all.avif", "-g 2x2 --exif exif.bin --icc '" + adobe + "'", e + " · " + a + " · " + i},
      {"ei.avif", "--exif exif.bin --icc '" + adobe + "'", e + " · " + i},  // alpha used: no note
      {"ai.avif", "-g 2x2 --icc '" + adobe + "'", a + " · " + i},
      {"e.avif", "--exif exif.bin", e},
      {"none.avif", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    Sh("avifenc -s 10 " + c.opts + " a.png " + c.file + " >/dev/null");
    Result r = LoadFile(P(c.file));
    ASSERT_TRUE(r.ok) << r.err;
    EXPECT_EQ(r.l.note, c.note);
    EXPECT_FALSE(r.l.iccConverted);
    EXPECT_EQ(r.l.orientation, 0);
    EXPECT_FALSE(r.l.uprighted);
    Probed p = ProbeFile(P(c.file));
    ASSERT_TRUE(p.ok) << p.err;
    EXPECT_EQ(p.p.ch, r.l.buf.ch);
    EXPECT_EQ(p.p.w, 128);
  }
}

TEST_F(Load, ExifSource) {
  Sh("convert -size 8x8 xc:gray a.jpg && exiftool -q -overwrite_original -Orientation#=3 a.jpg && "
     "exiftool -b -Exif a.jpg > exif.bin && convert -size 8x8 xc:gray a.png");
  const Bytes jpg = pvtest::ReadBytes(P("a.jpg"));
  EXPECT_EQ(imgio::ExifSource(jpg), jpg);  // the whole file
  EXPECT_TRUE(imgio::ExifSource({}).empty());
  const Bytes eleven(jpg.begin(), jpg.begin() + 11);
  EXPECT_EQ(imgio::ExifSource(eleven), eleven);

  Sh("avifenc -s 10 a.png plain.avif >/dev/null && avifenc -s 10 --exif exif.bin a.png exif.avif >/dev/null");
  EXPECT_TRUE(imgio::ExifSource(pvtest::ReadBytes(P("plain.avif"))).empty());

  Bytes avif = pvtest::ReadBytes(P("exif.avif"));
  const Bytes block = imgio::ExifSource(avif);
  EXPECT_EQ(block, pvtest::ReadBytes(P("exif.bin")));  // from the TIFF header on
  EXPECT_EQ(jpegmeta::ReadExif(block.data(), block.size()).orientation, 3);

  // An offset field that points past the block gives nothing.
  avif::File f;
  std::string err;
  ASSERT_EQ(avif::Parse(avif.data(), avif.size(), f, err), avif::Ok) << err;
  ASSERT_TRUE(f.hasExif);
  ASSERT_EQ(f.exif.extents.size(), 1u);
  const size_t at = size_t(f.exif.extents[0].offset);
  const uint32_t len = uint32_t(f.exif.extents[0].length);
  for (uint32_t n : {len - 12 + 1, len, 0xFFFFFFFFu}) {
    Bytes bad = avif;
    bad[at] = uint8_t(n >> 24);
    bad[at + 1] = uint8_t(n >> 16);
    bad[at + 2] = uint8_t(n >> 8);
    bad[at + 3] = uint8_t(n);
    EXPECT_TRUE(imgio::ExifSource(bad).empty()) << n;
  }
  // The largest offset the block still holds N + 12 bytes for is taken.
  Bytes edge = avif;
  const uint32_t n = len - 12;
  edge[at] = uint8_t(n >> 24);
  edge[at + 1] = uint8_t(n >> 16);
  edge[at + 2] = uint8_t(n >> 8);
  edge[at + 3] = uint8_t(n);
  EXPECT_EQ(imgio::ExifSource(edge), Bytes(avif.begin() + long(at + 4 + n), avif.begin() + long(at + len)));

  // An extent running past the end of the file gives nothing.
  Bytes cut(avif.begin(), avif.begin() + long(at + len - 1));
  EXPECT_TRUE(imgio::ExifSource(cut).empty());
}

// The 12-byte "ftyp" file that is not ours and the empty file end on the
// general road with stb_image's own reason.
TEST_F(Load, NotOursAndEmptyEndWithStbReason) {
  const Bytes ftyp = {0, 0, 0, 12, 'f', 't', 'y', 'p', 'z', 'z', 'z', 'z'};
  for (const Bytes& b : {ftyp, Bytes{}}) {
    pvtest::WriteBytes(P("x.bin"), b);
    int w, h, c;
    ASSERT_EQ(stbi_load_from_memory(b.data(), int(b.size()), &w, &h, &c, 0), nullptr);
    const std::string reason = stbi_failure_reason();
    ASSERT_FALSE(reason.empty());
    Result r = LoadFile(P("x.bin"), true);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.err, TRAF("그림을 열지 못했습니다: %s", reason.c_str()));
    EXPECT_TRUE(r.l.src.empty());
    Probed p = ProbeFile(P("x.bin"));
    EXPECT_FALSE(p.ok);
    EXPECT_EQ(p.err, TRAF("그림 정보를 읽지 못했습니다(형식을 모릅니다): %s", P("x.bin").c_str()));
  }
}

// Paths that are not pictures to read: refused with their messages, for
// every function that reads a file, and never waited on.
TEST_F(Load, Refusals) {
  const std::string missing = P("missing.jpg"), folder = P("sub"), fifo = P("pipe"), big = P("big.jpg");
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  Sh("truncate -s 3G big.jpg");
  // A socket cannot even be opened; it is refused as no file all the same.
  const std::string sock = P("sock.jpg");
  const int s = pvtest::BoundSocket(sock);
  ASSERT_GE(s, 0);
  struct {
    std::string path;
    std::string err;
  } cases[] = {
      {sock, TRAF("일반 파일이 아닙니다(폴더·장치·파이프·소켓입니다): %s", sock.c_str())},
      {missing, TRAF("파일을 열 수 없습니다: %s", missing.c_str())},
      {folder, TRAF("일반 파일이 아닙니다(폴더·장치·파이프·소켓입니다): %s", folder.c_str())},
      {fifo, TRAF("일반 파일이 아닙니다(폴더·장치·파이프·소켓입니다): %s", fifo.c_str())},
      {"/dev/zero", TRAF("일반 파일이 아닙니다(폴더·장치·파이프·소켓입니다): %s", "/dev/zero")},
      {big, TRAF("파일이 너무 큽니다(2GB 넘음): %s", big.c_str())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Bytes bytes = {1, 2, 3};
    std::string err;
    EXPECT_FALSE(imgio::ReadAll(c.path, bytes, err));
    EXPECT_EQ(err, c.err);
    Result r = LoadFile(c.path, true);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.err, c.err);
    Probed p = ProbeFile(c.path);
    EXPECT_FALSE(p.ok);
    EXPECT_EQ(p.err, c.err);
  }

  close(s);

  // A file read in full; an empty one reads as nothing.
  Sh("convert -size 3x2 xc:red PNG24:ok.png && : > empty");
  Bytes bytes = {9};
  std::string err;
  ASSERT_TRUE(imgio::ReadAll(P("ok.png"), bytes, err));
  EXPECT_EQ(err, "");
  EXPECT_EQ(bytes, pvtest::ReadBytes(P("ok.png")));
  ASSERT_TRUE(imgio::ReadAll(P("empty"), bytes, err));
  EXPECT_TRUE(bytes.empty());
}

// A file closed to the reader fails at the open (checked in a child that
// gives up root, since tests run as root).
TEST_F(Load, UnreadableFile) {
  PV_REQUIRE_ROOT();
  Sh("convert -size 3x2 xc:red PNG24:locked.png && chmod 600 locked.png && chmod 755 .");
  const std::string path = P("locked.png");
  const std::string want = TRAF("파일을 열 수 없습니다: %s", path.c_str());
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    imgio::Loaded l;
    std::string err;
    const bool loaded = imgio::Load(path, l, err, false);
    _exit(!loaded && err == want ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A header whose size the engine's guard refuses (stb_image itself would
// take 4e8 gray pixels), before any pixel memory is taken.
TEST_F(Load, TooLargeHeader) {
  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Bytes ihdr = metafix::Cat({metafix::U32(20000, true), metafix::U32(20000, true), {8, 0, 0, 0, 0}});
  Bytes chunk = metafix::PngChunk("IHDR", ihdr);
  png.insert(png.end(), chunk.begin(), chunk.end());
  Bytes end = metafix::PngChunk("IEND", {});
  png.insert(png.end(), end.begin(), end.end());
  pvtest::WriteBytes(P("huge.png"), png);
  Result r = LoadFile(P("huge.png"));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.err, TRAF("그림이 너무 큽니다(%d×%d)", 20000, 20000));
  // The probe has no guard: it tells the stored size.
  Probed p = ProbeFile(P("huge.png"));
  ASSERT_TRUE(p.ok) << p.err;
  EXPECT_EQ(p.p.w, 20000);
  EXPECT_EQ(p.p.h, 20000);
  EXPECT_EQ(p.p.ch, 1);
}

// Another reader's failure comes back unchanged.
TEST_F(Load, ReaderMessagesPassThrough) {
  Source("rgb", pvtest::Noisy(20, 10, 3, 8, 2));
  Sh("cwebp -quiet rgb.png -o a.webp && convert rgb.pam -compress zip a.tif");
  for (const char* name : {"a.webp", "a.tif"}) {
    SCOPED_TRACE(name);
    Bytes b = pvtest::ReadBytes(P(name));
    b.resize(b.size() / 2);
    pvtest::WriteBytes(P(std::string("cut-") + name), b);
    Result r = LoadFile(P(std::string("cut-") + name), true);
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.err.empty());
    EXPECT_TRUE(r.l.src.empty());
    Probed p = ProbeFile(P(std::string("cut-") + name));
    EXPECT_FALSE(p.ok);
    EXPECT_EQ(p.err, r.err);
  }
}

// The offsets of every DHT segment in a JPEG, entropy-coded data included.
std::vector<size_t> DhtOffsets(const Bytes& b, size_t& firstSos) {
  std::vector<size_t> out;
  firstSos = 0;
  for (size_t i = 2; i + 3 < b.size(); ++i) {
    if (b[i] != 0xFF) continue;
    if (b[i + 1] == 0xC4) out.push_back(i);
    if (b[i + 1] == 0xDA && !firstSos) firstSos = i;
  }
  return out;
}

// Huffman counts that add up to more than 256 would overflow stb_image's
// table: such files are refused, wherever the table stands.
TEST_F(Load, OverfullHuffmanTablesAreRefused) {
  Sh("convert -size 64x48 gradient:red-blue -quality 90 base.jpg && "
     "convert -size 64x48 gradient:red-blue -quality 90 -interlace JPEG prog.jpg");
  struct {
    const char* src;
    bool afterScan;
  } cases[] = {{"base.jpg", false}, {"prog.jpg", false}, {"prog.jpg", true}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.src) + (c.afterScan ? " after the first scan" : ""));
    Bytes b = pvtest::ReadBytes(P(c.src));
    size_t sos = 0;
    std::vector<size_t> dht = DhtOffsets(b, sos);
    size_t at = 0;
    for (size_t d : dht)
      if ((d > sos) == c.afterScan) {
        at = d;
        break;
      }
    ASSERT_NE(at, 0u);
    for (int i = 0; i < 16; ++i) b[at + 5 + i] = 17;  // 272 codes
    const std::string path = P("bad" + std::to_string(n++) + ".jpg");
    pvtest::WriteBytes(path, b);
    Result r = LoadFile(path);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.err, TRAF("그림을 열지 못했습니다: %s", "Bogus Huffman table definition"));
    // The probe reads the headers up to the first scan only.
    Probed p = ProbeFile(path);
    EXPECT_EQ(p.ok, c.afterScan);
  }
  // The untouched files still load.
  EXPECT_TRUE(LoadFile(P("base.jpg")).ok);
  EXPECT_TRUE(LoadFile(P("prog.jpg")).ok);

  // The same table inside a JPEG-compressed TIFF.
  Sh("convert -size 64x48 gradient:red-blue -depth 8 -compress none plain.tif && tiffcp -c jpeg -r 16 plain.tif j.tif");
  Bytes t = pvtest::ReadBytes(P("j.tif"));
  ASSERT_TRUE(LoadFile(P("j.tif")).ok);
  size_t sos = 0;
  std::vector<size_t> dht = DhtOffsets(t, sos);
  ASSERT_FALSE(dht.empty());
  for (int i = 0; i < 16; ++i) t[dht[0] + 5 + i] = 17;
  pvtest::WriteBytes(P("bad.tif"), t);
  Result r = LoadFile(P("bad.tif"));
  EXPECT_FALSE(r.ok);
  EXPECT_FALSE(r.err.empty());
}

}  // namespace

namespace {

// Where a JPEG's entropy-coded data starts: just past its start-of-scan
// segment.
size_t ScanDataStart(const Bytes& b) {
  for (size_t i = 2; i + 4 <= b.size();) {
    if (b[i] != 0xFF) return b.size();
    const size_t len = size_t(b[i + 2]) << 8 | b[i + 3];
    if (b[i + 1] == 0xDA) return i + 2 + len;
    i += 2 + len;
  }
  return b.size();
}

// Where the first JPEG stream inside a file starts (its start-of-image
// marker followed by another marker); the size when there is none.
size_t FindSoi(const Bytes& b) {
  for (size_t i = 0; i + 3 < b.size(); ++i)
    if (b[i] == 0xFF && b[i + 1] == 0xD8 && b[i + 2] == 0xFF) return i;
  return b.size();
}

const char kDamage[] = "파일이 손상되었습니다: 그림의 일부를 읽지 못했습니다";

}  // namespace

// A decoder that fills in what it could not read says so; a whole file, or
// one with harmless padding after its picture data, carries no such note.
TEST_F(Load, DamageNote) {
  Sh("convert -size 96x64 gradient:red-blue -quality 90 whole.jpg && convert -size 24x16 gradient: plain.png");
  const Bytes whole = pvtest::ReadBytes(P("whole.jpg"));
  const size_t scan = ScanDataStart(whole);
  ASSERT_LT(scan + 100, whole.size());
  Bytes cut(whole.begin(), whole.begin() + ptrdiff_t(scan + (whole.size() - scan) / 2));
  Bytes marker = whole;  // an end-of-image marker in the middle of the scan
  marker[scan + 40] = 0xFF;
  marker[scan + 41] = 0xD9;
  Bytes padded = whole;
  padded.insert(padded.end() - 2, {0, 0, 0, 0});
  pvtest::WriteBytes(P("cut.jpg"), cut);
  // A JPEG-compressed TIFF whose first strip meets an end marker early.
  Sh("convert -size 64x48 gradient:red-blue -depth 8 -compress none plain.tif && tiffcp -c jpeg -r 16 plain.tif strips.tif");
  Bytes strips = pvtest::ReadBytes(P("strips.tif"));
  const size_t stripScan = ScanDataStart(Bytes(strips.begin() + ptrdiff_t(FindSoi(strips)), strips.end()));
  ASSERT_LT(FindSoi(strips) + stripScan + 20, strips.size());
  strips[FindSoi(strips) + stripScan + 10] = 0xFF;
  strips[FindSoi(strips) + stripScan + 11] = 0xD9;
  pvtest::WriteBytes(P("strip.tif"), strips);
  pvtest::WriteBytes(P("marker.jpg"), marker);
  pvtest::WriteBytes(P("padded.jpg"), padded);
  const struct {
    const char* name;
    bool damaged;
  } cases[] = {{"whole.jpg", false}, {"padded.jpg", false}, {"plain.png", false},
               {"plain.tif", false}, {"strips.tif", false}, {"cut.jpg", true},
               {"marker.jpg", true}, {"strip.tif", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Result r = LoadFile(P(c.name));
    ASSERT_TRUE(r.ok) << r.err;
    EXPECT_EQ(r.l.damage, c.damaged ? TRA(kDamage) : std::string());
    EXPECT_TRUE(r.l.note.empty());
    // The reduced and turned roads read the same data.
    imgio::Loaded turned;
    std::string err;
    ASSERT_TRUE(imgio::LoadTurned(P(c.name), 90, turned, err, false)) << err;
    EXPECT_EQ(turned.damage, r.l.damage);
  }
}

namespace {

// Where the last start-of-scan segment of a JPEG begins (its marker).
size_t LastScan(const Bytes& b) {
  for (size_t i = b.size() - 2; i-- > 2;)
    if (b[i] == 0xFF && b[i + 1] == 0xDA) return i;
  return b.size();
}

}  // namespace

// Damage in a JPEG, exactly: a lost end marker after complete data is none
// (the pixels are the whole file's), data cut short, a progressive file
// missing its last scans, corrupt arithmetic-coded data (also where it
// leaves coded data unread before the end marker) and a scan after the last
// row are; djpeg, which reads to the end marker too, agrees on every row.
TEST_F(Load, JpegDamageExactly) {
  PV_REQUIRE_TOOLS("cjpeg", "djpeg");
  Sh("convert -size 160x120 -seed 3 plasma:red-blue -depth 8 src.ppm && cjpeg -quality 90 src.ppm > base.jpg && "
     "cjpeg -quality 90 -progressive src.ppm > prog.jpg && cjpeg -quality 90 -arithmetic src.ppm > arith.jpg && "
     "cjpeg -quality 90 -arithmetic -progressive src.ppm > arithprog.jpg && "
     "printf '0;\\n1;\\n2;\\n' > scans.txt && cjpeg -quality 90 -scans scans.txt src.ppm > multi.jpg");
  // multi: sequential, one scan per component.
  const Bytes base = pvtest::ReadBytes(P("base.jpg")), prog = pvtest::ReadBytes(P("prog.jpg")),
              arith = pvtest::ReadBytes(P("arith.jpg")), multi = pvtest::ReadBytes(P("multi.jpg"));
  const auto noEnd = [](Bytes b) {
    b.resize(b.size() - 2);
    return b;
  };
  const auto cut = [](const Bytes& b) {
    const size_t scan = LastScan(b);
    return Bytes(b.begin(), b.begin() + ptrdiff_t(scan + (b.size() - scan) / 2));
  };
  const auto flipped = [](Bytes b, double at) {
    const size_t scan = ScanDataStart(b), p = scan + size_t(double(b.size() - 2 - scan) * at);
    for (size_t k = 0; k < 8; ++k) b[p + k] ^= 0x5A;
    return b;
  };
  // A second copy of the (single) scan after the last row.
  Bytes again = base;
  again.insert(again.end() - 2, base.begin() + ptrdiff_t(LastScan(base)), base.end() - 2);
  const struct {
    const char* name;
    Bytes bytes;
    const char* whole;  // the file whose pixels it gives, when not damaged
  } cases[] = {
      {"base.jpg", base, "base.jpg"},
      {"base-noend.jpg", noEnd(base), "base.jpg"},
      {"prog.jpg", prog, "prog.jpg"},
      {"prog-noend.jpg", noEnd(prog), "prog.jpg"},
      {"arith.jpg", arith, "arith.jpg"},
      {"multi.jpg", multi, "multi.jpg"},
      {"multi-noend.jpg", noEnd(multi), "multi.jpg"},
      {"multi-lastscan.jpg", Bytes(multi.begin(), multi.begin() + ptrdiff_t(LastScan(multi))), nullptr},
      {"arithprog.jpg", pvtest::ReadBytes(P("arithprog.jpg")), "arithprog.jpg"},
      {"base-cut.jpg", cut(base), nullptr},
      {"prog-cut.jpg", cut(prog), nullptr},
      {"prog-lastscan.jpg", Bytes(prog.begin(), prog.begin() + ptrdiff_t(LastScan(prog))), nullptr},
      {"arith-cut.jpg", cut(arith), nullptr},
      {"arith-corrupt.jpg", flipped(arith, 0.3), nullptr},
      // Corrupt so that the decoder ends the scan early, leaving coded data.
      {"arith-ends-early.jpg", flipped(arith, 0.5), nullptr},
      {"base-scanagain.jpg", again, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pvtest::WriteBytes(P(c.name), c.bytes);
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Result r = LoadFile(P(c.name));
    ASSERT_TRUE(r.ok) << r.err;
    EXPECT_EQ(r.l.damage, c.whole ? std::string() : TRA(kDamage));
    if (c.whole) {
      EXPECT_EQ(r.l.buf.px, LoadFile(P(c.whole)).l.buf.px);
    }
    // The oracle: djpeg warns (status 2) or fails on every damaged file,
    // and reads the whole ones (a lost end marker aside) in silence.
    const std::string name = c.name;
    if (name.find("noend") == std::string::npos) {
      const pvtest::RunResult d = pvtest::Run({"djpeg", "-outfile", P("oracle.ppm"), P(c.name)});
      EXPECT_EQ(d.status == 0, c.whole != nullptr) << d.err;
    }
    imgio::Loaded turned;
    std::string err;
    ASSERT_TRUE(imgio::LoadTurned(P(c.name), 90, turned, err, false)) << err;
    EXPECT_EQ(turned.damage, r.l.damage);
  }
}

// Bit errors of the kind disks and transfers make, in the coded data of a
// baseline, a progressive, a restart-marker and a gray JPEG large enough for
// libjpeg's fast Huffman path: every flip djpeg reports (a bad code, stray
// bytes before a marker, data that end early) gives the damage note or a
// failure, and the intact files stay clean. Seeded, so every run tries the
// same flips.
TEST_F(Load, JpegBitErrorsAsDjpegSeesThem) {
  PV_REQUIRE_TOOLS("cjpeg", "djpeg");
  Sh("convert -size 320x240 -seed 7 plasma:green-purple -blur 0x1 -depth 8 src.ppm && "
     "cjpeg -quality 88 src.ppm > base.jpg && cjpeg -quality 88 -progressive src.ppm > prog.jpg && "
     "cjpeg -quality 88 -restart 2 src.ppm > rst.jpg && cjpeg -quality 88 -grayscale src.ppm > gray.jpg");
  std::mt19937 random(46);
  std::vector<std::string> names;
  for (const char* name : {"base.jpg", "prog.jpg", "rst.jpg", "gray.jpg"}) {
    const Bytes whole = pvtest::ReadBytes(P(name));
    const Result intact = LoadFile(P(name));
    EXPECT_EQ(intact.l.damage, std::string()) << name;
    // Zero padding before every marker after coded data (between scans,
    // before restarts and the end) is no damage either.
    Bytes padded(whole.begin(), whole.begin() + ptrdiff_t(ScanDataStart(whole)));
    for (size_t i = padded.size(); i < whole.size(); ++i) {
      if (whole[i] == 0xFF && i + 1 < whole.size() && whole[i + 1] != 0 && whole[i + 1] != 0xFF &&
          (i == 0 || whole[i - 1] != 0xFF))
        padded.insert(padded.end(), {0, 0, 0});
      padded.push_back(whole[i]);
    }
    ASSERT_GT(padded.size(), whole.size()) << name;
    pvtest::WriteBytes(P("padded.jpg"), padded);
    const Result r = LoadFile(P("padded.jpg"));
    ASSERT_TRUE(r.ok) << name << ": " << r.err;
    EXPECT_EQ(r.l.damage, std::string()) << name;
    EXPECT_EQ(r.l.buf.px, intact.l.buf.px) << name;
    const size_t scan = ScanDataStart(whole);
    ASSERT_LT(scan + 4096, whole.size()) << name;
    for (int i = 0; i < 25; ++i) {
      Bytes b = whole;
      const size_t at = scan + random() % (b.size() - 2 - scan);
      b[at] ^= uint8_t(1u << (random() % 8));
      names.push_back(std::string(name) + "-" + std::to_string(at) + ".jpg");
      pvtest::WriteBytes(P(names.back()), b);
    }
  }
  const int reported = OracleAgrees("*.jpg-*.jpg", "djpeg -outfile /dev/null", TRA(kDamage));
  EXPECT_GE(reported, 12);  // the series is not empty of damage
}

// The same for Deflate-compressed TIFF strips, with libtiff as the oracle:
// every flip that tiffinfo -D reports gives the damage note or a failure. A
// strip whose rows are all there but whose checksum is wrong keeps them.
TEST_F(Load, TiffDeflateBitErrorsAsLibtiffSeesThem) {
  PV_REQUIRE_TOOLS("tiffinfo");
  Sh("convert -size 160x120 -seed 5 plasma:red-blue -depth 8 -compress none rgb.tif && "
     "convert -size 160x120 gradient:black-white -depth 16 -compress none gray.tif && "
     "tiffcp -c zip -r 16 rgb.tif rgbz.tif && tiffcp -c zip:2 -r 16 gray.tif grayz.tif");
  std::mt19937 random(46);
  for (const char* name : {"rgbz.tif", "grayz.tif"}) {
    SCOPED_TRACE(name);
    const Bytes whole = pvtest::ReadBytes(P(name));
    const Result intact = LoadFile(P(name));
    ASSERT_TRUE(intact.ok) << intact.err;
    EXPECT_EQ(intact.l.damage, std::string());
    // The first strip's checksum, its last four bytes.
    const pvtest::RunResult s = pvtest::Run({"tiffinfo", "-s", P(name)});
    size_t off = 0, len = 0;
    ASSERT_EQ(std::sscanf(s.out.substr(s.out.find("0: [")).c_str(), "0: [ %zu, %zu]", &off, &len), 2) << s.out;
    Bytes sum = whole;
    sum[off + len - 1] ^= 0x10;
    pvtest::WriteBytes(P("sum.tif"), sum);
    const Result r = LoadFile(P("sum.tif"));
    ASSERT_TRUE(r.ok) << r.err;
    EXPECT_EQ(r.l.damage, TRA(kDamage));
    EXPECT_EQ(r.l.buf.px, intact.l.buf.px);
    // Strip data lie between the header and the directory.
    const size_t dirAt = pvbytes::Le32(&whole[4]);
    ASSERT_LT(dirAt, whole.size());
    // A picture 6 rows shorter than its strips hold: the last strip it
    // needs gives more rows than it takes, a whole stream all the same.
    Bytes shorter = whole;
    for (size_t e = dirAt + 2; e < dirAt + 2 + 12 * size_t(pvbytes::Le16(&whole[dirAt])); e += 12)
      if (pvbytes::Le16(&whole[e]) == 257) shorter[e + 8] = 114;  // ImageLength, below 256
    pvtest::WriteBytes(P("shorter.tif"), shorter);
    const Result cut = LoadFile(P("shorter.tif"));
    ASSERT_TRUE(cut.ok) << cut.err;
    EXPECT_EQ(cut.l.damage, std::string());
    ASSERT_EQ(cut.l.buf.h, 114);
    EXPECT_TRUE(std::equal(cut.l.buf.px.begin(), cut.l.buf.px.end(), intact.l.buf.px.begin()));
    for (int i = 0; i < 20; ++i) {
      Bytes b = whole;
      const size_t at = 8 + random() % (dirAt - 8);
      b[at] ^= uint8_t(1u << (random() % 8));
      pvtest::WriteBytes(P(std::string(name) + "-" + std::to_string(at) + ".tif"), b);
    }
  }
  const int reported = OracleAgrees("*.tif-*.tif", "tiffinfo -D", TRA(kDamage));
  EXPECT_GE(reported, 20);  // the series is not empty of damage
}

// Where a GIF frame's image data begin: past the header, the colour tables,
// the extensions and the first image descriptor and its code size.
size_t GifDataStart(const Bytes& b) {
  size_t at = 13 + ((b[10] & 0x80) ? size_t(3) << ((b[10] & 7) + 1) : 0);
  while (at < b.size() && b[at] == 0x21) {
    at += 2;
    while (at < b.size() && b[at] != 0) at += b[at] + 1u;
    ++at;
  }
  at += 10;
  if (at - 1 < b.size() && (b[at - 1] & 0x80)) at += size_t(3) << ((b[at - 1] & 7) + 1);
  return at + 1;
}

// Bit errors in GIF image data, with netpbm's giftopnm as the oracle: a flip
// that leaves codes after the last pixel ("Extraneous data at end of
// image"), one that ends the data before it or gives a code that names
// nothing, gives the damage note or a failure; a flip giftopnm reads in
// silence (a colour changed, the codes still whole) gives no note. Still
// and interlaced files as ImageMagick and gifsicle write them, and every
// frame of an animation, stay clean intact.
TEST_F(Load, GifBitErrorsAsGiftopnmSeesThem) {
  PV_REQUIRE_TOOLS("giftopnm", "gifsicle");
  Sh("convert -size 64x48 -seed 3 plasma:red-blue -colors 64 small.gif && "
     "convert -size 200x150 -seed 9 plasma:green-yellow large.gif && "
     "convert -size 120x90 -seed 4 plasma: -interlace GIF laced.gif && gifsicle -O3 large.gif > sicle.gif && "
     "convert -delay 10 small.gif \\( small.gif -negate \\) \\( small.gif -flip \\) anim.gif");
  std::mt19937 random(52);
  for (const char* name : {"small.gif", "large.gif", "laced.gif", "sicle.gif", "anim.gif"}) {
    SCOPED_TRACE(name);
    const Bytes whole = pvtest::ReadBytes(P(name));
    const Result intact = LoadFile(P(name));
    ASSERT_TRUE(intact.ok) << intact.err;
    EXPECT_EQ(intact.l.damage, std::string());
    const size_t start = GifDataStart(whole);
    ASSERT_LT(start + 64, whole.size());
    for (int i = 0; i < (std::strcmp(name, "large.gif") ? 30 : 80); ++i) {
      Bytes b = whole;
      const size_t at = start + random() % (b.size() - 1 - start);
      b[at] ^= uint8_t(1u << (random() % 8));
      pvtest::WriteBytes(P(std::string(name) + "-" + std::to_string(i) + ".gif"), b);
    }
  }
  const int reported = OracleAgreesBothWays("*.gif-*.gif", "giftopnm -image=all", TRA(kDamage));
  EXPECT_GE(reported, 60);  // the series is not empty of damage
}

// Where the run headers of a PackBits TIFF lie: each strip (as tiffinfo -s
// lists them) walked as runs.
std::vector<size_t> PackBitsHeaders(const Bytes& b, const std::string& strips) {
  std::vector<size_t> at;
  std::istringstream lines(strips);
  for (std::string line; std::getline(lines, line);) {
    size_t index = 0, off = 0, len = 0;
    if (std::sscanf(line.c_str(), " %zu: [ %zu, %zu]", &index, &off, &len) != 3) continue;
    for (size_t i = off; i < off + len && i < b.size();) {
      at.push_back(i);
      const int n = int8_t(b[i]);
      i += n >= 0 ? size_t(n) + 2 : n == -128 ? 1 : 2;
    }
  }
  return at;
}

// The same for PackBits-compressed TIFF strips, with libtiff as the oracle:
// a run past the end of its strip ("Discarding … bytes") gives the damage
// note, data that end early a failure, and a flip libtiff reads in silence
// no note. The flips fall on run headers, where PackBits can go wrong.
TEST_F(Load, TiffPackBitsBitErrorsAsLibtiffSeesThem) {
  PV_REQUIRE_TOOLS("tiffinfo");
  Sh("convert -size 160x120 -seed 5 plasma:red-blue -posterize 3 -type TrueColor -depth 8 -compress none rgb.tif && "
     "convert -size 120x90 -seed 2 plasma: -posterize 2 -colorspace gray -depth 16 -compress none gray.tif && "
     "tiffcp -c packbits -r 16 rgb.tif rgbp.tif && tiffcp -c packbits gray.tif grayp.tif && "
     "convert -size 97x61 -seed 4 plasma: -posterize 4 -type TrueColor -depth 8 -compress RLE magick.tif");
  std::mt19937 random(52);
  for (const char* name : {"rgbp.tif", "grayp.tif", "magick.tif"}) {
    SCOPED_TRACE(name);
    const Bytes whole = pvtest::ReadBytes(P(name));
    const Result intact = LoadFile(P(name));
    ASSERT_TRUE(intact.ok) << intact.err;
    EXPECT_EQ(intact.l.damage, std::string());
    const std::vector<size_t> headers = PackBitsHeaders(whole, pvtest::Run({"tiffinfo", "-s", P(name)}).out);
    ASSERT_GT(headers.size(), 100u);
    for (int i = 0; i < 30; ++i) {
      Bytes b = whole;
      b[headers[random() % headers.size()]] ^= uint8_t(1u << (random() % 8));
      pvtest::WriteBytes(P(std::string(name) + "-" + std::to_string(i) + ".tif"), b);
    }
  }
  const int reported = OracleAgreesBothWays("*.tif-*.tif", "tiffinfo -D", TRA(kDamage));
  EXPECT_GE(reported, 30);  // the series is not empty of damage
}

// 16-bit pictures as raw converters and Photoshop write them, made from
// gradients whose high and low bytes differ: a binary PGM and PPM (samples
// big-endian) and a PSD raw and run-length coded read as ImageMagick reads
// them, sample for sample.
TEST_F(Load, DeepPnmAndPsdReadAsImageMagickReadsThem) {
  Sh("convert -size 97x61 gradient:'rgb(0,65535,1000)'-'rgb(65535,7,40000)' -depth 16 rgb.png && "
     "convert -size 97x61 gradient:black-white -depth 16 -colorspace gray gray.png && "
     "convert rgb.png -depth 16 a.ppm && convert gray.png -depth 16 a.pgm && "
     "convert rgb.png -depth 16 -compress none raw.psd && convert rgb.png -depth 16 -compress rle rle.psd && "
     "convert rgb.png -alpha set -channel A -evaluate set 60% +channel -depth 16 -compress rle alpha.psd");
  const struct {
    const char* name;
    int ch;
  } cases[] = {{"a.ppm", 3}, {"a.pgm", 1}, {"raw.psd", 4}, {"rle.psd", 4}, {"alpha.psd", 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Result r = LoadFile(P(c.name));
    ASSERT_TRUE(r.ok) << r.err;
    EXPECT_EQ(r.l.buf.depth, 16);
    ASSERT_EQ(r.l.buf.ch, c.ch);
    EXPECT_TRUE(r.l.damage.empty());
    const Bytes want = pvtest::MagickPixels(P(c.name) + "[0]", c.ch, 16);  // a PSD holds a layer too
    ASSERT_EQ(r.l.buf.px.size(), want.size());
    // The alpha of a PSD is undone from Photoshop's white matte, in floats.
    EXPECT_LE(pvtest::MaxDiff(r.l.buf.px, want, 16), std::strcmp(c.name, "alpha.psd") ? 0 : 2);
    // The fixture shows a byte-order fault: its bytes read the other way differ.
    Bytes swapped = want;
    for (size_t i = 0; i + 1 < swapped.size(); i += 2) std::swap(swapped[i], swapped[i + 1]);
    EXPECT_GT(pvtest::MaxDiff(swapped, want, 16), 1000);
  }
}

// A PNM's samples run from 0 to the maximum its header states (12 bits
// from raw converters, 10 from scanners, odd ones like 100 or 1000 from
// other tools): each reads scaled to the full 8 or 16 bits, rounded, sample
// for sample as netpbm's pamdepth scales it, and within a level of
// ImageMagick, which scales through its 16-bit quantum (and not at all for
// maxima 128 to 254, a fault of its 6.9 reader). Binary (P5, P6) and plain
// (P2, P3, samples as decimal numbers) files, grey and colour; the samples
// sweep 0 to the maximum.
TEST_F(Load, PnmSamplesScaledByTheirMaximum) {
  PV_REQUIRE_TOOLS("pamdepth");
  const int w = 23, h = 9;
  for (const int max : {1, 100, 200, 254, 255, 256, 300, 1000, 1023, 4095, 65534, 65535}) {
    for (const char* magic : {"P2", "P3", "P5", "P6"}) {
      const int ch = magic[1] == '2' || magic[1] == '5' ? 1 : 3;
      const bool plain = magic[1] < '5';
      const std::string name = std::string(magic) + "-" + std::to_string(max) + (ch == 1 ? ".pgm" : ".ppm");
      SCOPED_TRACE(name);
      std::string file = std::string(magic) + "\n# from a test\n" + std::to_string(w) + " " + std::to_string(h) +
                         "\n" + std::to_string(max) + "\n";
      const int samples = w * h * ch;
      for (int i = 0; i < samples; ++i) {
        const int v = i == samples - 1 ? max : int((int64_t(i) * 7919) % (max + 1));
        if (plain) {
          file += std::to_string(v) + (i % 12 == 11 ? "\n" : " ");
          continue;
        }
        if (max > 255) file += char(v >> 8);
        file += char(v & 0xFF);
      }
      pvtest::WriteBytes(P(name), Bytes(file.begin(), file.end()));
      const Result r = LoadFile(P(name));
      ASSERT_TRUE(r.ok) << r.err;
      EXPECT_EQ(r.l.damage, std::string());
      const int depth = max > 255 ? 16 : 8;
      ASSERT_EQ(r.l.buf.depth, depth);
      ASSERT_EQ(r.l.buf.ch, ch);
      const imgfmt::Format* format = imgio::DetectFormat(pvtest::ReadBytes(P(name)));
      ASSERT_NE(format, nullptr);
      EXPECT_EQ(std::wstring(format->name), L"PNM/PPM/PGM");
      const Probed probe = ProbeFile(P(name));
      ASSERT_TRUE(probe.ok) << probe.err;
      EXPECT_EQ(probe.p.w * 1000 + probe.p.h * 10 + probe.p.ch, w * 1000 + h * 10 + ch);
      const std::string full = depth == 8 ? "255" : "65535";
      Sh("pamdepth " + full + " " + name + " > full-" + name);
      const Bytes exact = pvtest::MagickPixels(P("full-" + name), ch, depth);
      ASSERT_EQ(r.l.buf.px.size(), exact.size());
      EXPECT_EQ(pvtest::MaxDiff(r.l.buf.px, exact, depth), 0);
      if (max < 128 || max > 254) {
        EXPECT_LE(pvtest::MaxDiff(r.l.buf.px, pvtest::MagickPixels(P(name), ch, depth), depth), 1);
      }
      // The largest sample is full.
      const auto& px = r.l.buf.px;
      EXPECT_EQ(depth == 8 ? px.back() : (px[px.size() - 2] | px.back() << 8), depth == 8 ? 255 : 65535);
      if (!plain) continue;
      // Cut in its samples: the rest black, and the damage note.
      pvtest::WriteBytes(P("cut-" + name), Bytes(file.begin(), file.begin() + ptrdiff_t(file.size() / 2)));
      const Result cut = LoadFile(P("cut-" + name));
      ASSERT_TRUE(cut.ok) << cut.err;
      EXPECT_EQ(cut.l.damage, TRA(kDamage));
      EXPECT_EQ(cut.l.buf.px.back(), 0);
    }
  }
  // A plain header without its maximum, or naming no picture, is refused in
  // stb's words.
  const struct {
    const char* bytes;
    const char* why;
  } refused[] = {{"P3\n4 4\n", "Corrupt PNM"}, {"P2 0 4 255\n", "invalid image size"}, {"P2 1 1 70000 5", "max value > 65535"}};
  for (const auto& c : refused) {
    SCOPED_TRACE(c.bytes);
    pvtest::WriteBytes(P("bad.pgm"), Bytes(c.bytes, c.bytes + std::strlen(c.bytes)));
    const Result r = LoadFile(P("bad.pgm"));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.err, TRAF("그림을 열지 못했습니다: %s", c.why));
  }
}

// Colours stored multiplied by their alpha (associated alpha, as
// ImageMagick and scanners write it) read back straight, as ImageMagick
// reads them, at 8 and 16 bits, grey and colour, raw and compressed;
// straight (unassociated) alpha is read as it is.
TEST_F(Load, TiffAssociatedAlphaReadStraight) {
  Sh("convert -size 61x37 -seed 3 plasma:orange-navy \\( -size 61x37 gradient:white-none \\) "
     "-compose copy-opacity -composite -depth 16 src.png");
  const struct {
    const char* name;
    const char* how;
    int ch, depth;
  } cases[] = {
      {"a8.tif", "-depth 8 -compress none", 4, 8},
      {"a16.tif", "-depth 16 -compress none", 4, 16},
      {"a8lzw.tif", "-depth 8 -compress lzw", 4, 8},
      {"a16zip.tif", "-depth 16 -compress zip -define tiff:predictor=2", 4, 16},
      {"a8rle.tif", "-depth 8 -compress rle -endian msb", 4, 8},
      {"g8.tif", "-colorspace gray -depth 8 -compress none", 2, 8},
      {"g16.tif", "-colorspace gray -depth 16 -compress lzw -endian msb", 2, 16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* alpha : {"associated", "unassociated"}) {
      SCOPED_TRACE(alpha);
      Sh(std::string("convert src.png ") + c.how + " -define tiff:alpha=" + alpha + " " + c.name);
      const bool associated = std::strcmp(alpha, "associated") == 0;
      EXPECT_EQ(pvtest::Run({"tiffinfo", P(c.name)}).out.find("Extra Samples: 1<assoc-alpha>") != std::string::npos,
                associated);
      const Result r = LoadFile(P(c.name));
      ASSERT_TRUE(r.ok) << r.err;
      ASSERT_EQ(r.l.buf.ch, c.ch);
      ASSERT_EQ(r.l.buf.depth, c.depth);
      const Bytes want = pvtest::MagickPixels(P(c.name), c.ch, c.depth);
      ASSERT_EQ(r.l.buf.px.size(), want.size());
      EXPECT_LE(pvtest::MaxDiff(r.l.buf.px, want, c.depth), 1);
    }
  }
  // The fixture shows the fault: the colours as stored, multiplied, differ
  // from the straight ones by far more than a level.
  const Bytes stored = pvtest::MagickPixels(P("src.png"), 4, 8);
  Sh("convert src.png -depth 8 -compress none -define tiff:alpha=associated a8.tif");
  Bytes premultiplied = stored;
  for (size_t i = 0; i < premultiplied.size(); i += 4)
    for (size_t k = 0; k < 3; ++k) premultiplied[i + k] = uint8_t((stored[i + k] * stored[i + 3] + 127) / 255);
  EXPECT_GT(pvtest::MaxDiff(premultiplied, LoadFile(P("a8.tif")).l.buf.px, 8), 100);
}

// What a file holds is told from its headers and chunks, by every reader:
// a GIF's transparency by its marked colour (stb gives every GIF four
// channels), a HEIF's depth and further pictures, a CMYK JPEG's model and
// profile, profiles kept unconverted, and metadata no writer carries.
TEST_F(Load, WhatAFileHoldsFromItsHeaders) {
  PV_REQUIRE_TOOLS("convert", "heif-enc", "cwebp", "exiftool");
  pvtest::TempDir d;
  ASSERT_EQ(pvtest::Shell("cd '" + d.path() + "' && " + pvtest::HeldKindsScript() +
                          " && convert red.png blue.png opaque.gif"
                          " && convert -size 8x8 xc:none -fill red -draw 'point 1,1' clear.gif")
                .status,
            0);
  const struct {
    const char* file;
    bool alpha, cmyk, morePages;
    int depth;
    const char* space;  // of the profile held, empty for none
    bool exif, xmp, text, resolution;
  } cases[] = {
      {"opaque.gif", false, false, false, 8, "", false, false, false, false},
      {"clear.gif", true, false, false, 8, "", false, false, false, false},
      {"deep.heic", false, false, false, 10, "", false, false, false, false},
      {"two.heic", false, false, true, 8, "", false, false, false, false},
      {"clear.bmp", true, false, false, 8, "", false, false, false, false},
      {"cmyk.jpg", false, true, false, 8, "CMYK", false, false, false, false},
      {"adobe.png", false, false, false, 8, "RGB ", false, false, false, false},
      {"adobe.tif", false, false, false, 8, "RGB ", false, false, false, false},
      {"adobe.webp", false, false, false, 8, "RGB ", false, false, false, false},
      {"meta.png", false, false, false, 8, "", true, true, true, true},
      {"meta.tif", false, false, false, 8, "", true, true, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    imgio::Loaded l;
    std::string err;
    ASSERT_TRUE(imgio::Load(d / c.file, l, err, false)) << err;
    const imgio::Holds& h = l.holds;
    EXPECT_EQ(h.alpha, c.alpha);
    EXPECT_EQ(h.cmyk, c.cmyk);
    EXPECT_EQ(h.morePages, c.morePages);
    EXPECT_EQ(h.depth, c.depth);
    EXPECT_EQ(h.icc.size() >= 20 ? std::string(h.icc.begin() + 16, h.icc.begin() + 20) : "", c.space);
    EXPECT_EQ(h.exif, c.exif);
    EXPECT_EQ(h.xmp, c.xmp);
    EXPECT_EQ(h.text, c.text);
    EXPECT_EQ(h.resolution, c.resolution);
  }
}
