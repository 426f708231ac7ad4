// Saving: prepare and encode as the format table's row for the extension
// says, carry a JPEG source's metadata into a result that keeps it, then
// replace the destination atomically.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <new>
#include <set>
#include <utility>

#include <stb_image_write.h>
#include <webp/encode.h>

#include "container/avifwrite.h"
#include "io/imgfmt.h"
#include "io/holds.h"
#include "io/imgio.h"
#include "io/jpegcodec.h"
#include "io/pngwrite.h"
#include "io/tiffwrite.h"
#include "meta/jpegmeta.h"
#include "ops/tone.h"
#include "platform/fileattr.h"
#include "platform/fileplace.h"
#include "platform/partfile.h"
#include "io/stbwrite.h"
#include "platform/testhold.h"
#include "pvi18n.h"


namespace imgio {
namespace {

using Bytes = std::vector<uint8_t>;

std::string ExtensionOf(const std::string& path) {
  size_t dot = path.rfind('.');
  size_t sep = path.find_last_of("/\\");
  if (dot == std::string::npos || (sep != std::string::npos && dot < sep)) return "";
  std::string ext = path.substr(dot + 1);
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return ext;
}

bool DeflateForPng(const uint8_t* data, size_t size, Bytes& out) {
  bool noMemory = false;
  return StbDeflate(data, size, out, noMemory);
}

void SinkToVec(void* context, void* data, int size) {
  auto* out = static_cast<Bytes*>(context);
  const auto* p = static_cast<const uint8_t*>(data);
  if (size > 0) out->insert(out->end(), p, p + size);
}

// libwebp's writer callback: appends to the byte vector in custom_ptr.
int AppendWebp(const uint8_t* data, size_t size, const WebPPicture* pic) {
  auto* out = static_cast<Bytes*>(pic->custom_ptr);
  try {
    out->insert(out->end(), data, data + size);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  return 1;
}

// What WebPEncodeRGB(A) and WebPEncodeLosslessRGB(A) do, byte for byte, but
// writing straight into out and calling imported once libwebp holds the
// picture in its own form, so that the caller can let go of the samples.
bool EncodeWebpPicture(const uint8_t* px, int w, int h, int stride, bool alpha, int quality, Bytes& out,
                       std::string& err, const std::function<void()>& imported) {
  const bool lossless = quality >= 100;
  WebPConfig config;
  WebPPicture pic;
  // libwebp's own quality for its lossless one-call functions.
  const float q = lossless ? 70.f : static_cast<float>(quality);
  if (!WebPConfigPreset(&config, WEBP_PRESET_DEFAULT, q) || !WebPPictureInit(&pic)) return false;
  config.lossless = lossless;
  pic.use_argb = lossless;
  pic.width = w;
  pic.height = h;
  pic.writer = AppendWebp;
  pic.custom_ptr = &out;
  bool ok = alpha ? WebPPictureImportRGBA(&pic, px, stride) : WebPPictureImportRGB(&pic, px, stride);
  if (ok && imported) imported();
  ok = ok && WebPEncode(&config, &pic);
  // Our writer fails only when the output cannot grow.
  if (!ok && (pic.error_code == VP8_ENC_ERROR_OUT_OF_MEMORY || pic.error_code == VP8_ENC_ERROR_BAD_WRITE))
    imgops::OutOfMemory(err);
  WebPPictureFree(&pic);
  return ok;
}

bool EncodeWebp(const imgops::Buf& v, int quality, Bytes& out, std::string& err,
                const std::function<void()>& imported) {
  const imgops::Buf* src = &v;
  imgops::Buf wide;
  if (v.ch <= 2) {
    // WebP has no gray layout: gray becomes RGB, gray+alpha becomes RGBA.
    wide.w = v.w;
    wide.h = v.h;
    wide.ch = v.ch + 2;
    wide.px.resize(static_cast<size_t>(v.w) * v.h * wide.ch);  // every sample written below
    const size_t n = static_cast<size_t>(v.w) * v.h;
    for (size_t i = 0; i < n; ++i) {
      const uint8_t* s = &v.px[i * v.ch];
      uint8_t* d = &wide.px[i * wide.ch];
      d[0] = d[1] = d[2] = s[0];
      if (v.ch == 2) d[3] = s[1];
    }
    src = &wide;
  }
  // A widened copy is ours to drop; the picture is the caller's.
  const std::function<void()> dropWide = [&wide] { imgops::Pixels().swap(wide.px); };
  Bytes bytes;
  if (!EncodeWebpPicture(src->px.data(), src->w, src->h, src->w * src->ch, src->ch == 4, quality, bytes, err,
                         src == &wide ? dropWide : imported) ||
      bytes.empty())
    return false;
  out.swap(bytes);
  return true;
}

bool EncodePng(const imgops::Buf& pic, Bytes& out, std::string& err) {
  if (pic.depth == 16) return pngwrite::Encode(pic, DeflateForPng, out, err);
  bool noMemory = false;
  if (StbPng(pic.px.data(), pic.w, pic.h, pic.ch, out, noMemory)) return true;
  // Given a valid picture, stb fails only when its buffers cannot be had.
  imgops::OutOfMemory(err);
  return false;
}

bool EncodeJpeg(const imgops::Buf& pic, int quality, Bytes& out, std::string& err) {
  std::string why;  // libjpeg's words; the saver's own message stands for them
  const jpegcodec::Status s = jpegcodec::Encode(pic, quality, out, why);
  if (s == jpegcodec::Status::NoMemory) imgops::OutOfMemory(err);
  return s == jpegcodec::Status::Ok;
}

// pic is what Prepare made for the row: 8-bit unless the row keeps 16 bits.
// An encoder that takes the whole picture into a form of its own first calls
// letGo once it has (letGo may be empty). icc, when not null, is the colour
// profile to write in (PNG, WebP and TIFF).
bool EncodeAs(imgfmt::Writer writer, const imgops::Buf& pic, int quality, Bytes& out, std::string& err,
              const std::function<void()>& letGo, const Bytes* icc = nullptr) {
  const int w = pic.w, h = pic.h, ch = pic.ch;
  const uint8_t* px = pic.px.data();
  switch (writer) {
    case imgfmt::Writer::Png:
      return EncodePng(pic, out, err) && (!icc || imgholds::EmbedInPng(out, *icc));
    case imgfmt::Writer::Jpeg: return EncodeJpeg(pic, quality, out, err);
    case imgfmt::Writer::Bmp: return stbi_write_bmp_to_func(SinkToVec, &out, w, h, ch, px);
    case imgfmt::Writer::Tga: return stbi_write_tga_to_func(SinkToVec, &out, w, h, ch, px);
    case imgfmt::Writer::Webp:
      return EncodeWebp(pic, quality, out, err, letGo) && (!icc || imgholds::EmbedInWebp(out, *icc, w, h, ch == 2 || ch == 4));
    case imgfmt::Writer::Avif: return avifwrite::Encode(pic, quality, out, err);
    case imgfmt::Writer::Tiff: return tiffwrite::Encode(pic, out, err, icc);
    case imgfmt::Writer::None: break;
  }
  return false;
}

// The channels a writer puts in the file for a picture of ch: no alpha where
// it composites on white, RGB where it takes no gray (WebP).
int WrittenChannels(const imgfmt::Format& format, int ch) {
  if (!format.keepsAlpha && (ch == 2 || ch == 4)) --ch;
  if (format.writer == imgfmt::Writer::Webp && ch < 3) ch += 2;
  return ch;
}

// ch: the channels of the picture encoded.
void CarryMetadata(const std::string& ext, const imgfmt::Format& format, const SaveOpt& opt, int ch,
                   Bytes& bytes, SaveResult& res) {
  const Loaded* m = opt.meta;
  if (!m || !m->srcIsJpeg || m->src.empty()) return;
  jpegmeta::Info info = jpegmeta::Scan(m->src.data(), m->src.size());
  res.metaWanted = !info.segments.empty();
  if (!res.metaWanted) return;
  if (!format.keepsCamera) {
    res.why = TRAF("저장하는 형식(.%s)이 촬영정보를 담지 못합니다", ext.c_str());
    return;
  }
  std::string err;
  // Pixels already converted to sRGB must not be tagged with the old profile,
  // nor RGB pixels with a CMYK one.
  const bool keepIcc = !m->iccConverted && (m->holds.icc.empty() || CarriesProfile(format, *m, ch));
  if (!jpegmeta::Transplant(m->src.data(), m->src.size(), bytes, err, keepIcc)) {
    res.why = err.empty() ? std::string(TRA("촬영정보를 옮기지 못했습니다")) : err;
    return;
  }
  res.metaKept = true;
  if (opt.pixelsRotated) {
    res.orientReset = jpegmeta::ResetOrientation(bytes);
    if (!res.orientReset)
      res.why = TRA("방향 표시를 되돌리지 못했습니다(다른 프로그램이 한 번 더 돌릴 수 있습니다)");
  }
}

// Whether anything is at path (following links), and whether that is a
// regular file, from its status alone: opening it could wait for ever (a
// FIFO) or fail for want of read permission, which a file its owner may only
// write lacks.
bool Exists(const std::string& path, bool* regular = nullptr) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  if (regular) *regular = S_ISREG(st.st_mode);
  return true;
}

bool SwapInto(imgmacio::PartFile& part, const std::string& tmp, const std::string& dest, bool existed, int& error) {
  if (!imgmacio::ReplaceKeeping(part.fd(), tmp, dest, existed, error)) return false;
  part.Placed();
  return true;
}

enum class Placed { Ok, Taken, Failed };

// Puts the temporary file in place only when the destination is still free,
// so a file that appeared after the caller looked is never replaced.
Placed PlaceNew(imgmacio::PartFile& part, const std::string& tmp, const std::string& dest, int& error) {
  if (imgmacio::RenameNoReplace(tmp, dest, error)) {
    part.Placed();
    return Placed::Ok;
  }
  return error == EEXIST ? Placed::Taken : Placed::Failed;
}

// The destination is no longer the file the caller loaded.
bool Changed(const std::string& dest, const SaveOpt& opt, SaveResult& res, const std::string& shownPath,
             std::string& err) {
  if (!opt.expect || !opt.expect->known) return false;
  FileId now;
  if (FileIdOf(dest, now)) {
    if (now == *opt.expect) return false;
    err = TRAF("다른 프로그램이 파일을 바꾸었습니다(그대로 두었습니다): %s", shownPath.c_str());
  } else {
    // Nothing there is no change of the file but its end: writing would make
    // it anew, which is the user's to say.
    res.gone = errno == ENOENT || errno == ENOTDIR;
    err = res.gone ? TRAF("파일이 옮겨졌거나 지워졌습니다(다시 만들지 않았습니다): %s", shownPath.c_str())
                   : TRAF("다른 프로그램이 파일을 바꾸었습니다(그대로 두었습니다): %s", shownPath.c_str());
  }
  res.changed = true;
  return true;
}

// The temporary files that saves of this program are writing, by device and
// inode: a save that finds its temporary file held can tell a save of its
// own program (another window, a service) from another program.
class OwnWrites {
 public:
  using Key = std::pair<dev_t, ino_t>;
  static OwnWrites& Get() {
    static OwnWrites all;
    return all;
  }
  void Add(const Key& k) {
    const std::lock_guard<std::mutex> lock(mutex_);
    files_.insert(k);
  }
  void Drop(const Key& k) {
    const std::lock_guard<std::mutex> lock(mutex_);
    files_.erase(k);
  }
  bool Holds(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return false;
    const std::lock_guard<std::mutex> lock(mutex_);
    return files_.count({st.st_dev, st.st_ino}) != 0;
  }

 private:
  std::mutex mutex_;
  std::set<Key> files_;
};

// One temporary file known as this program's while it is being written.
class OwnWrite {
 public:
  explicit OwnWrite(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0) return;
    key_ = {st.st_dev, st.st_ino};
    known_ = true;
    OwnWrites::Get().Add(key_);
  }
  ~OwnWrite() {
    if (known_) OwnWrites::Get().Drop(key_);
  }
  OwnWrite(const OwnWrite&) = delete;
  OwnWrite& operator=(const OwnWrite&) = delete;

 private:
  OwnWrites::Key key_{};
  bool known_ = false;
};

// All bytes written and synced; else false with errno's value in error.
bool WriteAll(int fd, const Bytes& bytes, int& error) {
  for (size_t done = 0; done < bytes.size();) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n < 0 ? errno : ENOSPC;  // a write that takes nothing has no room
      return false;
    }
    done += static_cast<size_t>(n);
  }
  if (fsync(fd) == 0) return true;
  error = errno;
  return false;
}

bool WriteAtomically(const std::string& shownPath, const Bytes& bytes, const SaveOpt& opt, SaveResult& res,
                     std::string& err) {
  const bool noReplace = opt.noReplace;
  const std::string dest = imgmacio::RealDestination(shownPath);
  if (Changed(dest, opt, res, shownPath, err)) return false;
  bool regular = false;
  const bool existed = Exists(dest, &regular);
  // A FIFO, socket, device or folder: never written to, never waited on.
  if (existed && !regular && !noReplace) {
    err = NotRegularFile(shownPath);
    return false;
  }
  if (!noReplace && imgmacio::ReadOnly(dest)) {
    // The whole disk may be what is read-only, not the file.
    if (access(dest.c_str(), W_OK) != 0 && errno == EROFS) res.sysError = EROFS;
    err = TRAF("파일이 읽기 전용입니다: %s", shownPath.c_str());
    return false;
  }
  const std::string tmp = imgmacio::BesideName(dest, ".pvimg-part");
  struct stat st;
  if (noReplace && (existed || lstat(dest.c_str(), &st) == 0)) {
    res.taken = true;
    err = TRAF("저장할 자리에 이미 파일이 있습니다: %s", shownPath.c_str());
    return false;
  }
  // Another writer holding the temporary file is about to take the name: a
  // save that must not replace counts it as taken, like the name itself. A
  // leftover that no writer holds any more is removed on the way.
  imgmacio::PartFile part;
  int error = 0;
  switch (part.Create(tmp, error)) {
    case imgmacio::PartFile::Made::Ok:
      break;
    case imgmacio::PartFile::Made::Held:
      res.taken = noReplace;
      // The program knows its own saves: that one is not a stranger's.
      res.savingHere = OwnWrites::Get().Holds(tmp);
      err = res.savingHere
                ? TRAF("이 프로그램이 아직 이 파일을 저장하는 중입니다: %s", shownPath.c_str())
                : TRAF("임시 파일이 이미 있습니다(다른 프로그램이 쓰는 중일 수 있습니다): %s", tmp.c_str());
      return false;
    case imgmacio::PartFile::Made::Failed:
      res.sysError = error;
      err = TRAF("저장할 자리에 쓸 수 없습니다: %s", shownPath.c_str());
      return false;
  }
  const OwnWrite own(part.fd());
  if (!WriteAll(part.fd(), bytes, error)) {
    part.Remove();
    res.sysError = error;
    err = TRAF("저장하다 끊겼습니다(원본은 그대로 있습니다): %s", shownPath.c_str());
    return false;
  }
  // A test may act here, with the temporary file whole and not yet in
  // place (unset outside tests).
  imgmacio::HoldForTest("PV_TEST_HOLD_SAVE");
  if (noReplace) {
    Placed placed = PlaceNew(part, tmp, dest, error);
    if (placed == Placed::Ok) return true;
    if (placed == Placed::Taken) {
      part.Remove();
      res.taken = true;
      err = TRAF("저장할 자리에 이미 파일이 있습니다: %s", shownPath.c_str());
      return false;
    }
  } else if (Changed(dest, opt, res, shownPath, err)) {
    part.Remove();
    return false;
  } else if (SwapInto(part, tmp, dest, existed, error)) {
    return true;
  }
  res.sysError = error;
  if (!part.Remove()) {
    err = TRAF("저장한 것을 제자리에 놓지 못했습니다(원본은 그대로 있습니다): %s · 임시 파일이 남았습니다: %s",
               shownPath.c_str(), tmp.c_str());
  } else {
    err = TRAF("저장한 것을 제자리에 놓지 못했습니다(원본은 그대로 있습니다): %s", shownPath.c_str());
  }
  return false;
}

bool PrepareUnguarded(const std::string& ext, const imgops::Buf& buf, Prepared& out, std::string& err) {
  out.format = nullptr;
  out.pic = nullptr;
  out.flat = imgops::Buf();
  out.scratch = imgops::Buf();
  if (!imgops::Valid(buf)) {
    err = TRA("저장할 그림이 온전하지 않습니다");
    return false;
  }
  const imgfmt::Format* format = imgfmt::ForWriting(ext);
  if (!format) {
    err = TRAF("저장할 수 없는 형식입니다: .%s (png·jpg·bmp·tga·webp·avif·tif)", ext.c_str());
    return false;
  }
  const imgops::Buf* pic = &buf;
  // Only transparency needs compositing; an opaque picture goes straight to
  // its 8-bit view, without a copy when it already has 8 bits.
  if ((buf.ch == 2 || buf.ch == 4) && !format->keepsAlpha) {
    std::string ignored;
    if (!imgops::FlattenOnWhite(buf, out.flat, ignored)) {
      err = TRA("투명한 부분을 처리하지 못했습니다");
      return false;
    }
    pic = &out.flat;
  }
  if (!format->keeps16) {
    pic = &imgops::Need8(*pic, out.scratch);
    if (!imgops::Valid(*pic)) {  // the picture was valid: only memory can fail here
      imgops::OutOfMemory(err);
      return false;
    }
  }
  out.format = format;
  out.pic = pic;
  return true;
}

bool EncodePrepared(const Prepared& prepared, int quality, Bytes& bytes, std::string& err,
                    const std::function<void()>& letGo = {}, const Bytes* icc = nullptr) {
  if (!prepared.format || !prepared.pic) {
    err = TRA("저장할 그림이 온전하지 않습니다");
    return false;
  }
  Bytes out;
  std::string why;
  if (!EncodeAs(prepared.format->writer, *prepared.pic, quality, out, why, letGo, icc) || out.empty()) {
    err = why.empty() ? std::string(TRA("그림을 만들지 못했습니다")) : why;
    return false;
  }
  bytes.swap(out);
  return true;
}

// owned, when given, is buf itself, which the caller no longer needs: its
// samples go as soon as nothing reads them any more.
bool EncodeFileUnguarded(const std::string& path, const imgops::Buf& buf, const SaveOpt& opt, Bytes& bytes,
                         std::string& err, SaveResult& res, imgops::Buf* owned = nullptr) {
  res = SaveResult();
  const std::string ext = ExtensionOf(path);
  Prepared prepared;
  if (!PrepareUnguarded(ext, buf, prepared, err)) return false;
  auto release = [](imgops::Buf* b) {
    if (b) imgops::Pixels().swap(b->px);
  };
  if (prepared.pic != owned) release(owned);  // the encoder reads a flat or 8-bit copy
  const auto letGo = [&] {
    for (imgops::Buf* b : {owned, &prepared.flat, &prepared.scratch})
      if (b && b == prepared.pic) release(b);
  };
  const int ch = prepared.pic->ch;
  // The profile of the source written back where the format holds one (a
  // JPEG's travels with its camera data below).
  const Bytes* icc = opt.meta && prepared.format->writer != imgfmt::Writer::Jpeg &&
                             CarriesProfile(*prepared.format, *opt.meta, ch)
                         ? &opt.meta->holds.icc
                         : nullptr;
  if (!EncodePrepared(prepared, opt.quality, bytes, err, owned ? std::function<void()>(letGo) : nullptr, icc))
    return false;
  CarryMetadata(ext, *prepared.format, opt, ch, bytes, res);
  return true;
}

// Where a file may be replaced, refused before anything is encoded: a
// symbolic link whose target does not exist (writing through it would replace
// the link, or make a file the user never named), and something that is not a
// regular file (a device has no extension to save by). A save that must not
// replace finds both taken.
bool DestinationRefused(const std::string& path, const SaveOpt& opt, std::string& err) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 && errno == ENAMETOOLONG) {
    err = TRAF("이름이 너무 깁니다: %s", path.c_str());
    return true;
  }
  if (opt.noReplace) return false;
  if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) {
      err = TRAF("가리키는 파일이 없는 링크에는 저장하지 않습니다: %s", path.c_str());
      return true;
    }
    // Links that lead back to themselves (or too long a chain) name no file
    // either; the rename would replace the link itself.
    if (errno == ELOOP) {
      err = TRAF("끝없이 서로를 가리키는 링크에는 저장하지 않습니다: %s", path.c_str());
      return true;
    }
  }
  if (NotRegular(path)) {
    err = NotRegularFile(path);
    return true;
  }
  return false;
}

bool SaveUnguarded(const std::string& path, const imgops::Buf& buf, const SaveOpt& opt, std::string& err,
                   SaveResult* res, imgops::Buf* owned = nullptr) {
  SaveResult local;
  SaveResult& r = res ? *res : local;
  if (DestinationRefused(path, opt, err)) return false;
  Bytes bytes;
  if (!EncodeFileUnguarded(path, buf, opt, bytes, err, r, owned)) return false;
  return WriteAtomically(path, bytes, opt, r, err);
}

}  // namespace

std::string WriteFailureWhy(int code) {
  switch (code) {
    case 0:
      return {};
    case ENOSPC:
      return TRA("디스크에 남은 자리가 없습니다");
    case EDQUOT:
      return TRA("디스크 사용 한도를 넘었습니다");
    case EROFS:
      return TRA("읽기 전용 디스크입니다");
    case EACCES:
    case EPERM:
      return TRA("그 폴더에 쓸 권한이 없습니다");
    default: {
      char buf[256];
      // The GNU form gives the text, which may or may not lie in buf.
      return strerror_r(code, buf, sizeof buf);
    }
  }
}

std::string WithWriteFailureWhy(const std::string& message, int code) {
  return code == 0 ? message : message + " · " + WriteFailureWhy(code);
}

std::string NotRegularFile(const std::string& path) {
  return TRAF("일반 파일이 아닙니다(폴더·장치·파이프·소켓입니다): %s", path.c_str());
}

bool NotRegular(const std::string& path) {
  bool regular = true;
  return Exists(path, &regular) && !regular;
}

namespace {

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

bool ListedInFolder(const std::string& folder, const std::string& name) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) return true;  // unknown: counted as listed, so nothing is taken for one file
  bool found = false;
  while (const dirent* e = readdir(dir)) {
    if (name == e->d_name) {
      found = true;
      break;
    }
  }
  closedir(dir);
  return found;
}

bool SameFolder(const std::string& a, const std::string& b) {
  struct stat fa, fb;
  return stat(FolderOf(a).c_str(), &fa) == 0 && stat(FolderOf(b).c_str(), &fb) == 0 && fa.st_dev == fb.st_dev &&
         fa.st_ino == fb.st_ino;
}

bool DifferOnlyInCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size() || a == b) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto ca = static_cast<unsigned char>(a[i]), cb = static_cast<unsigned char>(b[i]);
    if (ca != cb && (ca >= 0x80 || cb >= 0x80 || std::tolower(ca) != std::tolower(cb))) return false;
  }
  return true;
}

}  // namespace

bool CaseFoldedSame(const std::string& a, const std::string& b, const Listed& listed) {
  const std::string na = NameOf(a), nb = NameOf(b);
  if (!DifferOnlyInCase(na, nb) || !SameFolder(a, b)) return false;
  struct stat sa, sb;
  if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0 || !S_ISREG(sa.st_mode) || !S_ISREG(sb.st_mode))
    return false;
  if (sa.st_size != sb.st_size || sa.st_mtim.tv_sec != sb.st_mtim.tv_sec || sa.st_mtim.tv_nsec != sb.st_mtim.tv_nsec)
    return false;
  const Listed& list = listed ? listed : ListedInFolder;
  const std::string folder = FolderOf(a);
  return !list(folder, na) || !list(folder, nb);
}

bool OverSource(const std::string& src, const FileId& id, const std::string& dest) {
  struct stat d, s;
  if (stat(dest.c_str(), &d) == 0) {
    if (id.known && uint64_t(d.st_dev) == id.dev && uint64_t(d.st_ino) == id.ino) return true;
    if (stat(src.c_str(), &s) == 0)
      return (s.st_dev == d.st_dev && s.st_ino == d.st_ino) || CaseFoldedSame(src, dest);
  }
  // One of them is gone: the same path, written either way.
  std::error_code ec1, ec2;
  const std::filesystem::path a = std::filesystem::weakly_canonical(std::filesystem::absolute(src, ec1), ec1);
  const std::filesystem::path b = std::filesystem::weakly_canonical(std::filesystem::absolute(dest, ec2), ec2);
  return !ec1 && !ec2 && a == b;
}

bool GuardSource(const std::string& src, const FileId& id, const std::string& damage, const std::string& dropped,
                 const std::string& dest, SaveOpt& opt, std::string& err) {
  opt.expect = nullptr;
  if (!OverSource(src, id, dest)) return true;
  if (!damage.empty()) {
    err = damage + " · " + TRA("손상된 원본 위에는 저장하지 않습니다. 다른 이름으로 저장하십시오.");
    return false;
  }
  if (!dropped.empty()) {
    err = TRAF("저장하면 잃는 것이 있어 그대로 두었습니다: %s", dropped.c_str());
    return false;
  }
  opt.expect = &id;
  return true;
}

namespace {

// One more reason, after a " · " when there are some.
void AddReason(std::string& lost, const std::string& why) {
  if (!lost.empty()) lost += " · ";
  lost += why;
}

}  // namespace

bool CarriesProfile(const imgfmt::Format& format, const Loaded& src, int ch) {
  if (!imgholds::ProfileFits(src.holds.icc, WrittenChannels(format, ch))) return false;
  switch (format.writer) {
    case imgfmt::Writer::Png:
    case imgfmt::Writer::Tiff:
    case imgfmt::Writer::Webp: return true;
    case imgfmt::Writer::Jpeg: return src.srcIsJpeg;
    default: return false;
  }
}

std::string SaveDrops(const Loaded& src, const imgops::Buf& pic, const std::string& path) {
  const imgfmt::Format* format = imgfmt::ForWriting(ExtensionOf(path));
  if (!format) return {};
  const Holds& holds = src.holds;
  std::string lost;
  if (holds.morePages) AddReason(lost, TRA("뒤쪽 쪽들(첫 쪽만 저장됩니다)"));
  if (holds.animated) AddReason(lost, TRA("움직임(첫 장면만 저장됩니다)"));
  const int keeps = format->keeps16 && pic.depth > 8 ? 16 : 8;
  if (holds.depth > keeps) AddReason(lost, TRAF("색 깊이(%d비트가 %d비트로 줄어듭니다)", holds.depth, keeps));
  if (holds.alpha && (pic.ch == 2 || pic.ch == 4) && !format->keepsAlpha) AddReason(lost, TRA("투명한 부분(흰 바탕에 합쳐집니다)"));
  if (holds.cmyk) AddReason(lost, TRA("색 모델(CMYK가 RGB로 바뀝니다)"));
  if (!holds.icc.empty() && !CarriesProfile(*format, src, pic.ch))
    AddReason(lost, TRA("색 프로필(저장하는 파일에 담기지 않습니다)"));
  return lost;
}

std::string SaveLoses(const Loaded& src, const imgops::Buf& pic, const std::string& path) {
  return SaveDrops(src, pic, path);
}

std::string SaveLeavesOut(const Loaded& src, const std::string& path) {
  if (!imgfmt::ForWriting(ExtensionOf(path))) return {};
  std::string kinds;
  auto add = [&kinds](bool held, const std::string& kind) {
    if (!held) return;
    if (!kinds.empty()) kinds += "·";
    kinds += kind;
  };
  add(src.holds.exif, "EXIF");
  add(src.holds.xmp, "XMP");
  add(src.holds.text, TRA("텍스트"));
  add(src.holds.resolution, TRA("해상도"));
  return kinds.empty() ? std::string() : TRAF("저장한 파일에 담지 못한 정보: %s", kinds.c_str());
}

// Exhausted memory anywhere below becomes the memory message, never an
// exception in the caller's loop.
bool Prepare(const std::string& ext, const imgops::Buf& buf, Prepared& out, std::string& err) {
  return imgops::GuardAlloc(err, [&] { return PrepareUnguarded(ext, buf, out, err); });
}

bool Encode(const Prepared& prepared, int quality, std::vector<uint8_t>& bytes, std::string& err) {
  return imgops::GuardAlloc(err, [&] { return EncodePrepared(prepared, quality, bytes, err); });
}

bool EncodeFile(const std::string& path, const imgops::Buf& buf, const SaveOpt& opt,
                std::vector<uint8_t>& bytes, std::string& err, SaveResult& res) {
  return imgops::GuardAlloc(err, [&] { return EncodeFileUnguarded(path, buf, opt, bytes, err, res); });
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes, const SaveOpt& opt, std::string& err,
               SaveResult& res) {
  if (DestinationRefused(path, opt, err)) return false;
  return imgops::GuardAlloc(err, [&] { return WriteAtomically(path, bytes, opt, res, err); });
}

bool Save(const std::string& path, const imgops::Buf& buf, const SaveOpt& opt, std::string& err,
          SaveResult* res) {
  return imgops::GuardAlloc(err, [&] { return SaveUnguarded(path, buf, opt, err, res); });
}

bool SaveLast(const std::string& path, imgops::Buf&& buf, const SaveOpt& opt, std::string& err, SaveResult* res) {
  return imgops::GuardAlloc(err, [&] { return SaveUnguarded(path, buf, opt, err, res, &buf); });
}

}  // namespace imgio
