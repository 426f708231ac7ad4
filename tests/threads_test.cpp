// The row pool and the operations that split their rows across it: every
// parallel result is byte for byte the single-thread one.
#include <gtest/gtest.h>
#include <stb_image_resize.h>

#include <atomic>
#include <functional>
#include <new>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "avif_fixtures.h"
#include "base/pool.h"
#include "container/avif.h"
#include "container/avifwrite.h"
#include "io/jpegcodec.h"
#include "ops/geometry.h"
#include "ops/tone.h"
#include "testutil.h"

namespace {

// Noise with a fixed seed: every sample value turns up, alpha included.
imgops::Buf Noise(int w, int h, int ch, int depth, unsigned seed) {
  // Every byte is overwritten by the loop, and a 16-bit sample gets two independent bytes; the low
  // byte of each 32-bit draw is kept.
  imgops::Buf b;
  b.w = w;
  b.h = h;
  b.ch = ch;
  b.depth = depth;
  b.px.resize(static_cast<size_t>(w) * h * ch * (depth / 8));
  std::mt19937 gen(seed);
  for (uint8_t& v : b.px) v = static_cast<uint8_t>(gen());
  return b;
}

// Runs the body with n workers, every band worth a thread however small.
template <typename Body>
auto WithWorkers(int n, Body body) {
  imgpool::SetWorkers(n);
  // A band size of 1 makes even a 1x1 picture split across the workers, so the tests reach every
  // band boundary.
  imgpool::SetBandBytes(1);
  auto r = body();
  // Both settings go back to 0 so later tests do not inherit the worker count; the body's result
  // is returned by value.
  imgpool::SetWorkers(0);
  imgpool::SetBandBytes(0);
  return r;
}

// Every row exactly once, in contiguous bands; the calling thread takes part.
TEST(Pool, CoversEveryRowOnce) {
  for (int workers : {1, 3, 8}) {
    // Row counts below, at and above the worker count check that no empty band is made: 8 workers
    // over 2 rows give 2 bands.
    for (int rows : {1, 2, 7, 8, 9, 1000}) {
      // Atomic counters, value-initialised to zero, because the bands run on several threads at
      // once.
      std::vector<std::atomic<int>> seen(rows);
      std::atomic<int> bands{0};
      std::atomic<bool> callerRan{false};
      const auto caller = std::this_thread::get_id();
      WithWorkers(workers, [&] {
        // The size argument is large enough that the job is never run inline.
        imgpool::ForRows(rows, 1u << 30, [&](int y0, int y1) {
          EXPECT_LT(y0, y1);
          ++bands;
          if (std::this_thread::get_id() == caller) callerRan = true;
          for (int y = y0; y < y1; ++y) ++seen[y];
        });
        return 0;
      });
      for (int y = 0; y < rows; ++y) EXPECT_EQ(seen[y], 1) << workers << " workers, row " << y;
      // SetWorkers counts the calling thread too: 1 worker gives one band run by the caller, and 3
      // workers over 1000 rows give 3 bands.
      EXPECT_EQ(bands, std::min(workers, rows)) << workers << " workers, " << rows << " rows";
      EXPECT_TRUE(callerRan);
    }
  }
}

TEST(Pool, SmallJobRunsInline) {
  // The band size is left at 0, so a size of 1000 stays small enough for one inline call covering
  // rows 0..100.
  imgpool::SetWorkers(8);
  int calls = 0;
  imgpool::ForRows(100, 1000, [&](int y0, int y1) {
    ++calls;
    EXPECT_EQ(y0, 0);
    EXPECT_EQ(y1, 100);
  });
  imgpool::SetWorkers(0);
  EXPECT_EQ(calls, 1);
}

// A band that runs out of memory fails the caller's guarded operation with
// the memory message, after every other band has ended; nothing escapes.
TEST(Pool, ExhaustedMemoryInABandReachesTheCaller) {
  std::atomic<int> finished{0};
  std::string err;
  const bool ok = WithWorkers(4, [&] {
    // With 4 rows and 4 workers each band is one row, so y0 takes each of 0..3 and exactly one
    // band throws.
    return imgops::GuardAlloc(err, [&] {
      imgpool::ForRows(4, 1u << 30, [&](int y0, int) {
        if (y0 == 2) throw std::bad_alloc();
        // The sleep keeps the other three bands running when the throw happens, so finished == 3
        // shows the pool waits for them before the failure reaches GuardAlloc.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ++finished;
      });
      return true;
    });
  });
  EXPECT_FALSE(ok);
  // The text must be exactly the message GuardAlloc gives for exhausted memory.
  EXPECT_EQ(err, "메모리가 모자라 이 그림을 열지 못했습니다");
  EXPECT_EQ(finished, 3);
}

// Threads come from one budget: a nested job gets none while it is lent out.
TEST(Pool, LeasesShareOneBudget) {
  // A budget of 4 is the caller plus 3 helper threads.
  imgpool::SetWorkers(4);
  {
    // Asking for 10 gets the 3 helpers there are; b then gets none, and ForRows finds no helper
    // free, so it runs as one call.
    imgpool::Lease a(10);
    EXPECT_EQ(a.count(), 3);
    imgpool::Lease b(1);
    EXPECT_EQ(b.count(), 0);
    int calls = 0;
    imgpool::ForRows(100, 1u << 30, [&](int, int) { ++calls; });
    EXPECT_EQ(calls, 1);
  }
  // a and b have given their threads back at the end of the block, so 2 of the 3 can be leased
  // again.
  imgpool::Lease c(2);
  EXPECT_EQ(c.count(), 2);
  imgpool::SetWorkers(0);
}

using Op = std::function<bool(const imgops::Buf&, imgops::Buf&, std::string&)>;

struct NamedOp {
  const char* name;
  Op op;
};

std::vector<NamedOp> ParallelOps() {
  using imgops::Buf;
  // 7 is odd, so (i·7 + 3) & 255 is a permutation of 0..255: 0 goes to 3, 36 to 255, 37 to 6. The
  // table is captured by value because the returned lambdas outlive this function.
  std::vector<uint8_t> lut(256);
  for (int i = 0; i < 256; ++i) lut[i] = static_cast<uint8_t>((i * 7 + 3) & 255);
  return {
      {"Demote8", [](const Buf& i, Buf& o, std::string& e) { return imgops::Demote8(i, o, e); }},
      {"Adjust", [](const Buf& i, Buf& o, std::string& e) { return imgops::Adjust(i, 20, 35, o, e); }},
      {"Grayscale", [](const Buf& i, Buf& o, std::string& e) { return imgops::Grayscale(i, o, e); }},
      {"FlattenOnWhite", [](const Buf& i, Buf& o, std::string& e) { return imgops::FlattenOnWhite(i, o, e); }},
      {"AutoLevel", [](const Buf& i, Buf& o, std::string& e) { return imgops::AutoLevel(i, 2.5, o, e); }},
      {"AutoContrast", [](const Buf& i, Buf& o, std::string& e) { return imgops::AutoContrast(i, 2.5, o, e); }},
      {"Gamma", [](const Buf& i, Buf& o, std::string& e) { return imgops::Gamma(i, 1.7, o, e); }},
      {"Levels", [](const Buf& i, Buf& o, std::string& e) { return imgops::Levels(i, 12, 240, 0.8, 5, 250, o, e); }},
      {"ApplyLut", [lut](const Buf& i, Buf& o, std::string& e) { return imgops::ApplyLut(i, lut, o, e); }},
      {"Rotate 90", [](const Buf& i, Buf& o, std::string& e) { return imgops::Rotate(i, 90, o, e); }},
      {"Rotate 270", [](const Buf& i, Buf& o, std::string& e) { return imgops::Rotate(i, 270, o, e); }},
      {"Orientation 5", [](const Buf& i, Buf& o, std::string& e) { return imgops::ApplyOrientation(i, 5, o, e); }},
      {"Resize down", [](const Buf& i, Buf& o, std::string& e) { return imgops::Resize(i, i.w * 2 / 3 + 1, i.h * 3 / 5 + 1, o, e); }},
      {"Resize wider", [](const Buf& i, Buf& o, std::string& e) { return imgops::Resize(i, i.w * 2 + 1, i.h / 2 + 1, o, e); }},
      {"Resize up", [](const Buf& i, Buf& o, std::string& e) { return imgops::Resize(i, i.w * 3 + 2, i.h * 2 + 1, o, e); }},
  };
}

TEST(Threads, EveryOperationMatchesOneThread) {
  // Shapes of one row or one column and odd sizes make bands fewer or more uneven than the
  // workers.
  const int sizes[][2] = {{1, 1}, {3, 1}, {1, 9}, {5, 7}, {37, 23}, {101, 67}};
  // Each case gets its own seed, so the inputs differ yet repeat from run to run.
  unsigned seed = 1;
  for (const NamedOp& op : ParallelOps()) {
    for (const auto& size : sizes) {
      for (int ch = 1; ch <= 4; ++ch) {
        for (int depth : {8, 16}) {
          SCOPED_TRACE(std::string(op.name) + " " + std::to_string(size[0]) + "x" + std::to_string(size[1]) +
                       " ch " + std::to_string(ch) + " depth " + std::to_string(depth));
          const imgops::Buf in = Noise(size[0], size[1], ch, depth, seed++);
          auto run = [&](int workers) {
            return WithWorkers(workers, [&] {
              imgops::Buf out;
              std::string err;
              EXPECT_TRUE(op.op(in, out, err)) << err;
              return out;
            });
          };
          // The one-thread output is the reference for 3 and 8 workers; ASSERT_TRUE ends the test
          // at the first mismatch.
          const imgops::Buf one = run(1);
          for (int workers : {3, 8}) {
            const imgops::Buf many = run(workers);
            EXPECT_EQ(many.w, one.w);
            EXPECT_EQ(many.h, one.h);
            EXPECT_EQ(many.ch, one.ch);
            ASSERT_TRUE(many.px == one.px) << workers << " workers";
          }
        }
      }
    }
  }
}

// Shrinking in bands gives the bytes of the library's one call over the
// whole picture, for many ratios, shapes and layouts.
TEST(Threads, BandedResampleIsTheLibrarysOneCall) {
  std::mt19937 gen(7);
  int checked = 0;
  for (int k = 0; k < 400; ++k) {
    // With a fixed seed the 400 cases are the same on every run; widths range from shrinking to
    // doubling, and heights only shrink or stay.
    const int iw = 1 + static_cast<int>(gen() % 300), ih = 2 + static_cast<int>(gen() % 400);
    const int ow = 1 + static_cast<int>(gen() % (2 * iw)), oh = 1 + static_cast<int>(gen() % ih);
    const int ch = 1 + static_cast<int>(gen() % 4);
    const imgops::Buf in = Noise(iw, ih, ch, 8, gen());
    std::vector<uint8_t> whole(static_cast<size_t>(ow) * oh * ch);
    // The alpha index names the last channel for grey-alpha and RGBA; Resize must make the same
    // choice for its bytes to match.
    const int alpha = (ch == 2 || ch == 4) ? ch - 1 : STBIR_ALPHA_CHANNEL_NONE;
    // The library call uses packed rows (stride w·ch), edge clamping, the default filter and
    // linear colour, the settings the banded Resize must reproduce.
    ASSERT_TRUE(stbir_resize_uint8_generic(in.px.data(), iw, ih, iw * ch, whole.data(), ow, oh, ow * ch, ch, alpha,
                                           0, STBIR_EDGE_CLAMP, STBIR_FILTER_DEFAULT, STBIR_COLORSPACE_LINEAR,
                                           nullptr));
    // 8 workers with band size 1, so every case is resized in bands.
    const imgops::Buf banded = WithWorkers(8, [&] {
      imgops::Buf out;
      std::string err;
      EXPECT_TRUE(imgops::Resize(in, ow, oh, out, err)) << err;
      return out;
    });
    ASSERT_TRUE(banded.px == whole) << iw << "x" << ih << " -> " << ow << "x" << oh << " ch " << ch;
    ++checked;
  }
  EXPECT_EQ(checked, 400);
}

// A JPEG decoded straight into its turned picture: each band placed by the
// helper thread (its rows split further) while the next one decodes.
TEST(Threads, TurnedJpegDecodeMatchesOneThread) {
  PV_REQUIRE_TOOLS("convert");
  pvtest::TempDir dir;
  ASSERT_EQ(pvtest::Shell("convert -size 97x301 plasma:fractal -seed 4 -quality 90 '" + (dir / "a.jpg") + "'").status,
            0);
  const std::vector<uint8_t> bytes = pvtest::ReadBytes(dir / "a.jpg");
  // Orientations 5, 6 and 8 swap the axes of the 97x301 source, so the decoded height is 97;
  // orientation 3 keeps 301.
  for (int o : {3, 5, 6, 8}) {
    auto decode = [&](int workers) {
      return WithWorkers(workers, [&] {
        imgops::Buf buf;
        std::string err;
        EXPECT_EQ(jpegcodec::Decode(bytes.data(), bytes.size(), 1, buf, err, 0, jpegmeta::ToXform(o)),
                  jpegcodec::Status::Ok)
            << err;
        return buf;
      });
    };
    const imgops::Buf one = decode(1);
    ASSERT_EQ(one.h, o >= 5 ? 97 : 301);
    EXPECT_TRUE(decode(8).px == one.px) << "orientation " << o;
  }
}

// The AVIF encoder's colour conversion: the same file from one thread and
// from many.
TEST(Threads, AvifEncodeMatchesOneThread) {
  for (int ch : {3, 4}) {
    // An odd 131x77 size; whole encoded files are compared, so the colour conversion must match
    // byte for byte.
    const imgops::Buf in = Noise(131, 77, ch, 8, 11);
    auto encode = [&](int workers) {
      return WithWorkers(workers, [&] {
        std::vector<uint8_t> out;
        std::string err;
        EXPECT_TRUE(avifwrite::Encode(in, 60, out, err)) << err;
        return out;
      });
    };
    const std::vector<uint8_t> one = encode(1);
    ASSERT_FALSE(one.empty());
    EXPECT_TRUE(encode(8) == one) << ch << " channels";
  }
}

// The AVIF decoder's colour conversion, for each layout and depth it
// converts, at an odd size.
TEST(Threads, AvifColourConversionMatchesOneThread) {
  PV_REQUIRE_TOOLS("convert", "avifenc");
  pvtest::TempDir dir;
  ASSERT_TRUE(avifx::Make("convert -size 131x77 plasma:fractal -seed 3 '" + (dir / "src.png") + "'"));
  // The variants cover 4:2:0, 4:2:2, 4:4:4 and 4:0:0, depths 8, 10 and 12, the matrices named by
  // --cicp, and limited range.
  const char* variants[][2] = {{"420", "-y 420 -d 8"},  {"422", "-y 422 -d 10"}, {"444", "-y 444 -d 8"},
                               {"400", "-y 400 -d 8"},  {"ycgco", "-y 444 -d 8 --cicp 1/13/8"},
                               {"identity", "-y 444 -d 8 --cicp 1/13/0"}, {"limited", "-y 420 -d 12 -r limited"}};
  for (const auto& v : variants) {
    SCOPED_TRACE(v[0]);
    const std::string out = dir / (std::string(v[0]) + ".avif");
    // -s 10 is avifenc's fastest speed and -j 1 uses one encoder thread; its output is discarded.
    ASSERT_TRUE(avifx::Make("avifenc -s 10 -j 1 " + std::string(v[1]) + " '" + (dir / "src.png") + "' '" + out +
                            "' >/dev/null 2>&1"));
    const std::vector<uint8_t> bytes = pvtest::ReadBytes(out);
    auto decode = [&](int workers) {
      return WithWorkers(workers, [&] {
        imgops::Buf buf;
        avif::File f;
        avif::Verdict verdict = avif::Broken;
        std::string err;
        EXPECT_TRUE(avif::Decode(bytes.data(), bytes.size(), buf, f, verdict, err)) << err;
        return buf;
      });
    };
    const imgops::Buf one = decode(1);
    ASSERT_EQ(one.w, 131);
    const imgops::Buf many = decode(8);
    EXPECT_TRUE(many.px == one.px);
  }
}

}  // namespace
