// The pixel buffer, its size guard and the geometric operations.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

#include "ops/buf.h"
#include "ops/geometry.h"
#include "ops_fixtures.h"
#include "testutil.h"

using imgops::Buf;
using opsfix::At;
using opsfix::Make;
using opsfix::Pattern;
using opsfix::Samples;

namespace {

// Expected error texts, compared exactly with err. kInvalid is what every operation gives for a
// buffer from opsfix::BrokenBuffers. kTooLarge is what Alloc gives for a size or channel count it
// refuses. kResizeTooLarge is what Resize and SizeFromReal give for a target past the size limits.
const char* kInvalid = "들어온 그림이 온전하지 않습니다";
const char* kTooLarge = "그림이 너무 큽니다(치수 계산이 넘칩니다)";
const char* kResizeTooLarge = "바꿀 크기가 너무 큽니다";

struct Shape {
  int ch;
  int depth;
};
// Every channel count from 1 to 4 at both depths. The loops below run each case over all eight, so
// every pixel layout is exercised.
const Shape kShapes[] = {{1, 8}, {2, 8}, {3, 8}, {4, 8}, {1, 16}, {2, 16}, {3, 16}, {4, 16}};

// A marker output: a failed operation must leave it exactly as it was.
Buf Marker() { return Make(1, 1, 1, 8, {42}); }

// Width, channel count and the single sample 42 together catch an output that was resized,
// reallocated or overwritten by a failing call.
void ExpectUntouched(const Buf& b) {
  EXPECT_EQ(b.w, 1);
  EXPECT_EQ(b.ch, 1);
  EXPECT_EQ(Samples(b), std::vector<int>{42});
}

// Compares header and bytes, depth included. Used wherever a round trip or an in-place run must
// reproduce the exact bytes.
bool SameBuf(const Buf& a, const Buf& b) {
  return a.w == b.w && a.h == b.h && a.ch == b.ch && a.depth == b.depth && a.px == b.px;
}

// out(x, y) == in(src(x, y)) for every pixel and channel, with out of size ow x oh.
void ExpectMapping(const Buf& in, const Buf& out, int ow, int oh,
                   const std::function<std::pair<int, int>(int, int)>& src, const std::string& what) {
  // The header checks are ASSERTs, so a wrong size stops the test before the per-pixel loop reads
  // coordinates the output does not have.
  ASSERT_EQ(out.w, ow) << what;
  ASSERT_EQ(out.h, oh) << what;
  ASSERT_EQ(out.ch, in.ch) << what;
  ASSERT_EQ(out.depth, in.depth) << what;
  // Valid confirms that px agrees with the header before At indexes into it.
  ASSERT_TRUE(imgops::Valid(out)) << what;
  for (int y = 0; y < oh; ++y)
    for (int x = 0; x < ow; ++x) {
      // src maps an output position to its source position. For a 90° turn of a 3 x 2 input,
      // src(0, 0) = (0, 1): the old bottom-left becomes the new top-left.
      auto [sx, sy] = src(x, y);
      for (int c = 0; c < in.ch; ++c)
        ASSERT_EQ(At(out, x, y, c), At(in, sx, sy, c)) << what << " at " << x << "," << y << " c" << c;
    }
}

}  // namespace

TEST(OpsSafeSize, LimitsAndByteCount) {
  size_t bytes = 0;
  // 20000 x 15000 x 4 = 1,200,000,000 bytes, accepted. The limit behaves as a pixel count of
  // 300,000,000: 20000 x 15001 = 300,020,000 is refused, and 300000000 x 1 is accepted while one
  // more pixel on either side is not.
  EXPECT_TRUE(imgops::SafeSize(20000, 15000, 4, bytes));
  EXPECT_EQ(bytes, 1200000000u);
  EXPECT_FALSE(imgops::SafeSize(20000, 15001, 4, bytes));
  EXPECT_TRUE(imgops::SafeSize(300000000, 1, 1, bytes));
  EXPECT_FALSE(imgops::SafeSize(300000001, 1, 1, bytes));
  EXPECT_FALSE(imgops::SafeSize(1, 300000001, 1, bytes));
  // A zero or negative side is refused, as is a channel count outside 1 to 4.
  EXPECT_FALSE(imgops::SafeSize(0, 5, 1, bytes));
  EXPECT_FALSE(imgops::SafeSize(5, -1, 1, bytes));
  EXPECT_FALSE(imgops::SafeSize(5, 5, 0, bytes));
  EXPECT_FALSE(imgops::SafeSize(5, 5, 5, bytes));
  // 2^40 x 2^40 x 4 would be 2^82 and cannot fit in 64 bits. The result is a refusal, not a
  // wrapped byte count.
  EXPECT_FALSE(imgops::SafeSize(int64_t{1} << 40, int64_t{1} << 40, 4, bytes));
  // The five-argument form also multiplies by bytes per sample: with 2, the count doubles to
  // 2,400,000,000. Bytes per sample of 3 or 0 is refused.
  EXPECT_TRUE(imgops::SafeSize(20000, 15000, 4, 2, bytes));
  EXPECT_EQ(bytes, 2400000000u);
  EXPECT_FALSE(imgops::SafeSize(2, 2, 4, 3, bytes));
  EXPECT_FALSE(imgops::SafeSize(2, 2, 4, 0, bytes));
}

TEST(OpsAlloc, HeaderZeroFillAndRefusals) {
  std::string err;
  Buf b = Marker();
  // A 16-bit 3 x 2 RGBA buffer is 3 x 2 x 4 x 2 = 48 bytes. Alloc replaces the marker's header and
  // zero-fills every byte.
  ASSERT_TRUE(imgops::Alloc(b, 3, 2, 4, 16, err));
  EXPECT_EQ(b.w, 3);
  EXPECT_EQ(b.h, 2);
  EXPECT_EQ(b.ch, 4);
  EXPECT_EQ(b.depth, 16);
  EXPECT_EQ(b.px, std::vector<uint8_t>(3 * 2 * 4 * 2, 0));

  Buf m = Marker();
  // Depth 12 gets a message of its own, distinct from the size message. The untouched marker shows
  // Alloc checks its arguments before it writes to b.
  EXPECT_FALSE(imgops::Alloc(m, 3, 2, 4, 12, err));
  EXPECT_EQ(err, "다룰 수 있는 깊이는 8비트와 16비트입니다");
  ExpectUntouched(m);
  struct {
    int64_t w, h;
    int ch;
  } bad[] = {{0, 1, 1}, {1, 0, 1}, {1, 1, 0}, {1, 1, 5}, {300000001, 1, 1}, {20000, 15001, 1}};
  for (auto& c : bad) {
    err.clear();
    EXPECT_FALSE(imgops::Alloc(m, c.w, c.h, c.ch, 8, err)) << c.w << "x" << c.h << "x" << c.ch;
    EXPECT_EQ(err, kTooLarge);
    ExpectUntouched(m);
  }
}

TEST(OpsDemote8, HighBytesAndViews) {
  std::string err;
  // Demote8 keeps the high byte of each 16-bit sample without rounding: 0x1234 gives 0x12, 0x00FF
  // gives 0x00, and 0xFF00 gives 0xFF.
  Buf in16 = Make(2, 1, 2, 16, {0x1234, 0xABCD, 0x00FF, 0xFF00});
  Buf out;
  ASSERT_TRUE(imgops::Demote8(in16, out, err));
  EXPECT_EQ(out.depth, 8);
  EXPECT_EQ(out.w, 2);
  EXPECT_EQ(out.ch, 2);
  EXPECT_EQ(Samples(out), (std::vector<int>{0x12, 0xAB, 0x00, 0xFF}));

  Buf same = in16;
  // The same object serves as both input and output.
  ASSERT_TRUE(imgops::Demote8(same, same, err));
  EXPECT_EQ(Samples(same), (std::vector<int>{0x12, 0xAB, 0x00, 0xFF}));

  Buf in8 = Pattern(3, 2, 3, 8);
  // An 8-bit input comes back as an identical copy.
  ASSERT_TRUE(imgops::Demote8(in8, out, err));
  EXPECT_TRUE(SameBuf(out, in8));

  Buf scratch;
  // Need8 returns the input itself when it is already 8 bits. Otherwise it fills scratch and
  // returns a reference to it, so scratch must outlive that reference.
  EXPECT_EQ(&imgops::Need8(in8, scratch), &in8);
  const Buf& v = imgops::Need8(in16, scratch);
  EXPECT_EQ(&v, &scratch);
  EXPECT_EQ(Samples(v), (std::vector<int>{0x12, 0xAB, 0x00, 0xFF}));

  // A failed view is empty, so whatever uses it next refuses it.
  Buf bad16 = in16;
  // Dropping one byte makes px disagree with the header. Need8 must then clear the old 2 x 2
  // content of stale rather than return it as if it were a usable picture.
  bad16.px.pop_back();
  Buf stale = Pattern(2, 2, 1, 8);
  const Buf& failed = imgops::Need8(bad16, stale);
  EXPECT_FALSE(imgops::Valid(failed));
  EXPECT_EQ(failed.ch, 0);
  EXPECT_TRUE(failed.px.empty());
}

TEST(OpsGeometry, BrokenInputsRefusedFirst) {
  using Op = std::function<bool(const Buf&, Buf&, std::string&)>;
  // Several of these also carry bad arguments (45°, a 0 x 0 crop, a 0 x 0 resize). They must still
  // report kInvalid, so the buffer check comes before any argument check.
  const std::pair<const char*, Op> ops[] = {
      {"Rotate 90", [](const Buf& i, Buf& o, std::string& e) { return imgops::Rotate(i, 90, o, e); }},
      // A bad angle too: the broken buffer is what gets reported.
      {"Rotate 45", [](const Buf& i, Buf& o, std::string& e) { return imgops::Rotate(i, 45, o, e); }},
      {"FlipH", imgops::FlipH},
      {"FlipV", imgops::FlipV},
      {"Crop", [](const Buf& i, Buf& o, std::string& e) { return imgops::Crop(i, 0, 0, 0, 0, o, e); }},
      {"ApplyOrientation 1", [](const Buf& i, Buf& o, std::string& e) { return imgops::ApplyOrientation(i, 1, o, e); }},
      {"ApplyOrientation 6", [](const Buf& i, Buf& o, std::string& e) { return imgops::ApplyOrientation(i, 6, o, e); }},
      {"Resize", [](const Buf& i, Buf& o, std::string& e) { return imgops::Resize(i, 0, 0, o, e); }},
      {"Demote8", imgops::Demote8},
  };
  for (const auto& broken : opsfix::BrokenBuffers()) {
    // Each fixture is confirmed invalid, so a refusal below cannot be for some other reason.
    EXPECT_FALSE(imgops::Valid(broken.buf)) << broken.name;
    for (const auto& [name, op] : ops) {
      Buf out = Marker();
      std::string err;
      EXPECT_FALSE(op(broken.buf, out, err)) << name << " on " << broken.name;
      EXPECT_EQ(err, kInvalid) << name << " on " << broken.name;
      ExpectUntouched(out);
    }
  }
}

TEST(OpsRotate, QuarterTurnsMoveWholePixels) {
  for (const Shape& s : kShapes) {
    const Buf in = Pattern(3, 2, s.ch, s.depth);
    const std::string what = std::to_string(s.ch) + "ch " + std::to_string(s.depth) + "bit";
    std::string err;
    Buf out;
    ASSERT_TRUE(imgops::Rotate(in, 90, out, err)) << err;
    // A quarter turn of 3 x 2 gives 2 x 3, with out(x, y) = in(y, h-1-x), a clockwise turn. 270°
    // is its inverse, out(x, y) = in(w-1-y, x).
    ExpectMapping(in, out, 2, 3, [&](int x, int y) { return std::make_pair(y, in.h - 1 - x); }, what + " 90");
    ASSERT_TRUE(imgops::Rotate(in, 180, out, err));
    ExpectMapping(in, out, 3, 2, [&](int x, int y) { return std::make_pair(in.w - 1 - x, in.h - 1 - y); }, what + " 180");
    ASSERT_TRUE(imgops::Rotate(in, 270, out, err));
    ExpectMapping(in, out, 2, 3, [&](int x, int y) { return std::make_pair(in.w - 1 - y, x); }, what + " 270");
  }
}

TEST(OpsRotate, CornersOfASmallPicture) {
  // 3 x 2 gray: row 0 = 1 2 3, row 1 = 4 5 6.
  const Buf in = Make(3, 2, 1, 8, {1, 2, 3, 4, 5, 6});
  std::string err;
  Buf out;
  ASSERT_TRUE(imgops::Rotate(in, 90, out, err));
  // The output is 2 wide, with rows (4,1), (5,2), (6,3). The old top-left 1 lands at (1, 0).
  EXPECT_EQ(Samples(out), (std::vector<int>{4, 1, 5, 2, 6, 3}));  // top-right is the old top-left
  ASSERT_TRUE(imgops::Rotate(in, 270, out, err));
  EXPECT_EQ(Samples(out), (std::vector<int>{3, 6, 2, 5, 1, 4}));  // bottom-left is the old top-left
}

TEST(OpsRotate, IdentitiesInPlace) {
  for (const Shape& s : kShapes) {
    const Buf in = Pattern(5, 3, s.ch, s.depth, 7);
    std::string err;
    Buf b = in;
    // Here b is both input and output, so these in-place turns must handle the width and height
    // swapping over.
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(imgops::Rotate(b, 90, b, err));
    EXPECT_TRUE(SameBuf(b, in)) << s.ch << "ch " << s.depth;
    ASSERT_TRUE(imgops::Rotate(b, 90, b, err));
    ASSERT_TRUE(imgops::Rotate(b, 270, b, err));
    EXPECT_TRUE(SameBuf(b, in));
    ASSERT_TRUE(imgops::Rotate(b, 180, b, err));
    ASSERT_TRUE(imgops::Rotate(b, 180, b, err));
    EXPECT_TRUE(SameBuf(b, in));
    ASSERT_TRUE(imgops::FlipH(b, b, err));
    // The FALSE check shows each flip really changes this pattern, so the return to the original
    // on the second flip means something.
    EXPECT_FALSE(SameBuf(b, in));
    ASSERT_TRUE(imgops::FlipH(b, b, err));
    EXPECT_TRUE(SameBuf(b, in));
    ASSERT_TRUE(imgops::FlipV(b, b, err));
    EXPECT_FALSE(SameBuf(b, in));
    ASSERT_TRUE(imgops::FlipV(b, b, err));
    EXPECT_TRUE(SameBuf(b, in));
    // A flip both ways is a half turn.
    Buf half, hv;
    // FlipH followed by FlipV must equal a half turn.
    ASSERT_TRUE(imgops::Rotate(in, 180, half, err));
    ASSERT_TRUE(imgops::FlipH(in, hv, err));
    ASSERT_TRUE(imgops::FlipV(hv, hv, err));
    EXPECT_TRUE(SameBuf(half, hv));
  }
}

TEST(OpsRotate, InPlaceMatchesNewPicture) {
  using Fn = std::function<bool(const Buf&, Buf&, std::string&)>;
  // Each operation, run with out aliasing in, must give the same bytes as writing to a separate
  // buffer. This includes the quarter turn, where 5 x 4 becomes 4 x 5.
  const std::pair<const char*, Fn> ops[] = {
      {"half", [](const Buf& i, Buf& o, std::string& e) { return imgops::Rotate(i, 180, o, e); }},
      {"quarter", [](const Buf& i, Buf& o, std::string& e) { return imgops::Rotate(i, 90, o, e); }},
      {"flip h", [](const Buf& i, Buf& o, std::string& e) { return imgops::FlipH(i, o, e); }},
      {"flip v", [](const Buf& i, Buf& o, std::string& e) { return imgops::FlipV(i, o, e); }},
  };
  for (const Shape& s : kShapes) {
    for (const auto& [name, op] : ops) {
      const Buf in = Pattern(5, 4, s.ch, s.depth, 3);
      Buf apart, same = in;
      std::string err;
      ASSERT_TRUE(op(in, apart, err)) << err;
      ASSERT_TRUE(op(same, same, err)) << err;
      EXPECT_TRUE(SameBuf(same, apart)) << name << " " << s.ch << "ch " << s.depth;
    }
  }
}

TEST(OpsRotate, OnlyRightAngles) {
  const Buf in = Pattern(3, 2, 3, 8);
  // Only 90, 180 and 270 are accepted. 0, 360, -90 and 450 are refused too, so angles are not
  // reduced modulo 360.
  for (int deg : {0, 360, -90, 45, 91, 450}) {
    Buf out = Marker();
    std::string err;
    EXPECT_FALSE(imgops::Rotate(in, deg, out, err)) << deg;
    EXPECT_EQ(err, "돌릴 수 있는 각도는 90·180·270 입니다");
    ExpectUntouched(out);
  }
}

TEST(OpsFlip, MirrorsKeepDepth) {
  for (const Shape& s : kShapes) {
    const Buf in = Pattern(4, 3, s.ch, s.depth, 3);
    std::string err;
    Buf out;
    ASSERT_TRUE(imgops::FlipH(in, out, err));
    ExpectMapping(in, out, 4, 3, [&](int x, int y) { return std::make_pair(in.w - 1 - x, y); }, "FlipH");
    ASSERT_TRUE(imgops::FlipV(in, out, err));
    ExpectMapping(in, out, 4, 3, [&](int x, int y) { return std::make_pair(x, in.h - 1 - y); }, "FlipV");
  }
}

TEST(OpsCrop, ClipsToThePicture) {
  struct Case {
    int x, y, w, h;
    // The expected kept region as half-open edges. For (-10, -10, 20, 20) on 100 x 100 it is 0..10
    // both ways, and (95, 90, 20, 20) clips to 5 x 10.
    int left, top, right, bottom;  // expected rectangle; right < 0: refused
    const char* err;
  } cases[] = {
      {-10, -10, 20, 20, 0, 0, 10, 10, nullptr},
      {2, 3, 4, 5, 2, 3, 6, 8, nullptr},
      {95, 90, 20, 20, 95, 90, 100, 100, nullptr},
      {0, 0, 100, 100, 0, 0, 100, 100, nullptr},
      {-5, 50, 1000, 1, 0, 50, 100, 51, nullptr},
      {99, 99, 1, 1, 99, 99, 100, 100, nullptr},
      {100, 0, 5, 5, 0, 0, -1, 0, "자르려는 자리가 그림 밖입니다"},
      {0, 100, 5, 5, 0, 0, -1, 0, "자르려는 자리가 그림 밖입니다"},
      {-10, 0, 10, 5, 0, 0, -1, 0, "자르려는 자리가 그림 밖입니다"},
      // The far edge is computed without overflowing int.
      {2147483600, 0, 100, 5, 0, 0, -1, 0, "자르려는 자리가 그림 밖입니다"},
      {-2147483647 - 1, 0, 2147483647, 5, 0, 0, -1, 0, "자르려는 자리가 그림 밖입니다"},
      {0, 0, 0, 5, 0, 0, -1, 0, "자를 크기가 0 보다 커야 합니다"},
      {0, 0, 5, -1, 0, 0, -1, 0, "자를 크기가 0 보다 커야 합니다"},
      {500, 500, 0, 5, 0, 0, -1, 0, "자를 크기가 0 보다 커야 합니다"},
  };
  for (const Shape& s : kShapes) {
    const Buf in = Pattern(100, 100, s.ch, s.depth, 5);
    for (const Case& c : cases) {
      const std::string what = std::to_string(c.x) + "," + std::to_string(c.y) + " " +
                               std::to_string(c.w) + "x" + std::to_string(c.h);
      Buf out = Marker();
      std::string err;
      // The last two refused positions show overflow care: 2147483600 + 100 would overflow int,
      // and INT_MIN + INT_MAX gives a far edge of -1, still left of the picture.
      const bool ok = imgops::Crop(in, c.x, c.y, c.w, c.h, out, err);
      if (c.right < 0) {
        EXPECT_FALSE(ok) << what;
        EXPECT_EQ(err, c.err) << what;
        ExpectUntouched(out);
        continue;
      }
      ASSERT_TRUE(ok) << what << ": " << err;
      // The output size comes from the expected rectangle, and each pixel is offset by (left,
      // top).
      ExpectMapping(in, out, c.right - c.left, c.bottom - c.top,
                    [&](int x, int y) { return std::make_pair(x + c.left, y + c.top); }, what);
    }
  }
}

TEST(OpsApplyOrientation, EightOrientations) {
  // Each orientation's upright picture, written out directly.
  using Src = std::function<std::pair<int, int>(const Buf&, int, int)>;
  struct Case {
    int o;
    bool swaps;
    Src src;
  } cases[] = {
      {1, false, [](const Buf&, int x, int y) { return std::make_pair(x, y); }},
      {2, false, [](const Buf& b, int x, int y) { return std::make_pair(b.w - 1 - x, y); }},
      {3, false, [](const Buf& b, int x, int y) { return std::make_pair(b.w - 1 - x, b.h - 1 - y); }},
      {4, false, [](const Buf& b, int x, int y) { return std::make_pair(x, b.h - 1 - y); }},
      {5, true, [](const Buf&, int x, int y) { return std::make_pair(y, x); }},
      {6, true, [](const Buf& b, int x, int y) { return std::make_pair(y, b.h - 1 - x); }},
      {7, true, [](const Buf& b, int x, int y) { return std::make_pair(b.w - 1 - y, b.h - 1 - x); }},
      {8, true, [](const Buf& b, int x, int y) { return std::make_pair(b.w - 1 - y, x); }},
      {0, false, [](const Buf&, int x, int y) { return std::make_pair(x, y); }},
      {9, false, [](const Buf&, int x, int y) { return std::make_pair(x, y); }},
      {-1, false, [](const Buf&, int x, int y) { return std::make_pair(x, y); }},
  };
  for (const Shape& s : kShapes) {
    const Buf in = Pattern(4, 3, s.ch, s.depth, 11);
    for (const Case& c : cases) {
      const std::string what = "orientation " + std::to_string(c.o) + " " + std::to_string(s.ch) +
                               "ch " + std::to_string(s.depth) + "bit";
      std::string err;
      Buf out;
      ASSERT_TRUE(imgops::ApplyOrientation(in, c.o, out, err)) << what << ": " << err;
      ExpectMapping(in, out, c.swaps ? 3 : 4, c.swaps ? 4 : 3,
                    [&](int x, int y) { return c.src(in, x, y); }, what);
      Buf same = in;
      // The in-place result must equal the separate one.
      ASSERT_TRUE(imgops::ApplyOrientation(same, c.o, same, err));
      EXPECT_TRUE(SameBuf(same, out)) << what << " in place";
    }
  }
}

TEST(OpsPlaceTurned, BandByBandIsTheWholeTurn) {
  // Every orientation, bands of one row, of a few rows and of all rows: the
  // same bytes as turning the whole picture at once.
  for (const Shape& s : kShapes) {
    const Buf in = Pattern(7, 5, s.ch, s.depth, 5);
    // stride is the bytes per source row, w x ch x bytes per sample.
    const size_t stride = in.px.size() / static_cast<size_t>(in.h);
    for (int o = 1; o <= 8; ++o) {
      Buf want;
      std::string err;
      ASSERT_TRUE(imgops::ApplyOrientation(in, o, want, err)) << err;
      for (int band : {1, 2, in.h}) {
        Buf got = Marker();
        // got is first allocated at the turned size. PlaceTurned then writes each band of source
        // rows, starting at row y0, into its turned place.
        ASSERT_TRUE(imgops::Alloc(got, want.w, want.h, in.ch, in.depth, err));
        for (int y0 = 0; y0 < in.h; y0 += band)
          imgops::PlaceTurned(in.px.data() + static_cast<size_t>(y0) * stride, stride, in.w, in.h, y0,
                              std::min(band, in.h - y0), jpegmeta::ToXform(o), got);
        EXPECT_TRUE(SameBuf(got, want)) << "orientation " << o << " band " << band << " " << s.ch << "ch "
                                        << s.depth;
      }
    }
  }
}

TEST(OpsPlaceTurned, OrientationThenTurnAsOne) {
  const Buf in = Pattern(4, 3, 3, 8, 9);
  for (int o = 1; o <= 8; ++o) {
    for (int deg : {0, 90, 180, 270}) {
      Buf twice = in;
      std::string err;
      ASSERT_TRUE(imgops::Upright(twice, jpegmeta::ToXform(o), err));
      ASSERT_TRUE(imgops::Upright(twice, jpegmeta::Xform{deg, false}, err));
      Buf once = in;
      // ThenTurn folds an orientation and an extra turn, including 0°, into one Xform. Applying it
      // once must equal applying the two steps in sequence.
      ASSERT_TRUE(imgops::Upright(once, jpegmeta::ThenTurn(jpegmeta::ToXform(o), deg), err));
      EXPECT_TRUE(SameBuf(once, twice)) << "orientation " << o << " then " << deg;
    }
  }
}

TEST(OpsResize, SizeRefusals) {
  const Buf in = Pattern(3, 2, 3, 8);
  struct Case {
    int w, h;
    const char* err;
  } cases[] = {
      {0, 10, "바꿀 크기가 0 보다 커야 합니다"},
      {10, 0, "바꿀 크기가 0 보다 커야 합니다"},
      {-5, 10, "바꿀 크기가 0 보다 커야 합니다"},
      {20000, 15001, kResizeTooLarge},
      {300000001, 1, kResizeTooLarge},
      {1, 300000001, kResizeTooLarge},
      {2147483647, 2147483647, kResizeTooLarge},
  };
  for (const Case& c : cases) {
    Buf out = Marker();
    std::string err;
    EXPECT_FALSE(imgops::Resize(in, c.w, c.h, out, err)) << c.w << "x" << c.h;
    EXPECT_EQ(err, c.err) << c.w << "x" << c.h;
    ExpectUntouched(out);
  }
}

TEST(OpsResize, FlatPicturesStayFlat) {
  const std::vector<std::vector<int>> pixels = {{77}, {77, 255}, {10, 200, 33}, {10, 200, 33, 255}};
  for (const auto& p : pixels) {
    for (auto [w, h] : {std::pair{1, 1}, std::pair{7, 5}, std::pair{2, 9}, std::pair{3, 2}}) {
      // Any resampling of a uniform picture, whether upscaling, downscaling or an uneven ratio,
      // must return exactly the same values in every channel, in 8-bit output.
      const Buf in = opsfix::Flat(3, 2, p);
      std::string err;
      Buf out;
      ASSERT_TRUE(imgops::Resize(in, w, h, out, err)) << err;
      EXPECT_EQ(out.w, w);
      EXPECT_EQ(out.h, h);
      EXPECT_EQ(out.ch, in.ch);
      EXPECT_EQ(out.depth, 8);
      ASSERT_TRUE(imgops::Valid(out));
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          for (int c = 0; c < in.ch; ++c) ASSERT_EQ(At(out, x, y, c), p[c]) << x << "," << y << " c" << c;
    }
  }
}

TEST(OpsResize, SixteenBitBecomesHighBytes) {
  // Two pictures alike in their high bytes only resample to the same result,
  // which is the resampled 8-bit picture of those high bytes.
  std::vector<int> hi, lo, top;
  // hi and lo differ only in their low bytes: for i = 0, h8 = 7 gives hi 0x07FF and lo 0x0700.
  // Both must resample exactly as the 8-bit top picture does, so Resize works from high bytes
  // alone.
  for (int i = 0; i < 5 * 3 * 4; ++i) {
    const int h8 = (i * 53 + 7) & 0xFF;
    top.push_back(h8);
    hi.push_back(h8 << 8 | 0xFF);
    lo.push_back(h8 << 8 | (i & 0x0F));
  }
  const Buf a = Make(5, 3, 4, 16, hi), b = Make(5, 3, 4, 16, lo), ref8 = Make(5, 3, 4, 8, top);
  for (auto [w, h] : {std::pair{5, 3}, std::pair{9, 7}, std::pair{2, 2}}) {
    std::string err;
    Buf ra, rb, r8;
    ASSERT_TRUE(imgops::Resize(a, w, h, ra, err)) << err;
    ASSERT_TRUE(imgops::Resize(b, w, h, rb, err));
    ASSERT_TRUE(imgops::Resize(ref8, w, h, r8, err));
    // The output depth is always 8, whatever the input depth.
    EXPECT_EQ(ra.depth, 8);
    EXPECT_EQ(ra.ch, 4);
    EXPECT_EQ(ra.px, r8.px);
    EXPECT_EQ(rb.px, r8.px);
    Buf same = a;
    ASSERT_TRUE(imgops::Resize(same, w, h, same, err));
    EXPECT_EQ(same.px, r8.px);
  }
  // A flat 16-bit picture gives its high bytes exactly.
  std::string err;
  Buf out;
  // 0x12FF gives 0x12, not 0x13, so the high byte is truncated rather than rounded.
  ASSERT_TRUE(imgops::Resize(opsfix::Flat(3, 2, {0x12FF, 0xAB01, 0x7F80, 0xFFFF}, 16), 4, 5, out, err));
  EXPECT_EQ(out.depth, 8);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 4; ++x)
      EXPECT_EQ((std::vector<int>{At(out, x, y, 0), At(out, x, y, 1), At(out, x, y, 2), At(out, x, y, 3)}),
                (std::vector<int>{0x12, 0xAB, 0x7F, 0xFF}));
}

TEST(OpsResize, ColoursAreWeightedByAlpha) {
  // Opaque red beside transparent green: halving keeps the colour red.
  for (int ch : {2, 4}) {
    // The second pixel has alpha 0. In RGBA it is transparent green; in gray-alpha it is
    // transparent black beside opaque gray 200.
    const Buf in = ch == 4 ? Make(2, 1, 4, 8, {255, 0, 0, 255, 0, 255, 0, 0})
                           : Make(2, 1, 2, 8, {200, 255, 0, 0});
    std::string err;
    Buf out;
    ASSERT_TRUE(imgops::Resize(in, 1, 1, out, err)) << err;
    if (ch == 4) {
      EXPECT_GE(At(out, 0, 0, 0), 250);
      EXPECT_LE(At(out, 0, 0, 1), 5);
      // Colour is weighted by alpha, so it stays that of the opaque pixel. Alpha itself is a plain
      // mean: (255 + 0) / 2 ≈ 128.
      EXPECT_NEAR(At(out, 0, 0, 3), 128, 2);
    } else {
      EXPECT_NEAR(At(out, 0, 0, 0), 200, 2);
      EXPECT_NEAR(At(out, 0, 0, 1), 128, 2);
    }
  }
  // Without alpha the two colours mix.
  const Buf rgb = Make(2, 1, 3, 8, {255, 0, 0, 0, 255, 0});
  std::string err;
  Buf out;
  ASSERT_TRUE(imgops::Resize(rgb, 1, 1, out, err));
  EXPECT_NEAR(At(out, 0, 0, 0), 128, 2);
  EXPECT_NEAR(At(out, 0, 0, 1), 128, 2);
}

TEST(OpsSizeFromReal, RoundsAndRefusesBeforeConverting) {
  struct Case {
    double w, h;
    int ew, eh;  // ew 0: refused
  } cases[] = {
      {2.4, 3.5, 2, 4},
      {0.2, 0.49, 1, 1},
      {-5, 10, 1, 10},
      {20000, 15000, 20000, 15000},
      {300000000, 1, 300000000, 1},
      {std::nan(""), 10, 0, 0},
      {10, std::nan(""), 0, 0},
      {std::numeric_limits<double>::infinity(), 10, 0, 0},
      {-std::numeric_limits<double>::infinity(), 10, 0, 0},
      {10, 1e300, 0, 0},
      {300000000.6, 1, 0, 0},
      {20000, 15001, 0, 0},
  };
  for (const Case& c : cases) {
    // The -7 sentinels show that a refusal writes neither w nor h.
    int w = -7, h = -7;
    std::string err;
    const bool ok = imgops::SizeFromReal(c.w, c.h, w, h, err);
    if (c.ew == 0) {
      EXPECT_FALSE(ok) << c.w << "x" << c.h;
      EXPECT_EQ(err, kResizeTooLarge);
      EXPECT_EQ(w, -7);
      EXPECT_EQ(h, -7);
    } else {
      ASSERT_TRUE(ok) << c.w << "x" << c.h;
      EXPECT_EQ(w, c.ew);
      EXPECT_EQ(h, c.eh);
    }
  }
}
