// The batch command run on a small folder of pictures made for each case:
// files written, text lines, failure lines, summary record and exit status.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "batch_fixtures.h"
#include "smalldisk.h"
#include "testutil.h"
#include "writers_fixtures.h"

using batchfix::Identify;

namespace {

std::string Sub(std::string text, const std::string& dir) {
  for (size_t at = text.find("$D"); at != std::string::npos; at = text.find("$D", at + dir.size()))
    text.replace(at, 2, dir);
  return text;
}

std::string Summary(int done, int skipped, int failed) {
  return "{\"op\":\"batch\",\"done\":" + std::to_string(done) + ",\"skipped\":" + std::to_string(skipped) +
         ",\"failed\":" + std::to_string(failed) + "}";
}

std::string ErrRecord(const std::string& msg) { return "{\"op\":\"error\",\"msg\":\"" + msg + "\"}"; }

const char* kUnsafe = "('/'·NUL 이 들었거나 '.'·'..' 입니다): ";

// The folder every case starts from: a.jpg 40x20 (left red, right blue),
// b.png 30x10, and bad.jpg that is no picture.
class Folder {
 public:
  Folder() {
    ok_ = batchfix::MakePicture(t_ / "a.jpg", 40, 20) && batchfix::MakePicture(t_ / "b.png", 30, 10);
    pvtest::WriteText(t_ / "bad.jpg", "not a picture\n");
  }
  bool ok() const { return ok_; }
  const std::string& dir() const { return t_.path(); }
  // A shell command run in the folder; true when it succeeded.
  bool Sh(const std::string& cmd) const { return pvtest::Shell("cd '" + dir() + "' && " + cmd).status == 0; }
  std::string operator/(const std::string& name) const { return t_ / name; }
  // The Trash and every setting live inside the folder.
  std::vector<std::string> Env() const { return {"HOME=" + t_.path(), "XDG_DATA_HOME=" + (t_ / "data")}; }
  pvtest::RunResult Batch(const std::vector<std::string>& args) const {
    std::vector<std::string> all{"batch"};
    for (const auto& a : args) all.push_back(Sub(a, dir()));
    return pvtest::RunCli(all, Env());
  }

 private:
  pvtest::TempDir t_;
  bool ok_ = false;
};

struct Case {
  std::string what;
  std::vector<std::string> args;
  std::vector<std::string> setup;  // extra copies of a.jpg under these names
  int status;
  std::vector<std::string> out;    // standard output, the summary record last
  std::vector<std::string> err;    // standard error; a trailing '*' matches a prefix
  std::vector<std::pair<std::string, std::string>> files;  // name, "FORMAT W H" ("" must not exist)
};

void Check(const Case& c) {
  SCOPED_TRACE(c.what);
  Folder f;
  ASSERT_TRUE(f.ok()) << "fixtures";
  for (const auto& name : c.setup) pvtest::WriteBytes(f / name, pvtest::ReadBytes(f / "a.jpg"));
  auto r = f.Batch(c.args);
  EXPECT_EQ(r.status, c.status);
  std::vector<std::string> want;
  for (const auto& l : c.out) want.push_back(Sub(l, f.dir()));
  EXPECT_EQ(pvtest::Lines(r.out), want);
  auto errLines = pvtest::Lines(r.err);
  ASSERT_EQ(errLines.size(), c.err.size()) << r.err;
  for (size_t i = 0; i < c.err.size(); ++i) {
    std::string w = Sub(c.err[i], f.dir());
    if (!w.empty() && w.back() == '*')
      EXPECT_EQ(errLines[i].substr(0, w.size() - 1), w.substr(0, w.size() - 1));
    else
      EXPECT_EQ(errLines[i], w);
  }
  for (const auto& [name, info] : c.files) {
    if (info.empty())
      EXPECT_FALSE(pvtest::Exists(f / name)) << name;
    else
      EXPECT_EQ(Identify(f / name), info) << name;
  }
}

}  // namespace

TEST(BatchCli, Outcomes) {
  PV_REQUIRE_TOOLS("convert", "identify");
  const Case cases[] = {
      {"convert", {"--in", "$D/a.jpg", "--to", "png"}, {}, 0,
       {"$D/a.jpg -> $D/a.png", Summary(1, 0, 0)}, {}, {{"a.png", "PNG 40 20"}}},
      {"forced extension with a dot", {"--in", "$D/a.jpg", "--to", ".png"}, {}, 0,
       {"$D/a.jpg -> $D/a.png", Summary(1, 0, 0)}, {}, {{"a.png", "PNG 40 20"}, {"a..png", ""}}},
      {"upper-case extension kept as lower case", {"--in", "$D/C.JPG"}, {"C.JPG"}, 0,
       {"$D/C.JPG -> $D/C.jpg", Summary(1, 0, 0)}, {}, {{"C.jpg", "JPEG 40 20"}}},
      {"rename numbering from 5",
       {"--in", "$D/a.jpg", "--in", "$D/b.png", "--to", "png", "--rename", "pic_{n}", "--rename-start", "5"}, {}, 0,
       {"$D/a.jpg -> $D/pic_5.png", "$D/b.png -> $D/pic_6.png", Summary(2, 0, 0)}, {},
       {{"pic_5.png", "PNG 40 20"}, {"pic_6.png", "PNG 30 10"}}},
      {"start before the rename has no effect",
       {"--rename-start", "5", "--rename", "pic_{n}", "--in", "$D/a.jpg"}, {}, 0,
       {"$D/a.jpg -> $D/pic_1.jpg", Summary(1, 0, 0)}, {}, {{"pic_1.jpg", "JPEG 40 20"}}},
      {"the last rename decides, both started at 7",
       {"--rename", "a_{n}", "--rename", "b_{n}", "--rename-start", "7", "--in", "$D/a.jpg"}, {}, 0,
       {"$D/a.jpg -> $D/b_7.jpg", Summary(1, 0, 0)}, {}, {{"b_7.jpg", "JPEG 40 20"}, {"a_7.jpg", ""}}},
      {"name placeholder", {"--rename", "{name}-{n}", "--in", "$D/a.jpg", "--in", "$D/b.png"}, {}, 0,
       {"$D/a.jpg -> $D/a-1.jpg", "$D/b.png -> $D/b-2.png", Summary(2, 0, 0)}, {},
       {{"a-1.jpg", "JPEG 40 20"}, {"b-2.png", "PNG 30 10"}}},
      {"number clash", {"--in", "$D/a.jpg"}, {"a (2).jpg"}, 0,
       {"$D/a.jpg -> $D/a (3).jpg", Summary(1, 0, 0)}, {}, {{"a (3).jpg", "JPEG 40 20"}}},
      {"skip clash", {"--clash", "skip", "--to", "png", "--in", "$D/a.jpg", "--in", "$D/b.png"}, {}, 0,
       {"$D/a.jpg -> $D/a.png", "건너뜀: $D/b.png (이미 있습니다)", Summary(1, 1, 0)}, {},
       {{"a.png", "PNG 40 20"}, {"b (2).png", ""}}},
      {"everything skipped exits 0", {"--clash", "skip", "--in", "$D/a.jpg"}, {}, 0,
       {"건너뜀: $D/a.jpg (이미 있습니다)", Summary(0, 1, 0)}, {}, {{"a.jpg", "JPEG 40 20"}}},
      {"overwrite clash", {"--clash", "overwrite", "--rotate", "90", "--in", "$D/a.jpg"}, {}, 0,
       {"$D/a.jpg -> $D/a.jpg (덮어씀)", Summary(1, 0, 0)}, {}, {{"a.jpg", "JPEG 20 40"}}},
      {"subfolder", {"--sub", "out", "--in", "$D/a.jpg"}, {}, 0,
       {"$D/a.jpg -> $D/out/a.jpg", Summary(1, 0, 0)}, {}, {{"out/a.jpg", "JPEG 40 20"}}},
      {"pinned folder with missing parents", {"--dir", "$D/x/y/z", "--to", "png", "--in", "$D/a.jpg"}, {}, 0,
       {"$D/a.jpg -> $D/x/y/z/a.png", Summary(1, 0, 0)}, {}, {{"x/y/z/a.png", "PNG 40 20"}}},
      {"pinned folder with a trailing /", {"--dir", "$D/x/", "--in", "$D/a.jpg"}, {}, 0,
       {"$D/a.jpg -> $D/x/a.jpg", Summary(1, 0, 0)}, {}, {{"x/a.jpg", "JPEG 40 20"}}},
      {"the later destination wins", {"--dir", "$D/x", "--sub", "out", "--in", "$D/a.jpg"}, {}, 0,
       {"$D/a.jpg -> $D/out/a.jpg", Summary(1, 0, 0)}, {}, {{"out/a.jpg", "JPEG 40 20"}, {"x", ""}}},
      {"prefix and suffix", {"--prefix", "p_", "--suffix", "_s", "--prefix", "q_", "--in", "$D/a.jpg"}, {}, 0,
       {"$D/a.jpg -> $D/q_a_s.jpg", Summary(1, 0, 0)}, {}, {{"q_a_s.jpg", "JPEG 40 20"}}},
      {"resize by percent", {"--resize-pct", "50", "--to", "png", "--in", "$D/a.jpg"}, {}, 0,
       {"$D/a.jpg -> $D/a.png", Summary(1, 0, 0)}, {}, {{"a.png", "PNG 20 10"}}},
      {"resize the long side", {"--resize-long", "10", "--to", "png", "--in", "$D/a.jpg"}, {}, 0,
       {"$D/a.jpg -> $D/a.png", Summary(1, 0, 0)}, {}, {{"a.png", "PNG 10 5"}}},
      {"steps in order", {"--resize-pct", "200", "--rotate", "90", "--resize-long", "30", "--to", "png", "--in",
                          "$D/a.jpg"}, {}, 0,
       {"$D/a.jpg -> $D/a.png", Summary(1, 0, 0)}, {}, {{"a.png", "PNG 15 30"}}},
      {"a failing input among good ones",
       {"--to", "png", "--in", "$D/a.jpg", "--in", "$D/bad.jpg", "--in", "$D/gone.jpg", "--in", "$D/b.png"}, {}, 1,
       {"$D/a.jpg -> $D/a.png", "$D/b.png -> $D/b (2).png", Summary(2, 0, 2)},
       {"실패: $D/bad.jpg — *", "실패: $D/gone.jpg — *"}, {{"bad.png", ""}, {"gone.png", ""}}},
      {"a rename pattern that leaves the folder", {"--rename", "../{name}", "--in", "$D/a.jpg"}, {}, 1,
       {Summary(0, 0, 1)},
       {std::string("실패: $D/a.jpg — 파일 이름으로 쓸 수 없습니다") + kUnsafe + "../a.jpg"}, {}},
      {"a resize that fails after loading", {"--resize-pct", "0", "--to", "png", "--in", "$D/a.jpg"}, {}, 1,
       {Summary(0, 0, 1)}, {"실패: $D/a.jpg — 비율은 0 보다 커야 합니다"}, {{"a.png", ""}}},
      {"quality 0 goes to the saver", {"--quality", "0", "--to", "png", "--in", "$D/a.jpg"}, {}, 0,
       {"$D/a.jpg -> $D/a.png", Summary(1, 0, 0)}, {}, {{"a.png", "PNG 40 20"}}},
  };
  for (const Case& c : cases) Check(c);
}

TEST(BatchCli, RefusedBeforeAnyFile) {
  PV_REQUIRE_TOOLS("convert", "identify");
  const std::pair<std::vector<std::string>, std::string> rows[] = {
      {{}, "batch: --in 이 하나 이상 필요합니다"},
      {{"--to", "png", "--delete-original"}, "batch: --in 이 하나 이상 필요합니다"},
      {{"--in", "$D/a.jpg", "--rotate", "45"}, "회전은 90·180·270 도만 됩니다"},
      {{"--in", "$D/a.jpg", "--flip", "x"}, "--flip 은 h 또는 v 입니다: x"},
      {{"--in", "$D/a.jpg", "--flip"}, "--flip 은 h 또는 v 입니다: "},
      {{"--in", "$D/a.jpg", "--clash", "maybe"}, "--clash 는 number·skip·overwrite 중 하나여야 합니다: maybe"},
      {{"--in", "$D/a.jpg", "--clash"}, "--clash 는 number·skip·overwrite 중 하나여야 합니다: "},
      {{"--in", "$D/a.jpg", "--quality", "abc"}, "--quality 의 값이 숫자가 아닙니다: abc"},
      {{"--in", "$D/a.jpg", "--resize-pct", "x"}, "--resize-pct 의 값이 숫자가 아닙니다: x"},
      {{"--in", "$D/a.jpg", "--resize-long", "1.5"}, "--resize-long 의 값이 숫자가 아닙니다: 1.5"},
      {{"--in", "$D/a.jpg", "--rename-start", "x"}, "--rename-start 의 값이 숫자가 아닙니다: x"},
      {{"--in", "$D/a.jpg", "--rotate", "x", "--bogus"}, "--rotate 의 값이 숫자가 아닙니다: x"},
      {{"--in", "$D/a.jpg", "--bogus", "--flip", "x"}, "batch: 모르는 옵션입니다: --bogus"},
      {{"--in", "$D/a.jpg", "--Sub", "x"}, "batch: 모르는 옵션입니다: --Sub"},
      {{"--in", "$D/a.jpg", "--to"}, "--to 뒤에 값이 없습니다"},
      {{"--in", "$D/a.jpg", "--dir", ""}, "저장할 폴더를 골라 주십시오"},
      {{"--in", "$D/a.jpg", "--sub", ""}, "하위 폴더 이름을 적어 주십시오"},
      {{"--in", "$D/a.jpg", "--sub", ".."}, std::string("하위 폴더 이름으로 쓸 수 없습니다") + kUnsafe + ".."},
      {{"--in", "$D/a.jpg", "--sub", "a/../.."}, std::string("하위 폴더 이름으로 쓸 수 없습니다") + kUnsafe + "a/../.."},
      {{"--in", "$D/a.jpg", "--prefix", "../"}, std::string("앞에 붙일 글자로 쓸 수 없습니다") + kUnsafe + "../"},
      {{"--in", "$D/a.jpg", "--suffix", "/x"}, std::string("뒤에 붙일 글자로 쓸 수 없습니다") + kUnsafe + "/x"},
      {{"--in", "$D/a.jpg", "--to", "png/../../x"}, std::string("확장자로 쓸 수 없습니다") + kUnsafe + "png/../../x"},
      {{"--in", "$D/a.jpg", "--to", ".."}, std::string("확장자로 쓸 수 없습니다") + kUnsafe + ".."},
  };
  for (const auto& [args, msg] : rows) {
    Folder f;
    ASSERT_TRUE(f.ok());
    auto r = f.Batch(args);
    EXPECT_EQ(r.status, 1) << msg;
    EXPECT_EQ(r.out, ErrRecord(msg) + "\n");
    EXPECT_EQ(r.err, "") << msg;
    EXPECT_EQ(batchfix::Listing(f.dir()), "a.jpg|b.png|bad.jpg") << msg;
  }
}

TEST(BatchCli, TurnsAndMirrors) {
  PV_REQUIRE_TOOLS("convert", "identify");
  // a.jpg is red on the left and blue on the right; PNG output keeps the
  // colours exact enough to read the corners.
  const char* red = "255,0,0";
  const char* blue = "0,0,255";
  struct Row {
    std::vector<std::string> steps;
    const char* size;
    const char* topLeft;
    const char* bottomLeft;
  } rows[] = {
      {{"--rotate", "90"}, "PNG 20 40", red, blue},
      {{"--rotate", "270"}, "PNG 20 40", blue, red},
      {{"--rotate", "180"}, "PNG 40 20", blue, blue},
      {{"--flip", "h"}, "PNG 40 20", blue, blue},
      {{"--flip", "v"}, "PNG 40 20", red, red},
      {{"--flip", "h", "--rotate", "90"}, "PNG 20 40", blue, red},
  };
  for (const Row& row : rows) {
    Folder f;
    ASSERT_TRUE(f.ok());
    std::vector<std::string> args{"--in", "$D/a.jpg", "--to", "png"};
    args.insert(args.end(), row.steps.begin(), row.steps.end());
    auto r = f.Batch(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string out = f / "a.png";
    EXPECT_EQ(Identify(out), row.size) << row.steps[0];
    EXPECT_EQ(batchfix::Colour(out, 1, 1), row.topLeft) << row.steps[0];
    EXPECT_EQ(batchfix::Colour(out, 1, Identify(out) == "PNG 20 40" ? 38 : 18), row.bottomLeft) << row.steps[0];
  }
}

TEST(BatchCli, QualityReachesTheEncoder) {
  PV_REQUIRE_TOOLS("convert", "identify");
  for (int q : {30, 85}) {
    Folder f;
    ASSERT_TRUE(f.ok());
    auto r = f.Batch({"--in", "$D/b.png", "--to", "jpg", "--quality", std::to_string(q)});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(batchfix::JpegQuality(f / "b.jpg"), q);
  }
}

TEST(BatchCli, DeleteOriginalToTheTrash) {
  PV_REQUIRE_TOOLS("convert", "identify");
  Folder f;
  ASSERT_TRUE(f.ok());
  auto r = f.Batch({"--in", "$D/a.jpg", "--in", "$D/b.png", "--to", "png", "--clash", "overwrite",
                    "--delete-original"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(pvtest::Lines(r.out), (std::vector<std::string>{Sub("$D/a.jpg -> $D/a.png", f.dir()),
                                                             Sub("$D/b.png -> $D/b.png (덮어씀)", f.dir()),
                                                             Summary(2, 0, 0)}));
  EXPECT_EQ(r.err, "");
  // a.jpg went to the Trash; b.png was replaced by its own result and stays.
  EXPECT_FALSE(pvtest::Exists(f / "a.jpg"));
  EXPECT_EQ(Identify(f / "data/Trash/files/a.jpg"), "JPEG 40 20");
  EXPECT_EQ(Identify(f / "a.png"), "PNG 40 20");
  EXPECT_EQ(Identify(f / "b.png"), "PNG 30 10");
  EXPECT_FALSE(pvtest::Exists(f / "data/Trash/files/b.png"));
}

TEST(BatchCli, SourceKeptWhenTheTrashFails) {
  PV_REQUIRE_TOOLS("convert", "identify");
  Folder f;
  ASSERT_TRUE(f.ok());
  // The Trash cannot be made below a plain file.
  pvtest::WriteText(f / "blocker", "x");
  std::vector<std::string> env{"HOME=" + (f / "blocker/home"), "XDG_DATA_HOME=" + (f / "blocker/data")};
  auto r = pvtest::RunCli({"batch", "--in", f / "a.jpg", "--to", "png", "--delete-original"}, env);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(pvtest::Lines(r.out),
            (std::vector<std::string>{Sub("$D/a.jpg -> $D/a.png", f.dir()), Summary(1, 0, 0)}));
  auto err = pvtest::Lines(r.err);
  ASSERT_EQ(err.size(), 1u) << r.err;
  EXPECT_EQ(err[0].rfind(Sub("원본을 남겼습니다: $D/a.jpg — 원본을 지우지 못했습니다", f.dir()), 0), 0u) << err[0];
  EXPECT_EQ(Identify(f / "a.jpg"), "JPEG 40 20");
  EXPECT_EQ(Identify(f / "a.png"), "PNG 40 20");
}

// A damaged source is written from what could be read, and the line after
// its file says so; asked to go to the Trash, it stays, and a line says why.
TEST(BatchCli, ADamagedSourceIsWrittenAndNoted) {
  PV_REQUIRE_TOOLS("convert", "identify");
  for (const bool del : {false, true}) {
    SCOPED_TRACE(del ? "deleting originals" : "keeping originals");
    Folder f;
    ASSERT_TRUE(f.ok());
    const std::vector<uint8_t> jpeg = pvtest::CutIntoScan(pvtest::ReadBytes(f / "a.jpg"), 30);
    ASSERT_FALSE(jpeg.empty());
    pvtest::WriteBytes(f / "a.jpg", jpeg);
    std::vector<std::string> args{"--in", "$D/a.jpg", "--to", "png"};
    if (del) args.push_back("--delete-original");
    auto r = f.Batch(args);
    EXPECT_EQ(r.status, 0);
    std::vector<std::string> want{Sub("$D/a.jpg -> $D/a.png", f.dir()),
                                  Sub("$D/a.jpg — 파일이 손상되었습니다: 그림의 일부를 읽지 못했습니다", f.dir())};
    if (del) want.push_back(Sub("$D/a.jpg — 손상된 원본이라 남겼습니다", f.dir()));
    want.push_back(Summary(1, 0, 0));
    EXPECT_EQ(pvtest::Lines(r.out), want);
    EXPECT_EQ(Identify(f / "a.png"), "PNG 40 20");
    EXPECT_EQ(pvtest::ReadBytes(f / "a.jpg"), jpeg);
    EXPECT_FALSE(pvtest::Exists(f / "data/Trash/files/a.jpg"));
  }
}

// A result that left out frames, pages or 16-bit depth has a line naming
// them after its file; with --delete-original its source stays where it was
// and that line says why, while a source written whole goes to the Trash.
TEST(BatchCli, WhatAResultDroppedIsNamedAndItsSourceKept) {
  PV_REQUIRE_TOOLS("convert", "identify");
  const struct {
    const char* to;
    const char* lang;
    std::vector<std::string> names;  // animation, pages, depth, kept
  } cases[] = {
      {"webp", "ko",
       {"움직임(첫 장면만 저장됩니다)", "뒤쪽 쪽들(첫 쪽만 저장됩니다)", "색 깊이(16비트가 8비트로 줄어듭니다)",
        "결과에 빠진 것이 있어 원본을 남겼습니다"}},
      {"jpg", "en",
       {"the animation (only the first frame is saved)", "the further pages (only the first page is saved)",
        "colour depth (16 bits become 8 bits)", "original kept: the result lacks part of it"}},
  };
  for (const auto& c : cases) {
    for (const bool del : {false, true}) {
      SCOPED_TRACE(std::string(c.to) + (del ? " deleting originals" : ""));
      Folder f;
      ASSERT_TRUE(f.ok());
      ASSERT_TRUE(f.Sh("convert -size 8x8 xc:red r.png && convert -size 8x8 xc:blue u.png &&"
                       " convert -delay 10 r.png u.png anim.gif && convert r.png u.png -type TrueColor pages.tif &&"
                       " convert r.png -depth 16 PNG48:deep.png"));
      std::vector<std::string> args{"--in", "$D/anim.gif", "--in", "$D/pages.tif", "--in", "$D/deep.png",
                                    "--in", "$D/b.png", "--to", c.to};
      if (del) args.push_back("--delete-original");
      auto env = f.Env();
      env.push_back(std::string("PV_LANG=") + c.lang);
      std::vector<std::string> all{"batch"};
      for (const auto& a : args) all.push_back(Sub(a, f.dir()));
      const auto r = pvtest::RunCli(all, env);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
      const std::string kept = del ? " · " + c.names[3] : "";
      const std::string ext = c.to;
      std::vector<std::string> want;
      const char* srcs[] = {"anim.gif", "pages.tif", "deep.png"};
      for (int i = 0; i < 3; ++i) {
        const std::string stem = std::string(srcs[i]).substr(0, std::string(srcs[i]).find('.'));
        want.push_back(Sub("$D/" + std::string(srcs[i]) + " -> $D/" + stem + "." + ext, f.dir()));
        want.push_back(Sub("$D/" + std::string(srcs[i]) + " — " + c.names[i] + kept, f.dir()));
      }
      want.push_back(Sub("$D/b.png -> $D/b." + ext, f.dir()));
      want.push_back(Summary(4, 0, 0));
      EXPECT_EQ(pvtest::Lines(r.out), want);
      for (const char* src : srcs) {
        EXPECT_TRUE(pvtest::Exists(f / src)) << src;
        EXPECT_FALSE(pvtest::Exists(f / ("data/Trash/files/" + std::string(src)))) << src;
      }
      EXPECT_EQ(pvtest::Exists(f / "b.png"), !del);
      EXPECT_EQ(pvtest::Exists(f / "data/Trash/files/b.png"), del);
    }
  }
}

// Overwriting its own source, the batch replaces only the file it read and
// never from a damaged one: that file fails and stays byte for byte, the run
// goes on with the next.
TEST(BatchCli, OverItsOwnSource) {
  PV_REQUIRE_TOOLS("convert", "identify");
  Folder f;
  ASSERT_TRUE(f.ok());
  const std::vector<uint8_t> cut = pvtest::CutIntoScan(pvtest::ReadBytes(f / "a.jpg"), 30);
  ASSERT_FALSE(cut.empty());
  pvtest::WriteBytes(f / "a.jpg", cut);
  auto r = f.Batch({"--clash", "overwrite", "--rotate", "90", "--in", "$D/a.jpg", "--in", "$D/b.png"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(pvtest::Lines(r.out),
            (std::vector<std::string>{Sub("$D/b.png -> $D/b.png (덮어씀)", f.dir()), Summary(1, 0, 1)}));
  EXPECT_EQ(pvtest::Lines(r.err),
            (std::vector<std::string>{Sub("실패: $D/a.jpg — 파일이 손상되었습니다: 그림의 일부를 읽지 못했습니다 · "
                                          "손상된 원본 위에는 저장하지 않습니다. 다른 이름으로 저장하십시오.",
                                          f.dir())}));
  EXPECT_EQ(pvtest::ReadBytes(f / "a.jpg"), cut);
  EXPECT_EQ(Identify(f / "b.png"), "PNG 10 30");
  EXPECT_FALSE(pvtest::Exists(f / "a.jpg.pvimg-part"));
}

// Over its own source, a result that lacks pages, frames or depth of the
// file fails that file, which stays byte for byte, side by side or not; the
// run goes on, and a result that keeps everything replaces its source.
TEST(BatchCli, OverItsOwnSourceNothingIsDropped) {
  PV_REQUIRE_TOOLS("convert", "identify");
  Folder f;
  ASSERT_TRUE(f.ok());
  ASSERT_TRUE(f.Sh("convert -size 8x8 xc:red r.png && convert -size 8x8 xc:blue u.png &&"
                   " convert r.png u.png -type TrueColor pages.tif && convert -size 8x8 gradient: -depth 16 deep.png &&"
                   " cp deep.png small.png"));
  const std::string refused = "저장하면 잃는 것이 있어 그대로 두었습니다: ";
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> out, err;
    std::vector<std::string> kept;  // files that must stay byte for byte
  } cases[] = {
      {{"--rotate", "90", "--in", "$D/pages.tif", "--in", "$D/deep.png", "--in", "$D/b.png"},
       {"$D/deep.png -> $D/deep.png (덮어씀)", "$D/b.png -> $D/b.png (덮어씀)", Summary(2, 0, 1)},
       {"실패: $D/pages.tif — " + refused + "뒤쪽 쪽들(첫 쪽만 저장됩니다)"},
       {"pages.tif"}},
      {{"--resize-pct", "50", "--in", "$D/small.png", "--in", "$D/b.png"},
       {"$D/b.png -> $D/b.png (덮어씀)", Summary(1, 0, 1)},
       {"실패: $D/small.png — " + refused + "색 깊이(16비트가 8비트로 줄어듭니다)"},
       {"small.png"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err[0]);
    std::vector<std::vector<uint8_t>> before;
    for (const auto& name : c.kept) before.push_back(pvtest::ReadBytes(f / name));
    std::vector<std::string> args{"--clash", "overwrite"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = f.Batch(args);
    EXPECT_EQ(r.status, 1);
    std::vector<std::string> out, err;
    for (const auto& l : c.out) out.push_back(Sub(l, f.dir()));
    for (const auto& l : c.err) err.push_back(Sub(l, f.dir()));
    EXPECT_EQ(pvtest::Lines(r.out), out);
    EXPECT_EQ(pvtest::Lines(r.err), err);
    for (size_t i = 0; i < c.kept.size(); ++i) {
      EXPECT_EQ(pvtest::ReadBytes(f / c.kept[i]), before[i]) << c.kept[i];
      EXPECT_FALSE(pvtest::Exists(f / (c.kept[i] + ".pvimg-part")));
    }
  }
}

// What a source holds decides both ends: over itself, a result that would
// lose part of it fails and the file stays byte for byte, while metadata no
// writer carries is named and does not stop the save; elsewhere with
// --delete-original, a source whose result lacks part of it stays out of the
// Trash.
TEST(BatchCli, WhatASourceHoldsKeepsItInPlaceAndOutOfTheTrash) {
  PV_REQUIRE_TOOLS("convert", "heif-enc", "cwebp", "exiftool");
  Folder f;
  ASSERT_TRUE(f.ok());
  ASSERT_TRUE(f.Sh(pvtest::HeldKindsScript()));
  const std::string refused = "저장하면 잃는 것이 있어 그대로 두었습니다: ";
  const std::string clear = "투명한 부분(흰 바탕에 합쳐집니다)";
  const std::string cmyk = "색 모델(CMYK가 RGB로 바뀝니다) · 색 프로필(저장하는 파일에 담기지 않습니다)";
  const std::string profile = "색 프로필(저장하는 파일에 담기지 않습니다)";
  const auto lines = [&f](const std::vector<std::string>& in) {
    std::vector<std::string> out;
    for (const auto& l : in) out.push_back(Sub(l, f.dir()));
    return out;
  };
  const auto icc = [&f](const char* name) {
    return pvtest::Run({"exiftool", "-s3", "-ProfileDescription", f / name}).out;
  };

  const std::vector<uint8_t> bmp = pvtest::ReadBytes(f / "clear.bmp"), jpg = pvtest::ReadBytes(f / "cmyk.jpg");
  auto r = f.Batch({"--rotate", "90", "--clash", "overwrite", "--in", "$D/clear.bmp", "--in", "$D/cmyk.jpg", "--in",
                    "$D/adobe.png", "--in", "$D/meta.png"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(pvtest::Lines(r.out),
            lines({"$D/adobe.png -> $D/adobe.png (덮어씀)", "$D/meta.png -> $D/meta.png (덮어씀)",
                   "$D/meta.png — 저장한 파일에 담지 못한 정보: EXIF·XMP·텍스트·해상도", Summary(2, 0, 2)}));
  EXPECT_EQ(pvtest::Lines(r.err),
            lines({"실패: $D/clear.bmp — " + refused + clear, "실패: $D/cmyk.jpg — " + refused + cmyk}));
  EXPECT_EQ(pvtest::ReadBytes(f / "clear.bmp"), bmp);
  EXPECT_EQ(pvtest::ReadBytes(f / "cmyk.jpg"), jpg);
  EXPECT_EQ(icc("adobe.png"), "Compatible with Adobe RGB (1998)\n");

  const std::string keep = " · 결과에 빠진 것이 있어 원본을 남겼습니다";
  r = f.Batch({"--to", "jpg", "--suffix", "_o", "--delete-original", "--in", "$D/deep.heic", "--in", "$D/two.heic",
               "--in", "$D/clear.bmp", "--in", "$D/cmyk.jpg", "--in", "$D/adobe.png", "--in", "$D/meta.png", "--in",
               "$D/red.png"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(pvtest::Lines(r.out),
            lines({"$D/deep.heic -> $D/deep_o.jpg", "$D/deep.heic — 색 깊이(10비트가 8비트로 줄어듭니다)" + keep,
                   "$D/two.heic -> $D/two_o.jpg", "$D/two.heic — 뒤쪽 쪽들(첫 쪽만 저장됩니다)" + keep,
                   "$D/clear.bmp -> $D/clear_o.jpg", "$D/clear.bmp — " + clear + keep, "$D/cmyk.jpg -> $D/cmyk_o.jpg",
                   "$D/cmyk.jpg — " + cmyk + keep, "$D/adobe.png -> $D/adobe_o.jpg", "$D/adobe.png — " + profile + keep,
                   "$D/meta.png -> $D/meta_o.jpg", "$D/red.png -> $D/red_o.jpg", Summary(7, 0, 0)}));
  for (const char* kept : {"deep.heic", "two.heic", "clear.bmp", "cmyk.jpg", "adobe.png"}) {
    EXPECT_TRUE(pvtest::Exists(f / kept)) << kept;
    EXPECT_FALSE(pvtest::Exists(f / ("data/Trash/files/" + std::string(kept)))) << kept;
  }
  // Metadata alone does not keep a source that was asked to go.
  for (const char* gone : {"meta.png", "red.png"}) {
    EXPECT_FALSE(pvtest::Exists(f / gone)) << gone;
    EXPECT_TRUE(pvtest::Exists(f / ("data/Trash/files/" + std::string(gone)))) << gone;
  }
  // Never a CMYK profile on RGB pixels.
  EXPECT_EQ(icc("cmyk_o.jpg"), "");
}

// A result never replaces another input of the run, read or not, nor a
// result written earlier in the run: overwriting means files that were there
// before. Such a file fails naming what it would replace; its source stays
// (out of the Trash too), and so does what it would have replaced.
TEST(BatchCli, OverwritingReplacesOnlyWhatWasThereBefore) {
  PV_REQUIRE_TOOLS("convert", "identify");
  const std::string later = "아직 읽지 않은 다른 입력 파일을 덮어쓰게 되어 그대로 두었습니다: ";
  const std::string input = "이번 작업의 다른 입력 파일을 덮어쓰게 되어 그대로 두었습니다: ";
  const std::string result = "이번 작업에서 먼저 만든 파일을 덮어쓰게 되어 그대로 두었습니다: ";
  const struct {
    const char* what;
    std::vector<std::string> args;
    std::vector<std::string> out, err;
    std::vector<std::pair<std::string, std::string>> files;  // name, "FORMAT W H" ("" must not exist)
    std::vector<std::string> trashed;
  } cases[] = {
      {"two sources, one name",
       {"--in", "$D/p.png", "--in", "$D/p.bmp", "--to", "jpg", "--delete-original"},
       {"$D/p.png -> $D/p.jpg", Summary(1, 0, 1)},
       {"실패: $D/p.bmp — " + result + "$D/p.jpg"},
       {{"p.jpg", "JPEG 30 10"}, {"p.bmp", "BMP 40 20"}, {"p.png", ""}},
       {"p.png"}},
      {"one name by renaming",
       {"--in", "$D/p.png", "--in", "$D/a.jpg", "--rename", "x", "--to", "jpg", "--delete-original"},
       {"$D/p.png -> $D/x.jpg", Summary(1, 0, 1)},
       {"실패: $D/a.jpg — " + result + "$D/x.jpg"},
       {{"x.jpg", "JPEG 30 10"}, {"a.jpg", "JPEG 40 20"}},
       {"p.png"}},
      {"an input read before",
       {"--in", "$D/a_s.jpg", "--in", "$D/a.jpg", "--suffix", "_s"},
       {"$D/a_s.jpg -> $D/a_s_s.jpg", Summary(1, 0, 1)},
       {"실패: $D/a.jpg — " + input + "$D/a_s.jpg"},
       {{"a_s.jpg", "PNG 30 10"}, {"a_s_s.jpg", "JPEG 30 10"}},
       {}},
      {"an input still to be read",
       {"--in", "$D/a.jpg", "--in", "$D/a_s.jpg", "--suffix", "_s"},
       {"$D/a_s.jpg -> $D/a_s_s.jpg", Summary(1, 0, 1)},
       {"실패: $D/a.jpg — " + later + "$D/a_s.jpg"},
       {{"a_s.jpg", "PNG 30 10"}, {"a_s_s.jpg", "JPEG 30 10"}},
       {}},
      {"an input rewritten in place, then another result on it",
       {"--in", "$D/a.png", "--in", "$D/a.jpg", "--to", "png"},
       {"$D/a.png -> $D/a.png (덮어씀)", Summary(1, 0, 1)},
       {"실패: $D/a.jpg — " + result + "$D/a.png"},
       {{"a.png", "PNG 30 10"}, {"a.jpg", "JPEG 40 20"}},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Folder f;
    ASSERT_TRUE(f.ok());
    // p.png 30x10 and p.bmp 40x20; a_s.jpg is a PNG 30x10 under a JPEG name.
    ASSERT_TRUE(f.Sh("cp b.png p.png && convert a.jpg p.bmp && cp b.png a_s.jpg && cp b.png a.png"));
    std::vector<std::string> args{"--clash", "overwrite"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = f.Batch(args);
    EXPECT_EQ(r.status, 1);
    std::vector<std::string> out;
    for (const auto& l : c.out) out.push_back(Sub(l, f.dir()));
    EXPECT_EQ(pvtest::Lines(r.out), out);
    const auto err = pvtest::Lines(r.err);
    ASSERT_EQ(err.size(), c.err.size()) << r.err;
    for (size_t i = 0; i < err.size(); ++i) EXPECT_EQ(err[i], Sub(c.err[i], f.dir()));
    for (const auto& [name, info] : c.files) {
      if (info.empty()) EXPECT_FALSE(pvtest::Exists(f / name)) << name;
      else EXPECT_EQ(Identify(f / name), info) << name;
    }
    for (const char* name : {"p.png", "p.bmp", "a.jpg", "a_s.jpg", "a.png"}) {
      const bool gone = std::find(c.trashed.begin(), c.trashed.end(), name) != c.trashed.end();
      EXPECT_EQ(pvtest::Exists(f / ("data/Trash/files/" + std::string(name))), gone) << name;
    }
  }
}

// Names are shown with their control characters and reordering marks written
// out, so that a name can neither forge a line nor disguise its extension.
TEST(BatchCli, NamesCannotForgeLines) {
  PV_REQUIRE_TOOLS("convert", "identify");
  Folder f;
  ASSERT_TRUE(f.ok());
  const std::string odd = "x\nFailed: w.png\xE2\x80\xAEgnp", shown = "x<U+000A>Failed: w.png<U+202E>gnp";
  pvtest::WriteBytes(f / (odd + ".png"), pvtest::ReadBytes(f / "b.png"));
  pvtest::WriteText(f / (odd + ".jpg"), "not a picture");
  auto r = f.Batch({"--in", "$D/" + odd + ".png", "--in", "$D/" + odd + ".jpg", "--to", "webp"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(pvtest::Lines(r.out), (std::vector<std::string>{Sub("$D/" + shown + ".png -> $D/" + shown + ".webp", f.dir()),
                                                             Summary(1, 0, 1)}));
  const std::vector<std::string> err = pvtest::Lines(r.err);
  ASSERT_EQ(err.size(), 1u) << r.err;
  EXPECT_EQ(err[0].rfind(Sub("실패: $D/" + shown + ".jpg — ", f.dir()), 0), 0u) << err[0];
  EXPECT_EQ(Identify(f / (odd + ".webp")), "WEBP 30 10");
}

// Runs a batch whose save the test hook holds, and meanwhile() while it
// waits there. False when the save never reached the hold.
bool BatchHeld(const Folder& f, const std::vector<std::string>& args, const std::function<void()>& meanwhile,
               pvtest::RunResult& r) {
  const std::string hold = f / "hold";
  std::thread run([&] {
    auto env = f.Env();
    env.push_back("PV_TEST_HOLD_SAVE=" + hold);
    r = pvtest::RunCli(args, env);
  });
  const bool reached = pvtest::WaitForFile(hold, 30);
  if (reached) meanwhile();
  unlink(hold.c_str());
  run.join();
  return reached;
}

// A source asked to go to the Trash stays when it is no longer the file that
// was read (rewritten while its result was being written, held there by the
// test hook), and its line says why.
TEST(BatchCli, TheTrashTakesOnlyTheSourceAsItWasRead) {
  PV_REQUIRE_TOOLS("convert", "identify");
  Folder f;
  ASSERT_TRUE(f.ok());
  pvtest::RunResult r;
  ASSERT_TRUE(BatchHeld(f, {"batch", "--in", f / "a.jpg", "--to", "png", "--delete-original"},
                        [&] { pvtest::WriteText(f / "a.jpg", "rewritten meanwhile"); }, r));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(pvtest::Lines(r.out),
            (std::vector<std::string>{Sub("$D/a.jpg -> $D/a.png", f.dir()),
                                      Sub("$D/a.jpg — 읽은 뒤에 바뀐 원본이라 남겼습니다", f.dir()), Summary(1, 0, 0)}));
  const std::vector<uint8_t> bytes = pvtest::ReadBytes(f / "a.jpg");
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "rewritten meanwhile");
  EXPECT_FALSE(pvtest::Exists(f / "data/Trash/files/a.jpg"));
  EXPECT_EQ(Identify(f / "a.png"), "PNG 40 20");
}

// A source that another program replaces while the batch writes over it
// (held between writing and renaming by the test hook) stays as that
// program left it, and the file fails.
TEST(BatchCli, ASourceReplacedDuringTheSaveIsLeftAlone) {
  PV_REQUIRE_TOOLS("convert", "identify");
  Folder f;
  ASSERT_TRUE(f.ok());
  pvtest::RunResult r;
  ASSERT_TRUE(BatchHeld(f, {"batch", "--clash", "overwrite", "--rotate", "90", "--in", f / "a.jpg"},
                        [&] {
                          pvtest::WriteBytes(f / "new.jpg", pvtest::ReadBytes(f / "b.png"));
                          std::rename((f / "new.jpg").c_str(), (f / "a.jpg").c_str());
                        },
                        r));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(pvtest::Lines(r.out), (std::vector<std::string>{Summary(0, 0, 1)}));
  EXPECT_EQ(pvtest::Lines(r.err),
            (std::vector<std::string>{Sub("실패: $D/a.jpg — 다른 프로그램이 파일을 바꾸었습니다(그대로 두었습니다): $D/a.jpg", f.dir())}));
  EXPECT_EQ(pvtest::ReadBytes(f / "a.jpg"), pvtest::ReadBytes(f / "b.png"));
  EXPECT_FALSE(pvtest::Exists(f / "a.jpg.pvimg-part"));
}

// A temporary file that a killed save left is removed and the name used; one
// that a live writer holds still counts as the name taken (numbered).
TEST(BatchCli, LeftoverTemporaryFiles) {
  PV_REQUIRE_TOOLS("convert", "identify");
  Folder f;
  ASSERT_TRUE(f.ok());
  pvtest::WriteText(f / "a.png.pvimg-part", "a cut picture");
  pvtest::HeldFile writer(f / "b.jpg.pvimg-part");
  ASSERT_TRUE(writer.held());
  auto r = f.Batch({"--in", "$D/a.jpg", "--to", "png"});
  EXPECT_EQ(pvtest::Lines(r.out), (std::vector<std::string>{Sub("$D/a.jpg -> $D/a.png", f.dir()), Summary(1, 0, 0)}));
  EXPECT_EQ(Identify(f / "a.png"), "PNG 40 20");
  EXPECT_FALSE(pvtest::Exists(f / "a.png.pvimg-part"));
  r = f.Batch({"--in", "$D/b.png", "--to", "jpg"});
  EXPECT_EQ(pvtest::Lines(r.out),
            (std::vector<std::string>{Sub("$D/b.png -> $D/b (2).jpg", f.dir()), Summary(1, 0, 0)}));
  EXPECT_TRUE(pvtest::Exists(f / "b.jpg.pvimg-part"));
  EXPECT_FALSE(pvtest::Exists(f / "b.jpg"));
}

TEST(BatchCli, EnglishLines) {
  PV_REQUIRE_TOOLS("convert", "identify");
  Folder f;
  ASSERT_TRUE(f.ok());
  auto env = f.Env();
  env.push_back("PV_LANG=en");
  auto r = pvtest::RunCli({"batch", "--clash", "skip", "--in", f / "a.jpg", "--in", f / "bad.jpg"}, env);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(pvtest::Lines(r.out),
            (std::vector<std::string>{Sub("Skipped: $D/a.jpg (already exists)", f.dir()), Summary(0, 1, 1)}));
  EXPECT_EQ(r.err.rfind(Sub("Failed: $D/bad.jpg — ", f.dir()), 0), 0u) << r.err;
  r = pvtest::RunCli({"batch", "--clash", "overwrite", "--in", f / "b.png"}, env);
  EXPECT_EQ(pvtest::Lines(r.out),
            (std::vector<std::string>{Sub("$D/b.png -> $D/b.png (overwritten)", f.dir()), Summary(1, 0, 0)}));
  r = pvtest::RunCli({"batch", "--flip", "x"}, env);
  EXPECT_EQ(r.out, ErrRecord("--flip must be h or v: x") + "\n");
}

// Two batches converting the same pictures into one folder at the same
// moment: when one holds a name's temporary file, the other takes the next
// number, as when the name itself is taken. Nothing fails, every picture is
// written once by each run under a name of its own, and each run's lines
// name the files it wrote.
TEST(BatchCli, TwoBatchesIntoOneFolderAtOnce) {
  PV_REQUIRE_TOOLS("convert", "identify");
  Folder f;
  ASSERT_TRUE(f.ok()) << "fixtures";
  std::vector<std::string> bases;
  std::string ins;
  for (int i = 1; i <= 12; ++i) {
    bases.push_back(std::string(i < 10 ? "p0" : "p") + std::to_string(i));
    pvtest::WriteBytes(f / (bases.back() + ".jpg"), pvtest::ReadBytes(f / "a.jpg"));
    ins += " --in '" + (f / (bases.back() + ".jpg")) + "'";
  }
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string out = f / ("out" + std::to_string(round));
    const std::string run = std::string("'") + PV_CLI_PATH + "' batch --dir '" + out + "'" + ins;
    const pvtest::RunResult r =
        pvtest::Run({"sh", "-c", run + " >'" + out + ".1' 2>&1 & a=$!; " + run + " >'" + out + ".2' 2>&1 & b=$!; " +
                                     "wait $a; s=$?; wait $b; echo $s $?"});
    EXPECT_EQ(r.out, "0 0\n") << pvtest::Run({"cat", out + ".1", out + ".2"}).out;
    std::vector<std::string> written;
    for (const char* which : {".1", ".2"}) {
      const std::vector<std::string> lines = pvtest::Lines(pvtest::Run({"cat", out + which}).out);
      ASSERT_EQ(lines.size(), 13u);
      EXPECT_EQ(lines.back(), Summary(12, 0, 0));
      for (size_t i = 0; i < 12; ++i) {
        // "<source> -> <out>/pNN.jpg" or "<out>/pNN (k).jpg"
        const std::string src = f / (bases[i] + ".jpg"), head = src + " -> " + out + "/" + bases[i];
        ASSERT_EQ(lines[i].substr(0, head.size()), head) << lines[i];
        written.push_back(lines[i].substr(src.size() + 4));
      }
    }
    std::sort(written.begin(), written.end());
    EXPECT_EQ(std::unique(written.begin(), written.end()), written.end());
    for (const std::string& path : written) EXPECT_GT(pvtest::ReadBytes(path).size(), 2u) << path;
    EXPECT_EQ(pvtest::Lines(pvtest::Run({"ls", "-A", out}).out).size(), 24u);
  }
}

// A looping link as a result's name is refused like a dangling one and left
// as it is; a name longer than a folder entry can hold says so.
TEST(BatchCli, LoopingLinksAndTooLongNamesSayWhy) {
  PV_REQUIRE_TOOLS("convert", "identify");
  Folder f;
  ASSERT_TRUE(f.ok());
  ASSERT_TRUE(f.Sh("ln -s l.png a.png && ln -s a.png l.png"));
  const std::string suffix(251, 'n');  // one byte more than a name may have
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"--to", "png", "--clash", "overwrite"}, "끝없이 서로를 가리키는 링크에는 저장하지 않습니다: $D/a.png"},
      {{"--suffix", suffix}, "이름이 너무 깁니다: $D/a" + suffix + ".jpg"},
      {{"--suffix", suffix, "--clash", "overwrite"}, "이름이 너무 깁니다: $D/a" + suffix + ".jpg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    std::vector<std::string> args{"--in", "$D/a.jpg"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = f.Batch(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(pvtest::Lines(r.out), std::vector<std::string>{Summary(0, 0, 1)});
    EXPECT_EQ(pvtest::Lines(r.err), std::vector<std::string>{Sub("실패: $D/a.jpg — " + c.err, f.dir())});
    EXPECT_EQ(pvtest::Run({"readlink", f / "a.png"}).out, "l.png\n");
  }
}

// On a FAT card through FUSE, which has neither a no-replace rename nor hard
// links, results still go to new names, a taken name is still numbered, and
// overwriting still replaces.
TEST(BatchCli, OnAFatCardEveryClashPolicyWorks) {
  PV_REQUIRE_TOOLS("convert", "identify");
  const pvtest::FatMount card;
  if (card.path().empty()) GTEST_SKIP() << card.why();
  Folder f;
  ASSERT_TRUE(f.ok());
  const std::string at = card.path();
  pvtest::WriteBytes(at + "/a.jpg", pvtest::ReadBytes(f / "a.jpg"));
  const struct {
    std::vector<std::string> args;
    std::string out;
  } runs[] = {
      {{"--to", "png"}, "$D/a.jpg -> $D/a.png"},
      {{"--to", "png"}, "$D/a.jpg -> $D/a (2).png"},
      {{"--to", "png", "--rotate", "90", "--clash", "overwrite"}, "$D/a.jpg -> $D/a.png (덮어씀)"},
  };
  for (const auto& run : runs) {
    SCOPED_TRACE(run.out);
    std::vector<std::string> args{"batch", "--in", at + "/a.jpg"};
    args.insert(args.end(), run.args.begin(), run.args.end());
    auto r = pvtest::RunCli(args, f.Env());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(pvtest::Lines(r.out), (std::vector<std::string>{Sub(run.out, at), Summary(1, 0, 0)}));
  }
  EXPECT_EQ(Identify(at + "/a.png"), "PNG 20 40");
  EXPECT_EQ(Identify(at + "/a (2).png"), "PNG 40 20");
  EXPECT_EQ(pvtest::Run({"ls", "-A", at}).out, "a (2).png\na.jpg\na.png\n");
}

// A write or a folder the system refuses: the failure line says why in the
// words a single save uses.
TEST(BatchCli, AFailedWriteSaysWhy) {
  PV_REQUIRE_TOOLS("convert", "setpriv");
  if (!pvtest::IsRoot()) GTEST_SKIP() << "mounts a disk and becomes nobody";
  Folder f;
  ASSERT_TRUE(f.ok());
  // Noise no encoder shrinks below the small disk's 64 KiB, readable by nobody.
  ASSERT_TRUE(f.Sh("convert -size 200x200 xc: +noise Random noise.png && chmod 755 . && chmod 644 noise.png"));
  const std::string interrupted = "저장하다 끊겼습니다(원본은 그대로 있습니다): ";
  const std::string cannotWrite = "저장할 자리에 쓸 수 없습니다: ";
  const struct {
    const char* what;
    const char* place;  // "disk" or "locked", the folder written to
    bool readOnly;
    const char* sub;    // a folder to be made in it, or ""
    std::string err;    // $O stands for the folder written to
  } cases[] = {
      {"full disk", "disk", false, "", interrupted + "$O/noise.png · 디스크에 남은 자리가 없습니다"},
      {"read-only disk", "disk", true, "", cannotWrite + "$O/noise.png · 읽기 전용 디스크입니다"},
      {"folder made unwritable", "locked", false, "", cannotWrite + "$O/noise.png · 그 폴더에 쓸 권한이 없습니다"},
      {"a folder to be made there", "locked", false, "/sub", "폴더를 만들지 못했습니다: $O · 그 폴더에 쓸 권한이 없습니다"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string place = f / (std::string(c.place) + "-" + std::to_string(&c - cases));
    std::unique_ptr<pvtest::SmallDisk> disk;
    if (std::string(c.place) == "disk") {
      disk = std::make_unique<pvtest::SmallDisk>(place, 64);
      if (!disk->mounted()) GTEST_SKIP() << "cannot mount a small disk: " << disk->why();
      if (c.readOnly) {
        ASSERT_TRUE(disk->makeReadOnly()) << std::strerror(errno);
      }
    } else {
      ASSERT_EQ(mkdir(place.c_str(), 0555), 0);
      ASSERT_EQ(chown(place.c_str(), 65534, 65534), 0);
    }
    const std::string out = place + c.sub;
    // Root writes anywhere: the locked folder stops only someone else.
    std::vector<std::string> argv{PV_CLI_PATH, "batch", "--in", f / "noise.png", "--to", "png", "--dir", out};
    if (!disk) argv.insert(argv.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    const pvtest::RunResult r = pvtest::Run(argv, f.Env());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(pvtest::Lines(r.out), std::vector<std::string>{Summary(0, 0, 1)});
    std::string err = c.err;
    err.replace(err.find("$O"), 2, out);
    EXPECT_EQ(pvtest::Lines(r.err), std::vector<std::string>{"실패: " + (f / "noise.png") + " — " + err});
  }
}
