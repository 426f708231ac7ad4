// Batch plans as the batch window writes them, the batch calls and the
// file-system services they hand the engine.
#include <sys/stat.h>

#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <locale.h>
#include <string>
#include <vector>

#include "PVImgBridge.h"
#include "platform/imgmacio.h"

using pvbridge::FromEngine;
using pvbridge::ToEngine;

namespace {

// The C locale for number reading (Qt sets the process locale).
locale_t CLocale() {
  // Built once on first use and kept for the whole process. Passing it to the _l functions makes
  // '.' the decimal point and digits plain ASCII, whatever locale the process has.
  static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return c;
}

// Clamps a 64-bit value to the int range, e.g. 3000000000 gives 2147483647 and -5000000000 gives
// INT_MIN.
int Saturate(long long v) {
  if (v > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
  if (v < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
  return static_cast<int>(v);
}

// Casting a double outside the int range to int is undefined behaviour, so NaN gives 0 and
// out-of-range values clamp. Anything in range truncates toward zero, e.g. -2.7 gives -2.
int TruncateReal(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return std::numeric_limits<int>::max();
  if (v <= -2147483648.0) return std::numeric_limits<int>::min();
  return static_cast<int>(v);
}

// The text after its leading blanks, as C bytes.
std::string Trimmed(const QVariant& v) {
  std::string s = v.toString().toStdString();
  size_t i = s.find_first_not_of(" \t\n\r\f\v");
  // An empty or all-blank text gives the empty string, which the readers turn into 0 or false.
  return i == std::string::npos ? std::string() : s.substr(i);
}

// Only a QString counts as text; any other type, a QByteArray included, falls through to 0 or
// false in the readers.
bool IsText(const QVariant& v) { return v.typeId() == QMetaType::QString; }

bool IsReal(const QVariant& v) {
  return v.typeId() == QMetaType::Double || v.typeId() == QMetaType::Float;
}

// Bool is not listed here because each reader handles it first.
bool IsInteger(const QVariant& v) {
  switch (v.typeId()) {
    case QMetaType::Int: case QMetaType::UInt: case QMetaType::LongLong: case QMetaType::ULongLong:
    case QMetaType::Long: case QMetaType::ULong: case QMetaType::Short: case QMetaType::UShort:
    case QMetaType::Char: case QMetaType::SChar: case QMetaType::UChar:
      return true;
    default:
      return false;
  }
}

}  // namespace

// The checks run in order: flag, real, unsigned 64-bit, other integer, then text.
int PVImgBridge::readInt(const QVariant& v) {
  if (v.typeId() == QMetaType::Bool) return v.toBool() ? 1 : 0;
  if (IsReal(v)) return TruncateReal(v.toDouble());
  // An unsigned 64-bit value is compared unsigned, so anything above INT_MAX clamps to the maximum
  // instead of taking a signed read.
  if (v.typeId() == QMetaType::ULongLong) {
    const qulonglong u = v.toULongLong();
    return u > static_cast<qulonglong>(std::numeric_limits<int>::max()) ? std::numeric_limits<int>::max()
                                                                        : static_cast<int>(u);
  }
  if (IsInteger(v)) return Saturate(v.toLongLong());
  if (!IsText(v)) return 0;
  const std::string s = Trimmed(v);
  errno = 0;
  // strtoll_l saturates at 64 bits; we saturate again at 32.
  const long long n = strtoll_l(s.c_str(), nullptr, 10, CLocale());
  return Saturate(n);
}

double PVImgBridge::readReal(const QVariant& v) {
  if (v.typeId() == QMetaType::Bool) return v.toBool() ? 1 : 0;
  if (IsReal(v) || IsInteger(v)) return v.toDouble();
  if (!IsText(v)) return 0;
  const std::string s = Trimmed(v);
  // Only the leading decimal number: no "inf", "nan" or hexadecimal forms.
  size_t n = (!s.empty() && (s[0] == '+' || s[0] == '-')) ? 1 : 0;
  const size_t mantissa = n;
  auto digits = [&] {
    while (n < s.size() && std::isdigit(static_cast<unsigned char>(s[n]))) ++n;
  };
  digits();
  if (n < s.size() && s[n] == '.') {
    ++n;
    digits();
  }
  // No digit on either side of the point gives 0. So "", "+", "." and "-." are 0, while ".5" and
  // "5." are accepted.
  if (n == mantissa || (n == mantissa + 1 && s[mantissa] == '.')) return 0;
  // An exponent is taken only when a digit follows 'e' and its optional sign. So "2.5e+x" stops
  // before the 'e' and reads 2.5.
  if (n < s.size() && (s[n] == 'e' || s[n] == 'E')) {
    size_t e = n + 1;
    if (e < s.size() && (s[e] == '+' || s[e] == '-')) ++e;
    if (e < s.size() && std::isdigit(static_cast<unsigned char>(s[e]))) {
      n = e;
      digits();
    }
  }
  // Only the checked prefix reaches strtod_l, so trailing text and forms such as "inf" never do.
  const double d = strtod_l(s.substr(0, n).c_str(), nullptr, CLocale());
  // An overflowing text such as "1e999" parses to infinity and is returned as 0.
  return std::isfinite(d) ? d : 0;
}

// A text is true when it starts with Y, y, T or t, or when its leading integer is nonzero. For
// example, "-007" is true, while "0.5" and "no" are false.
bool PVImgBridge::readBool(const QVariant& v) {
  if (v.typeId() == QMetaType::Bool) return v.toBool();
  if (IsReal(v)) return v.toDouble() != 0;
  if (IsInteger(v)) return v.toLongLong() != 0 || v.toULongLong() != 0;
  if (!IsText(v)) return false;
  const std::string s = Trimmed(v);
  // The test uses only the first character, so "yes", "True" and "t" all count.
  if (!s.empty() && std::strchr("YyTt", s[0])) return true;
  size_t i = (!s.empty() && (s[0] == '+' || s[0] == '-')) ? 1 : 0;
  while (i < s.size() && s[i] == '0') ++i;
  return i < s.size() && s[i] >= '1' && s[i] <= '9';
}

namespace {

// The match is exact and case-sensitive. An unknown or empty word leaves kind untouched and gives
// false.
bool StepKind(const QString& word, int& kind) {
  static const std::pair<const char16_t*, int> kinds[] = {
      {u"rotate", imgbatch::Rotate}, {u"flip", imgbatch::Flip}, {u"exif", imgbatch::Exif},
      {u"resize", imgbatch::Resize}, {u"rename", imgbatch::Rename}};
  for (const auto& [name, k] : kinds) {
    if (word == QStringView(name)) {
      kind = k;
      return true;
    }
  }
  return false;
}

// Any other word, the empty one included, selects Percent.
int ResizeMode(const QString& word) {
  if (word == u"pixels") return imgbatch::Pixels;
  if (word == u"long") return imgbatch::Long;
  if (word == u"short") return imgbatch::Short;
  if (word == u"kb") return imgbatch::Kb;
  return imgbatch::Percent;
}

void FillResize(const QVariantMap& m, imgbatch::Step& s) {
  s.mode = ResizeMode(m.value(QStringLiteral("mode")).toString());
  s.pct = PVImgBridge::readReal(m.value(QStringLiteral("pct")));
  // A missing, unparsable or zero percentage all become 100.
  if (s.pct == 0) s.pct = 100;
  s.w = PVImgBridge::readInt(m.value(QStringLiteral("w")));
  s.h = PVImgBridge::readInt(m.value(QStringLiteral("h")));
  const auto keep = m.find(QStringLiteral("keepRatio"));
  // keepRatio is true only when the key is absent. A key that is present goes through readBool, so
  // an empty text makes it false.
  s.keepRatio = keep == m.end() || PVImgBridge::readBool(*keep);
  s.axis = PVImgBridge::readInt(m.value(QStringLiteral("axis")));
  s.kb = PVImgBridge::readInt(m.value(QStringLiteral("kb")));
}

void FillRename(const QVariantMap& m, imgbatch::Step& s) {
  s.pattern = ToEngine(m.value(QStringLiteral("pattern")).toString());
  const auto start = m.find(QStringLiteral("start"));
  // Only an absent key gives 1; a present but non-numeric start reads as 0.
  s.start = start == m.end() ? 1 : PVImgBridge::readInt(*start);
  const QString nameCase = m.value(QStringLiteral("case")).toString();
  // Any word other than "lower" or "upper" keeps the name's case.
  s.nameCase = nameCase == u"lower" ? imgbatch::Lower : nameCase == u"upper" ? imgbatch::Upper : imgbatch::Keep;
}

// False for a step whose kind is absent or unknown: it is dropped.
bool ToStep(const QVariantMap& m, imgbatch::Step& s) {
  if (!StepKind(m.value(QStringLiteral("kind")).toString(), s.kind)) return false;
  switch (s.kind) {
    case imgbatch::Rotate: s.deg = PVImgBridge::readInt(m.value(QStringLiteral("deg"))); break;
    case imgbatch::Flip: s.horizontal = PVImgBridge::readBool(m.value(QStringLiteral("h"))); break;
    case imgbatch::Resize: FillResize(m, s); break;
    case imgbatch::Rename: FillRename(m, s); break;
    // Exif steps carry no values beyond their kind.
    default: break;
  }
  return true;
}

}  // namespace

imgbatch::Plan PVImgBridge::toEnginePlan(const PVBatchPlan& plan) {
  imgbatch::Plan p;
  // The steps keep their order. An entry that is not a map becomes an empty map, has no kind, and
  // is dropped.
  for (const QVariant& v : plan.steps) {
    imgbatch::Step s;
    if (ToStep(v.toMap(), s)) p.steps.push_back(std::move(s));
  }
  p.where = plan.where == u"sub" ? imgbatch::Sub : plan.where == u"pinned" ? imgbatch::Pinned : imgbatch::Same;
  p.subName = ToEngine(plan.subName);
  p.pinned = ToEngine(plan.pinned);
  p.prefix = ToEngine(plan.prefix);
  p.suffix = ToEngine(plan.suffix);
  p.clash = plan.clash == u"skip" ? imgbatch::Skip : plan.clash == u"overwrite" ? imgbatch::Overwrite : imgbatch::Number;
  p.deleteOriginal = plan.deleteOriginal;
  // Only 0 is replaced by 90; every other value, negatives included, passes through unchanged.
  p.quality = plan.quality == 0 ? 90 : plan.quality;
  p.forceExt = ToEngine(plan.forceExt);
  return p;
}

std::optional<QString> PVImgBridge::batchValidate(const PVBatchPlan& plan) {
  std::string err;
  // Gives nothing when the engine accepts the plan, and the engine's message otherwise.
  if (imgbatch::Validate(toEnginePlan(plan), err)) return std::nullopt;
  return FromEngine(err);
}

int PVImgBridge::batchOverwriteCount(const QStringList& paths, const PVBatchPlan& plan) {
  const imgbatch::Plan p = toEnginePlan(plan);
  int count = 0;
  int seq = 1;
  // Each path is planned with seq counting from 1 in list order. Only the exists hook is
  // consulted, so nothing is written or made. A path counts when its plan would overwrite and is
  // not skipped.
  for (const QString& path : paths) {
    bool overwrite = false;
    bool skip = false;
    imgbatch::PlanPath(ToEngine(path), p, seq++, BatchExistsHook, overwrite, skip);
    if (overwrite && !skip) ++count;
  }
  return count;
}

namespace {

std::vector<std::string> ToEngineList(const QStringList& paths) {
  std::vector<std::string> out;
  for (const QString& p : paths) out.push_back(ToEngine(p));
  return out;
}

bool AnySame(const std::vector<std::string>& paths, const std::string& at) {
  for (const std::string& p : paths)
    if (imgbatch::SamePath(at, p)) return true;
  return false;
}

}  // namespace

PVBatchItem PVImgBridge::batchRun(const QString& path, const PVBatchPlan& plan, int seq, const QStringList& later,
                                  const QStringList& earlier, const QStringList& written) {
  const std::string src = ToEngine(path);
  // The three lists are converted once, when the lambda is built, rather than on each query. The
  // lambda owns its copies, so it stays valid for the whole run.
  const auto ofRun = [src, later = ToEngineList(later), earlier = ToEngineList(earlier),
                      written = ToEngineList(written)](const std::string& at) {
    // The checks run in order, so a path that is both a result and a later input reports Result.
    if (AnySame(written, at)) return imgbatch::RunFile::Result;
    if (AnySame(later, at)) return imgbatch::RunFile::LaterInput;
    // Over its own source is the in-place save that the saver guards.
    if (!imgbatch::SamePath(at, src) && AnySame(earlier, at)) return imgbatch::RunFile::EarlierInput;
    return imgbatch::RunFile::None;
  };
  // The Hooks fields are given in declaration order: exists, make folder, trash, then the run's
  // own files.
  const imgbatch::Hooks hooks{BatchExistsHook, BatchMakeDirHook, BatchTrashHook, ofRun};
  imgbatch::ItemResult res;
  imgbatch::RunOne(src, toEnginePlan(plan), seq, hooks, res);
  PVBatchItem item;
  item.src = FromEngine(res.src);
  item.dst = FromEngine(res.dst);
  item.error = FromEngine(res.error);
  item.ok = res.ok;
  item.skipped = res.skipped;
  item.overwrote = res.overwrote;
  item.deletedSrc = res.deletedSrc;
  // The metadata flags come from the nested save result rather than from the item result itself.
  item.metaWanted = res.save.metaWanted;
  item.metaKept = res.save.metaKept;
  item.damage = FromEngine(res.damage);
  item.dropped = FromEngine(res.dropped);
  item.keptSrc = res.keptSrc;
  item.keptWhy = FromEngine(res.keptWhy);
  return item;
}

bool BatchExistsHook(const std::string& path) {
  struct stat st;
  // stat follows links, so a dangling link counts as absent. Any stat failure, a permission error
  // included, also reads as "does not exist".
  return ::stat(path.c_str(), &st) == 0;
}

namespace {

bool IsDir(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

bool BatchMakeDirHook(const std::string& folder, std::string& err) {
  if (folder.empty()) {
    err = std::strerror(ENOENT);
    return false;
  }
  size_t pos = 0;
  while (pos != std::string::npos) {
    // The search starts one past pos, so a leading '/' is never made. For example, "/a/b" creates
    // "/a" and then "/a/b", and "a/b" creates "a" and then "a/b". The last prefix is the whole
    // path, after which find returns npos and the loop ends.
    pos = folder.find('/', pos + 1);
    const std::string part = folder.substr(0, pos);
    if (IsDir(part)) continue;
    // The new folder's mode is 0777 narrowed by the process umask.
    if (::mkdir(part.c_str(), 0777) == 0) continue;
    const int e = errno;
    if (e == EEXIST && IsDir(part)) continue;  // made by someone else meanwhile
    // An existing name that is not a folder is reported as ENOTDIR rather than EEXIST.
    err = std::strerror(e == EEXIST ? ENOTDIR : e);
    return false;
  }
  return true;
}

// Only forwards to the platform's Trash call, with its result and message.
bool BatchTrashHook(const std::string& path, std::string& err) { return imgmacio::Trash(path, err); }
