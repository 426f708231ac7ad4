// Batch plans: validation, sizes, names, destinations and path identity.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "batch/imgbatch.h"
#include "testutil.h"

using imgbatch::Plan;
using imgbatch::Step;

namespace {

// Builds a Rename step. The number that replaces {n} is start plus the sequence passed to
// ApplyRename, so the default start of 1 with seq 0 gives 1 and seq 1 gives 2.
Step RenameStep(const std::string& pattern, int start = 1, int nameCase = imgbatch::Keep) {
  Step s;
  s.kind = imgbatch::Rename;
  s.pattern = pattern;
  s.start = start;
  s.nameCase = nameCase;
  return s;
}

// Only kind and mode are set; every other Step field keeps its default. The PlanSize table relies
// on those defaults: Percent alone keeps the size, while Long, Short and Kb alone fail because
// their length or target is still 0.
Step ResizeStep(int mode) {
  Step s;
  s.kind = imgbatch::Resize;
  s.mode = mode;
  return s;
}

// Stands in for the existence check that PlanPath takes. files is the set of paths treated as
// present, and asked records each queried path in order, repeats included, so a test can count
// lookups.
struct Existing {
  std::set<std::string> files;
  std::vector<std::string> asked;
  // The returned function captures this, so the Existing must outlive every copy handed to
  // PlanPath.
  std::function<bool(const std::string&)> fn() {
    return [this](const std::string& p) {
      asked.push_back(p);
      return files.count(p) > 0;
    };
  }
};

}  // namespace

// The extension is lower-cased and taken after the last dot of the file name only. A leading dot
// alone does not start one (".hidden"), a trailing dot gives an empty one and is dropped from the
// base, and a dot in the folder ("/p.d") is ignored.
TEST(BatchPaths, Pieces) {
  struct Case {
    const char* path;
    const char* dir;
    const char* base;
    const char* ext;
  } cases[] = {
      {"/p/a.jpg", "/p", "a", "jpg"},
      {"/p/a.b.JPG", "/p", "a.b", "jpg"},
      {"a.jpg", "", "a", "jpg"},
      {"/a.jpg", "/", "a", "jpg"},        // the root folder, not the current one
      {"//a.jpg", "/", "a", "jpg"},
      {"/p/.hidden", "/p", ".hidden", ""},
      {"/p/.x.Png", "/p", ".x", "png"},
      {"/p/a.", "/p", "a", ""},
      {"/p.d/noext", "/p.d", "noext", ""},
      {"x.TaR.Gz", "", "x.TaR", "gz"},
  };
  // Streaming the path into each check names the failing row.
  for (const Case& c : cases) {
    EXPECT_EQ(imgbatch::DirOf(c.path), c.dir) << c.path;
    EXPECT_EQ(imgbatch::BaseOf(c.path), c.base) << c.path;
    EXPECT_EQ(imgbatch::ExtOf(c.path), c.ext) << c.path;
  }
}

// a.jpg and A.jpg are written as two separate files, so this test assumes a case-sensitive file
// system. The hard link and the symlink give two more names for a.jpg whose text differs.
TEST(BatchPaths, SamePathByIdentityThenText) {
  pvtest::TempDir t;
  pvtest::WriteText(t / "a.jpg", "a");
  pvtest::WriteText(t / "A.jpg", "b");
  ASSERT_EQ(link((t / "a.jpg").c_str(), (t / "hard.jpg").c_str()), 0);
  ASSERT_EQ(symlink((t / "a.jpg").c_str(), (t / "soft.jpg").c_str()), 0);

  // Names that differ only in case are two files here.
  EXPECT_FALSE(imgbatch::SamePath(t / "a.jpg", t / "A.jpg"));
  // A doubled '/' and a "/./" step still reach the same file, so an existing path is compared by
  // the file it reaches.
  EXPECT_TRUE(imgbatch::SamePath(t / "a.jpg", t.path() + "//a.jpg"));
  EXPECT_TRUE(imgbatch::SamePath(t / "a.jpg", t.path() + "/./a.jpg"));
  // A hard link shares the file's identity and the symlink is followed, so neither is judged by
  // its text.
  EXPECT_TRUE(imgbatch::SamePath(t / "a.jpg", t / "hard.jpg"));
  EXPECT_TRUE(imgbatch::SamePath(t / "a.jpg", t / "soft.jpg"));
  // Not existing: the text decides, trailing and doubled '/' aside, case kept.
  EXPECT_TRUE(imgbatch::SamePath(t / "gone/x.jpg/", t.path() + "//gone/x.jpg"));
  EXPECT_FALSE(imgbatch::SamePath(t / "gone/X.jpg", t / "gone/x.jpg"));
  // One path exists and the other does not, which is never the same path.
  EXPECT_FALSE(imgbatch::SamePath(t / "a.jpg", t / "gone.jpg"));
}

// Two spellings of one name reach one file only where the folder lists one of
// them (a file system that folds case but gives each spelling an identity of
// its own); two files that merely look alike, same bytes and times, are two.
TEST(BatchPaths, OneFileUnderTwoLetterCases) {
  // CaseFoldedSame is driven by a caller-supplied listing rather than the real file system, so
  // case folding can be simulated on any disk.
  pvtest::TempDir t;
  ASSERT_EQ(mkdir((t / "sub").c_str(), 0755), 0);
  // These five files share the same bytes, so content cannot tell them apart.
  for (const char* name : {"P.JPG", "P.jpg", "P.jpeg", "sub/P.jpg", "Q.jpg"}) pvtest::WriteText(t / name, "same");
  // p.JPG is made longer so that its size alone separates it from P.JPG.
  pvtest::WriteText(t / "p.JPG", "longer");
  // Every file gets the same access and modification time (second 1000000000, 5 ns), so timestamps
  // cannot tell the files apart either.
  const struct timespec times[2] = {{1000000000, 5}, {1000000000, 5}};
  for (const char* name : {"P.JPG", "P.jpg", "P.jpeg", "sub/P.jpg", "Q.jpg", "p.JPG"})
    ASSERT_EQ(utimensat(AT_FDCWD, (t / name).c_str(), times, 0), 0);
  // The listing a case-folding file system gives: the stored spelling only.
  const imgio::Listed folded = [](const std::string&, const std::string& name) { return name == "P.JPG"; };
  // In the table, a folded pair matches in either order, but only when the two spellings differ
  // just in letter case, sit in one folder, both exist and have equal sizes.
  const struct {
    const char* a;
    const char* b;
    bool folds;  // the listing of a folding file system
    bool same;
  } cases[] = {
      {"P.JPG", "P.jpg", false, false},    // both listed: two files
      {"P.JPG", "P.jpg", true, true},
      {"P.jpg", "P.JPG", true, true},
      {"P.JPG", "p.JPG", true, false},     // another size
      {"P.JPG", "P.jpeg", true, false},    // not only the case differs
      {"P.JPG", "Q.jpg", true, false},
      {"P.JPG", "sub/P.jpg", true, false}, // another folder
      {"P.JPG", "gone.JPG", true, false},
  };
  for (const auto& c : cases) {
    // The trace labels each row with its pair and whether the folding listing was used.
    SCOPED_TRACE(std::string(c.a) + " ~ " + c.b + (c.folds ? " folded" : ""));
    EXPECT_EQ(imgio::CaseFoldedSame(t / c.a, t / c.b, c.folds ? folded : imgio::Listed()), c.same);
  }
  // SamePath consults no listing, so on this disk the two spellings stay two files.
  EXPECT_FALSE(imgbatch::SamePath(t / "P.JPG", t / "P.jpg"));
}

// Deleting is refused unless deleteOriginal is set. It is also refused when the destination is the
// source itself, even under another spelling such as a doubled '/', since that would remove the
// file just written. a.JPG and a.jpg are distinct files here.
TEST(BatchPaths, MayDeleteOriginal) {
  pvtest::TempDir t;
  pvtest::WriteText(t / "a.JPG", "a");
  pvtest::WriteText(t / "a.jpg", "b");
  Plan plan;
  EXPECT_FALSE(imgbatch::MayDeleteOriginal(plan, t / "a.JPG", t / "a.jpg"));
  plan.deleteOriginal = true;
  EXPECT_TRUE(imgbatch::MayDeleteOriginal(plan, t / "a.JPG", t / "a.jpg"));
  EXPECT_FALSE(imgbatch::MayDeleteOriginal(plan, t / "a.jpg", t / "a.jpg"));
  EXPECT_FALSE(imgbatch::MayDeleteOriginal(plan, t / "a.jpg", t.path() + "//a.jpg"));
}

// Each row starts from a default Plan changed by one lambda. A non-empty err is the exact message
// Validate must produce.
TEST(BatchPlan, Validate) {
  auto with = [](auto change) {
    Plan p;
    change(p);
    return p;
  };
  // A default-kind Step with only deg set is checked as a rotation. The rows accept 270 and refuse
  // 45 and 1.
  Step rot45;
  rot45.deg = 45;
  Step kb = ResizeStep(imgbatch::Kb);
  kb.kb = 500;
  // The shared tail of every unsafe-text message. The rejected value is appended after it, and for
  // the NUL row only the part before the NUL ("x") appears.
  const char* kUnsafe = "('/'·NUL 이 들었거나 '.'·'..' 입니다): ";
  // Rows also fix the order and scope of checks. The pinned-folder error wins over the bad
  // rotation, and forceExt "JPG" is refused while "jpg" and ".jpeg" pass. Percent 0 is left to
  // PlanSize, and subName is checked only when where is Sub. pinned may hold '/' and "..".
  struct Case {
    std::string what;
    Plan plan;
    std::string err;  // empty: valid
  } cases[] = {
      {"defaults", Plan(), ""},
      {"pinned without folder", with([](Plan& p) { p.where = imgbatch::Pinned; }), "저장할 폴더를 골라 주십시오"},
      {"sub without name", with([](Plan& p) { p.where = imgbatch::Sub; }), "하위 폴더 이름을 적어 주십시오"},
      {"pinned checked first", with([](Plan& p) { p.where = imgbatch::Pinned; p.steps = {Step()}; p.steps[0].deg = 1; }),
       "저장할 폴더를 골라 주십시오"},
      {"kb with png", with([&](Plan& p) { p.steps = {kb}; p.forceExt = "png"; }),
       "용량으로 맞추기는 JPG 로 저장할 때만 됩니다"},
      {"kb with JPG (exact words only)", with([&](Plan& p) { p.steps = {kb}; p.forceExt = "JPG"; }),
       "용량으로 맞추기는 JPG 로 저장할 때만 됩니다"},
      {"kb with jpg", with([&](Plan& p) { p.steps = {kb}; p.forceExt = "jpg"; }), ""},
      {"kb with .jpeg", with([&](Plan& p) { p.steps = {kb}; p.forceExt = ".jpeg"; }), ""},
      {"kb keeping the extension", with([&](Plan& p) { p.steps = {kb}; }), ""},
      {"rotate 45", with([&](Plan& p) { p.steps = {rot45}; }), "회전은 90·180·270 도만 됩니다"},
      {"rotate 270", with([](Plan& p) { p.steps = {Step()}; p.steps[0].deg = 270; }), ""},
      {"resize not examined", with([](Plan& p) { p.steps = {ResizeStep(imgbatch::Percent)}; p.steps[0].pct = 0; }), ""},
      {"sub ..", with([](Plan& p) { p.where = imgbatch::Sub; p.subName = ".."; }),
       std::string("하위 폴더 이름으로 쓸 수 없습니다") + kUnsafe + ".."},
      {"sub with /", with([](Plan& p) { p.where = imgbatch::Sub; p.subName = "a/../../b"; }),
       std::string("하위 폴더 이름으로 쓸 수 없습니다") + kUnsafe + "a/../../b"},
      {"sub name unused", with([](Plan& p) { p.subName = ".."; }), ""},
      {"sub with a dot inside", with([](Plan& p) { p.where = imgbatch::Sub; p.subName = "out.d"; }), ""},
      {"prefix with /", with([](Plan& p) { p.prefix = "../"; }),
       std::string("앞에 붙일 글자로 쓸 수 없습니다") + kUnsafe + "../"},
      {"prefix .", with([](Plan& p) { p.prefix = "."; }), std::string("앞에 붙일 글자로 쓸 수 없습니다") + kUnsafe + "."},
      {"suffix with NUL", with([](Plan& p) { p.suffix = std::string("x\0y", 3); }),
       std::string("뒤에 붙일 글자로 쓸 수 없습니다") + kUnsafe + "x"},
      {"extension with /", with([](Plan& p) { p.forceExt = "png/x"; }),
       std::string("확장자로 쓸 수 없습니다") + kUnsafe + "png/x"},
      {"extension ..", with([](Plan& p) { p.forceExt = ".."; }), std::string("확장자로 쓸 수 없습니다") + kUnsafe + ".."},
      {"extension ...", with([](Plan& p) { p.forceExt = "..."; }), std::string("확장자로 쓸 수 없습니다") + kUnsafe + "..."},
      {"extension .png", with([](Plan& p) { p.forceExt = ".png"; }), ""},
      {"pinned may hold /", with([](Plan& p) { p.where = imgbatch::Pinned; p.pinned = "/tmp/../x/"; }), ""},
  };
  // err is preset to "untouched" to prove that Validate leaves it alone when it accepts a plan.
  for (const Case& c : cases) {
    std::string err = "untouched";
    bool ok = imgbatch::Validate(c.plan, err);
    EXPECT_EQ(ok, c.err.empty()) << c.what;
    EXPECT_EQ(err, c.err.empty() ? "untouched" : c.err) << c.what;
  }
}

// Worked rows show how the size is computed. Percent 50 on 101×51 gives 50.5 and 25.5, which round
// up to 51×26. A tiny percent is held at 1×1, and NaN, infinity and oversized results all give the
// too-large message.
TEST(BatchPlan, PlanSize) {
  // The helper makes a Resize step of the given mode and lets a lambda fill in the fields that
  // mode reads.
  auto step = [](int mode, auto change) {
    Step s = ResizeStep(mode);
    change(s);
    return s;
  };
  using imgbatch::Kb;
  using imgbatch::Long;
  using imgbatch::Percent;
  using imgbatch::Pixels;
  using imgbatch::Short;
  const std::string kTooLarge = "바꿀 크기가 너무 큽니다";
  // With both sides and keepRatio, the smaller scale wins. For 200×100 into 50×50 the scales are
  // 0.25 and 0.5, giving 50×25, and 100×200 into 80×50 takes 0.25 to give 25×50. One side alone
  // scales the other, so 3×2 to width 5 gives 3.33, rounded to 3.
  struct Case {
    // Long and Short set the longer or shorter side to axis and scale the other side to match,
    // upscaling included. In the long-huge row, 1×100000 with axis 2000000000 makes the height
    // 2000000000, which is refused as too large.
    std::string what;
    int w, h;
    Step s;
    int ow, oh;       // expected size when err is empty
    std::string err;
  } cases[] = {
      {"source 0 wide", 0, 10, ResizeStep(Percent), 0, 0, "원본 크기를 알 수 없습니다"},
      {"source 0 high", 10, 0, ResizeStep(Kb), 0, 0, "원본 크기를 알 수 없습니다"},
      {"percent 50", 101, 51, step(Percent, [](Step& s) { s.pct = 50; }), 51, 26, ""},
      {"percent 100", 7, 3, ResizeStep(Percent), 7, 3, ""},
      {"percent tiny stays 1", 100, 100, step(Percent, [](Step& s) { s.pct = 0.001; }), 1, 1, ""},
      {"percent 0", 10, 10, step(Percent, [](Step& s) { s.pct = 0; }), 0, 0, "비율은 0 보다 커야 합니다"},
      {"percent -5", 10, 10, step(Percent, [](Step& s) { s.pct = -5; }), 0, 0, "비율은 0 보다 커야 합니다"},
      {"percent nan", 10, 10, step(Percent, [](Step& s) { s.pct = std::nan(""); }), 0, 0, kTooLarge},
      {"percent inf", 10, 10, step(Percent, [](Step& s) { s.pct = HUGE_VAL; }), 0, 0, kTooLarge},
      {"percent huge", 30000, 30000, step(Percent, [](Step& s) { s.pct = 1e6; }), 0, 0, kTooLarge},
      {"pixels none", 10, 10, ResizeStep(Pixels), 0, 0, "가로·세로 중 하나는 있어야 합니다"},
      {"pixels height only", 200, 100, step(Pixels, [](Step& s) { s.h = 50; }), 100, 50, ""},
      {"pixels width only", 200, 100, step(Pixels, [](Step& s) { s.w = 50; }), 50, 25, ""},
      {"pixels both fit inside", 200, 100, step(Pixels, [](Step& s) { s.w = 50; s.h = 50; }), 50, 25, ""},
      {"pixels both fit by height", 100, 200, step(Pixels, [](Step& s) { s.w = 80; s.h = 50; }), 25, 50, ""},
      {"pixels rounding", 3, 2, step(Pixels, [](Step& s) { s.w = 5; }), 5, 3, ""},
      {"pixels no ratio", 200, 100, step(Pixels, [](Step& s) { s.w = 30; s.h = 70; s.keepRatio = false; }), 30, 70, ""},
      {"pixels no ratio one side", 200, 100, step(Pixels, [](Step& s) { s.w = 30; s.keepRatio = false; }), 0, 0,
       "가로와 세로를 모두 적어야 합니다"},
      {"long landscape", 400, 200, step(Long, [](Step& s) { s.axis = 100; }), 100, 50, ""},
      {"long portrait", 200, 400, step(Long, [](Step& s) { s.axis = 100; }), 50, 100, ""},
      {"long upscale", 10, 5, step(Long, [](Step& s) { s.axis = 30; }), 30, 15, ""},
      {"short landscape", 400, 200, step(Short, [](Step& s) { s.axis = 100; }), 200, 100, ""},
      {"short square", 50, 50, step(Short, [](Step& s) { s.axis = 20; }), 20, 20, ""},
      {"long 0", 10, 10, ResizeStep(Long), 0, 0, "축 길이는 0 보다 커야 합니다"},
      {"short -1", 10, 10, step(Short, [](Step& s) { s.axis = -1; }), 0, 0, "축 길이는 0 보다 커야 합니다"},
      {"long huge", 1, 100000, step(Long, [](Step& s) { s.axis = 2000000000; }), 0, 0, kTooLarge},
      {"kb keeps size", 33, 44, step(Kb, [](Step& s) { s.kb = 500; }), 33, 44, ""},
      {"kb 0", 33, 44, ResizeStep(Kb), 0, 0, "목표 용량은 0 보다 커야 합니다"},
      {"unknown mode keeps size", 33, 44, ResizeStep(9), 33, 44, ""},
  };
  for (const Case& c : cases) {
    // The -7 sentinels are compared only on success, so a failing call may leave them untouched.
    int ow = -7, oh = -7;
    std::string err;
    bool ok = imgbatch::PlanSize(c.w, c.h, c.s, ow, oh, err);
    EXPECT_EQ(ok, c.err.empty()) << c.what;
    // err starts empty and must stay empty whenever the call succeeds.
    EXPECT_EQ(err, c.err) << c.what;
    if (ok) {
      EXPECT_EQ(ow, c.ow) << c.what;
      EXPECT_EQ(oh, c.oh) << c.what;
    }
  }
}

// {name} is the source base without its extension, and {n} is start plus seq. Unknown tokens and
// an unclosed brace stay literal. Start 2147483647 plus 5 gives 2147483652, so the sum does not
// wrap. The case setting applies to the whole result, literal text included, and an empty pattern
// keeps the base without applying the case.
TEST(BatchPlan, ApplyRename) {
  struct Case {
    Step s;
    int seq;
    const char* want;
  } cases[] = {
      {RenameStep("img_{n}"), 1, "img_2"},
      {RenameStep("img_{n}"), 2, "img_3"},
      {RenameStep("img_{n}"), 0, "img_1"},
      {RenameStep("{name}-{n}-{name}", 10), 0, "Photo-10-Photo"},
      {RenameStep("{N}{names}{n"), 0, "{N}{names}{n"},
      {RenameStep("x{n}", -5), 1, "x-4"},
      {RenameStep("x{n}", 2147483647), 5, "x2147483652"},
      {RenameStep("{name}_A", 1, imgbatch::Lower), 0, "photo_a"},
      {RenameStep("{name}_a", 1, imgbatch::Upper), 0, "PHOTO_A"},
      {RenameStep("", 1, imgbatch::Upper), 0, "Photo"},  // no pattern: base unchanged
  };
  // Every row renames the same source, so "Photo" is the base throughout.
  for (const Case& c : cases)
    EXPECT_EQ(imgbatch::ApplyRename("/d/Photo.JPG", c.s, c.seq), c.want) << c.s.pattern << " seq " << c.seq;
}

// A null existence check means no clash handling. over and skip start true to prove that PlanPath
// clears them.
TEST(BatchPlan, PlanPathNames) {
  auto plan = [](auto change) {
    Plan p;
    change(p);
    return p;
  };
  // The extension is lower-cased unless forceExt replaces it, with or without a leading dot. A Sub
  // folder goes under the source's own folder, relative or root, and a pinned folder's trailing
  // slashes collapse. Prefix and suffix wrap the renamed base (seq 4 with start 1 gives n5), and
  // only the last Rename step counts, applied to the original base "a".
  struct Case {
    std::string what;
    std::string src;
    Plan p;
    int seq;
    std::string want;
  } cases[] = {
      {"same folder", "/p/a.jpg", Plan(), 0, "/p/a.jpg"},
      {"extension lower-cased", "/p/a.JPG", Plan(), 0, "/p/a.jpg"},
      {"forced extension", "/p/a.JPG", plan([](Plan& p) { p.forceExt = "png"; }), 0, "/p/a.png"},
      {"forced extension with a dot", "/p/a.jpg", plan([](Plan& p) { p.forceExt = ".png"; }), 0, "/p/a.png"},
      {"no extension", "/p/a", Plan(), 0, "/p/a"},
      {"relative", "a.jpg", plan([](Plan& p) { p.where = imgbatch::Sub; p.subName = "out"; }), 0, "out/a.jpg"},
      {"sub", "/p/a.jpg", plan([](Plan& p) { p.where = imgbatch::Sub; p.subName = "out"; }), 0, "/p/out/a.jpg"},
      {"pinned with trailing /", "/p/a.jpg", plan([](Plan& p) { p.where = imgbatch::Pinned; p.pinned = "/q//"; }), 0,
       "/q/a.jpg"},
      {"pinned root", "/p/a.jpg", plan([](Plan& p) { p.where = imgbatch::Pinned; p.pinned = "/"; }), 0, "/a.jpg"},
      {"root source", "/a.jpg", plan([](Plan& p) { p.suffix = "_s"; }), 0, "/a_s.jpg"},
      {"root source, sub", "/a.jpg", plan([](Plan& p) { p.where = imgbatch::Sub; p.subName = "o"; }), 0, "/o/a.jpg"},
      {"prefix and suffix around the new name", "/p/a.jpg",
       plan([](Plan& p) { p.prefix = "pre_"; p.suffix = "_suf"; p.steps = {RenameStep("n{n}")}; }), 4,
       "/p/pre_n5_suf.jpg"},
      {"last rename wins", "/p/a.jpg", plan([](Plan& p) { p.steps = {RenameStep("x{n}"), RenameStep("{name}{name}")}; }),
       0, "/p/aa.jpg"},
  };
  for (const Case& c : cases) {
    bool over = true, skip = true;
    EXPECT_EQ(imgbatch::PlanPath(c.src, c.p, c.seq, nullptr, over, skip), c.want) << c.what;
    EXPECT_FALSE(over) << c.what;
    EXPECT_FALSE(skip) << c.what;
  }
}

// With the default clash rule, taken names are numbered from " (2)" upward and the first free one
// is returned. a.jpg, (2) and (3) exist, so (4) is chosen, and a name without an extension gets
// its number at the end.
TEST(BatchPlan, PlanPathClash) {
  Plan p;
  Existing ex;
  ex.files = {"/p/a.jpg", "/p/a (2).jpg", "/p/a (3).jpg", "/p/b"};
  bool over = true, skip = true;
  EXPECT_EQ(imgbatch::PlanPath("/p/a.jpg", p, 0, ex.fn(), over, skip), "/p/a (4).jpg");
  EXPECT_FALSE(over);
  EXPECT_FALSE(skip);
  EXPECT_EQ(imgbatch::PlanPath("/p/b", p, 0, ex.fn(), over, skip), "/p/b (2)");
  EXPECT_EQ(imgbatch::PlanPath("/p/c.jpg", p, 0, ex.fn(), over, skip), "/p/c.jpg");

  // Skip returns the unnumbered destination and sets skip instead of numbering.
  p.clash = imgbatch::Skip;
  EXPECT_EQ(imgbatch::PlanPath("/p/a.jpg", p, 0, ex.fn(), over, skip), "/p/a.jpg");
  EXPECT_FALSE(over);
  EXPECT_TRUE(skip);

  // Overwrite returns the taken name and sets over.
  p.clash = imgbatch::Overwrite;
  EXPECT_EQ(imgbatch::PlanPath("/p/a.jpg", p, 0, ex.fn(), over, skip), "/p/a.jpg");
  EXPECT_TRUE(over);
  EXPECT_FALSE(skip);

  // Every number taken: skipped, under the unnumbered name, after 999 - 1 tries.
  p.clash = imgbatch::Number;
  // With the plain name and (2) through (999) all taken, PlanPath makes 999 lookups (one plain
  // plus 998 numbered) and then gives up. It returns the unnumbered name with skip set.
  Existing all;
  all.files.insert("/p/a.png");
  for (int k = 2; k <= 999; ++k) all.files.insert("/p/a (" + std::to_string(k) + ").png");
  // Forcing png makes the destinations a.png and its numbered forms, which is what the set holds.
  p.forceExt = "png";
  EXPECT_EQ(imgbatch::PlanPath("/p/a.jpg", p, 0, all.fn(), over, skip), "/p/a.png");
  EXPECT_TRUE(skip);
  EXPECT_EQ(all.asked.size(), 999u);
  // Freeing (999) shows that it is the last number tried.
  all.files.erase("/p/a (999).png");
  EXPECT_EQ(imgbatch::PlanPath("/p/a.jpg", p, 0, all.fn(), over, skip), "/p/a (999).png");
  EXPECT_FALSE(skip);
}

// The message shows the whole file name, but the rows show that the refusal follows the renamed
// base. A '/' or a NUL anywhere is refused, as are "." and ".." (giving "..jpg" and "...png"),
// while "..a.jpg" passes. After a NUL, the message keeps only the text before it.
TEST(BatchPlan, CheckNameRefusesNamesLeavingTheFolder) {
  const std::string kMsg = "파일 이름으로 쓸 수 없습니다('/'·NUL 이 들었거나 '.'·'..' 입니다): ";
  struct Case {
    std::string pattern;
    std::string forceExt;
    std::string err;  // empty: accepted
  } cases[] = {
      {"ok_{n}", "", ""},
      {"../x", "", kMsg + "../x.jpg"},
      {"sub/{name}", "", kMsg + "sub/a.jpg"},
      {"..", "png", kMsg + "...png"},
      {".", "", kMsg + "..jpg"},
      {std::string("a\0b", 3), "", kMsg + "a"},
      {"..{name}", "", ""},  // "..a" is an ordinary name
  };
  for (const Case& c : cases) {
    Plan p;
    // Each row's pattern is the plan's only Rename step, applied with seq 0.
    p.steps = {RenameStep(c.pattern)};
    p.forceExt = c.forceExt;
    std::string err;
    EXPECT_EQ(imgbatch::CheckName("/p/a.jpg", p, 0, err), c.err.empty()) << c.pattern;
    EXPECT_EQ(err, c.err) << c.pattern;
  }
  // A bare "." or ".." as the whole file name, from a source without extension.
  Plan p;
  // With no extension on the source, the whole file name is "..", and the message shows it bare.
  p.steps = {RenameStep("..")};
  std::string err;
  EXPECT_FALSE(imgbatch::CheckName("/p/a", p, 0, err));
  EXPECT_EQ(err, kMsg + "..");
}
