// The watermark blender and the undo budget.
#include <gtest/gtest.h>

#include "ops/watermark.h"
#include "ops_fixtures.h"

using imgops::Buf;
using imgops::Pos;
using opsfix::At;
using opsfix::Flat;
using opsfix::Make;
using opsfix::Samples;

namespace {

// The rectangle of base pixels that differ from the black picture.
struct Box {
  // -1 in every field means no pixel differed; right and bottom are one past the last changed
  // column and row.
  int left = -1, top = -1, right = -1, bottom = -1;
};

// Only channel 0 of each pixel is looked at, so the overlay must change that sample.
Box Changed(const Buf& b) {
  Box r;
  for (int y = 0; y < b.h; ++y)
    for (int x = 0; x < b.w; ++x)
      if (At(b, x, y, 0) != 0) {
        if (r.left < 0 || x < r.left) r.left = x;
        if (r.top < 0 || y < r.top) r.top = y;
        // std::max also replaces the -1 start value, since x + 1 is at least 1.
        r.right = std::max(r.right, x + 1);
        r.bottom = std::max(r.bottom, y + 1);
      }
  return r;
}

// Checked with EXPECT, so a refused call still returns out and the following checks fail too.
Buf Mark(const Buf& base, const Buf& overlay, Pos pos, int opacity) {
  Buf out;
  std::string err;
  EXPECT_TRUE(imgops::Watermark(base, overlay, pos, opacity, out, err)) << err;
  return out;
}

}  // namespace

// On a 1000x800 base a 100x100 overlay sits flush with the named edges; the centre is at (1000 -
// 100) / 2 = 450 and (800 - 100) / 2 = 350, and values outside the enum place it top left.
TEST(OpsWatermark, AnchorsOnALargePicture) {
  const Buf base = Flat(1000, 800, {0});
  const Buf over = Flat(100, 100, {255});
  struct Case {
    Pos pos;
    int left, top;
  } cases[] = {
      {Pos::BottomRight, 900, 700}, {Pos::BottomLeft, 0, 700}, {Pos::TopRight, 900, 0},
      {Pos::TopLeft, 0, 0},         {Pos::Center, 450, 350},   {static_cast<Pos>(9), 0, 0},
      {static_cast<Pos>(-1), 0, 0},
  };
  for (const Case& c : cases) {
    const Box b = Changed(Mark(base, over, c.pos, 100));
    EXPECT_EQ(b.left, c.left) << static_cast<int>(c.pos);
    EXPECT_EQ(b.top, c.top) << static_cast<int>(c.pos);
    EXPECT_EQ(b.right, c.left + 100);
    EXPECT_EQ(b.bottom, c.top + 100);
  }
  // Odd differences are halved toward zero.
  const Box odd = Changed(Mark(Flat(7, 6, {0}), Flat(2, 3, {255}), Pos::Center, 100));
  EXPECT_EQ(odd.left, 2);
  EXPECT_EQ(odd.top, 1);
}

TEST(OpsWatermark, OverlayLargerThanBaseIsClipped) {
  // Overlay sample (j, i) = (j % 256, i % 256, 7): the base shows the part
  // from (50, 100) on.
  std::vector<int> s;
  // Pixel (j, i) of the overlay is (j % 256, i % 256, 7); centring 300x300 on 200x100 puts its
  // corner at -50, -100, so base (x, y) shows overlay (x + 50, y + 100).
  for (int i = 0; i < 300; ++i)
    for (int j = 0; j < 300; ++j) s.insert(s.end(), {j % 256, i % 256, 7});
  const Buf over = Make(300, 300, 3, 8, s);
  const Buf out = Mark(Flat(200, 100, {1, 2, 3}), over, Pos::Center, 100);
  ASSERT_EQ(out.w, 200);
  ASSERT_EQ(out.h, 100);
  for (auto [x, y] : {std::pair{0, 0}, std::pair{199, 99}, std::pair{120, 40}, std::pair{5, 99}})
    EXPECT_EQ((std::vector<int>{At(out, x, y, 0), At(out, x, y, 1), At(out, x, y, 2)}),
              (std::vector<int>{(x + 50) % 256, (y + 100) % 256, 7}))
        << x << "," << y;
  // Hanging over the bottom right corner of a small base.
  const Buf corner = Mark(Flat(3, 2, {0}), Flat(5, 5, {255}), Pos::TopRight, 100);
  EXPECT_EQ(Samples(corner), std::vector<int>(6, 255));
}

TEST(OpsWatermark, BlendLevels) {
  struct Case {
    const char* what;
    Buf base, over;
    int opacity;
    std::vector<int> want;
  } cases[] = {
      {"opaque replaces", Make(1, 1, 3, 8, {10, 20, 30}), Make(1, 1, 3, 8, {200, 100, 50}), 100, {200, 100, 50}},
      {"opacity above 100", Make(1, 1, 3, 8, {10, 20, 30}), Make(1, 1, 3, 8, {200, 100, 50}), 150, {200, 100, 50}},
      {"half: white on black", Make(1, 1, 3, 8, {0, 0, 0}), Make(1, 1, 3, 8, {255, 255, 255}), 50, {127, 127, 127}},
      {"opacity 0", Make(1, 1, 3, 8, {10, 20, 30}), Make(1, 1, 3, 8, {200, 100, 50}), 0, {10, 20, 30}},
      {"negative opacity", Make(1, 1, 3, 8, {10, 20, 30}), Make(1, 1, 3, 8, {200, 100, 50}), -20, {10, 20, 30}},
      {"transparent overlay", Make(1, 1, 3, 8, {10, 20, 30}), Make(1, 1, 4, 8, {200, 100, 50, 0}), 100, {10, 20, 30}},
      {"clear base takes overlay", Make(1, 1, 4, 8, {9, 9, 9, 0}), Make(1, 1, 3, 8, {200, 100, 50}), 100, {200, 100, 50, 255}},
      {"half-alpha white on black", Make(1, 1, 4, 8, {0, 0, 0, 255}), Make(1, 1, 4, 8, {255, 255, 255, 128}), 100, {128, 128, 128, 255}},
      // J 128, L 100, M 12700, N 45340.
      {"both translucent", Make(1, 1, 4, 8, {50, 50, 50, 100}), Make(1, 1, 4, 8, {200, 0, 0, 128}), 100, {158, 14, 14, 178}},
      {"gray overlay tints all", Make(1, 1, 3, 8, {0, 100, 255}), Make(1, 1, 2, 8, {60, 255}), 100, {60, 60, 60}},
      {"gray base takes red", Make(1, 1, 1, 8, {0}), Make(1, 1, 3, 8, {90, 10, 20}), 100, {90}},
      {"gray-alpha base", Make(1, 1, 2, 8, {0, 0}), Make(1, 1, 4, 8, {90, 10, 20, 255}), 100, {90, 255}},
      {"16-bit inputs", Make(1, 1, 3, 16, {0x0AFF, 0x1400, 0x1E00}), Make(1, 1, 4, 16, {0xC800, 0x6400, 0x3200, 0x00FF}), 100, {10, 20, 30}},
      {"16-bit opaque", Make(1, 1, 3, 16, {0x0AFF, 0x1400, 0x1E00}), Make(1, 1, 4, 16, {0xC800, 0x6400, 0x3200, 0xFF00}), 100, {200, 100, 50}},
  };
  // Opacity is clamped to 0..100, an overlay channel shape is mapped onto the base's (gray fills
  // all colours, red feeds a gray base), 16-bit samples are cut to their high byte, and a fully
  // clear base pixel takes the overlay with alpha 255.
  for (auto& c : cases) {
    const Buf out = Mark(c.base, c.over, Pos::TopLeft, c.opacity);
    EXPECT_EQ(out.depth, 8) << c.what;
    EXPECT_EQ(out.ch, c.base.ch) << c.what;
    EXPECT_EQ(Samples(out), c.want) << c.what;
  }
}

TEST(OpsWatermark, SameObjectAndUncoveredPixels) {
  // A 16-bit 3x1 base: opaque, half-alpha and clear; the 1x1 opaque white overlay is centred on
  // the middle pixel only.
  Buf b = Make(3, 1, 4, 16, {0x0100, 0x0200, 0x0300, 0xFF00, 0x0400, 0x0500, 0x0600, 0x8000, 0, 0, 0, 0});
  std::string err;
  ASSERT_TRUE(imgops::Watermark(b, Make(1, 1, 1, 8, {255}), Pos::Center, 100, b, err)) << err;
  EXPECT_EQ(b.depth, 8);
  // The middle pixel becomes opaque white while the others only lose their low byte, and this also
  // holds when the output is the base itself.
  EXPECT_EQ(Samples(b), (std::vector<int>{1, 2, 3, 255, 255, 255, 255, 255, 0, 0, 0, 0}));
}

TEST(OpsWatermark, Refusals) {
  const Buf good = Flat(2, 2, {1, 2, 3});
  // The base is checked before the overlay, so two broken inputs report the base, and the marker
  // output stays as it was.
  for (const auto& broken : opsfix::BrokenBuffers()) {
    struct {
      const Buf& base;
      const Buf& over;
      const char* err;
    } cases[] = {
        {broken.buf, good, "들어온 그림이 온전하지 않습니다"},
        {good, broken.buf, "겹칠 그림이 온전하지 않습니다"},
        {broken.buf, broken.buf, "들어온 그림이 온전하지 않습니다"},
    };
    for (auto& c : cases) {
      Buf out = Make(1, 1, 1, 8, {42});
      std::string err;
      EXPECT_FALSE(imgops::Watermark(c.base, c.over, Pos::Center, 50, out, err)) << broken.name;
      EXPECT_EQ(err, c.err) << broken.name;
      EXPECT_EQ(Samples(out), std::vector<int>{42});
    }
  }
}

// Cases show the rule: while the total is over the budget, redo entries go first from the front,
// then undo entries from the oldest, but the newest undo entry is kept; a total equal to the
// budget stays.
TEST(OpsUndoBudget, TrimStacks) {
  using V = std::vector<uint64_t>;
  struct Case {
    V undo, redo;
    uint64_t budget;
    size_t dropUndo, dropRedo;
  } cases[] = {
      {{100, 100, 100}, {50}, 200, 1, 1},
      {{900}, {}, 100, 0, 0},
      {{10, 900}, {}, 100, 1, 0},
      {{100, 100}, {100}, 300, 0, 0},    // exactly at the budget
      {{100, 100}, {100}, 1000, 0, 0},
      {{}, {}, 0, 0, 0},
      {{}, {500, 500}, 100, 0, 2},       // no undo entry to keep
      {{}, {500, 50}, 100, 0, 1},
      {{50, 50}, {100, 100}, 60, 1, 2},  // redo first, oldest first
      {{1, 2, 3}, {}, 0, 2, 0},          // the newest step stays
      {{300, 10, 10}, {}, 100, 1, 0},    // dropping the big oldest is enough
      {{10, 10, 300}, {}, 100, 2, 0},
      {{5, 5}, {1, 1000}, 100, 0, 2},    // redo from the front even when the big one is last
  };
  for (const Case& c : cases) {
    // 99 is a sentinel that shows both counts are written on every path.
    size_t du = 99, dr = 99;
    imgops::TrimStacks(c.undo, c.redo, c.budget, du, dr);
    EXPECT_EQ(du, c.dropUndo) << "budget " << c.budget << " undo " << c.undo.size() << " redo " << c.redo.size();
    EXPECT_EQ(dr, c.dropRedo) << "budget " << c.budget << " undo " << c.undo.size() << " redo " << c.redo.size();
  }
}

// The undo-only rule: oldest first until within budget, and the newest size is kept even when it
// alone is over the budget.
TEST(OpsUndoBudget, UndoDropCount) {
  using V = std::vector<uint64_t>;
  struct Case {
    V sizes;
    uint64_t budget;
    size_t drop;
  } cases[] = {
      {{}, 0, 0},           {{500}, 10, 0},      {{10, 900}, 100, 1}, {{100, 100, 100}, 200, 1},
      {{100, 100}, 200, 0}, {{1, 2, 3}, 0, 2},   {{300, 10, 10}, 100, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(imgops::UndoDropCount(c.sizes, c.budget), c.drop) << c.sizes.size() << " " << c.budget;
}
