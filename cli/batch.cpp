// The batch command: one plan over many pictures, a line per file and a
// summary record.
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "args.h"
#include "batch/imgbatch.h"
#include "commands.h"
#include "platform/imgmacio.h"
#include "pvi18n.h"
#include "records.h"

namespace pvcli {
namespace {

namespace fs = std::filesystem;

imgbatch::Hooks FileHooks() {
  imgbatch::Hooks hooks;
  hooks.exists = [](const std::string& path) {
    std::error_code ec;
    return fs::exists(fs::path(path), ec) && !ec;
  };
  hooks.makeDir = [](const std::string& folder, std::string& err) {
    std::error_code ec;
    fs::create_directories(fs::path(folder), ec);
    // An existing folder is success; create_directories reports no error
    // for it, but a lost race with another creator may.
    std::error_code ec2;
    if (ec && !fs::is_directory(fs::path(folder), ec2)) {
      err = imgio::WithWriteFailureWhy(TRAF("폴더를 만들지 못했습니다: %s", folder.c_str()), ec.value());
      return false;
    }
    return true;
  };
  hooks.trash = [](const std::string& path, std::string& err) { return imgmacio::Trash(path, err); };
  return hooks;
}

imgbatch::Step NewStep(int kind) {
  imgbatch::Step s;
  s.kind = kind;
  return s;
}

// What the options ask for: the plan and the pictures it runs over.
struct Request {
  imgbatch::Plan plan;
  std::vector<std::string> inputs;
};

// What one option scanner did with the option at the position: took it, left
// it to another, or ended the command (its error record already printed).
enum class Took { Yes, NotMine, Stop };

bool ClashOf(const std::string& word, int& clash) {
  if (word == "number") clash = imgbatch::Number;
  else if (word == "skip") clash = imgbatch::Skip;
  else if (word == "overwrite") clash = imgbatch::Overwrite;
  else return false;
  return true;
}

// The options that say where the results go and how they are written.
Took TakeOutputOption(const std::string& name, int argc, char** argv, int& i, Parse& p, Request& req) {
  imgbatch::Plan& plan = req.plan;
  if (name == "--in") {
    std::string v = Opt(argc, argv, i, p);
    if (p.ok) req.inputs.push_back(v);
  } else if (name == "--to") {
    plan.forceExt = Opt(argc, argv, i, p);
  } else if (name == "--sub") {
    plan.where = imgbatch::Sub;
    plan.subName = Opt(argc, argv, i, p);
  } else if (name == "--dir") {
    plan.where = imgbatch::Pinned;
    plan.pinned = Opt(argc, argv, i, p);
  } else if (name == "--prefix") {
    plan.prefix = Opt(argc, argv, i, p);
  } else if (name == "--suffix") {
    plan.suffix = Opt(argc, argv, i, p);
  } else if (name == "--clash") {
    // Examined even when missing: the message then quotes an empty word.
    const std::string v = Opt(argc, argv, i, p);
    if (!ClashOf(v, plan.clash)) {
      Fail(TRAF("--clash 는 number·skip·overwrite 중 하나여야 합니다: %s", v.c_str()));
      return Took::Stop;
    }
  } else if (name == "--delete-original") {
    plan.deleteOriginal = true;
  } else if (name == "--quality") {
    int q = static_cast<int>(OptNum(argc, argv, i, p));
    if (p.ok) plan.quality = q;
  } else {
    return Took::NotMine;
  }
  return Took::Yes;
}

// The options that add steps to the plan, in the order given.
Took TakeStepOption(const std::string& name, int argc, char** argv, int& i, Parse& p, imgbatch::Plan& plan) {
  imgbatch::Step s;
  if (name == "--rotate") {
    s = NewStep(imgbatch::Rotate);
    s.deg = static_cast<int>(OptNum(argc, argv, i, p));
  } else if (name == "--flip") {
    const std::string v = Opt(argc, argv, i, p);
    if (v != "h" && v != "v") {
      Fail(TRAF("--flip 은 h 또는 v 입니다: %s", v.c_str()));
      return Took::Stop;
    }
    s = NewStep(imgbatch::Flip);
    s.horizontal = v == "h";
  } else if (name == "--resize-pct") {
    s = NewStep(imgbatch::Resize);
    s.mode = imgbatch::Percent;
    s.pct = OptReal(argc, argv, i, p);
  } else if (name == "--resize-long") {
    s = NewStep(imgbatch::Resize);
    s.mode = imgbatch::Long;
    s.axis = static_cast<int>(OptNum(argc, argv, i, p));
  } else if (name == "--rename") {
    s = NewStep(imgbatch::Rename);
    s.pattern = Opt(argc, argv, i, p);
  } else if (name == "--rename-start") {
    // Sets the start of the rename steps given so far; adds no step.
    const int start = static_cast<int>(OptNum(argc, argv, i, p));
    if (p.ok)
      for (imgbatch::Step& r : plan.steps)
        if (r.kind == imgbatch::Rename) r.start = start;
    return Took::Yes;
  } else {
    return Took::NotMine;
  }
  if (p.ok) plan.steps.push_back(s);
  return Took::Yes;
}

// Scans the options after the command word and checks the request before
// any file is touched; false when the command ends (its record printed).
bool ReadRequest(int argc, char** argv, Request& req) {
  Parse p;
  for (int i = 2; i < argc && p.ok; ++i) {
    const std::string name = argv[i];
    Took took = TakeOutputOption(name, argc, argv, i, p, req);
    if (took == Took::NotMine) took = TakeStepOption(name, argc, argv, i, p, req.plan);
    if (took == Took::Stop) return false;
    if (took == Took::NotMine) {
      Fail(TRAF("batch: 모르는 옵션입니다: %s", name.c_str()));
      return false;
    }
  }
  if (!p.ok) {
    Fail(p.err);
    return false;
  }
  if (req.inputs.empty()) {
    Fail(TRA("batch: --in 이 하나 이상 필요합니다"));
    return false;
  }
  std::string err;
  if (imgbatch::Validate(req.plan, err)) return true;
  Fail(err);
  return false;
}

struct Tally {
  int done = 0;
  int skipped = 0;
  int failed = 0;
};

// The text line of one input: a failure on standard error, a skip or a
// written file on standard output.
void Report(bool ran, const imgbatch::ItemResult& r, Tally& tally) {
  const std::string src = Shown(r.src), dst = Shown(r.dst);
  if (!ran) {
    std::fprintf(stderr, "%s", TRAF("실패: %s — %s\n", src.c_str(), Shown(r.error).c_str()).c_str());
    ++tally.failed;
  } else if (r.skipped) {
    std::printf("%s", TRAF("건너뜀: %s (이미 있습니다)\n", dst.c_str()).c_str());
    ++tally.skipped;
  } else {
    std::printf("%s -> %s%s\n", src.c_str(), dst.c_str(), r.overwrote ? TRA(" (덮어씀)") : "");
    // Written from what could be read of a damaged source.
    if (!r.damage.empty()) std::printf("%s — %s\n", src.c_str(), Shown(r.damage).c_str());
    // Written without part of the source; a source to be removed was kept.
    if (!r.dropped.empty())
      std::printf("%s — %s%s%s\n", src.c_str(), r.dropped.c_str(), r.keptSrc ? " · " : "", r.keptWhy.c_str());
    // A source to be removed was kept for another reason: damaged, or changed.
    else if (r.keptSrc)
      std::printf("%s — %s\n", src.c_str(), r.keptWhy.c_str());
    // Written over itself without metadata no writer carries.
    if (!r.leftOut.empty()) std::printf("%s — %s\n", src.c_str(), r.leftOut.c_str());
    // Written, but the source the user asked to remove is still there.
    if (!r.error.empty())
      std::fprintf(stderr, "%s", TRAF("원본을 남겼습니다: %s — %s\n", src.c_str(), Shown(r.error).c_str()).c_str());
    ++tally.done;
  }
}

}  // namespace

int RunBatchCli(int argc, char** argv) {
  Request req;
  if (!ReadRequest(argc, argv, req)) return 1;
  const imgbatch::Hooks hooks = FileHooks();
  Tally tally;
  // Files run side by side but are reported in the order given.
  imgbatch::RunMany(req.inputs, req.plan, 0, hooks,
                    [&](size_t, bool ran, const imgbatch::ItemResult& r) { Report(ran, r, tally); });
  BatchSummary(tally.done, tally.skipped, tally.failed);
  return tally.failed > 0 ? 1 : 0;
}

}  // namespace pvcli
