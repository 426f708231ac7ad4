// Plan validation, sizes, names and destination paths.
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdint>

#include "batch/imgbatch.h"
#include "batch/names.h"
#include "io/imgfmt.h"
#include "ops/geometry.h"
#include "pvi18n.h"

namespace imgbatch {
namespace {

// A path with no '/' is its own file name; one ending in '/' gives an empty name.
std::string FileName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Runs of '/' made one and trailing '/' dropped; letter case is kept, as
// the usual file systems here tell names apart by it.
std::string Norm(const std::string& path) {
  std::string out;
  out.reserve(path.size());
  for (char c : path) {
    // Skips a '/' that directly follows another, so "a//b" becomes "a/b".
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out += c;
  }
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

// A piece of a name that must stay inside one folder entry.
bool UnsafePiece(const std::string& piece) {
  // An empty piece passes here; CheckName refuses an empty entry on its own.
  return piece.find('/') != std::string::npos || piece.find('\0') != std::string::npos ||
         piece == "." || piece == "..";
}

// The rename steps decide the name; the last one wins.
std::string NameOf(const std::string& src, const Plan& plan, int seq) {
  std::string name = BaseOf(src);
  // Each ApplyRename starts again from the source's base name, so an earlier rename never feeds a
  // later one.
  for (const Step& s : plan.steps)
    if (s.kind == Rename) name = ApplyRename(src, s, seq);
  return name;
}

}  // namespace

std::string Join(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  std::string f = folder;
  while (f.size() > 1 && f.back() == '/') f.pop_back();
  // Trailing slashes are trimmed, but a folder of only slashes ends as "/", so Join("//", "x")
  // gives "/x", not "//x"; Join("a/", "x") gives "a/x".
  if (f == "/") return f + name;
  return f + "/" + name;
}

std::string WantedExt(const Plan& plan, const std::string& src) {
  // Without a forced extension the source's own is used, lowercased by ExtOf; a forced one keeps
  // its case and only loses one leading '.'.
  if (plan.forceExt.empty()) return ExtOf(src);
  // "--to .png" means png, not a name ending in "..png".
  return plan.forceExt[0] == '.' ? plan.forceExt.substr(1) : plan.forceExt;
}

bool FitsBySize(const std::string& ext) {
  // An extension with no writing format gives null and so false.
  const imgfmt::Format* format = imgfmt::ForWriting(ext);
  return format && format->writer == imgfmt::Writer::Jpeg;
}

std::string DirOf(const std::string& path) {
  size_t slash = path.rfind('/');
  // No '/' means no folder part; Join then returns the bare name, keeping the output beside a
  // relative source.
  if (slash == std::string::npos) return std::string();
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
  std::string name = FileName(path);
  size_t dot = name.rfind('.');
  // A leading dot marks a hidden name, not an extension: ".bashrc" stays whole, and
  // "a/photo.tar.gz" gives "photo.tar".
  if (dot == std::string::npos || dot == 0) return name;
  return name.substr(0, dot);
}

std::string ExtOf(const std::string& path) {
  std::string name = FileName(path);
  size_t dot = name.rfind('.');
  // ".bashrc" and "a." have no extension; "IMG.JPG" gives "jpg".
  if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return std::string();
  std::string ext = name.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

bool SamePath(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  // Both exist: the same device and inode, or one name under two spellings on a case-folding file
  // system.
  if (stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0)
    return (sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino) || imgio::CaseFoldedSame(a, b);
  // When either is missing, only the text is compared after Norm, so "a//b/" matches "a/b" but
  // "A/b" does not.
  return Norm(a) == Norm(b);
}

bool Validate(const Plan& plan, std::string& err) {
  if (plan.where == Pinned && plan.pinned.empty()) {
    err = TRA("저장할 폴더를 골라 주십시오");
    return false;
  }
  if (plan.where == Sub && plan.subName.empty()) {
    err = TRA("하위 폴더 이름을 적어 주십시오");
    return false;
  }
  for (const Step& s : plan.steps) {
    if (s.kind == Resize && s.mode == Kb && !plan.forceExt.empty()) {
      // With a forced extension WantedExt ignores the source, so the empty one stands for every
      // file; without it the check waits for each file in FitToTarget.
      if (!FitsBySize(WantedExt(plan, ""))) {
        err = TRA("용량으로 맞추기는 JPG 로 저장할 때만 됩니다");
        return false;
      }
    }
    if (s.kind == Rotate && s.deg != 90 && s.deg != 180 && s.deg != 270) {
      err = TRA("회전은 90·180·270 도만 됩니다");
      return false;
    }
  }
  // Texts from outside must not lead the output out of its folder.
  if (plan.where == Sub && UnsafePiece(plan.subName)) {
    err = TRAF("하위 폴더 이름으로 쓸 수 없습니다('/'·NUL 이 들었거나 '.'·'..' 입니다): %s",
               plan.subName.c_str());
    return false;
  }
  if (UnsafePiece(plan.prefix)) {
    err = TRAF("앞에 붙일 글자로 쓸 수 없습니다('/'·NUL 이 들었거나 '.'·'..' 입니다): %s",
               plan.prefix.c_str());
    return false;
  }
  if (UnsafePiece(plan.suffix)) {
    err = TRAF("뒤에 붙일 글자로 쓸 수 없습니다('/'·NUL 이 들었거나 '.'·'..' 입니다): %s",
               plan.suffix.c_str());
    return false;
  }
  // Both forms are checked: "..." passes as written but becomes ".." once its leading dot is
  // dropped.
  if (!plan.forceExt.empty() && (UnsafePiece(plan.forceExt) || UnsafePiece(WantedExt(plan, "")))) {
    err = TRAF("확장자로 쓸 수 없습니다('/'·NUL 이 들었거나 '.'·'..' 입니다): %s",
               plan.forceExt.c_str());
    return false;
  }
  return true;
}

bool PlanSize(int w, int h, const Step& step, int& outW, int& outH, std::string& err) {
  if (w < 1 || h < 1) {
    err = TRA("원본 크기를 알 수 없습니다");
    return false;
  }
  const double dw = w, dh = h;
  switch (step.mode) {
    case Percent:
      if (step.pct <= 0) {
        err = TRA("비율은 0 보다 커야 합니다");
        return false;
      }
      // E.g. 4000x3000 at 25 percent asks for 1000x750.
      return imgops::SizeFromReal(dw * step.pct / 100, dh * step.pct / 100, outW, outH, err);
    case Pixels: {
      const bool hasW = step.w > 0, hasH = step.h > 0;
      if (!hasW && !hasH) {
        err = TRA("가로·세로 중 하나는 있어야 합니다");
        return false;
      }
      if (!step.keepRatio) {
        if (!hasW || !hasH) {
          err = TRA("가로와 세로를 모두 적어야 합니다");
          return false;
        }
        return imgops::SizeFromReal(step.w, step.h, outW, outH, err);
      }
      // Only a height keeps the ratio from it: 4000x3000 with h 600 gives 800x600.
      if (!hasW) return imgops::SizeFromReal(dw * step.h / dh, step.h, outW, outH, err);
      if (!hasH) return imgops::SizeFromReal(step.w, dh * step.w / dw, outW, outH, err);
      // The smaller scale fits the picture inside the box: 4000x3000 in 1000x1000 scales by 0.25
      // to 1000x750.
      const double s = std::min(step.h / dh, step.w / dw);
      return imgops::SizeFromReal(dw * s, dh * s, outW, outH, err);
    }
    case Long:
    case Short: {
      if (step.axis < 1) {
        err = TRA("축 길이는 0 보다 커야 합니다");
        return false;
      }
      // A square's long side is its width and its short side its height:
      // the same length either way.
      const double side = step.mode == Long ? (w >= h ? dw : dh) : (w <= h ? dw : dh);
      // A long side of 1200 on 4000x3000 scales by 0.3 to 1200x900.
      const double s = step.axis / side;
      return imgops::SizeFromReal(dw * s, dh * s, outW, outH, err);
    }
    case Kb:
      if (step.kb < 1) {
        err = TRA("목표 용량은 0 보다 커야 합니다");
        return false;
      }
      // A target size only needs a positive value here; the pixels stay and the JPEG quality is
      // fitted when saving.
      break;
    default:
      break;
  }
  outW = w;
  outH = h;
  return true;
}

std::string ApplyRename(const std::string& src, const Step& step, int seq) {
  const std::string base = BaseOf(src);
  if (step.pattern.empty()) return base;
  // Widened so a large start plus seq cannot overflow int; start 1 at seq 4 gives "5".
  const std::string n = std::to_string(static_cast<int64_t>(step.start) + seq);
  const std::string& p = step.pattern;
  std::string out;
  for (size_t i = 0; i < p.size();) {
    // compare with a count past the end just compares the shorter rest, so a tail such as "{n" is
    // copied as text.
    if (p.compare(i, 3, "{n}") == 0) {
      out += n;
      i += 3;
    } else if (p.compare(i, 6, "{name}") == 0) {
      out += base;
      i += 6;
    } else {
      out += p[i++];
    }
  }
  // The case applies to the whole result, the inserted base name included; other settings keep it
  // as built.
  if (step.nameCase == Lower || step.nameCase == Upper)
    for (char& c : out) {
      const int u = static_cast<unsigned char>(c);
      c = static_cast<char>(step.nameCase == Lower ? std::tolower(u) : std::toupper(u));
    }
  return out;
}

bool CheckName(const std::string& src, const Plan& plan, int seq, std::string& err) {
  const std::string name = NameOf(src, plan, seq);
  const std::string ext = WantedExt(plan, src);
  const std::string file = plan.prefix + name + plan.suffix + (ext.empty() ? "" : "." + ext);
  // The name alone and the full entry are both checked; an empty name with no prefix, suffix or
  // extension gives an empty entry.
  if (UnsafePiece(name) || UnsafePiece(file) || file.empty()) {
    err = TRAF("파일 이름으로 쓸 수 없습니다('/'·NUL 이 들었거나 '.'·'..' 입니다): %s", file.c_str());
    return false;
  }
  return true;
}

std::string PlanPath(const std::string& src, const Plan& plan, int seq,
                     const std::function<bool(const std::string&)>& exists, bool& overwrite, bool& skip) {
  overwrite = skip = false;
  const std::string stem = plan.prefix + NameOf(src, plan, seq) + plan.suffix;
  const std::string ext = WantedExt(plan, src);
  const std::string dot = ext.empty() ? "" : "." + ext;
  // By default the output goes beside its source.
  std::string folder = DirOf(src);
  if (plan.where == Pinned) folder = plan.pinned;
  else if (plan.where == Sub) folder = Join(folder, plan.subName);
  const std::string dst = Join(folder, stem + dot);
  // With no exists hook the plain name is returned unchecked, as ReadInTurn and LoadAndApply use
  // it.
  if (!exists || !exists(dst)) return dst;
  if (plan.clash == Overwrite) {
    overwrite = true;
    return dst;
  }
  if (plan.clash == Number) {
    // "photo.jpg" taken tries "photo (2).jpg" up to "photo (999).jpg"; when all are taken it falls
    // through to skip.
    for (int k = 2; k <= 999; ++k) {
      std::string candidate = Join(folder, stem + " (" + std::to_string(k) + ")" + dot);
      if (!exists(candidate)) return candidate;
    }
  }
  // Reached under Skip, or by Number with no free number left.
  skip = true;
  return dst;
}

bool MayDeleteOriginal(const Plan& plan, const std::string& src, const std::string& dst) {
  // An in-place result, the destination being the source itself, never sends the source to the
  // Trash.
  return plan.deleteOriginal && !SamePath(src, dst);
}

}  // namespace imgbatch
