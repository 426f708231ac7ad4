// The per-file runner with hooks of the test's own: the order of failures,
// the folder and Trash hooks, names taken after the check, and fitting a
// JPEG to a target size.
#include <gtest/gtest.h>
#include <stb_image.h>
#include <stb_image_write.h>

#include <memory>
#include <string>
#include <vector>

#include "batch/imgbatch.h"
#include "batch_fixtures.h"
#include "pvi18n.h"
#include "testutil.h"

using imgbatch::Plan;
using imgbatch::Step;

namespace {

Step KbStep(int kb) {
  Step s;
  s.kind = imgbatch::Resize;
  s.mode = imgbatch::Kb;
  s.kb = kb;
  return s;
}

void Sink(void* context, void* data, int size) {
  auto* out = static_cast<std::vector<uint8_t>*>(context);
  out->insert(out->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
}

// Size of the PNG's pixels as a JPEG of this quality, encoded as the saver does.
size_t JpegSizeOf(const std::string& png, int quality) {
  int w = 0, h = 0, n = 0;
  unsigned char* px = stbi_load(png.c_str(), &w, &h, &n, 3);
  if (!px) return 0;
  std::vector<uint8_t> out;
  stbi_write_jpg_to_func(Sink, &out, w, h, 3, px, quality);
  stbi_image_free(px);
  return out.size();
}

struct Calls {
  std::vector<std::string> made, trashed;
};

imgbatch::Hooks HonestHooks(Calls& calls) {
  imgbatch::Hooks h;
  h.exists = [](const std::string& p) { return pvtest::Exists(p); };
  h.makeDir = [&calls](const std::string& folder, std::string&) {
    calls.made.push_back(folder);
    return pvtest::Run({"mkdir", "-p", folder}).status == 0;
  };
  h.trash = [&calls](const std::string& p, std::string&) {
    calls.trashed.push_back(p);
    return true;
  };
  return h;
}

}  // namespace

TEST(BatchRun, FailuresBeforeAndAfterLoading) {
  PV_REQUIRE_TOOLS("convert", "identify");
  pvtest::TempDir t;
  ASSERT_TRUE(batchfix::MakePicture(t / "a.png", 8, 4));
  Calls calls;
  const imgbatch::Hooks hooks = HonestHooks(calls);
  Plan plan;
  plan.forceExt = "jpg";
  Step rot;
  rot.deg = 45;
  plan.steps = {rot};
  imgbatch::ItemResult r;
  // The plan is refused before the (missing) file is looked at.
  EXPECT_FALSE(imgbatch::RunOne(t / "gone.png", plan, 0, hooks, r));
  EXPECT_EQ(r.error, "회전은 90·180·270 도만 됩니다");
  EXPECT_EQ(r.src, t / "gone.png");

  Step pct0;
  pct0.kind = imgbatch::Resize;
  pct0.pct = 0;
  plan.steps = {pct0};
  EXPECT_FALSE(imgbatch::RunOne(t / "a.png", plan, 0, hooks, r));
  EXPECT_EQ(r.error, "비율은 0 보다 커야 합니다");
  EXPECT_FALSE(pvtest::Exists(t / "a.jpg"));
  EXPECT_TRUE(calls.made.empty());
}

TEST(BatchRun, FolderHook) {
  PV_REQUIRE_TOOLS("convert", "identify");
  pvtest::TempDir t;
  ASSERT_TRUE(batchfix::MakePicture(t / "a.png", 8, 4));
  Calls calls;
  imgbatch::Hooks hooks = HonestHooks(calls);
  Plan plan;
  plan.where = imgbatch::Sub;
  plan.subName = "out";
  imgbatch::ItemResult r;
  ASSERT_TRUE(imgbatch::RunOne(t / "a.png", plan, 0, hooks, r)) << r.error;
  EXPECT_EQ(calls.made, std::vector<std::string>{t / "out"});
  EXPECT_EQ(r.dst, t / "out/a.png");
  EXPECT_EQ(batchfix::Identify(r.dst), "PNG 8 4");

  hooks.makeDir = [](const std::string&, std::string& err) {
    err = "no folder for you";
    return false;
  };
  plan.subName = "out2";
  EXPECT_FALSE(imgbatch::RunOne(t / "a.png", plan, 0, hooks, r));
  EXPECT_EQ(r.error, "no folder for you");
  EXPECT_FALSE(pvtest::Exists(t / "out2"));
}

TEST(BatchRun, TrashHook) {
  PV_REQUIRE_TOOLS("convert", "identify");
  pvtest::TempDir t;
  ASSERT_TRUE(batchfix::MakePicture(t / "a.png", 8, 4));
  Calls calls;
  imgbatch::Hooks hooks = HonestHooks(calls);
  Plan plan;
  plan.deleteOriginal = true;
  plan.forceExt = "bmp";
  imgbatch::ItemResult r;
  ASSERT_TRUE(imgbatch::RunOne(t / "a.png", plan, 0, hooks, r));
  EXPECT_TRUE(r.deletedSrc);
  EXPECT_EQ(calls.trashed, std::vector<std::string>{t / "a.png"});

  // A failed move keeps the file done and says so.
  for (const std::string msg : {"", "the Trash is full"}) {
    hooks.trash = [msg](const std::string&, std::string& err) {
      err = msg;
      return false;
    };
    ASSERT_TRUE(imgbatch::RunOne(t / "a.png", plan, 1, hooks, r));
    EXPECT_TRUE(r.ok);
    EXPECT_FALSE(r.deletedSrc);
    EXPECT_EQ(r.error, msg.empty() ? "원본을 지우지 못했습니다" : msg);
  }

  // Replacing the source itself never sends the new file to the Trash.
  calls.trashed.clear();
  hooks = HonestHooks(calls);
  plan.forceExt.clear();
  plan.clash = imgbatch::Overwrite;
  ASSERT_TRUE(imgbatch::RunOne(t / "a.png", plan, 0, hooks, r));
  EXPECT_TRUE(r.overwrote);
  EXPECT_FALSE(r.deletedSrc);
  EXPECT_TRUE(calls.trashed.empty());
  EXPECT_EQ(batchfix::Identify(t / "a.png"), "PNG 8 4");
}

// A name that appears between the check and the save is never replaced: the
// exists hook here does not see a.jpg, as if it had been made just after.
// A temporary file that another live writer holds (a.jpg.pvimg-part)
// counts as the name taken too: that writer is about to put its file there.
TEST(BatchRun, NameTakenAfterTheCheck) {
  PV_REQUIRE_TOOLS("convert", "identify");
  for (const std::string taken : {"a.jpg", "a.jpg.pvimg-part"})
    for (int clash : {imgbatch::Number, imgbatch::Skip, imgbatch::Overwrite}) {
      SCOPED_TRACE(taken + " " + std::to_string(clash));
      if (clash == imgbatch::Overwrite && taken == "a.jpg") continue;  // the plain overwrite
      pvtest::TempDir t;
      ASSERT_TRUE(batchfix::MakePicture(t / "a.png", 8, 4));
      pvtest::WriteText(t / taken, "someone else's file");
      std::unique_ptr<pvtest::HeldFile> writer;
      if (taken != "a.jpg") writer = std::make_unique<pvtest::HeldFile>(t / taken);
      Calls calls;
      imgbatch::Hooks hooks = HonestHooks(calls);
      hooks.exists = [&t](const std::string& p) { return p != t / "a.jpg" && pvtest::Exists(p); };
      Plan plan;
      plan.forceExt = "jpg";
      plan.clash = clash;
      imgbatch::ItemResult r;
      const bool ok = imgbatch::RunOne(t / "a.png", plan, 0, hooks, r);
      auto kept = pvtest::ReadBytes(t / taken);
      EXPECT_EQ(std::string(kept.begin(), kept.end()), "someone else's file");
      if (clash == imgbatch::Number) {
        ASSERT_TRUE(ok) << r.error;
        EXPECT_FALSE(r.skipped);
        EXPECT_EQ(r.dst, t / "a (2).jpg");
        EXPECT_EQ(batchfix::Identify(r.dst), "JPEG 8 4");
      } else if (clash == imgbatch::Skip) {
        ASSERT_TRUE(ok) << r.error;
        EXPECT_TRUE(r.skipped);
        EXPECT_EQ(r.dst, t / "a.jpg");
        EXPECT_FALSE(pvtest::Exists(t / "a (2).jpg"));
      } else {
        // Overwriting reports the other writer, as a single save does.
        EXPECT_FALSE(ok);
        EXPECT_EQ(r.error, "임시 파일이 이미 있습니다(다른 프로그램이 쓰는 중일 수 있습니다): " + (t / taken));
      }
      if (taken == "a.jpg") EXPECT_FALSE(pvtest::Exists(t / "a.jpg.pvimg-part"));
      else EXPECT_FALSE(pvtest::Exists(t / "a.jpg"));
    }
}

// A temporary file that no live writer holds any more (a killed save) is
// removed, and the file goes under its own name whatever the clash rule.
TEST(BatchRun, LeftoverTemporaryFileOfNoWriter) {
  PV_REQUIRE_TOOLS("convert", "identify");
  for (int clash : {imgbatch::Number, imgbatch::Skip, imgbatch::Overwrite}) {
    SCOPED_TRACE(clash);
    pvtest::TempDir t;
    ASSERT_TRUE(batchfix::MakePicture(t / "a.png", 8, 4));
    pvtest::WriteText(t / "a.jpg.pvimg-part", "a cut picture");
    Calls calls;
    Plan plan;
    plan.forceExt = "jpg";
    plan.clash = clash;
    imgbatch::ItemResult r;
    ASSERT_TRUE(imgbatch::RunOne(t / "a.png", plan, 0, HonestHooks(calls), r)) << r.error;
    EXPECT_FALSE(r.skipped);
    EXPECT_EQ(r.dst, t / "a.jpg");
    EXPECT_EQ(batchfix::Identify(r.dst), "JPEG 8 4");
    EXPECT_FALSE(pvtest::Exists(t / "a.jpg.pvimg-part"));
  }
}

TEST(BatchRun, TargetSizeChoosesTheHighestQualityThatFits) {
  PV_REQUIRE_TOOLS("convert", "identify");
  pvtest::TempDir t;
  ASSERT_TRUE(batchfix::MakeNoise(t / "n.png", 160, 160));
  imgbatch::Hooks hooks;
  Plan plan;
  plan.forceExt = "jpg";
  plan.quality = 90;

  // Far below the size at quality 90: the best fitting quality, not one lower.
  const size_t at90 = JpegSizeOf(t / "n.png", 90);
  ASSERT_GT(at90, 0u);
  const int kb = static_cast<int>(at90 / 1024 / 3);
  ASSERT_GE(kb, 2);
  plan.steps = {KbStep(kb)};
  imgbatch::ItemResult r;
  ASSERT_TRUE(imgbatch::RunOne(t / "n.png", plan, 0, hooks, r)) << r.error;
  const int q = batchfix::JpegQuality(r.dst);
  ASSERT_GE(q, 1);
  ASSERT_LT(q, 90);
  const size_t limit = static_cast<size_t>(kb) * 1024;
  EXPECT_LE(pvtest::ReadBytes(r.dst).size(), limit);
  EXPECT_LE(JpegSizeOf(t / "n.png", q), limit);
  EXPECT_GT(JpegSizeOf(t / "n.png", q + 1), limit);
  EXPECT_EQ(r.save.why, "");

  // Roomy enough: the plan's quality.
  plan.steps = {KbStep(100000)};
  plan.quality = 75;
  ASSERT_TRUE(imgbatch::RunOne(t / "n.png", plan, 1, hooks, r));
  EXPECT_EQ(batchfix::JpegQuality(r.dst), 75);

  // Too small for any quality: saved at 1 with a warning.
  plan.steps = {KbStep(1)};
  ASSERT_TRUE(imgbatch::RunOne(t / "n.png", plan, 2, hooks, r));
  EXPECT_EQ(batchfix::JpegQuality(r.dst), 1);
  EXPECT_EQ(r.save.why, "가장 낮은 품질로도 목표 용량(1 KB)에 맞추지 못했습니다");

  // Not a JPEG: written, with the reason that nothing was fitted.
  plan.forceExt.clear();
  plan.steps = {KbStep(1)};
  ASSERT_TRUE(imgbatch::RunOne(t / "n.png", plan, 3, hooks, r));
  EXPECT_EQ(batchfix::Identify(r.dst), "PNG 160 160");
  EXPECT_EQ(r.save.why, "용량으로 맞추기는 JPG 로 저장할 때만 됩니다");
}

// The loader turned the picture upright, so its carried orientation must read
// 1 even though no step turned it.
TEST(BatchRun, UprightedSourceGetsOrientationOne) {
  PV_REQUIRE_TOOLS("exiftool", "convert", "identify");
  pvtest::TempDir t;
  ASSERT_TRUE(batchfix::MakePicture(t / "o.jpg", 40, 20));
  ASSERT_EQ(pvtest::Run({"exiftool", "-q", "-overwrite_original", "-n", "-Orientation=6", t / "o.jpg"}).status, 0);
  imgbatch::Hooks hooks;
  Plan plan;
  plan.where = imgbatch::Sub;
  plan.subName = "out";
  hooks.makeDir = [](const std::string& folder, std::string&) {
    return pvtest::Run({"mkdir", "-p", folder}).status == 0;
  };
  imgbatch::ItemResult r;
  ASSERT_TRUE(imgbatch::RunOne(t / "o.jpg", plan, 0, hooks, r)) << r.error;
  EXPECT_EQ(batchfix::Identify(t / "out/o.jpg"), "JPEG 20 40");
  EXPECT_TRUE(r.save.metaKept);
  EXPECT_TRUE(r.save.orientReset);
  auto tag = pvtest::Run({"exiftool", "-s3", "-n", "-Orientation", t / "out/o.jpg"});
  EXPECT_EQ(tag.out, "1\n");
}

// A result that leaves out an animation's frames, a TIFF's further pages,
// 16-bit depth or transparency (composited on white) names them, and with
// deleteOriginal its source stays out of the Trash; a result that leaves out
// nothing lets its source go as asked. File by file and side by side alike.
TEST(BatchRun, WhatAResultDroppedIsNamedAndItsSourceKept) {
  PV_REQUIRE_TOOLS("convert");
  pvtest::TempDir t;
  ASSERT_EQ(pvtest::Shell("cd '" + t.path() + "' && convert -size 8x8 xc:red a.png && convert -size 8x8 xc:blue b.png &&"
                          " convert -delay 10 a.png b.png anim.gif && convert a.png b.png -type TrueColor pages.tif &&"
                          " convert a.png -depth 16 PNG48:deep.png && convert -size 8x8 xc:'rgba(0,0,255,0.5)' clear.png")
                .status,
            0);
  const std::string anim = TRA("움직임(첫 장면만 저장됩니다)"), pages = TRA("뒤쪽 쪽들(첫 쪽만 저장됩니다)"),
                    deep = TRAF("색 깊이(%d비트가 %d비트로 줄어듭니다)", 16, 8);
  const struct {
    const char* src;
    const char* ext;
    std::string dropped;
  } cases[] = {
      {"anim.gif", "webp", anim}, {"anim.gif", "jpg", anim},   {"pages.tif", "webp", pages},
      {"pages.tif", "jpg", pages}, {"deep.png", "webp", deep}, {"deep.png", "jpg", deep},
      {"deep.png", "png", ""},     {"a.png", "webp", ""},       {"clear.png", "jpg", TRA("투명한 부분(흰 바탕에 합쳐집니다)")},
      {"clear.png", "webp", ""},
  };
  for (const bool del : {false, true}) {
    for (const bool sideBySide : {false, true}) {
      SCOPED_TRACE(std::string(del ? "delete originals" : "keep originals") + (sideBySide ? ", side by side" : ""));
      for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.src) + " -> " + c.ext);
        pvtest::TempDir out;
        Calls calls;
        Plan plan;
        plan.where = imgbatch::Pinned;
        plan.pinned = out.path();
        plan.forceExt = c.ext;
        plan.deleteOriginal = del;
        imgbatch::ItemResult r;
        bool ran = false;
        if (sideBySide) {
          imgbatch::RunMany({t / c.src}, plan, 0, HonestHooks(calls),
                            [&](size_t, bool done, const imgbatch::ItemResult& got) {
                              ran = done;
                              r = got;
                            });
        } else {
          ran = imgbatch::RunOne(t / c.src, plan, 0, HonestHooks(calls), r);
        }
        ASSERT_TRUE(ran) << r.error;
        EXPECT_TRUE(pvtest::Exists(r.dst));
        EXPECT_EQ(r.dropped, c.dropped);
        const bool kept = del && !c.dropped.empty();
        EXPECT_EQ(r.keptSrc, kept);
        EXPECT_EQ(r.deletedSrc, del && !kept);
        EXPECT_EQ(calls.trashed, del && !kept ? std::vector<std::string>{t / c.src} : std::vector<std::string>{});
        EXPECT_TRUE(r.error.empty()) << r.error;
      }
    }
  }
  // Skipped, nothing was written and nothing is named.
  Calls calls;
  Plan plan;
  plan.forceExt = "webp";
  plan.clash = imgbatch::Skip;
  plan.deleteOriginal = true;
  pvtest::WriteText(t / "anim.webp", "taken");
  imgbatch::ItemResult r;
  ASSERT_TRUE(imgbatch::RunOne(t / "anim.gif", plan, 0, HonestHooks(calls), r));
  EXPECT_TRUE(r.skipped);
  EXPECT_EQ(r.dropped, "");
  EXPECT_FALSE(r.keptSrc);
  EXPECT_TRUE(calls.trashed.empty());
}
