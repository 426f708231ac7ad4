// The batch command with many workers against one: the same lines in the
// same order, the same summary and exit status, and the same files, byte for
// byte, with clashes, failures, renames, overwrites and the Trash.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "batch_fixtures.h"
#include "testutil.h"

namespace fs = std::filesystem;

namespace {

// The pictures every case starts from, made once: noise of many sizes (so
// that files finish out of order), two sources that share a name in
// different folders, and sources whose names collide once converted.
class BatchWorkers : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    tmpl_ = std::make_unique<pvtest::TempDir>();
    const int sizes[][2] = {{420, 300}, {30, 20}, {640, 480}, {90, 61}, {333, 517},
                            {17, 9},    {512, 384}, {45, 80},  {257, 129}, {800, 600}};
    ok_ = true;
    for (int i = 0; i < 10; ++i) {
      const std::string name = "p0" + std::to_string(i) + (i % 2 ? ".jpg" : ".png");
      ok_ = ok_ && batchfix::MakeNoise(*tmpl_ / name, sizes[i][0], sizes[i][1]);
    }
    fs::create_directories(*tmpl_ / "one");
    fs::create_directories(*tmpl_ / "two");
    ok_ = ok_ && batchfix::MakePicture(*tmpl_ / "one/c.png", 40, 20) &&
          batchfix::MakeNoise(*tmpl_ / "two/c.png", 64, 48) && batchfix::MakePicture(*tmpl_ / "a.png", 40, 20) &&
          batchfix::MakeNoise(*tmpl_ / "a.jpg", 50, 30) && batchfix::MakeNoise(*tmpl_ / "x.png", 70, 40) &&
          batchfix::MakePicture(*tmpl_ / "x.jpg", 30, 60);
    pvtest::WriteText(*tmpl_ / "bad.jpg", "not a picture\n");
  }
  static void TearDownTestSuite() { tmpl_.reset(); }
  void SetUp() override {
    PV_REQUIRE_TOOLS("convert");
    ASSERT_TRUE(ok_) << "fixtures";
  }

  static std::unique_ptr<pvtest::TempDir> tmpl_;
  static bool ok_;
};
std::unique_ptr<pvtest::TempDir> BatchWorkers::tmpl_;
bool BatchWorkers::ok_ = false;

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// Every file under the folder by its relative path, with its bytes; the
// Trash's records carry the time of deletion, so only their names count.
std::map<std::string, std::vector<uint8_t>> Tree(const std::string& dir) {
  std::map<std::string, std::vector<uint8_t>> tree;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string rel = fs::relative(e.path(), dir).string();
    if (e.is_directory()) tree[rel + "/"];
    else if (rel.find("Trash/info/") != std::string::npos) tree[rel];
    else tree[rel] = pvtest::ReadBytes(e.path().string());
  }
  return tree;
}

struct Outcome {
  pvtest::RunResult run;
  std::map<std::string, std::vector<uint8_t>> tree;
};

struct Case {
  std::string what;
  std::vector<std::string> args;    // "$D" is the case's folder
  std::vector<std::string> inputs;  // relative to it, in order
  std::vector<std::pair<std::string, std::string>> copies;  // made before the run: from, to
};

// One run of the case in a fresh copy of the pictures, with this many workers.
Outcome RunWith(const std::string& tmpl, const Case& c, const std::string& workers) {
  pvtest::TempDir t;
  fs::copy(tmpl, t.path(), fs::copy_options::recursive);
  for (const auto& cp : c.copies) {
    fs::create_directories(fs::path(t / cp.second).parent_path());
    fs::copy_file(t / cp.first, t / cp.second);
  }
  std::vector<std::string> args{"batch"};
  for (const auto& a : c.args) args.push_back(Replace(a, "$D", t.path()));
  for (const auto& in : c.inputs) {
    args.push_back("--in");
    args.push_back(t / in);
  }
  Outcome o;
  o.run = pvtest::RunCli(args, {"HOME=" + t.path(), "XDG_DATA_HOME=" + (t / "data"), "PV_THREADS=" + workers});
  o.run.out = Replace(o.run.out, t.path(), "$D");
  o.run.err = Replace(o.run.err, t.path(), "$D");
  o.tree = Tree(t.path());
  return o;
}

TEST_F(BatchWorkers, ManyWorkersMatchOne) {
  std::vector<std::string> pictures;
  for (int i = 0; i < 10; ++i) pictures.push_back("p0" + std::to_string(i) + (i % 2 ? ".jpg" : ".png"));
  auto with = [&](std::vector<std::string> more, std::vector<std::string> first = {}) {
    first.insert(first.end(), pictures.begin(), pictures.end());
    first.insert(first.end(), more.begin(), more.end());
    return first;
  };
  const std::vector<Case> cases = {
      {"numbered clashes in one folder, a failure, resizing",
       {"--to", "jpg", "--resize-long", "64", "--dir", "$D/out", "--quality", "80"},
       with({"bad.jpg", "one/c.png", "two/c.png", "a.png", "a.jpg"}, {"one/c.png"}),
       {}},
      {"numbered clashes beside the sources, names that earlier outputs take",
       {"--to", "jpg"},
       with({"a.png", "a.jpg", "bad.jpg", "x.png", "x.jpg"}),
       {}},
      {"renamed and numbered, an existing destination skipped",
       {"--rename", "pic_{n}", "--rename-start", "3", "--to", "png", "--sub", "out", "--clash", "skip"},
       with({"bad.jpg"}),
       {{"a.png", "out/pic_5.png"}}},
      // x.png's name (pic_2) is taken when the files are made side by side,
      // so it is not encoded ahead; the first file's Trash frees the name
      // before its turn, and it is written after all. p02's (pic_5) stays
      // taken and is skipped.
      {"a name taken at the start and freed by an earlier file's Trash",
       {"--rename", "pic_{n}", "--sub", "out", "--clash", "skip", "--delete-original"},
       with({"bad.jpg"}, {"out/pic_2.png", "x.png"}),
       {{"a.png", "out/pic_2.png"}, {"a.png", "out/pic_5.png"}}},
      {"overwriting sources that later inputs read, and the Trash",
       {"--clash", "overwrite", "--to", "jpg", "--rotate", "90", "--delete-original"},
       with({"x.png", "x.jpg", "p01.jpg", "bad.jpg", "a.png"}, {"p03.jpg", "p02.png"}),
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome one = RunWith(tmpl_->path(), c, "1");
    const Outcome many = RunWith(tmpl_->path(), c, "8");
    // One line per input and the summary, so the comparison is not of two
    // runs that did nothing.
    EXPECT_EQ(pvtest::Lines(one.run.out).size() + pvtest::Lines(one.run.err).size(), c.inputs.size() + 1)
        << one.run.out << one.run.err;
    EXPECT_EQ(one.run.status, 1) << "bad.jpg fails";
    EXPECT_EQ(many.run.status, one.run.status);
    EXPECT_EQ(many.run.out, one.run.out);
    EXPECT_EQ(many.run.err, one.run.err);
    EXPECT_EQ(many.tree.size(), one.tree.size());
    for (const auto& [name, bytes] : one.tree) {
      auto it = many.tree.find(name);
      ASSERT_NE(it, many.tree.end()) << name << " missing with many workers";
      EXPECT_TRUE(it->second == bytes) << name << " differs";
    }
  }
}

}  // namespace
