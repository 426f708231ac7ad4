// The single-picture commands run on the built program: exact records, exit
// status, and the written file read back by ImageMagick.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "readers_fixtures.h"
#include "testutil.h"
#include "writers_fixtures.h"

using pvtest::RunCli;
using pvtest::TempDir;

namespace {

std::string Err(const std::string& msg) { return "{\"op\":\"error\",\"msg\":\"" + msg + "\"}\n"; }
std::string Warn(const std::string& msg) { return "{\"op\":\"warn\",\"msg\":\"" + msg + "\"}\n"; }
std::string Done(int w, int h) {
  return "{\"op\":\"done\",\"width\":" + std::to_string(w) + ",\"height\":" + std::to_string(h) + "}\n";
}
const char kDamage[] = "파일이 손상되었습니다: 그림의 일부를 읽지 못했습니다";
const std::string kJpegWarn = Warn("촬영정보·색프로필은 JPEG 이 아닌 형식으로 저장하면 함께 옮기지 못합니다");
const char kKeepDamaged[] = "손상된 원본 위에는 저장하지 않습니다. 다른 이름으로 저장하십시오.";
const std::string kToned = Warn("색 깊이(16비트가 8비트로 줄어듭니다)");

std::string Sh(const std::string& cmd) {
  auto r = pvtest::Shell(cmd);
  EXPECT_EQ(r.status, 0) << cmd << "\n" << r.err;
  return r.out;
}

std::string Tag(const std::string& path, const std::string& tag) {
  auto r = pvtest::Run({"exiftool", "-s3", "-n", "-" + tag, path});
  return r.out.substr(0, r.out.find('\n'));
}

std::vector<uint8_t> Rgb(const std::string& path) { return pvtest::MagickPixels(path, 3, 8); }

class CliCommands : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    const std::string d = dir_->path();
    // A busy 100x75 picture, as PNG and as a JPEG with camera data.
    // Without the tools this fails and SetUp skips.
    for (const std::string& cmd :
         {"convert -size 100x75 plasma:fractal -seed 7 " + d + "/p.png",
          "convert -size 100x75 xc: -fx 'i/w' -fill red -draw 'rectangle 3,5 20,30' " + d + "/p.png",
          "convert " + d + "/p.png -quality 95 " + d + "/cam.jpg && exiftool -q -overwrite_original "
          "-Make=Pravik -Model=One -Orientation#=6 " + d + "/cam.jpg",
          "convert " + d + "/p.png -strip " + d + "/bare.jpg", "convert -size 3x3 xc:gray " + d + "/three.png",
          // A JPEG cut two thirds of the way: the decoder fills in the rest.
          "head -c $(( $(stat -c %s " + d + "/bare.jpg) * 2 / 3 )) " + d + "/bare.jpg > " + d + "/cut.jpg",
          "convert -size 10x10 xc:gray " + d + "/ten.png", "convert -size 400x300 xc:gray " + d + "/wide.png",
          "convert -size 2x2 xc:red " + d + "/mark.png", "convert -size 6x4 xc:white PNG24:" + d + "/white.png"})
      ok_ = ok_ && pvtest::Shell(cmd).status == 0;
    pvtest::WriteText(d + "/not.png", "this is not a picture");
  }
  static void TearDownTestSuite() { delete dir_; }
  void SetUp() override {
    PV_REQUIRE_TOOLS("convert", "identify", "exiftool");
    ASSERT_TRUE(ok_) << "the fixture pictures could not be made";
  }
  static inline bool ok_ = true;
  static std::string P(const std::string& name) { return (*dir_) / name; }
  static TempDir* dir_;
};
TempDir* CliCommands::dir_ = nullptr;

TEST_F(CliCommands, Info) {
  auto r = RunCli({"info", "--in", P("cam.jpg")});
  EXPECT_EQ(r.out,
            "{\"op\":\"info\",\"width\":100,\"height\":75,\"channels\":3,\"orientation\":6,"
            "\"displayWidth\":75,\"displayHeight\":100,\"exif\":true,\"make\":\"Pravik\",\"model\":\"One\"}\n");
  EXPECT_EQ(r.status, 0);
  r = RunCli({"info", "--in", P("p.png")});
  EXPECT_EQ(r.out,
            "{\"op\":\"info\",\"width\":100,\"height\":75,\"channels\":3,\"orientation\":0,"
            "\"displayWidth\":100,\"displayHeight\":75}\n");
  r = RunCli({"info", "--in", P("not.png")});
  EXPECT_EQ(r.out, Err("그림 정보를 읽지 못했습니다(형식을 모릅니다): " + P("not.png")));
  EXPECT_EQ(r.status, 1);
  r = RunCli({"info", "--in", P("missing.png")});
  EXPECT_EQ(r.out, Err("파일을 열 수 없습니다: " + P("missing.png")));
}

TEST_F(CliCommands, InfoEscapesCameraTexts) {
  TempDir d;
  Sh("cp " + P("bare.jpg") + " " + d / "q.jpg");
  // exiftool writes the bytes as given: a quote, a backslash and a control byte.
  Sh("exiftool -q -overwrite_original '-Make=Pr\"av\\ik' \"-Model=$(printf 'Te\\001st')\" " + d / "q.jpg");
  auto r = RunCli({"info", "--in", d / "q.jpg"});
  EXPECT_NE(r.out.find(",\"exif\":true,\"make\":\"Pr\\\"av\\\\ik\",\"model\":\"Test\"}"), std::string::npos)
      << r.out;
}

struct Row {
  std::vector<std::string> args;  // "@name" is a fixture, "%name" an output in the test's folder
  std::string want;               // exact standard output
  int status;
};

TEST_F(CliCommands, RecordsAndStatus) {
  const Row rows[] = {
      {{"convert", "--in", "@cam.jpg", "--out", "%a.png"},
       kJpegWarn + Warn("저장하는 형식(.png)이 촬영정보를 담지 못합니다") + Done(75, 100), 0},
      {{"convert", "--in", "@bare.jpg", "--out", "%b.png"}, kJpegWarn + Done(100, 75), 0},
      {{"convert", "--in", "@cam.jpg", "--out", "%OUT.JPEG"}, Done(75, 100), 0},
      // A damaged picture says so before its result, whatever is written.
      {{"convert", "--in", "@cut.jpg", "--out", "%r.jpg"}, Warn(kDamage) + Done(100, 75), 0},
      {{"convert", "--in", "@cut.jpg", "--out", "%r.png"}, kJpegWarn + Warn(kDamage) + Done(100, 75), 0},
      {{"resize", "--scale", "0.5", "--in", "@three.png", "--out", "%c.png"}, Done(2, 2), 0},
      {{"resize", "--scale", "0.01", "--in", "@ten.png", "--out", "%d.png"}, Done(1, 1), 0},
      {{"resize", "--width", "100", "--in", "@wide.png", "--out", "%e.png"}, Done(100, 75), 0},
      {{"resize", "--height", "30", "--in", "@wide.png", "--out", "%e2.png"}, Done(40, 30), 0},
      {{"resize", "--width", "7", "--height", "9", "--in", "@wide.png", "--out", "%e3.png"}, Done(7, 9), 0},
      {{"resize", "--scale", "nan", "--width", "5", "--in", "@wide.png", "--out", "%e4.png"}, Done(5, 4), 0},
      {{"resize", "--width", "0", "--height", "0", "--in", "@wide.png", "--out", "%f.png"},
       Err("resize: --width·--height·--scale 중 하나가 필요합니다"), 1},
      // Sizes from a factor beyond the limits are refused before any conversion.
      {{"resize", "--scale", "1e300", "--in", "@wide.png", "--out", "%f.png"}, Err("바꿀 크기가 너무 큽니다"), 1},
      {{"resize", "--scale", "inf", "--in", "@wide.png", "--out", "%f.png"}, Err("바꿀 크기가 너무 큽니다"), 1},
      {{"resize", "--width", "2000000000", "--in", "@wide.png", "--out", "%f.png"}, Err("바꿀 크기가 너무 큽니다"), 1},
      {{"rotate", "--deg", "45", "--in", "@cam.jpg", "--out", "%g.png"},
       kJpegWarn + Err("rotate: 돌릴 수 있는 각도는 90·180·270 입니다"), 1},
      {{"rotate", "--deg", "90", "--in", "@p.png", "--out", "%h.png"}, Done(75, 100), 0},
      {{"flip", "--in", "@p.png", "--out", "%i.png"}, Err("flip: --axis 는 h 또는 v 입니다"), 1},
      {{"flip", "--axis", "H", "--in", "@p.png", "--out", "%i.png"}, Err("flip: --axis 는 h 또는 v 입니다"), 1},
      {{"crop", "--x", "-5", "--y", "-5", "--width", "10", "--height", "10", "--in", "@p.png", "--out", "%j.png"},
       Done(5, 5), 0},
      {{"crop", "--width", "10", "--in", "@p.png", "--out", "%j.png"},
       Err("crop: 잘라낼 --width·--height 가 필요합니다"), 1},
      {{"crop", "--x", "100", "--width", "5", "--height", "5", "--in", "@p.png", "--out", "%j.png"},
       Err("crop: 자르려는 자리가 그림 밖입니다"), 1},
      // p.png is 16-bit: a tone operation's result has 8, and says so.
      {{"gamma", "--in", "@p.png", "--out", "%k.png"}, Err("gamma: --gamma 값이 필요합니다(0.1~5.0)"), 1},
      {{"gamma", "--gamma", "2.2", "--in", "@p.png", "--out", "%k.png"}, kToned + Done(100, 75), 0},
      {{"adjust", "--brightness", "10", "--contrast", "-5", "--in", "@p.png", "--out", "%l.png"}, kToned + Done(100, 75), 0},
      {{"autolevel", "--in", "@p.png", "--out", "%m.png"}, kToned + Done(100, 75), 0},
      {{"autocontrast", "--clip", "2", "--in", "@p.png", "--out", "%n.png"}, kToned + Done(100, 75), 0},
      {{"watermark", "--in", "@p.png", "--out", "%o.png"}, Err("watermark: --mark(겹칠 그림)이 필요합니다"), 1},
      // A damaged mark is laid over what could be read of it, and said.
      {{"watermark", "--mark", "@cut.jpg", "--in", "@wide.png", "--out", "%o.png"},
       Warn(std::string("겹칠 그림: ") + kDamage) + Done(400, 300), 0},
      {{"watermark", "--mark", "@missing.png", "--in", "@p.png", "--out", "%o.png"},
       Err("겹칠 그림: 파일을 열 수 없습니다: @missing.png"), 1},
      {{"blur", "--in", "@cam.jpg", "--out", "%q.png"}, kJpegWarn + Err("모르는 명령입니다: blur"), 1},
      {{"blur", "--in", "@missing.png", "--out", "%q.png"}, Err("파일을 열 수 없습니다: @missing.png"), 1},
      {{"convert", "--in", "@not.png", "--out", "%q.png"},
       Err("그림을 열지 못했습니다: unknown image type"), 1},
      {{"convert", "--in", "@p.png", "--out", "%q.xyz"},
       Err("저장할 수 없는 형식입니다: .xyz (png·jpg·bmp·tga·webp·avif·tif)"), 1},
  };
  TempDir out;
  auto expand = [&](std::string s) {
    for (auto [mark, base] : {std::pair<char, std::string>{'@', dir_->path()}, {'%', out.path()}}) {
      for (size_t at; (at = s.find(mark)) != std::string::npos;) s.replace(at, 1, base + "/");
    }
    return s;
  };
  for (const auto& r : rows) {
    std::vector<std::string> args;
    std::string shown;
    for (const auto& a : r.args) {
      args.push_back(expand(a));
      shown += a + " ";
    }
    auto res = RunCli(args);
    EXPECT_EQ(res.out, expand(r.want)) << shown;
    EXPECT_EQ(res.status, r.status) << shown;
  }
}

// Exact operations compared with ImageMagick doing the same to the source.
TEST_F(CliCommands, PixelsMatchAnIndependentTool) {
  struct Case {
    std::vector<std::string> ours;
    std::string magick;
  } cases[] = {
      {{"convert"}, ""},
      {{"rotate", "--deg", "90"}, "-rotate 90"},
      {{"rotate", "--deg", "270"}, "-rotate 270"},
      {{"flip", "--axis", "h"}, "-flop"},
      {{"flip", "--axis", "v"}, "-flip"},
      {{"crop", "--x", "10", "--y", "20", "--width", "30", "--height", "15"}, "-crop 30x15+10+20 +repage"},
  };
  TempDir out;
  for (const auto& c : cases) {
    std::vector<std::string> args = c.ours;
    for (const std::string& a : std::vector<std::string>{"--in", P("p.png"), "--out", out / "ours.png"})
      args.push_back(a);
    auto r = RunCli(args);
    ASSERT_EQ(r.status, 0) << r.out;
    Sh("convert " + P("p.png") + " " + c.magick + " " + out / "theirs.png");
    EXPECT_EQ(pvtest::MagickInfo(out / "ours.png"), pvtest::MagickInfo(out / "theirs.png")) << c.magick;
    EXPECT_EQ(Rgb(out / "ours.png"), Rgb(out / "theirs.png")) << c.magick;
  }
  // Grayscale keeps three equal channels.
  ASSERT_EQ(RunCli({"grayscale", "--in", P("p.png"), "--out", out / "g.png"}).status, 0);
  auto g = Rgb(out / "g.png");
  ASSERT_EQ(g.size(), 100u * 75 * 3);
  for (size_t i = 0; i < g.size(); i += 3) {
    ASSERT_EQ(g[i], g[i + 1]);
    ASSERT_EQ(g[i], g[i + 2]);
  }
}

TEST_F(CliCommands, UprightPictureSavedWithOrientationReset) {
  TempDir out;
  auto r = RunCli({"crop", "--width", "50", "--height", "60", "--in", P("cam.jpg"), "--out", out / "c.jpg"});
  EXPECT_EQ(r.out, Done(50, 60));
  EXPECT_EQ(Tag(out / "c.jpg", "Orientation"), "1");
  EXPECT_EQ(Tag(out / "c.jpg", "Make"), "Pravik");
  // Rotated by the command on an upright source: also reset.
  r = RunCli({"rotate", "--deg", "90", "--in", P("cam.jpg"), "--out", out / "r.jpg"});
  EXPECT_EQ(r.out, Done(100, 75));
  EXPECT_EQ(Tag(out / "r.jpg", "Orientation"), "1");
}

TEST_F(CliCommands, WatermarkPlacesTheOverlay) {
  TempDir out;
  auto r = RunCli({"watermark", "--mark", P("mark.png"), "--pos", "tl", "--in", P("white.png"), "--out",
                   out / "w.png"});
  ASSERT_EQ(r.out, Done(6, 4));
  auto px = Rgb(out / "w.png");
  ASSERT_EQ(px.size(), 6u * 4 * 3);
  auto at = [&](int x, int y) { return std::vector<int>{px[(y * 6 + x) * 3], px[(y * 6 + x) * 3 + 1], px[(y * 6 + x) * 3 + 2]}; };
  EXPECT_EQ(at(0, 0), (std::vector<int>{255, 0, 0}));
  EXPECT_EQ(at(1, 1), (std::vector<int>{255, 0, 0}));
  EXPECT_EQ(at(2, 2), (std::vector<int>{255, 255, 255}));
}

TEST_F(CliCommands, FailedSaveLeavesTheOutputUntouched) {
  TempDir out;
  std::string dest = out / "keep.png";
  pvtest::WriteText(dest, "earlier");
  pvtest::WriteText(dest + ".pvimg-part", "busy");
  {
    pvtest::HeldFile writer(dest + ".pvimg-part");  // another save at work
    ASSERT_TRUE(writer.held());
    auto r = RunCli({"convert", "--in", P("p.png"), "--out", dest});
    EXPECT_EQ(r.out, Err("임시 파일이 이미 있습니다(다른 프로그램이 쓰는 중일 수 있습니다): " + dest + ".pvimg-part"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(pvtest::Run({"cat", dest}).out, "earlier");
    EXPECT_EQ(pvtest::Run({"cat", dest + ".pvimg-part"}).out, "busy");
  }
  // Its writer gone, the leftover is removed and the save goes on.
  auto r = RunCli({"convert", "--in", P("p.png"), "--out", dest});
  EXPECT_EQ(r.out, Done(100, 75));
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(pvtest::Exists(dest + ".pvimg-part"));
  EXPECT_EQ(Rgb(dest), Rgb(P("p.png")));
  // A read-only file is not replaced, by root either.
  const std::string ro = out / "ro.png";
  pvtest::WriteText(ro, "earlier");
  ASSERT_EQ(chmod(ro.c_str(), 0444), 0);
  r = RunCli({"convert", "--in", P("p.png"), "--out", ro});
  EXPECT_EQ(r.out, Err("파일이 읽기 전용입니다: " + ro));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(pvtest::Run({"cat", ro}).out, "earlier");
}

// Over the file it read, a command replaces only that file, and never from
// a damaged one: an error record, status 1, the file byte for byte as it
// was. The same path, a link to it and a hard link all count.
TEST_F(CliCommands, OverItsOwnFile) {
  TempDir out;
  const struct {
    const char* in;
    const char* out;
    const char* source;  // fixture copied to out/x.jpg first
    bool done;
  } cases[] = {
      {"x.jpg", "x.jpg", "bare.jpg", true},
      {"x.jpg", "x.jpg", "cut.jpg", false},
      {"link.jpg", "x.jpg", "cut.jpg", false},
      {"x.jpg", "link.jpg", "cut.jpg", false},
      {"hard.jpg", "x.jpg", "cut.jpg", false},
      {"./x.jpg", "x.jpg", "cut.jpg", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.in) + " -> " + c.out + " from " + c.source);
    Sh("cd " + out.path() + " && rm -f x.jpg link.jpg hard.jpg && cp " + P(c.source) +
       " x.jpg && ln -s x.jpg link.jpg && ln x.jpg hard.jpg");
    const std::vector<uint8_t> before = pvtest::ReadBytes(out / "x.jpg");
    const std::string command = std::string("cd ") + out.path() + " && exec " + PV_CLI_PATH +
                                " rotate --deg 90 --in " + c.in + " --out " + c.out;
    auto r = pvtest::Run({"sh", "-c", command});
    if (c.done) {
      EXPECT_EQ(r.out, Done(75, 100));
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(Rgb(out / "x.jpg").size(), size_t(75 * 100 * 3));
      continue;
    }
    EXPECT_EQ(r.out, Err(std::string(kDamage) + " · " + kKeepDamaged));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(pvtest::ReadBytes(out / "x.jpg"), before);
    EXPECT_FALSE(pvtest::Exists(out / "x.jpg.pvimg-part"));
  }
  // Written to another file, a damaged picture is saved with its warning.
  auto r = RunCli({"rotate", "--deg", "90", "--in", P("cut.jpg"), "--out", out / "other.jpg"});
  EXPECT_EQ(r.out, Warn(kDamage) + Done(75, 100));
  EXPECT_EQ(r.status, 0);
}

// An animated PNG of the given frames (PNG files of one size and type): the
// first file's picture data is the default image, the rest become fdAT.
// Without firstIsFrame the default image is no frame of the animation (no
// frame control before it), and the animation control counts the rest.
std::vector<uint8_t> Apng(const std::vector<std::string>& frames, bool firstIsFrame = true) {
  const auto crc = [](const std::vector<uint8_t>& d, size_t from) {
    uint32_t c = 0xffffffffu;
    for (size_t i = from; i < d.size(); ++i) {
      c ^= d[i];
      for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1)));
    }
    return c ^ 0xffffffffu;
  };
  const auto be32 = [](std::vector<uint8_t>& d, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) d.push_back(uint8_t(v >> s));
  };
  std::vector<uint8_t> out;
  const auto chunk = [&](const char* type, const std::vector<uint8_t>& body) {
    be32(out, uint32_t(body.size()));
    const size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), body.begin(), body.end());
    be32(out, crc(out, start));
  };
  uint32_t seq = 0;
  for (size_t f = 0; f < frames.size(); ++f) {
    const std::vector<uint8_t> png = pvtest::ReadBytes(frames[f]);
    std::vector<uint8_t> ihdr, data;
    for (size_t at = 8; at + 12 <= png.size();) {
      const uint32_t len = uint32_t(png[at]) << 24 | uint32_t(png[at + 1]) << 16 | uint32_t(png[at + 2]) << 8 | png[at + 3];
      const std::string type(png.begin() + long(at) + 4, png.begin() + long(at) + 8);
      const std::vector<uint8_t> body(png.begin() + long(at) + 8, png.begin() + long(at) + 8 + len);
      if (type == "IHDR") ihdr = body;
      if (type == "IDAT") data.insert(data.end(), body.begin(), body.end());
      at += 12 + len;
    }
    if (f == 0) {
      out.assign({0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'});
      chunk("IHDR", ihdr);
      std::vector<uint8_t> actl;
      be32(actl, uint32_t(frames.size() - (firstIsFrame ? 0 : 1)));
      be32(actl, 0);
      chunk("acTL", actl);
    }
    if (f > 0 || firstIsFrame) {
      std::vector<uint8_t> fctl;
      be32(fctl, seq++);
      fctl.insert(fctl.end(), ihdr.begin(), ihdr.begin() + 8);  // the frame's width and height
      be32(fctl, 0);
      be32(fctl, 0);
      fctl.insert(fctl.end(), {0, 10, 0, 100, 0, 0});
      chunk("fcTL", fctl);
    }
    if (f == 0) {
      chunk("IDAT", data);
    } else {
      std::vector<uint8_t> fdat;
      be32(fdat, seq++);
      fdat.insert(fdat.end(), data.begin(), data.end());
      chunk("fdAT", fdat);
    }
  }
  chunk("IEND", {});
  return out;
}

// Over its own file, a result that lacks pages, frames or bits per sample of
// the file is refused and the file stays byte for byte; written elsewhere,
// the same result is saved and a warn record names what it lacks.
TEST_F(CliCommands, OverItsOwnFileNothingIsDropped) {
  PV_REQUIRE_TOOLS("avifenc", "img2webp", "heif-enc", "cwebp", "exiftool");
  TempDir out;
  const std::string d = out.path();
  Sh("cd " + d + " && " + pvtest::HeldKindsScript() +
     " && convert -size 8x8 xc:green -type TrueColor -depth 8 PNG24:green.png"
     " && convert red.png blue.png green.png pages.tif && convert red.png one.tif"
     " && img2webp -lossless red.png blue.png green.png -o anim.webp >/dev/null 2>&1"
     " && convert -delay 10 red.png blue.png green.png anim.gif"
     " && avifenc -s 10 -d 12 red.png deep.avif >/dev/null && convert -size 8x8 gradient: -depth 16 m16.png");
  pvtest::WriteBytes(out / "anim.png", Apng({out / "red.png", out / "blue.png", out / "green.png"}));
  // One frame, its picture data: nothing more to lose than in any PNG.
  pvtest::WriteBytes(out / "oneframe.png", Apng({out / "red.png"}));
  // One frame, as the control says, besides picture data that are none: a
  // second picture all the same.
  pvtest::WriteBytes(out / "hidden.png", Apng({out / "red.png", out / "blue.png"}, false));
  const std::string pages = "뒤쪽 쪽들(첫 쪽만 저장됩니다)", anim = "움직임(첫 장면만 저장됩니다)";
  const std::string clear = "투명한 부분(흰 바탕에 합쳐집니다)", cmyk = "색 모델(CMYK가 RGB로 바뀝니다)";
  const std::string profile = "색 프로필(저장하는 파일에 담기지 않습니다)";
  const auto depth = [](int from) { return "색 깊이(" + std::to_string(from) + "비트가 8비트로 줄어듭니다)"; };
  const std::string adobe = "Compatible with Adobe RGB (1998)";
  const struct {
    std::vector<std::string> command;
    std::string file, other;  // the file written over, and another destination
    std::string lost;         // what the other lacks
    std::string place;        // what refuses the save in place; empty: saved
    std::string left;         // the metadata warning of a save in place
    std::string icc;          // the profile the file has after a save in place
  } cases[] = {
      {{"rotate", "--deg", "90"}, "pages.tif", "o.tif", pages, pages, "", ""},
      {{"rotate", "--deg", "90"}, "anim.webp", "o.webp", anim, anim, "", ""},
      {{"rotate", "--deg", "90"}, "anim.png", "o.png", anim, anim, "", ""},
      {{"rotate", "--deg", "90"}, "oneframe.png", "o.png", "", "", "", ""},
      {{"rotate", "--deg", "90"}, "hidden.png", "o.png", anim, anim, "", ""},
      {{"flip", "--axis", "h"}, "anim.gif", "o.webp", anim, "", "", ""},
      {{"rotate", "--deg", "90"}, "deep.avif", "o.avif", depth(12), depth(12), "", ""},
      {{"gamma", "--gamma", "1.5"}, "m16.png", "o.png", depth(16), depth(16), "", ""},
      {{"rotate", "--deg", "90"}, "m16.png", "o.png", "", "", "", ""},
      {{"rotate", "--deg", "90"}, "one.tif", "o.tif", "", "", "", ""},
      {{"rotate", "--deg", "90"}, "deep.heic", "o.png", depth(10), "", "", ""},
      {{"rotate", "--deg", "90"}, "two.heic", "o.png", pages, "", "", ""},
      {{"rotate", "--deg", "90"}, "clear.bmp", "o.png", "", clear, "", ""},
      {{"rotate", "--deg", "90"}, "clear.bmp", "o.jpg", clear, clear, "", ""},
      {{"rotate", "--deg", "90"}, "cmyk.jpg", "o.jpg", cmyk + " · " + profile, cmyk + " · " + profile, "", ""},
      {{"rotate", "--deg", "90"}, "adobe.png", "o.jpg", profile, "", "", adobe},
      {{"rotate", "--deg", "90"}, "adobe.png", "o.tif", "", "", "", adobe},
      {{"rotate", "--deg", "90"}, "adobe.tif", "o.webp", "", "", "", adobe},
      {{"rotate", "--deg", "90"}, "adobe.webp", "o.png", "", "", "", adobe},
      {{"rotate", "--deg", "90"}, "meta.png", "o.png", "", "", "저장한 파일에 담지 못한 정보: EXIF·XMP·텍스트·해상도", ""},
      {{"rotate", "--deg", "90"}, "meta.tif", "o.tif", "", "", "저장한 파일에 담지 못한 정보: EXIF·XMP·해상도", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command[0] + " " + c.file + " / " + c.other);
    const std::string at = out / c.file, other = out / c.other;
    const std::vector<uint8_t> before = pvtest::ReadBytes(at);
    ASSERT_FALSE(before.empty());
    std::vector<std::string> args = c.command;
    args.insert(args.end(), {"--in", at, "--out", other});
    auto r = RunCli(args);
    EXPECT_EQ(r.status, 0) << r.out;
    const std::string done = (c.lost.empty() ? "" : Warn(c.lost)) + Done(8, 8);
    ASSERT_GE(r.out.size(), done.size());
    EXPECT_EQ(r.out.substr(r.out.size() - done.size()), done);
    // Elsewhere the profile goes where the format holds one, and only onto
    // pixels of its colour model.
    const bool profileLost = c.lost.find(profile) != std::string::npos;
    if (profileLost || !c.icc.empty()) {
      EXPECT_EQ(Tag(other, "ProfileDescription"), profileLost ? "" : c.icc);
    }
    unlink(other.c_str());
    // No writer for GIF and HEIC: over itself it is refused as any such file is.
    if (c.file == "anim.gif" || c.file.find(".heic") != std::string::npos) continue;
    args.back() = at;
    r = RunCli(args);
    if (c.place.empty()) {
      EXPECT_EQ(r.status, 0) << r.out;
      EXPECT_EQ(r.out, (c.left.empty() ? "" : Warn(c.left)) + Done(8, 8));
      EXPECT_NE(pvtest::ReadBytes(at), before);
      if (!c.icc.empty()) {
        EXPECT_EQ(Tag(at, "ProfileDescription"), c.icc);
      }
      pvtest::WriteBytes(at, before);
      continue;
    }
    const std::string refused = Err("저장하면 잃는 것이 있어 그대로 두었습니다: " + c.place);
    ASSERT_GE(r.out.size(), refused.size());
    EXPECT_EQ(r.out.substr(r.out.size() - refused.size()), refused) << r.out;
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(pvtest::ReadBytes(at), before);
    EXPECT_FALSE(pvtest::Exists(at + ".pvimg-part"));
  }
}

// A TIFF whose colours are stored multiplied by their alpha, rotated over
// itself: the file then holds straight alpha with the colours ImageMagick
// read from the original, never the stored (darker) ones taken as straight.
TEST_F(CliCommands, AssociatedAlphaTiffRotatedInPlaceKeepsItsColours) {
  TempDir out;
  Sh("cd " + out.path() + " && convert -size 40x24 -seed 8 plasma:gold-teal \\( -size 40x24 gradient:white-none \\) "
     "-compose copy-opacity -composite -depth 16 src.png && "
     "convert src.png -depth 8 -define tiff:alpha=associated a8.tif && "
     "convert src.png -depth 16 -compress lzw -define tiff:alpha=associated a16.tif");
  for (const auto& [name, depth] : {std::pair<std::string, int>{"a8.tif", 8}, {"a16.tif", 16}}) {
    SCOPED_TRACE(name);
    const std::string at = out / name;
    const pvtest::RunResult want =
        pvtest::Run({"convert", at, "-rotate", "90", "-depth", std::to_string(depth), "-endian", "LSB", "rgba:-"});
    ASSERT_EQ(want.status, 0);
    const auto r = RunCli({"rotate", "--deg", "90", "--in", at, "--out", at});
    EXPECT_EQ(r.out, Done(24, 40));
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(pvtest::Run({"tiffinfo", at}).out.find("Extra Samples: 1<unassoc-alpha>"), std::string::npos);
    const std::vector<uint8_t> got = pvtest::MagickPixels(at, 4, depth);
    EXPECT_LE(pvtest::MaxDiff(got, std::vector<uint8_t>(want.out.begin(), want.out.end()), depth), 1);
  }
}

// Another program puts a newer file in place while the command writes
// (held between writing and renaming by the test hook): that file stays.
TEST_F(CliCommands, AFileReplacedDuringTheSaveIsLeftAlone) {
  TempDir out;
  const std::string x = out / "x.jpg", hold = out / "hold";
  Sh("cp " + P("bare.jpg") + " " + x);
  pvtest::RunResult r;
  std::thread run([&] {
    r = RunCli({"rotate", "--deg", "90", "--in", x, "--out", x}, {"PV_TEST_HOLD_SAVE=" + hold});
  });
  const bool reached = pvtest::WaitForFile(hold, 30);
  if (reached) {
    Sh("cp " + P("cam.jpg") + " " + x + ".new && mv " + x + ".new " + x);
  }
  unlink(hold.c_str());
  run.join();
  ASSERT_TRUE(reached);
  EXPECT_EQ(r.out, Err("다른 프로그램이 파일을 바꾸었습니다(그대로 두었습니다): " + x));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(pvtest::ReadBytes(x), pvtest::ReadBytes(P("cam.jpg")));
  EXPECT_FALSE(pvtest::Exists(x + ".pvimg-part"));
}

// A FIFO, a device or a folder as source or destination is refused at once
// with its message, never waited on (timeout ends a command that waits); so is
// a link to nothing as destination, which stays a link.
TEST_F(CliCommands, NotRegularFilesAreRefusedAtOnce) {
  TempDir out;
  const std::string fifo = out / "pipe.png", folder = out / "folder.png";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  const std::string device = out / "null.png";
  ASSERT_EQ(symlink("/dev/null", device.c_str()), 0);
  // A link to nothing: writing through it would replace the link or make a
  // file the user never named.
  const std::string dangling = out / "dangling.png";
  ASSERT_EQ(symlink("nowhere/x.png", dangling.c_str()), 0);
  // Links that lead back to themselves name no file either.
  const std::string loop = out / "l1.png";
  ASSERT_EQ(symlink("l2.png", loop.c_str()), 0);
  ASSERT_EQ(symlink("l1.png", (out / "l2.png").c_str()), 0);
  const std::string tooLong = out / (std::string(253, 'n') + ".png");
  const auto notRegular = [](const std::string& p) {
    return Err("일반 파일이 아닙니다(폴더·장치·파이프·소켓입니다): " + p);
  };
  const struct {
    std::string in, out;
    std::string want;
  } cases[] = {
      {P("p.png"), fifo, notRegular(fifo)},
      {P("p.png"), folder, notRegular(folder)},
      {P("p.png"), device, notRegular(device)},
      {P("p.png"), "/dev/null", notRegular("/dev/null")},
      {P("p.png"), dangling, Err("가리키는 파일이 없는 링크에는 저장하지 않습니다: " + dangling)},
      {P("p.png"), loop, Err("끝없이 서로를 가리키는 링크에는 저장하지 않습니다: " + loop)},
      {P("p.png"), tooLong, Err("이름이 너무 깁니다: " + tooLong)},
      {fifo, out / "a.png", notRegular(fifo)},
      {"/dev/zero", out / "a.png", notRegular("/dev/zero")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in + " -> " + c.out);
    auto r = pvtest::Run({"timeout", "10", PV_CLI_PATH, "convert", "--in", c.in, "--out", c.out});
    EXPECT_EQ(r.out, c.want);
    EXPECT_EQ(r.status, 1);
  }
  struct stat st;
  ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_FALSE(pvtest::Exists(out / "a.png"));
  ASSERT_EQ(lstat(dangling.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_FALSE(pvtest::Exists(out / "nowhere"));
  char target[16] = {};
  EXPECT_EQ(readlink(loop.c_str(), target, sizeof target - 1), 6);
  EXPECT_STREQ(target, "l2.png");
}

// Ended by SIGTERM, SIGINT, SIGHUP, SIGQUIT (Ctrl+\) or SIGABRT while it
// writes (held between writing and renaming by the test hook), the command
// leaves no temporary file and the destination as it was, byte for byte.
TEST_F(CliCommands, ASignalLeavesNoTemporaryFile) {
  for (const int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGABRT}) {
    SCOPED_TRACE(sig);
    TempDir out;
    const std::string dest = out / "keep.png";
    Sh("cp " + P("three.png") + " " + dest);
    pvtest::ExpectSignalLeavesNoPart({PV_CLI_PATH, "convert", "--in", P("p.png"), "--out", dest}, {}, dest,
                                     out / "hold", sig);
  }
}

TEST_F(CliCommands, JpegQualityReachesTheEncoder) {
  TempDir out;
  ASSERT_EQ(RunCli({"convert", "--quality", "20", "--in", P("p.png"), "--out", out / "lo.jpg"}).status, 0);
  ASSERT_EQ(RunCli({"convert", "--quality", "100", "--in", P("p.png"), "--out", out / "hi.jpg"}).status, 0);
  EXPECT_LT(pvtest::ReadBytes(out / "lo.jpg").size() * 2, pvtest::ReadBytes(out / "hi.jpg").size());
}

}  // namespace
