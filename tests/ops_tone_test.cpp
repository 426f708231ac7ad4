// Tone and colour operations: exact levels from their integer rules.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "ops/tone.h"
#include "ops_fixtures.h"

using imgops::Buf;
using opsfix::At;
using opsfix::Make;
using opsfix::Samples;

namespace {

// Expected error text when most of the operations get a broken input buffer; it is compared
// exactly, so it must match the operation's wording character for character.
const char* kInvalid = "들어온 그림이 온전하지 않습니다";
// Levels and ApplyLut report a broken input buffer with this text instead of kInvalid.
const char* kEmpty = "그림이 비어 있습니다.";
// NaN is fed to every range check here, and a check must refuse it even though each ordered
// comparison with NaN is false.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// A 1x1, one-channel, 8-bit picture holding 42, written into the output before a call that should
// be refused, so that any write to the output shows.
Buf Marker() { return Make(1, 1, 1, 8, {42}); }

// Only the width, channel count and sample are compared with Marker(); height and depth are not
// checked.
void ExpectUntouched(const Buf& b) {
  EXPECT_EQ(b.w, 1);
  EXPECT_EQ(b.ch, 1);
  EXPECT_EQ(Samples(b), std::vector<int>{42});
}

// A 256 x 1 gray ramp, so that the result's samples are the whole table.
Buf Ramp() {
  std::vector<int> s(256);
  for (int i = 0; i < 256; ++i) s[i] = i;
  return Make(256, 1, 1, 8, s);
}

// The table of an operation that changes nothing: entry i holds i.
std::vector<int> Identity() {
  std::vector<int> s(256);
  for (int i = 0; i < 256; ++i) s[i] = i;
  return s;
}

using Op = std::function<bool(const Buf&, Buf&, std::string&)>;

// The table an operation applies, read back through a ramp.
std::vector<int> TableOf(const Op& op) {
  // The call is checked with EXPECT rather than ASSERT, so a failing op still returns whatever out
  // holds and the caller's comparison fails as well.
  Buf out;
  std::string err;
  EXPECT_TRUE(op(Ramp(), out, err)) << err;
  return Samples(out);
}

// Runs op and expects it to refuse with msg, leaving the output alone.
void ExpectRefused(const Op& op, const Buf& in, const std::string& msg, const std::string& what) {
  // Starts as the marker so that a refusal which still writes the output is caught by
  // ExpectUntouched.
  Buf out = Marker();
  std::string err;
  EXPECT_FALSE(op(in, out, err)) << what;
  EXPECT_EQ(err, msg) << what;
  ExpectUntouched(out);
}

}  // namespace

TEST(OpsTone, BrokenInputsRefused) {
  const std::vector<uint8_t> id(256, 0);
  // Operations that report a broken buffer with kInvalid; each lambda fixes the extra parameters
  // so every entry has the Op signature.
  const std::pair<const char*, Op> invalidText[] = {
      {"Adjust", [](const Buf& i, Buf& o, std::string& e) { return imgops::Adjust(i, 0, 0, o, e); }},
      {"Grayscale", imgops::Grayscale},
      {"FlattenOnWhite", imgops::FlattenOnWhite},
      // A bad parameter too: the broken buffer is what gets reported.
      {"AutoLevel", [](const Buf& i, Buf& o, std::string& e) { return imgops::AutoLevel(i, 50, o, e); }},
      {"AutoContrast", [](const Buf& i, Buf& o, std::string& e) { return imgops::AutoContrast(i, 0.5, o, e); }},
      {"Gamma", [](const Buf& i, Buf& o, std::string& e) { return imgops::Gamma(i, 0, o, e); }},
  };
  // These two report kEmpty; their parameters are bad as well (black point 9 after white point 1,
  // an empty table), so the buffer must be checked before the parameters.
  const std::pair<const char*, Op> emptyText[] = {
      {"Levels", [](const Buf& i, Buf& o, std::string& e) { return imgops::Levels(i, 9, 1, 1, 0, 255, o, e); }},
      {"ApplyLut", [&](const Buf& i, Buf& o, std::string& e) { return imgops::ApplyLut(i, {}, o, e); }},
  };
  // Every fixture buffer against every operation; the trace joins the operation and buffer names.
  for (const auto& broken : opsfix::BrokenBuffers()) {
    for (const auto& [name, op] : invalidText) ExpectRefused(op, broken.buf, kInvalid, std::string(name) + " " + broken.name);
    for (const auto& [name, op] : emptyText) ExpectRefused(op, broken.buf, kEmpty, std::string(name) + " " + broken.name);
  }
}

TEST(OpsTone, AdjustTable) {
  // Reads the table for brightness b and contrast c back through the ramp.
  auto adjust = [](int b, int c) {
    return TableOf([=](const Buf& i, Buf& o, std::string& e) { return imgops::Adjust(i, b, c, o, e); });
  };
  EXPECT_EQ(adjust(0, 0), Identity());
  // Brightness -8 moves levels down by 20 and clamps at 0: 10 and 20 give 0, 21 gives 1, 255 gives
  // 235.
  auto dark = adjust(-8, 0);
  EXPECT_EQ(dark[10], 0);
  EXPECT_EQ(dark[20], 0);
  EXPECT_EQ(dark[21], 1);
  EXPECT_EQ(dark[255], 235);
  auto bright = adjust(8, 0);
  EXPECT_EQ(bright[0], 20);
  EXPECT_EQ(bright[235], 255);
  // Values past the range are clamped rather than refused: 150 acts as 100, and -150/-300 act as
  // -100/-100.
  EXPECT_EQ(adjust(150, 0), adjust(100, 0));
  EXPECT_EQ(adjust(100, 0)[0], 255);
  EXPECT_EQ(adjust(-150, -300), adjust(-100, -100));
  // Contrast pivots on 128 and truncates: with factor about 2.268, 100 gives 128 - 28 * 2.268 =
  // 64.5, stored as 64, and 0 gives about -162, clamped to 0.
  auto strong = adjust(0, 100);
  EXPECT_EQ(strong[100], 64);  // 64.50 truncated
  EXPECT_EQ(strong[0], 0);     // -162 clamped
  EXPECT_EQ(strong[128], 128);
  EXPECT_EQ(strong[255], 255);
  // Contrast 8: factor 68117 / 64005.
  auto mild = adjust(0, 8);
  EXPECT_EQ(mild[200], 204);  // 204.63
  EXPECT_EQ(mild[50], 44);    // 44.99
  // Contrast first, then brightness by whole levels.
  EXPECT_EQ(adjust(8, 8)[50], 64);
  // Contrast -100 pulls both ends toward 128: 128 - 128 * 0.4385 and 128 + 127 * 0.4385.
  auto flat = adjust(0, -100);  // factor 0.4385
  EXPECT_EQ(flat[0], 71);       // 71.87
  EXPECT_EQ(flat[255], 183);    // 183.69
}

TEST(OpsTone, ColourSamplesOnlyAndEightBitResults) {
  // Brightness +8 on every shape: colours move by 20, alpha stays.
  struct Case {
    Buf in;
    std::vector<int> want;
  } cases[] = {
      {Make(2, 1, 1, 8, {0, 240}), {20, 255}},
      {Make(2, 1, 2, 8, {0, 7, 240, 250}), {20, 7, 255, 250}},
      {Make(1, 1, 3, 8, {1, 2, 3}), {21, 22, 23}},
      {Make(1, 1, 4, 8, {1, 2, 3, 4}), {21, 22, 23, 4}},
      {Make(1, 1, 4, 16, {0x01FF, 0x0200, 0x03AB, 0x0480}), {21, 22, 23, 4}},
      {Make(2, 1, 2, 16, {0x0000, 0x07FF, 0xF0FF, 0xFAFF}), {20, 7, 255, 250}},
  };
  // 16-bit samples are cut to their high byte (0x01FF becomes 1, not 2) before the table, and the
  // result is 8-bit with the input's channel count.
  for (auto& c : cases) {
    Buf out;
    std::string err;
    ASSERT_TRUE(imgops::Adjust(c.in, 8, 0, out, err)) << err;
    EXPECT_EQ(out.depth, 8);
    EXPECT_EQ(out.ch, c.in.ch);
    EXPECT_EQ(Samples(out), c.want) << c.in.ch << "ch " << c.in.depth;
    // The same buffer as input and output must give the same result, so the operation may not
    // overwrite samples it still has to read.
    Buf same = c.in;
    ASSERT_TRUE(imgops::Adjust(same, 8, 0, same, err));
    EXPECT_EQ(Samples(same), c.want);
  }
}

// Colour samples become one weighted gray level (pure red 255 gives 76, pure blue 255 gives 29)
// and the three channels are kept; alpha is kept, gray shapes pass through, and 16-bit samples are
// cut to their high byte.
TEST(OpsTone, Grayscale) {
  struct Case {
    Buf in;
    std::vector<int> want;
  } cases[] = {
      {Make(1, 1, 3, 8, {255, 0, 0}), {76, 76, 76}},
      {Make(2, 1, 3, 8, {10, 200, 30, 0, 0, 255}), {123, 123, 123, 29, 29, 29}},
      {Make(1, 1, 4, 8, {255, 255, 255, 9}), {255, 255, 255, 9}},
      {Make(1, 1, 4, 16, {0xFF00, 0x00FF, 0x0000, 0x0900}), {76, 76, 76, 9}},
      {Make(2, 1, 2, 8, {10, 20, 30, 40}), {10, 20, 30, 40}},
      {Make(2, 1, 2, 16, {0x0AFF, 0x1400, 0x1E00, 0x2800}), {10, 20, 30, 40}},
      {Make(2, 1, 1, 8, {5, 6}), {5, 6}},
  };
  for (auto& c : cases) {
    Buf out;
    std::string err;
    ASSERT_TRUE(imgops::Grayscale(c.in, out, err)) << err;
    EXPECT_EQ(out.depth, 8);
    EXPECT_EQ(Samples(out), c.want);
  }
}

// Alpha is composited over white and dropped, so output = v * a / 255 + 255 * (255 - a) / 255,
// truncated: (200, alpha 64) gives 50.2 + 191 = 241; pictures without alpha pass through.
TEST(OpsTone, FlattenOnWhite) {
  struct Case {
    Buf in;
    // The channel count expected in the output: one fewer when the input has alpha.
    int ch;
    std::vector<int> want;
  } cases[] = {
      {Make(3, 1, 2, 8, {0, 0, 100, 255, 0, 128}), 1, {255, 100, 127}},
      {Make(1, 1, 4, 8, {200, 100, 0, 64}), 3, {241, 216, 191}},
      {Make(1, 1, 4, 16, {0xC8FF, 0x6400, 0x0000, 0x4000}), 3, {241, 216, 191}},
      {Make(1, 1, 3, 8, {1, 2, 3}), 3, {1, 2, 3}},
      {Make(1, 1, 3, 16, {0x0100, 0x02FF, 0x0380}), 3, {1, 2, 3}},
      {Make(2, 1, 1, 8, {9, 8}), 1, {9, 8}},
  };
  for (auto& c : cases) {
    Buf out;
    std::string err;
    ASSERT_TRUE(imgops::FlattenOnWhite(c.in, out, err)) << err;
    EXPECT_EQ(out.ch, c.ch);
    EXPECT_EQ(out.depth, 8);
    EXPECT_EQ(Samples(out), c.want);
    Buf same = c.in;
    // Also run in place, where the output has fewer channels than the input it overwrites.
    ASSERT_TRUE(imgops::FlattenOnWhite(same, same, err));
    EXPECT_EQ(Samples(same), c.want);
  }
}

TEST(OpsTone, AutoLevelStretchesEachChannel) {
  // Red spans 50..200, green is already full range, blue is flat.
  std::vector<int> s;
  // Pixel i: red 50 + i, green 0 at the first pixel, 255 at the last and 100 elsewhere, blue 77.
  for (int i = 0; i < 151; ++i) s.insert(s.end(), {50 + i, i == 0 ? 0 : (i == 150 ? 255 : 100), 77});
  const Buf in = Make(151, 1, 3, 8, s);
  Buf out;
  std::string err;
  ASSERT_TRUE(imgops::AutoLevel(in, 0, out, err)) << err;
  EXPECT_EQ(At(out, 0, 0, 0), 0);
  EXPECT_EQ(At(out, 150, 0, 0), 255);
  EXPECT_EQ(At(out, 75, 0, 0), 128);  // 127.5 + 0.5
  EXPECT_EQ(At(out, 1, 0, 0), 2);     // 1.7 + 0.5
  // Green already spans 0..255, so its table is the identity; blue has one level only, so it is
  // left as it is.
  for (int x = 0; x < 151; ++x) {
    EXPECT_EQ(At(out, x, 0, 1), At(in, x, 0, 1));
    EXPECT_EQ(At(out, x, 0, 2), 77);
  }
}

TEST(OpsTone, AutoLevelClipsBothEnds) {
  // Levels 0..99 once each: clip 5 drops five at each end (cumulative count must exceed 5).
  std::vector<int> s;
  // A gray-plus-alpha picture: gray i and alpha 255 - i, so only the first channel is stretched.
  for (int i = 0; i < 100; ++i) s.insert(s.end(), {i, 255 - i});
  const Buf in = Make(100, 1, 2, 8, s);
  Buf out;
  std::string err;
  ASSERT_TRUE(imgops::AutoLevel(in, 5, out, err)) << err;
  // Low 5, high 94: (i - 5) * 255 / 89 + 0.5.
  EXPECT_EQ(At(out, 5, 0, 0), 0);
  // Levels below the low point clamp to 0, and those above the high point clamp to 255.
  EXPECT_EQ(At(out, 4, 0, 0), 0);
  EXPECT_EQ(At(out, 94, 0, 0), 255);
  EXPECT_EQ(At(out, 99, 0, 0), 255);
  // (50 - 5) * 255 / 89 = 128.93, plus 0.5, truncated.
  EXPECT_EQ(At(out, 50, 0, 0), 129);  // 128.93 + 0.5
  for (int x = 0; x < 100; ++x) EXPECT_EQ(At(out, x, 0, 1), 255 - x);  // alpha stays
}

TEST(OpsTone, AutoLevelAndContrastLeaveFlatPictures) {
  // A channel with one level, or a picture with one brightness, cannot be stretched, so both
  // operations keep the pixels even with clipping; the red case has channels that differ but stay
  // flat each.
  for (const Buf& in : {opsfix::Flat(3, 2, {90, 90, 90}), opsfix::Flat(3, 2, {255, 0, 0}),
                        opsfix::Flat(2, 2, {40, 200})}) {
    Buf out;
    std::string err;
    ASSERT_TRUE(imgops::AutoLevel(in, 0.5, out, err));
    // Compares the raw sample storage, so the depth and layout must also stay the same.
    EXPECT_EQ(out.px, in.px);
    ASSERT_TRUE(imgops::AutoContrast(in, 0.5, out, err));
    EXPECT_EQ(out.px, in.px);
  }
}

TEST(OpsTone, AutoContrastKeepsColourBalance) {
  // Brightness spans 50..200; one table for all three channels.
  const Buf in = Make(3, 1, 3, 8, {50, 50, 50, 200, 200, 200, 100, 125, 150});
  Buf out;
  std::string err;
  // Worked: 100 gives 50 * 1.7 + 0.5 = 85.5, stored as 85; 125 gives 127.5 + 0.5 = 128; 150 gives
  // 170.
  ASSERT_TRUE(imgops::AutoContrast(in, 0, out, err)) << err;
  // (i - 50) * 255 / 150 + 0.5 for every colour sample.
  EXPECT_EQ(Samples(out), (std::vector<int>{0, 0, 0, 255, 255, 255, 85, 128, 170}));
  // A gray-plus-alpha picture: the gray is stretched and the alpha stays.
  const Buf ga = Make(2, 1, 2, 8, {50, 9, 200, 8});
  ASSERT_TRUE(imgops::AutoContrast(ga, 0, out, err));
  EXPECT_EQ(Samples(out), (std::vector<int>{0, 9, 255, 8}));
}

TEST(OpsTone, ClipRange) {
  const Buf in = opsfix::Flat(2, 2, {1, 2, 3});
  // The clip must lie within 0..20 inclusive; values just past 20, negatives, NaN and infinity get
  // the same message from both operations.
  for (double clip : {-0.1, 20.01, 25.0, kNaN, std::numeric_limits<double>::infinity()}) {
    for (auto op : {imgops::AutoLevel, imgops::AutoContrast})
      ExpectRefused([&](const Buf& i, Buf& o, std::string& e) { return op(i, clip, o, e); }, in,
                    "버릴 비율은 0~20% 여야 합니다", "clip " + std::to_string(clip));
  }
  Buf out;
  std::string err;
  // The two ends of the range are accepted.
  EXPECT_TRUE(imgops::AutoLevel(in, 20, out, err));
  EXPECT_TRUE(imgops::AutoContrast(in, 0, out, err));
}

TEST(OpsTone, Gamma) {
  auto gamma = [](double g) {
    return TableOf([=](const Buf& i, Buf& o, std::string& e) { return imgops::Gamma(i, g, o, e); });
  };
  EXPECT_EQ(gamma(1.0), Identity());
  // Output rounds 255 * (i / 255)^(1 / g): 64 with gamma 2 is 127.75, which rounds to 128; 128
  // with gamma 0.5 is 64.25, which rounds to 64.
  EXPECT_EQ(gamma(2.0)[64], 128);
  EXPECT_EQ(gamma(0.5)[128], 64);  // 64.25
  // 0 and 255 stay fixed at the extremes of the accepted range, which also shows 5.0 and 0.1 are
  // accepted.
  EXPECT_EQ(gamma(5.0)[0], 0);
  EXPECT_EQ(gamma(0.1)[255], 255);
  // The range is 0.1..5.0 inclusive; values just outside it, negatives, NaN and infinity are all
  // refused.
  for (double g : {0.05, 0.0999, 5.5, 5.0001, -1.0, kNaN, std::numeric_limits<double>::infinity()})
    ExpectRefused([=](const Buf& i, Buf& o, std::string& e) { return imgops::Gamma(i, g, o, e); }, Ramp(),
                  "감마는 0.1~5.0 이어야 합니다", "gamma " + std::to_string(g));
}

TEST(OpsTone, LevelsTables) {
  auto levels = [](int ib, int iw, double g, int ob, int ow) {
    return TableOf([=](const Buf& i, Buf& o, std::string& e) { return imgops::Levels(i, ib, iw, g, ob, ow, o, e); });
  };
  EXPECT_EQ(levels(0, 255, 1.0, 0, 255), Identity());
  // Swapping the output black and white reverses the table.
  auto inv = levels(0, 255, 1.0, 255, 0);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(inv[i], 255 - i);
  auto mid = levels(50, 150, 1.0, 0, 255);
  EXPECT_EQ(mid[0], 0);
  EXPECT_EQ(mid[50], 0);
  // (100 - 50) * 255 / 100 = 127.5, plus 0.5.
  EXPECT_EQ(mid[100], 128);  // 127.5 + 0.5
  EXPECT_EQ(mid[150], 255);
  EXPECT_EQ(mid[255], 255);
  // Gamma 2 here gives the same 128 at level 64 as the Gamma operation.
  EXPECT_EQ(levels(0, 255, 2.0, 0, 255)[64], 128);
  auto narrow = levels(0, 255, 1.0, 100, 200);
  EXPECT_EQ(narrow[0], 100);
  EXPECT_EQ(narrow[255], 200);
  // 100 + 128 * 100 / 255 = 150.2.
  EXPECT_EQ(narrow[128], 150);  // 150.2
}

// The cases fix the order of the checks: black before white (equal points count as wrong), then
// the input range, then the output range, then gamma within 0.1..10.0; the first failing one is
// reported.
TEST(OpsTone, LevelsRefusalsInOrder) {
  struct Case {
    int ib, iw;
    double g;
    int ob, ow;
    const char* err;
  } cases[] = {
      {10, 10, 1.0, 0, 255, "«검정 자리»가 «흰색 자리»보다 앞이어야 합니다."},
      {10, 10, 99.0, -5, 300, "«검정 자리»가 «흰색 자리»보다 앞이어야 합니다."},
      {300, 10, 1.0, 0, 255, "«검정 자리»가 «흰색 자리»보다 앞이어야 합니다."},
      {-1, 255, 99.0, -5, 300, "레벨 값은 0~255 입니다."},
      {0, 256, 1.0, 0, 255, "레벨 값은 0~255 입니다."},
      {0, 255, 99.0, -1, 255, "내보낼 폭은 0~255 입니다."},
      {0, 255, 1.0, 0, 256, "내보낼 폭은 0~255 입니다."},
      {0, 255, 0.05, 0, 255, "감마는 0.1~10.0 입니다."},
      {0, 255, 10.5, 0, 255, "감마는 0.1~10.0 입니다."},
      {0, 255, kNaN, 0, 255, "감마는 0.1~10.0 입니다."},
      {0, 255, -std::numeric_limits<double>::infinity(), 0, 255, "감마는 0.1~10.0 입니다."},
  };
  for (const Case& c : cases)
    ExpectRefused([&](const Buf& i, Buf& o, std::string& e) { return imgops::Levels(i, c.ib, c.iw, c.g, c.ob, c.ow, o, e); },
                  Ramp(), c.err, std::to_string(c.ib) + " " + std::to_string(c.iw) + " " + std::to_string(c.g));
  Buf out;
  std::string err;
  // Gamma exactly 10.0 and 0.1 is accepted.
  EXPECT_TRUE(imgops::Levels(Ramp(), 0, 255, 10.0, 0, 255, out, err));
  EXPECT_TRUE(imgops::Levels(Ramp(), 0, 255, 0.1, 0, 255, out, err));
}

TEST(OpsTone, ApplyLut) {
  std::vector<uint8_t> rev(256);
  for (int i = 0; i < 256; ++i) rev[i] = static_cast<uint8_t>(255 - i);
  Buf out;
  std::string err;
  // 16-bit samples are cut to their high byte before the lookup (0x00FF looks up 0 and gives 255),
  // and alpha is not looked up: 0x3300 becomes 51 and 0x0400 becomes 4.
  ASSERT_TRUE(imgops::ApplyLut(Make(2, 1, 4, 16, {0x00FF, 0x0A00, 0xFF00, 0x3300, 0x0100, 0x0200, 0x0300, 0x0400}), rev, out, err));
  EXPECT_EQ(Samples(out), (std::vector<int>{255, 245, 0, 51, 254, 253, 252, 4}));
  // A table of any size other than 256 is refused.
  for (size_t n : {0, 255, 257})
    ExpectRefused([&](const Buf& i, Buf& o, std::string& e) { return imgops::ApplyLut(i, std::vector<uint8_t>(n), o, e); },
                  Ramp(), "표가 256칸이 아닙니다.", std::to_string(n) + " entries");
}

TEST(OpsTone, CurveTables) {
  using P = std::vector<imgops::CurvePoint>;
  auto curve = [](const P& pts) {
    std::vector<uint8_t> lut;
    std::string err;
    EXPECT_TRUE(imgops::BuildCurveLut(pts, lut, err)) << err;
    return std::vector<int>(lut.begin(), lut.end());
  };
  // No points gives the identity, and a single point gives a constant table at its level.
  EXPECT_EQ(curve({}), Identity());
  EXPECT_EQ(curve({{0, 0}, {255, 255}}), Identity());
  EXPECT_EQ(curve({{128, 200}}), std::vector<int>(256, 200));
  auto two = curve({{64, 32}, {192, 224}});
  // Outside the first and last points the curve stays flat at their levels.
  for (int i = 0; i <= 64; ++i) EXPECT_EQ(two[i], 32) << i;
  for (int i = 192; i <= 255; ++i) EXPECT_EQ(two[i], 224) << i;
  // Two points: a straight line (both tangents equal the secant).
  EXPECT_EQ(two[128], 128);
  // The slope is 192 / 128 = 1.5: 96 gives 32 + 32 * 1.5 = 80.
  EXPECT_EQ(two[96], 80);

  // A flat segment stays flat: its tangents are set to zero.
  auto shelf = curve({{0, 0}, {100, 150}, {200, 150}, {255, 255}});
  // Points of equal height leave every entry between them at that height, with no overshoot.
  for (int i = 100; i <= 200; ++i) EXPECT_EQ(shelf[i], 150) << i;

  // Steep data: the limited tangents keep the curve through the points and
  // never going back down.
  const P steep = {{0, 0}, {10, 250}, {20, 255}, {128, 255}, {255, 0}};
  auto s = curve(steep);
  for (const auto& p : steep) EXPECT_EQ(s[p.x], p.y) << p.x;
  // Rises to the peak at 128 and falls after it, with no overshoot or dip between the points.
  for (int i = 1; i <= 128; ++i) EXPECT_GE(s[i], s[i - 1]) << i;
  for (int i = 129; i <= 255; ++i) EXPECT_LE(s[i], s[i - 1]) << i;
  // Unlimited tangents of 10 at (10,110) and (20,200) would dip below 100.
  const P ramp = {{0, 100}, {10, 110}, {20, 200}, {30, 210}};
  auto r = curve(ramp);
  for (const auto& p : ramp) EXPECT_EQ(r[p.x], p.y) << p.x;
  for (int i = 1; i < 256; ++i) EXPECT_GE(r[i], r[i - 1]) << i;

  // Hand-computed: points (0,0) (128,64) (255,255); tangents 0.5, 1.00197,
  // 1.50394, none limited. At 64 (t = 0.5, h = 128):
  // 128 * 0.5 * 0.125 + 64 * 0.5 - 128 * 1.00197 * 0.125 = 23.97.
  auto bend = curve({{0, 0}, {128, 64}, {255, 255}});
  EXPECT_EQ(bend[64], 24);
  EXPECT_EQ(bend[128], 64);
}

TEST(OpsTone, CurveRefusals) {
  using P = std::vector<imgops::CurvePoint>;
  const char* range = "커브의 점은 0~255 안에 있어야 합니다.";
  const char* order = "커브의 점은 왼쪽에서 오른쪽으로, 겹치지 않게 놓여야 합니다.";
  struct Case {
    P pts;
    const char* err;
  } cases[] = {
      {{{0, 0}, {0, 10}}, order},
      {{{50, 0}, {10, 10}}, order},
      {{{0, 0}, {300, 10}}, range},
      {{{-1, 0}}, range},
      {{{0, 256}}, range},
      {{{10, 0}, {5, 300}}, range},  // the point's range before its order
      {{{10, 0}, {5, 5}, {300, 0}}, order},
  };
  for (const Case& c : cases) {
    // Points are checked one at a time, each point's range before its order against the one before
    // it, so the first bad point decides the message.
    std::vector<uint8_t> lut;
    std::string err;
    EXPECT_FALSE(imgops::BuildCurveLut(c.pts, lut, err));
    EXPECT_EQ(err, c.err);
  }
}
