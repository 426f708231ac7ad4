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
      err = TRAF("폴더를 만들지 못했습니다: %s", folder.c_str());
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

}  // namespace

int RunBatchCli(int argc, char** argv) {
  imgbatch::Plan plan;
  std::vector<std::string> inputs;
  Parse p;
  for (int i = 2; i < argc && p.ok; ++i) {
    const std::string name = argv[i];
    if (name == "--in") {
      std::string v = Opt(argc, argv, i, p);
      if (p.ok) inputs.push_back(v);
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
      if (v == "number") plan.clash = imgbatch::Number;
      else if (v == "skip") plan.clash = imgbatch::Skip;
      else if (v == "overwrite") plan.clash = imgbatch::Overwrite;
      else {
        Fail(TRAF("--clash 는 number·skip·overwrite 중 하나여야 합니다: %s", v.c_str()));
        return 1;
      }
    } else if (name == "--delete-original") {
      plan.deleteOriginal = true;
    } else if (name == "--quality") {
      int q = static_cast<int>(OptNum(argc, argv, i, p));
      if (p.ok) plan.quality = q;
    } else if (name == "--rotate") {
      imgbatch::Step s = NewStep(imgbatch::Rotate);
      s.deg = static_cast<int>(OptNum(argc, argv, i, p));
      if (p.ok) plan.steps.push_back(s);
    } else if (name == "--flip") {
      const std::string v = Opt(argc, argv, i, p);
      if (v != "h" && v != "v") {
        Fail(TRAF("--flip 은 h 또는 v 입니다: %s", v.c_str()));
        return 1;
      }
      imgbatch::Step s = NewStep(imgbatch::Flip);
      s.horizontal = v == "h";
      plan.steps.push_back(s);
    } else if (name == "--resize-pct") {
      imgbatch::Step s = NewStep(imgbatch::Resize);
      s.mode = imgbatch::Percent;
      s.pct = OptReal(argc, argv, i, p);
      if (p.ok) plan.steps.push_back(s);
    } else if (name == "--resize-long") {
      imgbatch::Step s = NewStep(imgbatch::Resize);
      s.mode = imgbatch::Long;
      s.axis = static_cast<int>(OptNum(argc, argv, i, p));
      if (p.ok) plan.steps.push_back(s);
    } else if (name == "--rename") {
      imgbatch::Step s = NewStep(imgbatch::Rename);
      s.pattern = Opt(argc, argv, i, p);
      if (p.ok) plan.steps.push_back(s);
    } else if (name == "--rename-start") {
      const int start = static_cast<int>(OptNum(argc, argv, i, p));
      if (p.ok)
        for (imgbatch::Step& s : plan.steps)
          if (s.kind == imgbatch::Rename) s.start = start;
    } else {
      Fail(TRAF("batch: 모르는 옵션입니다: %s", name.c_str()));
      return 1;
    }
  }
  if (!p.ok) {
    Fail(p.err);
    return 1;
  }
  if (inputs.empty()) {
    Fail(TRA("batch: --in 이 하나 이상 필요합니다"));
    return 1;
  }
  std::string err;
  if (!imgbatch::Validate(plan, err)) {
    Fail(err);
    return 1;
  }

  const imgbatch::Hooks hooks = FileHooks();
  int done = 0, skipped = 0, failed = 0;
  for (size_t k = 0; k < inputs.size(); ++k) {
    imgbatch::ItemResult r;
    if (!imgbatch::RunOne(inputs[k], plan, static_cast<int>(k), hooks, r)) {
      std::fprintf(stderr, "%s", TRAF("실패: %s — %s\n", r.src.c_str(), r.error.c_str()).c_str());
      ++failed;
    } else if (r.skipped) {
      std::printf("%s", TRAF("건너뜀: %s (이미 있습니다)\n", r.dst.c_str()).c_str());
      ++skipped;
    } else {
      std::printf("%s -> %s%s\n", r.src.c_str(), r.dst.c_str(), r.overwrote ? TRA(" (덮어씀)") : "");
      // Written, but the source the user asked to remove is still there.
      if (!r.error.empty())
        std::fprintf(stderr, "%s", TRAF("원본을 남겼습니다: %s — %s\n", r.src.c_str(), r.error.c_str()).c_str());
      ++done;
    }
  }
  BatchSummary(done, skipped, failed);
  return failed > 0 ? 1 : 0;
}

}  // namespace pvcli
