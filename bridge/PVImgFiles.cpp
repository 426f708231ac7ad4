// The file commands of the image window and the WebP facts of a document's
// source: the engine's platform layer, with its errno values worded.
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "PVImgBridge.h"
#include "io/imgio.h"
#include "io/webpread.h"
#include "platform/fileplace.h"
#include "platform/imgmacio.h"
#include "platform/partfile.h"
#include "pvi18n.h"

using pvbridge::FromEngine;
using pvbridge::ToEngine;

namespace {

using PlaceFn = bool (*)(const std::string&, const std::string&, int&);

QString SystemText(int code) { return FromEngine(std::strerror(code)); }

// The system's text for a failure, where the caller asked for it.
bool Failed(int code, QString* error) {
  if (error) *error = SystemText(code);
  return false;
}

// Why a file command failed, in the user's words where they cannot mislead:
// the source gone meanwhile, the name taken meanwhile, a full or read-only
// disk. No permission is left to the system's text, as it may be the
// file's or the folder's.
bool PlaceFailed(int code, QString* error) {
  if (!error) return false;
  switch (code) {
    case ENOENT:
      *error = FromEngine(TRA("파일이 옮겨졌거나 지워졌습니다"));
      break;
    case EEXIST:
      *error = FromEngine(TRA("같은 이름의 파일이 이미 있습니다."));
      break;
    case ENOSPC:
    case EDQUOT:
    case EROFS:
      *error = FromEngine(imgio::WriteFailureWhy(code));
      break;
    default:
      *error = SystemText(code);
  }
  return false;
}

bool Place(PlaceFn fn, const QString& from, const QString& to, QString* error, bool* taken) {
  int code = 0;
  const bool ok = fn(ToEngine(from), ToEngine(to), code);
  if (taken) *taken = !ok && code == EEXIST;
  return ok || PlaceFailed(code, error);
}

using TransferFn = bool (*)(const std::string&, const std::string&, int&, const imgmacio::MakeRoom&);

// A target the Trash refuses stays, and the step fails on it as taken.
bool Transfer(TransferFn fn, const QString& from, const QString& to, QString* error, bool trashOld) {
  const std::string target = ToEngine(to);
  imgmacio::MakeRoom room;
  if (trashOld) {
    room = [target] {
      std::string ignored;
      imgmacio::Trash(target, ignored);
    };
  }
  int code = 0;
  return fn(ToEngine(from), target, code, room) || PlaceFailed(code, error);
}

}  // namespace

std::optional<PVWebpSource> PVImgBridge::sourceWebp(const PVDoc& doc) {
  const std::vector<uint8_t>& src = doc.loaded()->src;
  PVWebpSource r;
  if (!webpread::Features(src.data(), src.size(), r.lossless, r.animated)) return std::nullopt;
  return r;
}

bool PVImgBridge::renameNoReplace(const QString& from, const QString& to, QString* error, bool* taken) {
  return Place(imgmacio::RenameNoReplace, from, to, error, taken);
}

bool PVImgBridge::moveNoReplace(const QString& from, const QString& to, QString* error, bool trashOld) {
  return Transfer(imgmacio::MoveNoReplace, from, to, error, trashOld);
}

bool PVImgBridge::copyExclusive(const QString& from, const QString& to, QString* error, bool trashOld) {
  return Transfer(imgmacio::CopyExclusive, from, to, error, trashOld);
}

PVReplacement::PVReplacement(const QString& dest)
    : file_(std::make_unique<imgmacio::Replacement>(ToEngine(dest))) {}

PVReplacement::~PVReplacement() = default;

bool PVReplacement::begin(QString* error) {
  int code = 0;
  return file_->Begin(code) || Failed(code, error);
}

QString PVReplacement::writePath() const { return FromEngine(file_->WritePath()); }

QString PVReplacement::writeError() const {
  const int code = file_->WriteError();
  return code ? SystemText(code) : QString();
}

bool PVReplacement::commit(QString* error) {
  int code = 0;
  return file_->Commit(code) || Failed(code, error);
}

bool PVImgBridge::trash(const QString& path, QString* error) {
  std::string err;
  if (imgmacio::Trash(ToEngine(path), err)) return true;
  if (error) *error = FromEngine(err);
  return false;
}

QByteArray PVImgBridge::fileState(const QString& path) {
  imgio::FileId id;
  if (!imgio::FileIdOf(ToEngine(path), id)) return {};
  QByteArray out;
  for (const int64_t v : {int64_t(id.dev), int64_t(id.ino), id.size, id.mtimeSec, id.mtimeNsec})
    out.append(reinterpret_cast<const char*>(&v), sizeof v);
  return out;
}

QString PVImgBridge::notRegularFile(const QString& path) {
  const std::string p = ToEngine(path);
  return imgio::NotRegular(p) ? FromEngine(imgio::NotRegularFile(p)) : QString();
}

bool PVImgBridge::isPartFile(const QString& name) { return imgmacio::IsPartFileName(ToEngine(name)); }

void PVImgBridge::removeIfLeftover(const QString& path) { imgmacio::RemoveIfLeftover(ToEngine(path)); }

void PVImgBridge::removePartFilesWhenEnding() { imgmacio::RemovePartFilesWhenEnding(); }
