// Saving: prepare and encode as the format table's row for the extension
// says, carry a JPEG source's metadata into a result that keeps it, then
// replace the destination atomically.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <new>

#include <stb_image_write.h>
#include <webp/encode.h>

#include "container/avifwrite.h"
#include "io/imgfmt.h"
#include "io/imgio.h"
#include "io/jpegcodec.h"
#include "io/pngwrite.h"
#include "io/tiffwrite.h"
#include "meta/jpegmeta.h"
#include "ops/tone.h"
#include "platform/fileattr.h"
#include "platform/fileplace.h"
#include "pvi18n.h"

// stb_image_write defines these but declares them only in its implementation.
extern "C" unsigned char* stbi_zlib_compress(unsigned char* data, int data_len, int* out_len,
                                             int quality);
extern "C" unsigned char* stbi_write_png_to_mem(const unsigned char* pixels, int stride_bytes,
                                                int x, int y, int n, int* out_len);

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
  if (!data || size == 0 || size > 2147483647u) return false;
  int len = 0;
  unsigned char* z =
      stbi_zlib_compress(const_cast<unsigned char*>(data), static_cast<int>(size), &len, 8);
  if (!z || len <= 0) {
    std::free(z);
    return false;
  }
  out.assign(z, z + len);
  std::free(z);
  return true;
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
                       const std::function<void()>& imported) {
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
  WebPPictureFree(&pic);
  return ok;
}

bool EncodeWebp(const imgops::Buf& v, int quality, Bytes& out, const std::function<void()>& imported) {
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
  if (!EncodeWebpPicture(src->px.data(), src->w, src->h, src->w * src->ch, src->ch == 4, quality, bytes,
                         src == &wide ? dropWide : imported) ||
      bytes.empty())
    return false;
  out.swap(bytes);
  return true;
}

bool EncodePng(const imgops::Buf& pic, Bytes& out, std::string& err) {
  if (pic.depth == 16) return pngwrite::Encode(pic, DeflateForPng, out, err);
  int len = 0;
  unsigned char* png = stbi_write_png_to_mem(pic.px.data(), pic.w * pic.ch, pic.w, pic.h, pic.ch, &len);
  if (png && len > 0) out.assign(png, png + len);
  std::free(png);
  return !out.empty();
}

bool EncodeJpeg(const imgops::Buf& pic, int quality, Bytes& out, std::string& err) {
  std::string why;  // libjpeg's words; the saver's own message stands for them
  const jpegcodec::Status s = jpegcodec::Encode(pic, quality, out, why);
  if (s == jpegcodec::Status::NoMemory) imgops::OutOfMemory(err);
  return s == jpegcodec::Status::Ok;
}

// pic is what Prepare made for the row: 8-bit unless the row keeps 16 bits.
// An encoder that takes the whole picture into a form of its own first calls
// letGo once it has (letGo may be empty).
bool EncodeAs(imgfmt::Writer writer, const imgops::Buf& pic, int quality, Bytes& out, std::string& err,
              const std::function<void()>& letGo) {
  const int w = pic.w, h = pic.h, ch = pic.ch;
  const uint8_t* px = pic.px.data();
  switch (writer) {
    case imgfmt::Writer::Png: return EncodePng(pic, out, err);
    case imgfmt::Writer::Jpeg: return EncodeJpeg(pic, quality, out, err);
    case imgfmt::Writer::Bmp: return stbi_write_bmp_to_func(SinkToVec, &out, w, h, ch, px);
    case imgfmt::Writer::Tga: return stbi_write_tga_to_func(SinkToVec, &out, w, h, ch, px);
    case imgfmt::Writer::Webp: return EncodeWebp(pic, quality, out, letGo);
    case imgfmt::Writer::Avif: return avifwrite::Encode(pic, quality, out, err);
    case imgfmt::Writer::Tiff: return tiffwrite::Encode(pic, out, err);
    case imgfmt::Writer::None: break;
  }
  return false;
}

void CarryMetadata(const std::string& ext, const imgfmt::Format& format, const SaveOpt& opt,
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
  // Pixels already converted to sRGB must not be tagged with the old profile.
  if (!jpegmeta::Transplant(m->src.data(), m->src.size(), bytes, err, !m->iccConverted)) {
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

bool Exists(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  std::fclose(f);
  return true;
}

bool SwapInto(const std::string& tmp, const std::string& dest, bool existed) {
  int error = 0;
  return imgmacio::ReplaceKeeping(tmp, dest, existed, error);
}

enum class Placed { Ok, Taken, Failed };

// Puts the temporary file in place only when the destination is still free,
// so a file that appeared after the caller looked is never replaced.
Placed PlaceNew(const std::string& tmp, const std::string& dest) {
  int error = 0;
  if (imgmacio::RenameNoReplace(tmp, dest, error)) return Placed::Ok;
  return error == EEXIST ? Placed::Taken : Placed::Failed;
}

// The destination is no longer the file the caller loaded.
bool Changed(const std::string& dest, const SaveOpt& opt, SaveResult& res, const std::string& shownPath,
             std::string& err) {
  if (!opt.expect || !opt.expect->known) return false;
  FileId now;
  if (FileIdOf(dest, now) && now == *opt.expect) return false;
  res.changed = true;
  err = TRAF("다른 프로그램이 파일을 바꾸었습니다(그대로 두었습니다): %s", shownPath.c_str());
  return true;
}

bool WriteAtomically(const std::string& shownPath, const Bytes& bytes, const SaveOpt& opt, SaveResult& res,
                     std::string& err) {
  const bool noReplace = opt.noReplace;
  const std::string dest = imgmacio::RealDestination(shownPath);
  if (Changed(dest, opt, res, shownPath, err)) return false;
  if (!noReplace && imgmacio::ReadOnly(dest)) {
    err = TRAF("파일이 읽기 전용입니다: %s", shownPath.c_str());
    return false;
  }
  const bool existed = Exists(dest);
  const std::string tmp = dest + ".pvimg-part";
  struct stat st;
  if (noReplace && (existed || lstat(dest.c_str(), &st) == 0)) {
    res.taken = true;
    err = TRAF("저장할 자리에 이미 파일이 있습니다: %s", shownPath.c_str());
    return false;
  }
  // Another writer holding the temporary file is about to take the name: a
  // save that must not replace counts it as taken, like the name itself.
  const auto tempHeld = [&] {
    res.taken = noReplace;
    err = TRAF("임시 파일이 이미 있습니다(다른 프로그램이 쓰는 중일 수 있습니다): %s", tmp.c_str());
    return false;
  };
  if (Exists(tmp)) return tempHeld();
  FILE* f = std::fopen(tmp.c_str(), "wbx");
  if (!f) {
    if (errno == EEXIST) return tempHeld();
    err = TRAF("저장할 자리에 쓸 수 없습니다: %s", shownPath.c_str());
    return false;
  }
  size_t written = std::fwrite(bytes.data(), 1, bytes.size(), f);
  bool flushed = std::fflush(f) == 0;
  bool synced = fsync(fileno(f)) == 0;
  bool closed = std::fclose(f) == 0;
  if (!flushed || written != bytes.size() || !synced || !closed) {
    std::remove(tmp.c_str());
    err = TRAF("저장하다 끊겼습니다(원본은 그대로 있습니다): %s", shownPath.c_str());
    return false;
  }
  if (noReplace) {
    Placed placed = PlaceNew(tmp, dest);
    if (placed == Placed::Ok) return true;
    if (placed == Placed::Taken) {
      std::remove(tmp.c_str());
      res.taken = true;
      err = TRAF("저장할 자리에 이미 파일이 있습니다: %s", shownPath.c_str());
      return false;
    }
  } else if (Changed(dest, opt, res, shownPath, err)) {
    std::remove(tmp.c_str());
    return false;
  } else if (SwapInto(tmp, dest, existed)) {
    return true;
  }
  if (std::remove(tmp.c_str()) != 0 && Exists(tmp)) {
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
                    const std::function<void()>& letGo = {}) {
  if (!prepared.format || !prepared.pic) {
    err = TRA("저장할 그림이 온전하지 않습니다");
    return false;
  }
  Bytes out;
  std::string why;
  if (!EncodeAs(prepared.format->writer, *prepared.pic, quality, out, why, letGo) || out.empty()) {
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
  if (!EncodePrepared(prepared, opt.quality, bytes, err, owned ? std::function<void()>(letGo) : nullptr))
    return false;
  CarryMetadata(ext, *prepared.format, opt, bytes, res);
  return true;
}

bool SaveUnguarded(const std::string& path, const imgops::Buf& buf, const SaveOpt& opt, std::string& err,
                   SaveResult* res, imgops::Buf* owned = nullptr) {
  SaveResult local;
  SaveResult& r = res ? *res : local;
  Bytes bytes;
  if (!EncodeFileUnguarded(path, buf, opt, bytes, err, r, owned)) return false;
  return WriteAtomically(path, bytes, opt, r, err);
}

}  // namespace

std::string SaveLoses(const Loaded& src, const std::string& path) {
  const imgfmt::Format* format = imgfmt::ForWriting(ExtensionOf(path));
  if (!format) return {};
  std::string lost;
  const auto add = [&lost](const std::string& why) {
    if (!lost.empty()) lost += " · ";
    lost += why;
  };
  if (src.morePages) add(TRA("뒤쪽 쪽들(첫 쪽만 저장됩니다)"));
  if (src.animated) add(TRA("움직임(첫 장면만 저장됩니다)"));
  const int keeps = format->keeps16 ? 16 : 8;
  if (src.fileDepth > keeps) add(TRAF("색 깊이(%d비트가 %d비트로 줄어듭니다)", src.fileDepth, keeps));
  if ((src.buf.ch == 2 || src.buf.ch == 4) && !format->keepsAlpha) add(TRA("투명한 부분(흰 바탕에 합쳐집니다)"));
  return lost;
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
