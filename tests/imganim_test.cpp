// GIF animation: frame detection, frames and delays against ImageMagick, the
// memory budget, hostile and damaged files.
#include <gtest/gtest.h>

#include <random>

#include "anim/imganim.h"
#include "readers_fixtures.h"
#include "testutil.h"

namespace {

using pvtest::GifFrame;

// Solid gives every pixel the same palette index, with disposal 1 by default.
GifFrame Solid(int w, int h, uint8_t index, int delayCs = 5, int disposal = 1) {
  GifFrame f;
  f.delayCs = delayCs;
  f.disposal = disposal;
  f.indices.assign(size_t(w) * size_t(h), index);
  return f;
}

// Busy's indices vary with x, y and seed, staying within 0 to 3. For example, at x = 1, y = 1,
// seed 0 it gives (3 + 5 + 0 + 0) % 4 = 0. Frames with different seeds therefore differ.
GifFrame Busy(int w, int h, int seed, int delayCs) {
  GifFrame f;
  f.delayCs = delayCs;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) f.indices.push_back(uint8_t((x * 3 + y * 5 + seed + (x * y) / 7) % 4));
  return f;
}

// Decoded frames are compared with Rgba's output, so these are the colours the tests expect for
// indices 0 to 3, each with alpha 255.
const uint8_t kPalette[4][3] = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};

std::vector<uint8_t> Rgba(const GifFrame& f) {
  std::vector<uint8_t> out;
  for (uint8_t i : f.indices) out.insert(out.end(), {kPalette[i][0], kPalette[i][1], kPalette[i][2], 255});
  return out;
}

// -coalesce makes ImageMagick render every frame on the full canvas with disposal applied, and
// write raw 8-bit RGBA frames back to back. A failed run returns empty bytes, so the comparison
// fails instead of crashing.
std::vector<uint8_t> MagickFrames(const std::string& gif) {
  pvtest::TempDir dir;
  if (pvtest::Run({"convert", gif, "-coalesce", "-depth", "8", "rgba:" + dir / "f.rgba"}).status != 0) return {};
  return pvtest::ReadBytes(dir / "f.rgba");
}

// The frames are joined in order to match ImageMagick's raw layout for a byte-for-byte comparison.
std::vector<uint8_t> Joined(const imganim::Anim& a) {
  std::vector<uint8_t> all;
  for (const auto& f : a.frames) all.insert(all.end(), f.px.begin(), f.px.end());
  return all;
}

TEST(GifAnim, NormalizeDelay) {
  // Delays of 10 ms or less, zero and negatives included, become 100. From 11 up they are kept,
  // with a cap at 60000.
  const std::pair<int, int> rows[] = {{0, 100}, {-5, 100}, {10, 100}, {11, 11}, {20, 20}, {60000, 60000}, {60001, 60000}};
  for (auto [in, want] : rows) EXPECT_EQ(imganim::NormalizeDelayMs(in), want) << in;
}

TEST(GifAnim, LooksAnimated) {
  const std::vector<uint8_t> one = pvtest::BuildGif(8, 8, {Busy(8, 8, 1, 5)});
  const std::vector<uint8_t> two = pvtest::BuildGif(8, 8, {Busy(8, 8, 1, 5), Busy(8, 8, 2, 5)});
  EXPECT_FALSE(imganim::LooksAnimated(one.data(), one.size()));
  EXPECT_TRUE(imganim::LooksAnimated(two.data(), two.size()));
  // The second frame's data damaged or cut away: its descriptor is enough.
  const size_t second = one.size() - 1 + 8;  // after the first image and the second GCE
  ASSERT_EQ(two[second], 0x2C);
  std::vector<uint8_t> damaged = two;
  // The image descriptor takes 10 bytes from the 0x2C and then comes the LZW code size, so from
  // second + 11 only the image data is overwritten. The last byte, the trailer, is left alone.
  for (size_t i = second + 11; i < damaged.size() - 1; ++i) damaged[i] = 0xFF;
  EXPECT_TRUE(imganim::LooksAnimated(damaged.data(), damaged.size()));
  // This length ends just after the 0x2C separator, so finding the separator alone is enough.
  EXPECT_TRUE(imganim::LooksAnimated(two.data(), second + 1));
  // Running out inside the first image, or no GIF at all.
  EXPECT_FALSE(imganim::LooksAnimated(two.data(), 40));
  EXPECT_FALSE(imganim::LooksAnimated(two.data(), 13));
  EXPECT_FALSE(imganim::LooksAnimated(nullptr, 0));
  // A PNG signature and the start of its header chunk must be rejected as not a GIF.
  const std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  EXPECT_FALSE(imganim::LooksAnimated(png.data(), png.size()));
}

TEST(GifAnim, FramesAndDelaysMatchImageMagick) {
  PV_REQUIRE_TOOLS("convert");
  pvtest::TempDir dir;
  // ImageMagick writes the per-frame delays (hundredths): 0, 1, 2, 50.
  std::vector<std::string> argv = {"convert"};
  const int delays[] = {0, 1, 2, 50};
  for (int i = 0; i < 4; ++i) {
    // Each frame is written as its own one-frame GIF and joined by convert, which sets the delays.
    pvtest::WriteBytes(dir / ("f" + std::to_string(i) + ".gif"), pvtest::BuildGif(31, 17, {Busy(31, 17, i, 0)}));
    argv.insert(argv.end(), {"-delay", std::to_string(delays[i]), dir / ("f" + std::to_string(i) + ".gif")});
  }
  argv.push_back(dir / "a.gif");
  ASSERT_EQ(pvtest::Run(argv).status, 0);
  const std::vector<uint8_t> gif = pvtest::ReadBytes(dir / "a.gif");
  EXPECT_TRUE(imganim::LooksAnimated(gif.data(), gif.size()));
  imganim::Anim a;
  std::string err;
  // size_t(-1) is the largest size_t, so the budget never limits the frames.
  ASSERT_TRUE(imganim::LoadAnim(gif.data(), gif.size(), a, err, size_t(-1))) << err;
  ASSERT_EQ(a.frames.size(), 4u);
  // Worked example, in hundredths converted to milliseconds: 0 becomes 0 ms and then 100, 1
  // becomes 10 ms and then 100, 2 becomes 20, and 50 becomes 500.
  EXPECT_EQ(a.delayMs, (std::vector<int>{100, 100, 20, 500}));
  EXPECT_FALSE(a.truncated);
  EXPECT_TRUE(a.note.empty());
  EXPECT_EQ(a.frames[0].w, 31);
  EXPECT_EQ(a.frames[0].h, 17);
  EXPECT_EQ(a.frames[0].ch, 4);
  EXPECT_EQ(a.frames[0].depth, 8);
  // The pixels must match ImageMagick's coalesced rendering exactly, byte for byte.
  EXPECT_EQ(Joined(a), MagickFrames(dir / "a.gif"));
}

// "Restore to previous" disposal, which stb_image cannot be handed as is.
TEST(GifAnim, RestoreToPreviousDisposal) {
  PV_REQUIRE_TOOLS("convert");
  pvtest::TempDir dir;
  // A white 20x20 first frame is followed by four 6x6 patches at different offsets, all with
  // "previous" disposal, which gives five frames.
  ASSERT_EQ(pvtest::Run({"convert", "-size", "20x20", "xc:white", "-dispose", "previous", "(", "-size", "6x6",
                         "xc:red", "-set", "page", "+0+0", ")", "(", "-size", "6x6", "xc:blue", "-set", "page", "+5+5",
                         ")", "(", "-size", "6x6", "xc:lime", "-set", "page", "+10+10", ")", "(", "-size", "6x6",
                         "xc:black", "-set", "page", "+14+2", ")", "-set", "delay", "10", dir / "p.gif"})
                .status,
            0);
  const std::vector<uint8_t> gif = pvtest::ReadBytes(dir / "p.gif");
  imganim::Anim a;
  std::string err;
  ASSERT_TRUE(imganim::LoadAnim(gif.data(), gif.size(), a, err, size_t(-1))) << err;
  ASSERT_EQ(a.frames.size(), 5u);
  EXPECT_EQ(Joined(a), MagickFrames(dir / "p.gif"));
}

// Each decoded frame is 1000 × 1000 × 4 = 4,000,000 bytes, so a budget of 40,000,000 holds exactly
// 10 of the 100 frames.
TEST(GifAnim, BudgetKeepsTheLeadingFrames) {
  const int w = 1000, h = 1000;
  std::vector<GifFrame> frames;
  for (int i = 0; i < 100; ++i) frames.push_back(Solid(w, h, uint8_t(i % 4)));
  const std::vector<uint8_t> gif = pvtest::BuildGif(w, h, frames);
  imganim::Anim a;
  std::string err;
  ASSERT_TRUE(imganim::LoadAnim(gif.data(), gif.size(), a, err, 40000000)) << err;
  ASSERT_EQ(a.frames.size(), 10u);
  EXPECT_EQ(a.delayMs.size(), 10u);
  EXPECT_TRUE(a.truncated);
  EXPECT_EQ(a.note, "이 그림이 너무 커서 앞 10 장만 풀었습니다.");
  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(a.frames[size_t(i)].px.size(), size_t(w) * h * 4);
    // px[0] is the first pixel's red value and px[w*h*4 - 2] is the last pixel's blue value. Frame
    // i must carry colour i % 4, which shows the frames are the leading ones and in order.
    EXPECT_EQ(a.frames[size_t(i)].px[0], kPalette[i % 4][0]);
    EXPECT_EQ(a.frames[size_t(i)].px[w * h * 4 - 2], kPalette[i % 4][2]);
  }
  // The first frame is kept even when it alone is over the budget.
  ASSERT_TRUE(imganim::LoadAnim(gif.data(), gif.size(), a, err, 10)) << err;
  EXPECT_EQ(a.frames.size(), 1u);
  EXPECT_TRUE(a.truncated);
  EXPECT_EQ(a.note, "이 그림이 너무 커서 앞 1 장만 풀었습니다.");
  // A budget that holds every frame of a short one.
  const std::vector<uint8_t> small = pvtest::BuildGif(10, 10, {Solid(10, 10, 1), Solid(10, 10, 2), Solid(10, 10, 3)});
  ASSERT_TRUE(imganim::LoadAnim(small.data(), small.size(), a, err, 1200)) << err;
  EXPECT_EQ(a.frames.size(), 3u);
  EXPECT_FALSE(a.truncated);
  ASSERT_TRUE(imganim::LoadAnim(small.data(), small.size(), a, err, 1199)) << err;
  EXPECT_EQ(a.frames.size(), 2u);
  EXPECT_TRUE(a.truncated);
}

TEST(GifAnim, Refusals) {
  std::string err;
  imganim::Anim a;
  EXPECT_FALSE(imganim::LoadAnim(nullptr, 0, a, err, 1000));
  EXPECT_EQ(err, "빈 파일입니다.");

  std::vector<uint8_t> gif = pvtest::BuildGif(8, 8, {Busy(8, 8, 1, 5), Busy(8, 8, 2, 5)});
  // Bytes 6 to 9 are the screen width and height, little-endian. A zero on either axis, or 65535 ×
  // 65535, must be refused with the size message.
  for (auto [w, h] : {std::pair<int, int>{0, 8}, {8, 0}, {65535, 65535}}) {
    std::vector<uint8_t> g = gif;
    g[6] = uint8_t(w);
    g[7] = uint8_t(w >> 8);
    g[8] = uint8_t(h);
    g[9] = uint8_t(h >> 8);
    EXPECT_FALSE(imganim::LoadAnim(g.data(), g.size(), a, err, size_t(-1)));
    EXPECT_EQ(err, "움직이는 그림의 치수가 이상합니다.");
  }
  const std::vector<uint8_t> junk = {'n', 'o', 't', ' ', 'a', ' ', 'g', 'i', 'f', '!', '!'};
  EXPECT_FALSE(imganim::LoadAnim(junk.data(), junk.size(), a, err, size_t(-1)));
  // The junk must fail with the decode prefix followed by a reason after it.
  EXPECT_EQ(err.rfind("움직이는 그림을 풀지 못했습니다: ", 0), 0u) << err;
  EXPECT_GT(err.size(), std::string("움직이는 그림을 풀지 못했습니다: ").size());
  // After a failed load, no frames are left in a.
  EXPECT_TRUE(a.frames.empty());
}

// Cut and damaged copies must fail or decode cleanly (the sanitizer build is
// where this earns its keep).
TEST(GifAnim, DamagedFilesNeverCrash) {
  std::vector<GifFrame> frames;
  for (int i = 0; i < 4; ++i) frames.push_back(Busy(23, 19, i, 3));
  // Disposals 3 and 2 exercise the restore paths. Since every frame covers the whole screen
  // opaquely, each decoded frame still equals its own Rgba.
  frames[1].disposal = 3;
  frames[2].disposal = 2;
  const std::vector<uint8_t> good = pvtest::BuildGif(23, 19, frames);
  imganim::Anim a;
  std::string err;
  ASSERT_TRUE(imganim::LoadAnim(good.data(), good.size(), a, err, size_t(-1))) << err;
  ASSERT_EQ(a.frames.size(), 4u);
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(a.frames[i].px, Rgba(frames[i]));
  // A fixed seed makes the corrupted copies the same on every run.
  std::mt19937 rng(99);
  // Prefixes are cut every 7 bytes, under a budget of two frames. Only a crash or a sanitizer
  // report fails here.
  for (size_t cut = 1; cut < good.size(); cut += 7) {
    imganim::LoadAnim(good.data(), cut, a, err, 23 * 19 * 4 * 2);
    imganim::LooksAnimated(good.data(), cut);
  }
  for (int k = 0; k < 400; ++k) {
    std::vector<uint8_t> f = good;
    // Each of the 400 copies has three random bytes overwritten.
    for (int m = 0; m < 3; ++m) f[rng() % f.size()] = uint8_t(rng());
    f[6] = 23;  // keep the screen small
    f[7] = 0;
    f[8] = 19;
    f[9] = 0;
    if (imganim::LoadAnim(f.data(), f.size(), a, err, size_t(-1))) {
      // When a damaged copy still loads, every frame must have its delay.
      EXPECT_EQ(a.frames.size(), a.delayMs.size());
    }
    imganim::LooksAnimated(f.data(), f.size());
  }
}

}  // namespace
