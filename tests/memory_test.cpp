// Exhausted memory at every public entry that allocates: each case runs in a
// child process whose address space is capped just above what it already
// uses, so that the entry's own large allocation fails for real. The entry
// must return false with the memory message and leave its output as it was.
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "anim/imgthumb.h"
#include "batch/imgbatch.h"
#include "io/imgio.h"
#include "io/stbwrite.h"
#include "ops/buf.h"
#include "ops/geometry.h"
#include "ops/tone.h"
#include "ops/watermark.h"
#include "pvi18n.h"
#include "testutil.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

using imgops::Buf;
using Op = std::function<bool(const Buf& in, Buf& out, std::string& err)>;

// 2000 x 1500 RGBA at 16 bits: 24 MB in, 12 to 24 MB out for every case.
Buf BigInput(int w = 2000, int h = 1500) {
  Buf b;
  std::string err;
  EXPECT_TRUE(imgops::Alloc(b, w, h, 4, 16, err)) << err;
  for (size_t i = 0; i < b.px.size(); ++i) b.px[i] = uint8_t(i * 7);
  return b;
}

// The process's address space in bytes, as the kernel counts it for the cap.
uint64_t AddressSpace() {
  unsigned long pages = 0;
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return 0;
  if (std::fscanf(f, "%lu", &pages) != 1) pages = 0;
  std::fclose(f);
  return uint64_t(pages) * uint64_t(sysconf(_SC_PAGESIZE));
}

bool IsMemoryMessage(const std::string& err) { return err == TRA("메모리가 모자라 이 그림을 열지 못했습니다"); }

// Runs child in a forked process under the cap and gives its exit status (a
// std::bad_alloc that escapes ends the child by a signal: 128 + signal).
int RunCapped(const std::function<int()>& child) {
  const pid_t pid = fork();
  if (pid == 0) {
    malloc_trim(0);  // freed heap would otherwise serve allocations under the cap
    const rlim_t cap = AddressSpace() + (8u << 20);
    const rlimit lim = {cap, cap};
    if (setrlimit(RLIMIT_AS, &lim) != 0) _exit(4);
    _exit(child());
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// 0 when the operation failed cleanly, 1 when it succeeded, 2 for a wrong
// message, 3 when its output changed.
int RunCapped(const Buf& in, const Op& op) {
  return RunCapped([&] {
    Buf out;
    out.w = out.h = 1;
    out.ch = 1;
    out.px = {42};
    std::string err;
    if (op(in, out, err)) return 1;
    if (!IsMemoryMessage(err)) return 2;
    if (out.w != 1 || out.h != 1 || out.ch != 1 || out.px.size() != 1 || out.px[0] != 42) return 3;
    return 0;
  });
}

struct Case {
  const char* name;
  Op op;
};

const Case kOps[] = {
    {"Rotate", [](const Buf& in, Buf& out, std::string& e) { return imgops::Rotate(in, 90, out, e); }},
    {"FlipH", [](const Buf& in, Buf& out, std::string& e) { return imgops::FlipH(in, out, e); }},
    {"FlipV", [](const Buf& in, Buf& out, std::string& e) { return imgops::FlipV(in, out, e); }},
    {"Crop", [](const Buf& in, Buf& out, std::string& e) { return imgops::Crop(in, 0, 0, 1900, 1400, out, e); }},
    {"ApplyOrientation",
     [](const Buf& in, Buf& out, std::string& e) { return imgops::ApplyOrientation(in, 6, out, e); }},
    {"Resize", [](const Buf& in, Buf& out, std::string& e) { return imgops::Resize(in, 2500, 1800, out, e); }},
    {"Demote8", [](const Buf& in, Buf& out, std::string& e) { return imgops::Demote8(in, out, e); }},
    {"Adjust", [](const Buf& in, Buf& out, std::string& e) { return imgops::Adjust(in, 10, 10, out, e); }},
    {"Grayscale", [](const Buf& in, Buf& out, std::string& e) { return imgops::Grayscale(in, out, e); }},
    {"FlattenOnWhite", [](const Buf& in, Buf& out, std::string& e) { return imgops::FlattenOnWhite(in, out, e); }},
    {"AutoLevel", [](const Buf& in, Buf& out, std::string& e) { return imgops::AutoLevel(in, 0.5, out, e); }},
    {"AutoContrast", [](const Buf& in, Buf& out, std::string& e) { return imgops::AutoContrast(in, 0.5, out, e); }},
    {"Gamma", [](const Buf& in, Buf& out, std::string& e) { return imgops::Gamma(in, 1.5, out, e); }},
    {"Levels",
     [](const Buf& in, Buf& out, std::string& e) { return imgops::Levels(in, 10, 240, 1.2, 0, 255, out, e); }},
    {"ApplyLut",
     [](const Buf& in, Buf& out, std::string& e) {
       return imgops::ApplyLut(in, std::vector<uint8_t>(256, 7), out, e);
     }},
    {"Watermark",
     [](const Buf& in, Buf& out, std::string& e) {
       return imgops::Watermark(in, in, imgops::Pos::Center, 50, out, e);
     }},
};

TEST(MemoryExhausted, EveryOperationFailsCleanly) {
  if (kAddressSanitizer) GTEST_SKIP() << "AddressSanitizer reserves address space; a cap cannot be set under it";
  const Buf in = BigInput();
  for (const Case& c : kOps) EXPECT_EQ(RunCapped(in, c.op), 0) << c.name;
}

// Saving: nothing is written when the encoder runs out of memory.
TEST(MemoryExhausted, SaveFailsCleanly) {
  if (kAddressSanitizer) GTEST_SKIP() << "AddressSanitizer reserves address space; a cap cannot be set under it";
  pvtest::TempDir dir;
  // Larger than any heap freed before, which the cap still allows.
  const Buf huge = BigInput(4000, 3000);
  const std::string saved = dir / "saved.tif";
  EXPECT_EQ(RunCapped([&] {
              std::string err;
              if (imgio::Save(saved, huge, imgio::SaveOpt(), err, nullptr)) return 1;
              return IsMemoryMessage(err) ? 0 : 2;
            }),
            0)
      << "Save";
  EXPECT_FALSE(pvtest::Exists(saved));
  EXPECT_FALSE(pvtest::Exists(saved + ".pvimg-part"));
}

// The encoder's own buffers cannot be had (the picture needs no copy, so
// the encoder is the first to ask): the memory message, not a failure
// to make the picture. A 24 MP picture, so that each buffer (PNG's filtered
// rows, lossless WebP's ARGB copy) is larger than a malloc arena's heap,
// which may already be mapped below the cap.
TEST(MemoryExhausted, AnEncoderShortOfMemorySaysSo) {
  if (kAddressSanitizer) GTEST_SKIP() << "AddressSanitizer reserves address space; a cap cannot be set under it";
  Buf in;
  std::string err;
  ASSERT_TRUE(imgops::Alloc(in, 6000, 4000, 3, 8, err)) << err;
  for (size_t i = 0; i < in.px.size(); ++i) in.px[i] = uint8_t(i * 7);
  for (const char* ext : {"png", "webp", "bmp"}) {
    imgio::Prepared prepared;
    ASSERT_TRUE(imgio::Prepare(ext, in, prepared, err)) << err;
    EXPECT_EQ(RunCapped([&] {
                std::vector<uint8_t> bytes;
                std::string why;
                if (imgio::Encode(prepared, 100, bytes, why)) return 1;
                return IsMemoryMessage(why) ? 0 : 2;
              }),
              0)
        << ext;
  }
}

// Loading: a flat 2000 x 1500 RGBA PNG is a few kilobytes on disk and 12 MB
// decoded, more than the cap leaves and than anything freed before (the
// file is made by ImageMagick, not in this process). stb's "outofmem" gives
// the memory message; the thumbnail maker and the batch's per-file run pass
// the failure on without an escaping exception.
TEST(MemoryExhausted, LoadingFailsCleanly) {
  if (kAddressSanitizer) GTEST_SKIP() << "AddressSanitizer reserves address space; a cap cannot be set under it";
  PV_REQUIRE_TOOLS("convert");
  pvtest::TempDir dir;
  const std::string flat = dir / "flat.png", out = dir / "out.png";
  ASSERT_EQ(pvtest::Run({"convert", "-size", "2000x1500", "xc:#10203040", "PNG32:" + flat}).status, 0);
  EXPECT_EQ(RunCapped([&] {
              imgio::Loaded l;
              std::string err;
              if (imgio::Load(flat, l, err, true)) return 1;
              if (!IsMemoryMessage(err)) return 2;
              return l.buf.px.empty() && l.src.empty() && l.path.empty() ? 0 : 3;
            }),
            0)
      << "Load";
  EXPECT_EQ(RunCapped([&] {
              imgops::Buf thumb;
              thumb.px = {42};
              int w = -1, h = -1;
              if (imgthumb::Make(flat, 64, thumb, w, h)) return 1;
              return thumb.px.size() == 1 && thumb.px[0] == 42 ? 0 : 3;
            }),
            0)
      << "imgthumb::Make";
  EXPECT_EQ(RunCapped([&] {
              imgbatch::Plan plan;
              plan.where = imgbatch::Pinned;
              plan.pinned = dir.path() + "/batch";
              imgbatch::ItemResult result;
              if (imgbatch::RunOne(flat, plan, 0, imgbatch::Hooks(), result)) return 1;
              return IsMemoryMessage(result.error) ? 0 : 2;
            }),
            0)
      << "imgbatch::RunOne";
  // With room to spare the same file loads.
  imgio::Loaded l;
  std::string err;
  ASSERT_TRUE(imgio::Load(flat, l, err, false)) << err;
  EXPECT_EQ(l.buf.px.size(), size_t(2000) * 1500 * 4);
}

// The same operations with room to spare succeed in the child: the cap, not
// the case, makes them fail above.
TEST(MemoryExhausted, WithoutTheCapTheyWork) {
  const Buf in = BigInput();
  for (const Case& c : kOps) {
    Buf out;
    std::string err;
    EXPECT_TRUE(c.op(in, out, err)) << c.name << ": " << err;
  }
}

}  // namespace

// stb's PNG writer and its deflate grow their buffers as they go; an
// allocation refused at any of those steps ends the save with the memory
// text (8 bits) or a failure (16 bits, through the deflate), frees what stb
// held, and never writes past a buffer that did not grow (the sanitizer
// build runs this without a cap).
TEST(MemoryExhausted, StbsWriterRefusedAnAllocationAtAnyStepStopsCleanly) {
  for (const int depth : {8, 16}) {
    Buf in;
    std::string err;
    ASSERT_TRUE(imgops::Alloc(in, 300, 200, 3, depth, err)) << err;
    uint32_t x = 2463534242u;  // noise, so that the deflate's output grows many times
    for (uint8_t& v : in.px) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      v = static_cast<uint8_t>(x);
    }
    imgio::Prepared prepared;
    ASSERT_TRUE(imgio::Prepare("png", in, prepared, err)) << err;
    for (const int step : {1, 2, 3, 10, 200, 2000, 20000}) {
      SCOPED_TRACE(std::to_string(depth) + " bits, allocation " + std::to_string(step));
      std::vector<uint8_t> bytes;
      std::string why;
      imgio::FailStbWriteAllocationForTest(step);
      const bool written = imgio::Encode(prepared, 100, bytes, why);
      imgio::FailStbWriteAllocationForTest(0);
      EXPECT_FALSE(written);
      if (depth == 8) {
        EXPECT_TRUE(IsMemoryMessage(why)) << why;
      }
    }
    std::vector<uint8_t> bytes;
    std::string why;
    EXPECT_TRUE(imgio::Encode(prepared, 100, bytes, why)) << "with memory again: " << why;
  }
}
