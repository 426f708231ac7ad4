// The per-file runner: load, transform, place, save, and the Trash.
#include <cstdint>
#include <functional>
#include <vector>

#include "batch/imgbatch.h"
#include "batch/names.h"
#include "ops/geometry.h"
#include "pvi18n.h"

namespace imgbatch {
namespace {

// The highest quality up to `top` whose encoding fits in `limit` bytes, by
// bisection with at most eight encodes of the one prepared picture; fitted is
// false (and quality 1) when even quality 1 does not fit.
bool FitQuality(const std::string& ext, const imgops::Buf& pic, int top, int64_t limit, int& quality,
                bool& fitted, std::string& err) {
  imgio::Prepared prepared;
  if (!imgio::Prepare(ext, pic, prepared, err)) return false;
  auto fits = [&](int q) {
    std::vector<uint8_t> bytes;
    std::string ignored;
    return imgio::Encode(prepared, q, bytes, ignored) && static_cast<int64_t>(bytes.size()) <= limit;
  };
  fitted = true;
  if (fits(top)) {
    quality = top;
    return true;
  }
  // Invariant: lo fits (0 stands for "none known"), hi does not.
  int lo = 0, hi = top;
  while (hi - lo > 1) {
    const int mid = lo + (hi - lo) / 2;
    if (fits(mid)) lo = mid;
    else hi = mid;
  }
  quality = lo > 0 ? lo : 1;
  fitted = lo > 0;
  return true;
}

const Step* KbStep(const Plan& plan) {
  const Step* last = nullptr;
  for (const Step& s : plan.steps)
    if (s.kind == Resize && s.mode == Kb) last = &s;
  return last;
}

void AddWarning(imgio::SaveResult& save, const std::string& warning) {
  save.why = save.why.empty() ? warning : warning + " · " + save.why;
}

// A target-size step chooses the JPEG quality; only a JPEG can be fitted.
bool FitToTarget(const Plan& plan, const std::string& src, const imgops::Buf& pic, imgio::SaveOpt& opt,
                 std::string& warning, std::string& err) {
  const Step* kb = KbStep(plan);
  if (!kb) return true;
  const std::string ext = WantedExt(plan, src);
  if (!FitsBySize(ext)) {
    warning = TRA("용량으로 맞추기는 JPG 로 저장할 때만 됩니다");
    return true;
  }
  const int top = plan.quality < 1 ? 1 : plan.quality > 100 ? 100 : plan.quality;
  const int64_t limit = static_cast<int64_t>(kb->kb) * 1024;
  bool fitted = false;
  if (!FitQuality(ext, pic, top, limit, opt.quality, fitted, err)) return false;
  if (!fitted) warning = TRAF("가장 낮은 품질로도 목표 용량(%d KB)에 맞추지 못했습니다", kb->kb);
  return true;
}

// Applies the rotate, flip and resize steps in order to the loaded picture
// itself (mirrors and half turns where it is; a step that makes a new
// picture lets the old one go at once); turned is set when the pixels were
// rotated or mirrored.
bool ApplySteps(const Plan& plan, imgops::Buf& pic, bool& turned, std::string& err) {
  for (const Step& s : plan.steps) {
    bool ok = true;
    if (s.kind == Rotate) {
      ok = imgops::Rotate(pic, s.deg, pic, err);
      turned = turned || ok;
    } else if (s.kind == Flip) {
      ok = s.horizontal ? imgops::FlipH(pic, pic, err) : imgops::FlipV(pic, pic, err);
      turned = turned || ok;
    } else if (s.kind == Resize) {
      int nw = 0, nh = 0;
      ok = PlanSize(pic.w, pic.h, s, nw, nh, err);
      if (ok && (nw != pic.w || nh != pic.h)) ok = imgops::Resize(pic, nw, nh, pic, err);
    }
    if (!ok) return false;
  }
  return true;
}

// Writes the file at dst: false with err, and save.taken when the saver found
// the destination taken.
using Writer = std::function<bool(const std::string& dst, imgio::SaveResult& save, std::string& err)>;

// A destination that overwriting may not replace, since the run itself put
// or found it there: the result becomes the failure's message.
bool ReplacesOfRun(const Hooks& hooks, ItemResult& result) {
  const RunFile what = hooks.ofRun ? hooks.ofRun(result.dst) : RunFile::None;
  const char* dst = result.dst.c_str();
  switch (what) {
    case RunFile::None:
      return false;
    case RunFile::LaterInput:
      // It would be read as this file's result.
      result.error = TRAF("아직 읽지 않은 다른 입력 파일을 덮어쓰게 되어 그대로 두었습니다: %s", dst);
      break;
    case RunFile::EarlierInput:
      result.error = TRAF("이번 작업의 다른 입력 파일을 덮어쓰게 되어 그대로 두었습니다: %s", dst);
      break;
    case RunFile::Result:
      result.error = TRAF("이번 작업에서 먼저 만든 파일을 덮어쓰게 되어 그대로 두었습니다: %s", dst);
      break;
  }
  return true;
}

// Chooses the destination and writes there; a name taken after the check is
// skipped (Skip) or passed for the next free number (Number). False with
// result.error; result.skipped when skipped.
bool PlaceAndSave(const std::string& src, const Plan& plan, int seq, const Hooks& hooks, const Writer& write,
                  ItemResult& result) {
  std::vector<std::string> taken;
  auto exists = [&](const std::string& path) {
    for (const std::string& t : taken)
      if (t == path) return true;
    return hooks.exists && hooks.exists(path);
  };
  bool madeDir = false;
  for (;;) {
    bool overwrite = false, skip = false;
    result.dst = PlanPath(src, plan, seq, exists, overwrite, skip);
    result.overwrote = overwrite;
    if (skip) {
      result.ok = result.skipped = true;
      return true;
    }
    if (overwrite && ReplacesOfRun(hooks, result)) return false;
    const std::string folder = DirOf(result.dst);
    if (!madeDir && !folder.empty() && hooks.makeDir && !hooks.makeDir(folder, result.error)) return false;
    madeDir = true;
    std::string err;
    if (write(result.dst, result.save, err)) return true;
    if (plan.clash == Overwrite || !result.save.taken) {
      // Why the system refused the write, as a single save says it.
      result.error = imgio::WithWriteFailureWhy(err, result.save.sysError);
      return false;
    }
    taken.push_back(result.dst);
    result.save = imgio::SaveResult();
  }
}

// Number and Skip must never replace a file, also one that appears after the
// check: the saver refuses a taken destination and the name counts as
// existing from then on.
imgio::SaveOpt SaveOptions(const Plan& plan, const imgio::Loaded* loaded, bool pixelsRotated) {
  imgio::SaveOpt opt;
  opt.quality = plan.quality;
  opt.meta = loaded;
  opt.pixelsRotated = pixelsRotated;
  opt.noReplace = plan.clash != Overwrite;
  return opt;
}

// Why a source asked to go to the Trash stays; empty when it may go: it is
// still the file that was read (id), not a result written meanwhile under
// another spelling of its name, and it holds nothing the result lacks.
std::string KeepSourceWhy(const std::string& src, const imgio::FileId& id, const ItemResult& result) {
  if (!result.dropped.empty()) return TRA("결과에 빠진 것이 있어 원본을 남겼습니다");
  if (!result.damage.empty()) return TRA("손상된 원본이라 남겼습니다");
  imgio::FileId now;
  if (!id.known || !imgio::FileIdOf(src, now) || !(now == id)) return TRA("읽은 뒤에 바뀐 원본이라 남겼습니다");
  return {};
}

// What follows a placed file: the fitting warning, and the Trash.
bool Finish(const std::string& src, const imgio::FileId& id, const Plan& plan, const Hooks& hooks,
            const std::string& warning, ItemResult& result) {
  if (result.skipped) {
    result.dropped.clear();
    return true;
  }
  if (!warning.empty()) AddWarning(result.save, warning);
  if (!imgio::OverSource(src, id, result.dst)) result.leftOut.clear();
  if (!result.leftOut.empty()) AddWarning(result.save, result.leftOut);
  const bool trashAsked = MayDeleteOriginal(plan, src, result.dst);
  if (trashAsked) result.keptWhy = KeepSourceWhy(src, id, result);
  result.keptSrc = !result.keptWhy.empty();
  if (trashAsked && !result.keptSrc && hooks.trash) {
    std::string err;
    result.deletedSrc = hooks.trash(src, err);
    if (!result.deletedSrc) result.error = err.empty() ? std::string(TRA("원본을 지우지 못했습니다")) : err;
  }
  result.ok = true;
  return true;
}

// A first step that resizes to a size known from the stored picture lets a
// large JPEG decode at a reduced scale; the step is then fixed to the size
// the full picture gives, whatever size the loaded one has.
imgio::Target FirstResizeTarget(Plan& sized) {
  if (sized.steps.empty() || sized.steps[0].kind != Resize || sized.steps[0].mode == Kb) return nullptr;
  return [&sized](int w, int h, int& tw, int& th) {
    std::string ignored;
    Step& first = sized.steps[0];
    if (!PlanSize(w, h, first, tw, th, ignored)) return false;
    first.mode = Pixels;
    first.keepRatio = false;
    first.w = tw;
    first.h = th;
    return true;
  };
}

// A first step that turns is made while loading (a JPEG is then decoded
// straight into the turned picture): its angle, the step taken out of the
// plan; 0 when the plan starts otherwise.
int FirstTurn(Plan& sized) {
  if (sized.steps.empty() || sized.steps[0].kind != Rotate) return 0;
  const int deg = sized.steps[0].deg;
  sized.steps.erase(sized.steps.begin());
  return deg;
}

// Loads the source and applies the steps; loaded.buf ends as the picture to
// save.
bool LoadAndApply(const std::string& src, const Plan& plan, int seq, imgio::Loaded& loaded, bool& pixelsRotated,
                  ItemResult& result) {
  result = ItemResult();
  result.src = src;
  if (!Validate(plan, result.error)) return false;
  if (!CheckName(src, plan, seq, result.error)) return false;
  Plan sized = plan;
  const int turn = FirstTurn(sized);
  if (!(turn ? imgio::LoadTurned(src, turn, loaded, result.error, true)
             : imgio::LoadForSize(src, FirstResizeTarget(sized), loaded, result.error, true)))
    return false;
  imgio::DropUncarriedSource(loaded);
  result.damage = loaded.damage;
  pixelsRotated = loaded.uprighted || turn != 0;
  if (!ApplySteps(sized, loaded.buf, pixelsRotated, result.error)) return false;
  bool overwrite = false, skip = false;
  const std::string planned = PlanPath(src, plan, seq, {}, overwrite, skip);
  result.dropped = imgio::SaveDrops(loaded, loaded.buf, planned);
  result.leftOut = imgio::SaveLeavesOut(loaded, planned);
  return true;
}

bool RunOneUnguarded(const std::string& src, const Plan& plan, int seq, const Hooks& hooks, ItemResult& result) {
  imgio::Loaded loaded;
  bool pixelsRotated = false;
  if (!LoadAndApply(src, plan, seq, loaded, pixelsRotated, result)) return false;
  imgio::SaveOpt opt = SaveOptions(plan, &loaded, pixelsRotated);
  std::string warning;
  bool fitted = false;
  auto write = [&](const std::string& dst, imgio::SaveResult& save, std::string& err) {
    if (!fitted && !FitToTarget(plan, src, loaded.buf, opt, warning, err)) return false;
    fitted = true;
    // Over its own source: only the file read, never from a damaged one, and
    // never with less than it holds.
    return imgio::GuardSource(src, loaded.id, result.damage, result.dropped, dst, opt, err) &&
           imgio::Save(dst, loaded.buf, opt, err, &save);
  };
  if (!PlaceAndSave(src, plan, seq, hooks, write, result)) return false;
  return Finish(src, loaded.id, plan, hooks, warning, result);
}

bool PrepareUnguarded(const std::string& src, const Plan& plan, int seq,
                      const std::function<bool(const std::string&)>& exists, Made& made, ItemResult& result) {
  imgio::Loaded loaded;
  bool pixelsRotated = false;
  if (!LoadAndApply(src, plan, seq, loaded, pixelsRotated, result)) return false;
  made.opt = SaveOptions(plan, &loaded, pixelsRotated);
  made.srcId = loaded.id;
  bool overwrite = false, skip = false;
  if (plan.clash == Skip && exists) {
    PlanPath(src, plan, seq, exists, overwrite, skip);
    if (skip) {
      made.deferred = true;
      made.opt.meta = nullptr;
      return true;
    }
  }
  // Encoded for the planned name: a numbered one ends in the same extension.
  const std::string planned = PlanPath(src, plan, seq, {}, overwrite, skip);
  made.encoded = FitToTarget(plan, src, loaded.buf, made.opt, made.warning, made.err) &&
                 imgio::EncodeFile(planned, loaded.buf, made.opt, made.bytes, made.err, made.save);
  made.opt.meta = nullptr;  // the source goes with loaded; its metadata is in the bytes
  return true;
}

}  // namespace

bool PrepareOne(const std::string& src, const Plan& plan, int seq, const std::function<bool(const std::string&)>& exists,
                Made& made, ItemResult& result) {
  return imgops::GuardAlloc(result.error, [&] { return PrepareUnguarded(src, plan, seq, exists, made, result); });
}

bool PlaceOne(const std::string& src, const Plan& plan, int seq, const Hooks& hooks, Made& made,
              ItemResult& result) {
  auto write = [&](const std::string& dst, imgio::SaveResult& save, std::string& err) {
    if (made.deferred) {
      // Its name was taken when it was made, and is free now: made here.
      Made now;
      ItemResult scratch;
      if (!PrepareUnguarded(src, plan, seq, {}, now, scratch)) {
        err = scratch.error;
        return false;
      }
      made = std::move(now);
    }
    if (!made.encoded) {
      err = made.err;
      return false;
    }
    save = made.save;
    return imgio::GuardSource(src, made.srcId, result.damage, result.dropped, dst, made.opt, err) &&
           imgio::WriteFile(dst, made.bytes, made.opt, err, save);
  };
  return imgops::GuardAlloc(result.error, [&] {
    return PlaceAndSave(src, plan, seq, hooks, write, result) &&
           Finish(src, made.srcId, plan, hooks, made.warning, result);
  });
}

bool RunOne(const std::string& src, const Plan& plan, int seq, const Hooks& hooks, ItemResult& result) {
  // Exhausted memory in any step fails this file with the memory message.
  return imgops::GuardAlloc(result.error, [&] { return RunOneUnguarded(src, plan, seq, hooks, result); });
}

}  // namespace imgbatch
