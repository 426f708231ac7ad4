// WebP reading: stills from cwebp against dwebp, animations from img2webp and
// gif2webp against their frames taken apart by webpmux, hostile headers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>

#include "io/imgio.h"
#include "io/webpread.h"
#include "readers_fixtures.h"
#include "testutil.h"

namespace {

// A picture with some alpha: opaque left half, graded alpha on the right.
void MakePng(const std::string& path, int w, int h, int seed, bool alpha) {
  std::vector<uint8_t> px;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Channel values come from x, y and the seed, and they wrap in a byte. For example x = 60
      // with seed 1 gives 60 * 5 + 40 = 340, stored as 84.
      px.push_back(uint8_t(x * 5 + seed * 40));
      px.push_back(uint8_t(y * 7 + seed * 13));
      px.push_back(uint8_t((x ^ y) * 3 + seed));
      // With the alpha option, the right half's alpha is x * 255 / w. For w = 53 and x = 52 that
      // is 250.
      if (alpha) px.push_back(x < w / 2 ? 255 : uint8_t(x * 255 / w));
    }
  // The pixels are written as a PAM beside the target, and convert turns that into the file type
  // named by the path's extension.
  const std::string pam = path + ".pam";
  pvtest::WritePam(pam, w, h, alpha ? 4 : 3, 8, px);
  ASSERT_EQ(pvtest::Run({"convert", pam, path}).status, 0);
}

// Decodes a WebP with dwebp into a PAM, fills w and h, and returns the RGBA bytes. It returns an
// empty vector if dwebp fails or the output does not have 4 channels.
std::vector<uint8_t> DwebpRgba(const std::string& webp, const std::string& pam, int& w, int& h) {
  if (pvtest::Run({"dwebp", "-pam", webp, "-o", pam}).status != 0) return {};
  int ch = 0;
  std::vector<uint8_t> px = pvtest::ReadPam(pam, w, h, ch);
  return ch == 4 ? px : std::vector<uint8_t>{};
}

// Keeps the first three bytes of each 4-byte pixel. Any trailing bytes short of a full pixel are
// dropped.
std::vector<uint8_t> DropAlpha(const std::vector<uint8_t>& rgba) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 3 < rgba.size(); i += 4) out.insert(out.end(), rgba.begin() + long(i), rgba.begin() + long(i + 3));
  return out;
}

TEST(WebpRead, StillsMatchDwebp) {
  PV_REQUIRE_TOOLS("convert", "cwebp", "dwebp");
  pvtest::TempDir dir;
  // 53 x 37 is an odd size in both directions, one source without alpha and one with.
  MakePng(dir / "rgb.png", 53, 37, 1, false);
  MakePng(dir / "rgba.png", 53, 37, 2, true);
  struct Row {
    const char* name;
    const char* src;
    std::vector<std::string> opts;
    int ch;
  };
  // ch is the channel count expected from the reader. dwebp always gives RGBA, so for 3-channel
  // rows its alpha is dropped before comparing.
  const std::vector<Row> rows = {
      {"lossy", "rgb.png", {"-q", "80"}, 3},
      {"lossless", "rgb.png", {"-lossless"}, 3},
      {"lossless alpha", "rgba.png", {"-lossless"}, 4},
      {"lossy alpha", "rgba.png", {"-q", "70"}, 4},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::vector<std::string> cmd = {"cwebp", "-quiet"};
    cmd.insert(cmd.end(), r.opts.begin(), r.opts.end());
    cmd.insert(cmd.end(), {dir / r.src, "-o", dir / "x.webp"});
    ASSERT_EQ(pvtest::Run(cmd).status, 0);
    const std::vector<uint8_t> file = pvtest::ReadBytes(dir / "x.webp");
    webpread::Image img;
    // The note starts out non-empty to show that Decode clears it for a still picture.
    std::string err, note = "stale";
    ASSERT_TRUE(webpread::Decode(file.data(), file.size(), img, err, &note)) << err;
    EXPECT_TRUE(note.empty());
    EXPECT_EQ(img.w, 53);
    EXPECT_EQ(img.h, 37);
    EXPECT_EQ(img.ch, r.ch);
    int w = 0, h = 0;
    const std::vector<uint8_t> want = DwebpRgba(dir / "x.webp", dir / "x.pam", w, h);
    ASSERT_FALSE(want.empty());
    EXPECT_EQ(img.px, r.ch == 4 ? want : DropAlpha(want));
    EXPECT_FALSE(webpread::IsAnimated(file.data(), file.size()));
  }
}

// Frames as webpmux stores them, composed here: with full-canvas frames
// whose pixels are either opaque or fully transparent, blending is a choice.
struct MuxFrames {
  std::vector<std::vector<uint8_t>> frames;
  std::vector<int> durations;
};

// Reads each frame line of webpmux -info and pulls that frame out with webpmux. It decodes the
// frame with dwebp and paints it onto a canvas that carries over from frame to frame. Lines that
// do not parse, or whose first word has no trailing colon, are skipped. The function returns an
// empty result if a tool fails or a frame's size is wrong.
MuxFrames ComposeWithWebpmux(const pvtest::TempDir& dir, const std::string& file, int w, int h) {
  MuxFrames out;
  const pvtest::RunResult info = pvtest::Run({"webpmux", "-info", file});
  std::vector<uint8_t> canvas(size_t(w) * size_t(h) * 4, 0);
  for (const std::string& line : pvtest::Lines(info.out)) {
    std::istringstream in(line);
    std::string no, alpha, dispose, blend;
    int fw = 0, fh = 0, x = -1, y = -1, dur = 0;
    // The fields in the order webpmux prints them: number, width, height, alpha, x, y, duration,
    // dispose, blend.
    if (!(in >> no >> fw >> fh >> alpha >> x >> y >> dur >> dispose >> blend) || no.back() != ':') continue;
    const std::string n = no.substr(0, no.size() - 1);
    EXPECT_EQ(fw, w);
    EXPECT_EQ(fh, h);
    // The composition never clears the canvas, so every frame must be full-canvas and must not
    // dispose.
    EXPECT_EQ(dispose, "none");
    if (pvtest::Run({"webpmux", "-get", "frame", n, file, "-o", dir / "f.webp"}).status != 0) return {};
    int dw = 0, dh = 0;
    const std::vector<uint8_t> f = DwebpRgba(dir / "f.webp", dir / "f.pam", dw, dh);
    if (f.size() != canvas.size()) return {};
    for (size_t p = 0; p < canvas.size(); p += 4) {
      // Without blending the frame replaces every pixel. With blending only opaque pixels are
      // copied, which is exact only when alpha is 0 or 255, as checked next.
      const bool take = blend == "no" || f[p + 3] == 255;
      EXPECT_TRUE(blend == "no" || f[p + 3] == 0 || f[p + 3] == 255);
      if (take) std::copy(f.begin() + long(p), f.begin() + long(p + 4), canvas.begin() + long(p));
    }
    out.frames.push_back(canvas);
    out.durations.push_back(dur);
  }
  return out;
}

TEST(WebpRead, AnimationFromImg2webp) {
  PV_REQUIRE_TOOLS("convert", "img2webp", "webpmux", "dwebp");
  pvtest::TempDir dir;
  for (int i = 1; i <= 4; ++i) MakePng(dir / ("f" + std::to_string(i) + ".png"), 48, 32, i, false);
  // Durations 100, 50, 5, 90000: timestamps 100, 150, 155, 90155.
  ASSERT_EQ(pvtest::Run({"img2webp", "-kmax", "0", "-d", "100", dir / "f1.png", "-d", "50", dir / "f2.png", "-d", "5",
                         dir / "f3.png", "-d", "90000", dir / "f4.png", "-o", dir / "a.webp"})
                .status,
            0);
  const std::vector<uint8_t> file = pvtest::ReadBytes(dir / "a.webp");
  const MuxFrames want = ComposeWithWebpmux(dir, dir / "a.webp", 48, 32);
  ASSERT_EQ(want.frames.size(), 4u);
  // webpmux reports the durations exactly as written.
  EXPECT_EQ(want.durations, (std::vector<int>{100, 50, 5, 90000}));
  EXPECT_TRUE(webpread::IsAnimated(file.data(), file.size()));

  webpread::Anim anim;
  std::string err;
  // size_t(-1) sets no limit on the bytes of frames kept.
  ASSERT_TRUE(webpread::DecodeAnim(file.data(), file.size(), anim, err, size_t(-1))) << err;
  EXPECT_EQ(anim.w, 48);
  EXPECT_EQ(anim.h, 32);
  EXPECT_FALSE(anim.truncated);
  ASSERT_EQ(anim.frames.size(), want.frames.size());
  for (size_t i = 0; i < want.frames.size(); ++i) EXPECT_EQ(anim.frames[i], want.frames[i]) << "frame " << i;
  // The reader does not keep the stored durations as they are: the test expects 5 ms to become 100
  // and 90000 to be capped at 60000.
  EXPECT_EQ(anim.delayMs, (std::vector<int>{100, 50, 100, 60000}));

  // One composed RGBA frame: 48 * 32 * 4 = 6144 bytes.
  const size_t frameBytes = 48 * 32 * 4;
  // A budget of exactly three frames keeps three and marks the result truncated. A budget of
  // exactly four keeps all four and is not truncated.
  ASSERT_TRUE(webpread::DecodeAnim(file.data(), file.size(), anim, err, 3 * frameBytes)) << err;
  EXPECT_EQ(anim.frames.size(), 3u);
  EXPECT_TRUE(anim.truncated);
  ASSERT_TRUE(webpread::DecodeAnim(file.data(), file.size(), anim, err, 4 * frameBytes)) << err;
  EXPECT_EQ(anim.frames.size(), 4u);
  EXPECT_FALSE(anim.truncated);
  // The first frame is kept whatever the budget.
  ASSERT_TRUE(webpread::DecodeAnim(file.data(), file.size(), anim, err, 0)) << err;
  EXPECT_EQ(anim.frames.size(), 1u);
  EXPECT_TRUE(anim.truncated);

  webpread::Image img;
  std::string note;
  // A plain decode of an animation gives its first composed frame with alpha, plus a note saying
  // only the first frame is shown.
  ASSERT_TRUE(webpread::Decode(file.data(), file.size(), img, err, &note)) << err;
  EXPECT_EQ(img.ch, 4);
  EXPECT_EQ(img.w, 48);
  EXPECT_EQ(img.px, want.frames[0]);
  EXPECT_EQ(note, "움직이는 WebP 입니다 — 여기서는 첫 장만 보여 드립니다.");
  // The note pointer may be null, and decoding still succeeds.
  ASSERT_TRUE(webpread::Decode(file.data(), file.size(), img, err, nullptr)) << err;
}

TEST(WebpRead, AnimationFromGif2webp) {
  PV_REQUIRE_TOOLS("convert", "gif2webp");
  pvtest::TempDir dir;
  ASSERT_EQ(pvtest::Run({"convert", "-size", "40x24", "-delay", "7", "xc:red", "-delay", "30", "xc:lime", "-delay",
                         "100", "xc:blue", dir / "a.gif"})
                .status,
            0);
  ASSERT_EQ(pvtest::Run({"gif2webp", "-quiet", dir / "a.gif", "-o", dir / "a.webp"}).status, 0);
  const std::vector<uint8_t> file = pvtest::ReadBytes(dir / "a.webp");
  webpread::Anim anim;
  std::string err;
  ASSERT_TRUE(webpread::DecodeAnim(file.data(), file.size(), anim, err, size_t(-1))) << err;
  ASSERT_EQ(anim.frames.size(), 3u);
  // GIF delays are in hundredths of a second, so 7, 30 and 100 become 70, 300 and 1000 ms.
  EXPECT_EQ(anim.delayMs, (std::vector<int>{70, 300, 1000}));
  // Each frame is a solid colour, so every pixel of frame f must equal colours[f].
  const uint8_t colours[3][4] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}};
  for (size_t f = 0; f < 3; ++f)
    for (size_t p = 0; p < anim.frames[f].size(); p += 4)
      ASSERT_EQ(0, std::memcmp(anim.frames[f].data() + p, colours[f], 4)) << "frame " << f;
  // ImageMagick's own reading of the animation agrees.
  const pvtest::RunResult r = pvtest::Run({"convert", dir / "a.webp", "-coalesce", "-depth", "8", "rgba:" + dir / "im.rgba"});
  // The comparison runs only when convert manages to read the WebP. Otherwise it is skipped
  // without failing the test.
  if (r.status == 0) {
    std::vector<uint8_t> all;
    for (const auto& f : anim.frames) all.insert(all.end(), f.begin(), f.end());
    EXPECT_EQ(pvtest::ReadBytes(dir / "im.rgba"), all);
  }
}

// RIFF/WEBP with a VP8X chunk stating an animated canvas of w x h.
std::vector<uint8_t> AnimatedHeader(uint32_t w, uint32_t h) {
  // The RIFF size is filled in at the end. The VP8X chunk holds 10 bytes: a flags byte of 0x02,
  // the animation flag of the WebP container, and three reserved zero bytes.
  std::vector<uint8_t> b = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', 'X', 10, 0, 0, 0, 0x02, 0, 0, 0};
  // Width minus one and height minus one as 24-bit little-endian values. For example w = 40001
  // stores 40000 as 0x40, 0x9C, 0x00.
  for (uint32_t v : {w - 1, h - 1})
    for (int k = 0; k < 3; ++k) b.push_back(uint8_t(v >> (8 * k)));
  // An ANIM chunk of 6 zero bytes: background colour and loop count.
  b.insert(b.end(), {'A', 'N', 'I', 'M', 6, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  // The RIFF size counts everything after its first 8 bytes.
  const uint32_t riff = uint32_t(b.size() - 8);
  for (int k = 0; k < 4; ++k) b[4 + size_t(k)] = uint8_t(riff >> (8 * k));
  return b;
}

// An animation of many 1 x 1 red frames (cwebp's lossless bitstream) on a
// large canvas, frame i at (2i, 0): a few kilobytes that once made the
// reader compose every frame it would not keep, and the probe decode them.
std::vector<uint8_t> ManyFrames(uint32_t w, uint32_t h, int count) {
  const std::vector<uint8_t> vp8l = {'V', 'P', '8', 'L', 15, 0, 0, 0, 0x2f, 0, 0, 0, 0, 0x07, 0x10, 0xfd,
                                     0x8f, 0xfe, 0x07, 0x22, 0xa2, 0xff, 0x01, 0x00};
  std::vector<uint8_t> b = AnimatedHeader(w, h);
  // Byte 20 is the VP8X flags byte, after the 12-byte RIFF header and the 8-byte chunk header.
  b[20] |= 0x10;  // alpha
  auto put24 = [&](uint32_t v) {
    for (int k = 0; k < 3; ++k) b.push_back(uint8_t(v >> (8 * k)));
  };
  for (int i = 0; i < count; ++i) {
    // The ANMF size counts its 16 bytes of frame fields plus the whole embedded bitstream chunk.
    b.insert(b.end(), {'A', 'N', 'M', 'F', uint8_t(16 + vp8l.size()), 0, 0, 0});
    put24(uint32_t(i));  // offsets are stored halved
    put24(0);
    // Width minus one and height minus one are both 0, so each frame is 1 x 1.
    put24(0);  // 1 x 1
    put24(0);
    // A duration of 100 ms, then a flags byte of 0.
    put24(100);
    b.push_back(0);
    b.insert(b.end(), vp8l.begin(), vp8l.end());
  }
  const uint32_t riff = uint32_t(b.size() - 8);
  for (int k = 0; k < 4; ++k) b[4 + size_t(k)] = uint8_t(riff >> (8 * k));
  return b;
}

TEST(WebpRead, ManyFramesOnALargeCanvas) {
  const int w = 1000, h = 700;
  const std::vector<uint8_t> file = ManyFrames(w, h, 300);
  // 300 frames fit in under 16 KiB, while one composed frame is 1000 * 700 * 4 = 2,800,000 bytes.
  ASSERT_LT(file.size(), 16384u);
  const uint8_t red[4] = {255, 0, 0, 255}, clear[4] = {0, 0, 0, 0};
  // Frames 0..last composed: red at every even x up to 2 * last.
  auto check = [&](const imgops::Pixels& px, int last) {
    ASSERT_EQ(px.size(), size_t(w) * h * 4);
    for (int x = 0; x < w; ++x) {
      const uint8_t* want = x % 2 == 0 && x <= 2 * last ? red : clear;
      ASSERT_EQ(0, std::memcmp(&px[size_t(x) * 4], want, 4)) << "x " << x;
    }
    ASSERT_TRUE(std::all_of(px.begin() + w * 4, px.end(), [](uint8_t v) { return v == 0; }));
  };

  int pw = 0, ph = 0, pch = 0;
  std::string err;
  // Probing gives the canvas size and 4 channels from the header.
  ASSERT_TRUE(webpread::Probe(file.data(), file.size(), pw, ph, pch, err)) << err;
  EXPECT_EQ(pw, w);
  EXPECT_EQ(ph, h);
  EXPECT_EQ(pch, 4);
  imgio::Probe probe;
  ASSERT_TRUE(imgio::InfoFromBytes(file, "many.webp", probe, err)) << err;
  EXPECT_EQ(probe.w, w);
  EXPECT_EQ(probe.h, h);
  EXPECT_EQ(probe.ch, 4);

  webpread::Image img;
  // A plain decode keeps only the first composed frame.
  ASSERT_TRUE(webpread::Decode(file.data(), file.size(), img, err, nullptr)) << err;
  EXPECT_EQ(img.ch, 4);
  check(img.px, 0);

  // Cut short, the probe refuses it as loading does.
  const std::vector<uint8_t> cut(file.begin(), file.begin() + long(file.size() / 2));
  std::string loadErr;
  imgio::Loaded loaded;
  EXPECT_FALSE(imgio::LoadFromBytes(cut, "cut.webp", loaded, loadErr, false));
  EXPECT_FALSE(imgio::InfoFromBytes(cut, "cut.webp", probe, err));
  EXPECT_EQ(err, loadErr);

  webpread::Anim anim;
  const size_t frameBytes = size_t(w) * h * 4;
  // A budget of three frames keeps frames 0 to 2, each composed over the ones before it, and marks
  // the result truncated.
  ASSERT_TRUE(webpread::DecodeAnim(file.data(), file.size(), anim, err, 3 * frameBytes)) << err;
  ASSERT_EQ(anim.frames.size(), 3u);
  EXPECT_TRUE(anim.truncated);
  EXPECT_EQ(anim.delayMs, (std::vector<int>{100, 100, 100}));
  for (int f = 0; f < 3; ++f) check(anim.frames[size_t(f)], f);
}

TEST(WebpRead, HostileAndBrokenFiles) {
  struct Row {
    const char* name;
    std::vector<uint8_t> file;
    const char* decodeErr;
    const char* animErr;
  };
  // A VP8 chunk claiming 40 bytes, all filled with 0xAB. The RIFF size is 52 = 4 for WEBP + 8 for
  // the chunk header + 40.
  std::vector<uint8_t> junk = {'R', 'I', 'F', 'F', 52, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', ' ', 40, 0, 0, 0};
  junk.insert(junk.end(), 40, 0xAB);
  // Where an expected message is null, only a non-empty error is required.
  const std::vector<Row> rows = {
      {"not webp", {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'A', 'V', 'I', ' '}, "WebP 가 아닙니다", "WebP 가 아닙니다."},
      {"too short", {'R', 'I', 'F', 'F'}, "WebP 가 아닙니다", "WebP 가 아닙니다."},
      {"40001 x 1", AnimatedHeader(40001, 1), "WebP 가 너무 큽니다", "WebP 가 너무 큽니다"},
      {"20000 x 20000", AnimatedHeader(20000, 20000), "WebP 가 너무 큽니다", "WebP 가 너무 큽니다"},
      // libwebp itself refuses a canvas of 2^32 pixels or more.
      {"16M x 16M canvas", AnimatedHeader(1u << 24, 1u << 24), "WebP 를 읽지 못했습니다(파일이 깨진 듯합니다)",
       "움직이는 WebP 를 열지 못했습니다."},
      {"no frames", AnimatedHeader(16, 16), nullptr, nullptr},
      {"junk bitstream", junk, "WebP 를 읽지 못했습니다(파일이 깨진 듯합니다)", "움직이는 WebP 를 열지 못했습니다."},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    webpread::Image img;
    std::string err;
    EXPECT_FALSE(webpread::Decode(r.file.data(), r.file.size(), img, err, nullptr));
    if (r.decodeErr) {
      EXPECT_EQ(err, r.decodeErr);
    }
    EXPECT_FALSE(err.empty());
    EXPECT_TRUE(img.px.empty());
    webpread::Anim anim;
    EXPECT_FALSE(webpread::DecodeAnim(r.file.data(), r.file.size(), anim, err, size_t(-1)));
    if (r.animErr) {
      EXPECT_EQ(err, r.animErr);
    }
    EXPECT_FALSE(err.empty());
    EXPECT_TRUE(anim.frames.empty());
  }
  // A bare animated header with no frames still counts as animated. Null with size 0 does not.
  EXPECT_TRUE(webpread::IsAnimated(AnimatedHeader(16, 16).data(), AnimatedHeader(16, 16).size()));
  EXPECT_FALSE(webpread::IsAnimated(nullptr, 0));
}

TEST(WebpRead, TruncatedFiles) {
  PV_REQUIRE_TOOLS("convert", "cwebp");
  pvtest::TempDir dir;
  MakePng(dir / "rgb.png", 53, 37, 1, false);
  ASSERT_EQ(pvtest::Run({"cwebp", "-quiet", "-q", "80", dir / "rgb.png", "-o", dir / "x.webp"}).status, 0);
  const std::vector<uint8_t> file = pvtest::ReadBytes(dir / "x.webp");
  webpread::Image img;
  std::string err;
  // Only the first 24 bytes: the reader must report the file as cut off.
  EXPECT_FALSE(webpread::Decode(file.data(), 24, img, err, nullptr));
  EXPECT_EQ(err, "WebP 파일이 잘려 있습니다");
  // Every cut fails cleanly.
  for (size_t cut = 12; cut < file.size(); cut += 13) {
    EXPECT_FALSE(webpread::Decode(file.data(), cut, img, err, nullptr));
    EXPECT_FALSE(err.empty());
    EXPECT_TRUE(img.px.empty());
  }
}

}  // namespace
