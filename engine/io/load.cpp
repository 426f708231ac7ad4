// Loading and probing: one road from a file's bytes to upright pixels, the
// format recognised by its first bytes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <new>

#include <zlib.h>

#include "base/bigalloc.h"
#include "base/bytes.h"
#include "container/avif.h"
#include "io/extent.h"
#include "io/holds.h"
#include "io/imgfmt.h"
#include "io/imgio.h"
#include "io/jpegcodec.h"
#include "io/pnmplain.h"
#include "io/shortfall.h"
#include "io/stbroad.h"
#include "io/tiffread.h"
#include "io/webpread.h"
#include "meta/exif.h"
#include "meta/jpegmeta.h"
#include "ops/geometry.h"
#include "platform/imgmacio.h"
#include "pvi18n.h"

namespace imgio {
namespace {

using Bytes = std::vector<uint8_t>;

// The note of a picture the decoder filled in where the file was cut or corrupt.
const char kDamaged[] = "파일이 손상되었습니다: 그림의 일부를 읽지 못했습니다";

// stb_image counts bytes in a signed 32-bit int.
constexpr uint64_t kMaxFileBytes = 2147483647u;

// Whether the picture decoded at 1/8 is at least five times the target
// each way.
bool LeavesFiveTimes(int w, int h, int targetW, int targetH) {
  return int64_t(jpegcodec::ScaledSide(w, 8)) >= 5 * int64_t(targetW) &&
         int64_t(jpegcodec::ScaledSide(h, 8)) >= 5 * int64_t(targetH);
}

// What the caller does right after loading, so that a JPEG can be decoded
// straight into it: resample to a target size (see LoadForSize), then turn
// clockwise by turn degrees (0, 90, 180 or 270).
struct Ask {
  const Target* target = nullptr;
  int turn = 0;
};

bool IsContainer(const Bytes& b) { return b.size() >= 12 && std::memcmp(&b[4], "ftyp", 4) == 0; }

// Inflates the rest of a zlib stream whose rows are all out, into scratch:
// whether it ends, its checksum right. A writer may store a last strip
// whole, rows below the picture included; a rest beyond any such strip
// (a few bytes can claim gigabytes) is not vouched for.
bool EndsWell(z_stream& z) {
  constexpr uLong kMostRest = uLong(64) << 20;
  const uLong start = z.total_out;
  Bytef scratch[16384];
  int rc = Z_OK;
  while (rc == Z_OK && z.total_out - start <= kMostRest) {
    z.next_out = scratch;
    z.avail_out = sizeof scratch;
    rc = inflate(&z, Z_NO_FLUSH);
  }
  return rc == Z_STREAM_END;
}

// One Deflate strip or tile of a TIFF, through zlib, which checks what
// stb_image's inflater lets pass: the stream's Adler-32 checksum and its
// end. A stream that gives every row but fails either is damage (damaged
// set, the rows kept, as a PNG whose check fails); one that breaks off
// before its rows fails as before (-1), and one that ends early gives what
// it has (too little, which the reader refuses).
int InflateForTiff(const uint8_t* data, int len, uint8_t* dst, int dstCapacity, std::atomic<bool>& damaged) {
  if (!data || !dst || len <= 0 || dstCapacity <= 0) return -1;
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return -1;
  z.next_in = const_cast<Bytef*>(data);
  z.avail_in = uInt(len);
  z.next_out = dst;
  z.avail_out = uInt(dstCapacity);
  int rc = inflate(&z, Z_FINISH);
  const int got = int(z.total_out);
  const bool full = got == dstCapacity;
  // Output full with input left: the stream holds more than the rows.
  if (rc == Z_BUF_ERROR && full && z.avail_in > 0) rc = EndsWell(z) ? Z_STREAM_END : Z_DATA_ERROR;
  inflateEnd(&z);
  if (rc == Z_STREAM_END) return got;
  if (!full || rc == Z_MEM_ERROR) return -1;
  damaged = true;
  return got;
}

// A JPEG strip or tile of a TIFF, through the loader's JPEG decoder; one
// that the decoder had to fill in sets damaged (strips may decode at once).
bool JpegForTiff(const uint8_t* data, size_t len, int channels, int& w, int& h, imgops::Pixels& out,
                 std::atomic<bool>& damaged) {
  if (!data || len == 0 || len > kMaxFileBytes || channels < 1 || channels > 4) return false;
  imgops::Buf px;
  std::string ignored;
  bool filled = false;
  if (jpegcodec::Decode(data, len, 1, px, ignored, channels, {}, &filled) != jpegcodec::Status::Ok) return false;
  if (filled) damaged = true;
  out = std::move(px.px);
  w = px.w;
  h = px.h;
  return true;
}

// damaged, when given, tells whether a JPEG strip or tile was filled in, a
// Deflate one failed its check or a PackBits one ran past its end.
bool DecodeTiff(const Bytes& bytes, tiffread::Image& img, std::string& err, bool* damaged = nullptr) {
  std::atomic<bool> filled{false};
  const auto inflate = [&filled](const uint8_t* data, int len, uint8_t* dst, int dstCapacity) {
    return InflateForTiff(data, len, dst, dstCapacity, filled);
  };
  const auto jpeg = [&filled](const uint8_t* data, size_t len, int channels, int& w, int& h, imgops::Pixels& out) {
    return JpegForTiff(data, len, channels, w, h, out, filled);
  };
  const bool ok = tiffread::Decode(bytes.data(), bytes.size(), img, err, inflate, jpeg);
  if (damaged) *damaged = filled || img.damaged;
  return ok;
}

int ExifOrientation(const Bytes& bytes) { return jpegmeta::ReadExif(bytes.data(), bytes.size()).orientation; }

std::string AvifNotes(const avif::File& f) {
  std::string note;
  auto add = [&note](const char* key) {
    if (!note.empty()) note += " · ";
    note += TRA(key);
  };
  if (f.hasExif) add("AVIF 안의 촬영정보는 이번 판에서 함께 옮기지 못합니다");
  if (f.hasAlpha && f.alphaIgnored) add("투명한 부분은 이 파일에서 짝을 확실히 못 골라 살리지 못했습니다");
  if (!f.props.icc.empty()) add("색 프로필(ICC)은 아직 적용하지 않습니다");
  return note;
}

// Turns the pixels upright by a camera orientation; false with its message.
bool Upright(Loaded& out, std::string& err) {
  if (out.orientation < 2) {
    out.uprighted = false;
    return true;
  }
  if (!imgops::Upright(out.buf, jpegmeta::ToXform(out.orientation), err)) return false;
  out.uprighted = true;
  return true;
}

// The container road; false with handled=false when the file is not ours.
bool LoadContainer(const Bytes& bytes, Loaded& out, std::string& err, bool& handled) {
  handled = true;
  avif::File file;
  avif::Verdict verdict = avif::NotOurs;
  std::string avifErr;
  imgops::Buf px;
  if (avif::Decode(bytes.data(), bytes.size(), px, file, verdict, avifErr)) {
    out.buf = std::move(px);
    out.holds.alpha = out.buf.ch == 4;
    out.orientation = 0;
    out.uprighted = file.props.rotation != 0 || file.props.mirror;
    out.note = AvifNotes(file);
    out.holds.depth = int(file.props.depth);
    out.holds.animated = imgextent::IsImageSequence(bytes.data(), bytes.size());
    // Not applied: it still describes the pixels.
    if (file.props.icc.size() >= 132) out.holds.icc.assign(file.props.icc.begin(), file.props.icc.end());
    return true;
  }
  if (verdict == avif::NotOurs) {
    handled = false;
    return false;
  }
  int orientation = 0;
  std::string platErr;
  if (!imgmacio::Decode(bytes.data(), bytes.size(), px, orientation, platErr)) {
    err = platErr.empty() ? avifErr : platErr;
    return false;
  }
  int pictures = 1;
  imgmacio::Stored(bytes.data(), bytes.size(), out.holds.depth, pictures);
  out.holds.morePages = pictures > 1;
  out.buf = std::move(px);
  out.holds.alpha = out.buf.ch == 4;
  out.orientation = orientation;
  std::string ignored;
  // A platform picture that cannot be turned is shown as decoded.
  if (orientation >= 2 && imgops::Upright(out.buf, jpegmeta::ToXform(orientation), ignored))
    out.uprighted = true;
  return true;
}

// An embedded JPEG colour profile turns RGB pixels into sRGB, in place; a
// failed conversion leaves them as decoded.
// A profile left unconverted still describes them.
void ConvertIcc(const Bytes& bytes, Loaded& out) {
  std::vector<uint8_t> icc = jpegmeta::ExtractIcc(bytes.data(), bytes.size());
  if (icc.size() < 132) return;
  std::string ignored;
  if (out.buf.ch != 3 || out.holds.cmyk || !imgmacio::IccToSrgb(out.buf, icc, out.buf, ignored)) {
    out.holds.icc = std::move(icc);
    return;
  }
  out.iccConverted = true;
  out.note = TRA("사진에 딸린 색 프로필을 화면 색으로 옮겼습니다.");
}

// The loader's message for a JPEG codec outcome other than Ok.
bool JpegFailed(jpegcodec::Status status, const std::string& why, int w, int h, std::string& err) {
  if (status == jpegcodec::Status::NoMemory) imgops::OutOfMemory(err);
  else if (status == jpegcodec::Status::TooLarge) err = TRAF("그림이 너무 큽니다(%d×%d)", w, h);
  else err = TRAF("그림을 열지 못했습니다: %s", why.c_str());
  return false;
}

// The JPEG road: libjpeg-turbo, at a reduced scale when a target is given
// that the reduced picture still covers (its sides in the upright picture,
// so exchanged for the orientations that turn by 90 degrees), decoded
// straight into the upright and further turned picture.
bool LoadJpeg(const Bytes& bytes, int orientation, const Ask& ask, Loaded& out, std::string& err) {
  const Target* target = ask.target;
  jpegcodec::Header head;
  std::string why;
  const jpegcodec::Status read = jpegcodec::ReadHeader(bytes.data(), bytes.size(), head, why);
  if (read != jpegcodec::Status::Ok) return JpegFailed(read, why, 0, 0, err);
  size_t ignored;
  if (!imgops::SafeSize(head.w, head.h, head.ch, ignored)) return JpegFailed(jpegcodec::Status::TooLarge, why, head.w, head.h, err);
  const bool swap = orientation >= 5 && orientation <= 8;
  int tw = 0, th = 0, denom = 1;
  if (target && *target && (*target)(swap ? head.h : head.w, swap ? head.w : head.h, tw, th))
    denom = swap ? jpegcodec::ScaleFor(head.w, head.h, th, tw) : jpegcodec::ScaleFor(head.w, head.h, tw, th);
  // At 1/8 libjpeg keeps only each block's mean, a box filter that strays
  // from the resampler's result by one to two levels when little is left to
  // resample; once five times the target is left (thumbnails of large
  // photos), the resampler's own averaging brings it under a level.
  if (denom == 8 && !LeavesFiveTimes(head.w, head.h, swap ? th : tw, swap ? tw : th)) denom = 4;
  imgops::Buf px;
  const jpegmeta::Xform turn = jpegmeta::ThenTurn(jpegmeta::ToXform(orientation), ask.turn);
  bool damaged = false;
  const jpegcodec::Status s = jpegcodec::Decode(bytes.data(), bytes.size(), denom, px, why, 0, turn, &damaged);
  if (s != jpegcodec::Status::Ok) return JpegFailed(s, why, head.w, head.h, err);
  out.buf = std::move(px);
  out.holds.cmyk = head.components == 4;
  if (damaged) out.damage = TRA(kDamaged);
  return true;
}

// The other formats of the general road: stb_image.
bool LoadStb(const Bytes& bytes, StbKind kind, imgops::Buf& buf, std::string& err) {
  int w = 0, h = 0, comp = 0;
  size_t pixelBytes = 0;
  std::string why;
  switch (StbHeader(kind, bytes.data(), bytes.size(), w, h, comp, why)) {
    case StbHead::Unsafe:
    case StbHead::Damaged:
      err = TRAF("그림을 열지 못했습니다: %s", why.c_str());
      return false;
    case StbHead::Ok:
      if (!imgops::SafeSize(w, h, comp > 1 ? comp : 1, pixelBytes)) {
        err = TRAF("그림이 너무 큽니다(%d×%d)", w, h);
        return false;
      }
      break;
    case StbHead::Unreadable:
      // Decoding tells why; but where the decoder takes sides the probe
      // refused, those sides must pass the guard first.
      if (StbDecoderSides(kind, bytes.data(), bytes.size(), w, h) && !imgops::SafeSize(w, h, 4, pixelBytes)) {
        err = TRAF("그림이 너무 큽니다(%d×%d)", w, h);
        return false;
      }
      break;
  }
  return StbDecode(kind, bytes.data(), bytes.size(), pixelBytes, buf, err);
}

// Rows the decoder left as the allocator gave them.
void BlackenUnwritten(const RowSpan& rows, imgops::Buf& buf) {
  const uint64_t h = uint64_t(buf.h);
  if (rows.count == 0 || rows.first >= h) return;
  const uint64_t rowBytes = buf.px.size() / h;
  const uint64_t count = std::min(rows.count, h - rows.first);
  std::memset(buf.px.data() + rows.first * rowBytes, 0, count * rowBytes);
}

// The file's bytes once the pixels are out of them and nothing reads them
// any more: given back before the picture is turned upright.
void LetGo(Bytes& bytes) { Bytes().swap(bytes); }

// turned: the JPEG decoder made the asked turn too.
bool LoadGeneral(Bytes& bytes, const Ask& ask, bool keepSource, Loaded& out, std::string& err, bool& turned) {
  const StbKind kind = SniffStb(bytes.data(), bytes.size());
  jpegmeta::Info scan = jpegmeta::Scan(bytes.data(), bytes.size());
  const int orientation = scan.orientation >= 1 ? scan.orientation : ExifOrientation(bytes);
  const bool jpeg = kind == StbKind::Jpeg;
  if (jpeg ? !LoadJpeg(bytes, orientation, ask, out, err) : !LoadStb(bytes, kind, out.buf, err)) return false;
  // stb fills in what it could not read without a word: the file's own
  // structure tells.
  if (!jpeg && StbShort(kind, bytes.data(), bytes.size())) {
    out.damage = TRA(kDamaged);
    BlackenUnwritten(StbUnwrittenRows(kind, bytes.data(), bytes.size()), out.buf);
  }
  // Per pixel, so the same before or after the turn.
  ConvertIcc(bytes, out);
  out.orientation = orientation;
  out.srcIsJpeg = scan.isJpeg;
  out.holds.animated = imgextent::GifHasMoreFrames(bytes.data(), bytes.size()) ||
                       imgextent::PngIsAnimated(bytes.data(), bytes.size());
  if (kind == StbKind::Png) imgholds::ReadPng(bytes.data(), bytes.size(), out.holds);
  out.holds.alpha = kind == StbKind::Gif ? imgholds::GifFirstFrameIsClear(bytes.data(), bytes.size())
                                         : out.buf.ch == 2 || out.buf.ch == 4;
  if (!keepSource) LetGo(bytes);
  if (!jpeg) return Upright(out, err);
  out.uprighted = orientation >= 2;
  turned = true;
  return true;
}

// A plain PNM: no camera data, one picture.
bool LoadPlainPnm(Bytes& bytes, bool keepSource, Loaded& out, std::string& err) {
  bool cut = false;
  if (!DecodePlainPnm(bytes.data(), bytes.size(), out.buf, cut, err)) return false;
  if (cut) out.damage = TRA(kDamaged);
  if (!keepSource) LetGo(bytes);
  return true;
}

// Without keepSource the bytes may go as soon as they are decoded.
bool LoadRoads(Bytes& bytes, const Ask& ask, bool keepSource, Loaded& out, std::string& err, bool& turned) {
  if (IsContainer(bytes)) {
    bool handled = false;
    bool ok = LoadContainer(bytes, out, err, handled);
    if (handled) return ok;
  }
  if (webpread::LooksLikeWebp(bytes.data(), bytes.size())) {
    webpread::Image img;
    std::string note;
    if (!webpread::Decode(bytes.data(), bytes.size(), img, err, &note)) return false;
    out.buf.w = img.w;
    out.buf.h = img.h;
    out.buf.ch = img.ch;
    out.buf.depth = 8;
    out.buf.px = std::move(img.px);
    out.note = note;
    out.holds.animated = webpread::IsAnimated(bytes.data(), bytes.size());
    out.holds.alpha = img.ch == 4;
    imgholds::ReadWebp(bytes.data(), bytes.size(), out.holds);
    return true;
  }
  if (tiffread::LooksLikeTiff(bytes.data(), bytes.size())) {
    tiffread::Image img;
    bool damaged = false;
    if (!DecodeTiff(bytes, img, err, &damaged)) return false;
    if (damaged) out.damage = TRA(kDamaged);
    out.buf.w = img.w;
    out.buf.h = img.h;
    out.buf.ch = img.ch;
    out.buf.depth = img.depth;
    out.buf.px = std::move(img.px);
    out.orientation = ExifOrientation(bytes);
    out.holds.morePages = imgextent::TiffHasMorePages(bytes.data(), bytes.size());
    out.holds.alpha = img.ch == 2 || img.ch == 4;
    imgholds::ReadTiff(bytes.data(), bytes.size(), out.holds);
    if (!keepSource) LetGo(bytes);
    return Upright(out, err);
  }
  if (LooksLikePlainPnm(bytes.data(), bytes.size())) return LoadPlainPnm(bytes, keepSource, out, err);
  return LoadGeneral(bytes, ask, keepSource, out, err, turned);
}

// The table's row by its name.
const imgfmt::Format* Row(const wchar_t* name) {
  for (const imgfmt::Format& f : imgfmt::kFormats)
    if (std::wcscmp(f.name, name) == 0) return &f;
  return nullptr;
}

// A container of ours holds AV1 (AVIF, the engine's own decoder) or HEVC
// (HEIC, the platform's); null when its primary picture is neither.
const imgfmt::Format* ContainerFormat(const Bytes& bytes, bool& ours) {
  avif::File file;
  std::string ignored;
  const avif::Verdict v = avif::Parse(bytes.data(), bytes.size(), file, ignored);
  ours = v != avif::NotOurs;
  const std::string& type = file.primary.type;
  if (type == "av01" || (file.isGrid && !file.tiles.empty())) return Row(L"AVIF");
  // A grid of HEVC tiles is refused before its tiles are collected.
  if (type == "hvc1" || type == "hev1" || (file.isGrid && v == avif::Platform)) return Row(L"HEIC/HEIF");
  return nullptr;
}

const imgfmt::Format* GeneralFormat(const Bytes& bytes) {
  switch (SniffStb(bytes.data(), bytes.size())) {
    case StbKind::Jpeg: return Row(L"JPEG");
    case StbKind::Png: return Row(L"PNG");
    case StbKind::Bmp: return Row(L"Windows BMP");
    case StbKind::Gif: return Row(L"GIF");
    case StbKind::Psd: return Row(L"Adobe Photoshop");
    case StbKind::Hdr: return Row(L"Radiance HDR");
    case StbKind::Pic: return Row(L"Softimage PIC");
    case StbKind::Pnm: return Row(L"PNM/PPM/PGM");
    case StbKind::Tga: break;
  }
  return Row(L"Truevision TGA");
}

bool LoadBytes(Bytes& bytes, const Ask& ask, bool keepSource, Loaded& out, std::string& err) {
  bool turned = false;
  if (!LoadRoads(bytes, ask, keepSource, out, err, turned)) return false;
  out.holds.depth = std::max(out.holds.depth, out.buf.depth);
  if (turned || ask.turn == 0) return true;
  return imgops::Rotate(out.buf, ask.turn, out.buf, err);
}

// A JPEG's size from its headers; no pixel is decoded.
bool ProbeJpeg(const Bytes& bytes, const std::string& path, Probe& out, std::string& err) {
  jpegcodec::Header head;
  std::string why;
  const jpegcodec::Status s = jpegcodec::ReadHeader(bytes.data(), bytes.size(), head, why);
  if (s == jpegcodec::Status::NoMemory) {
    imgops::OutOfMemory(err);
    return false;
  }
  if (s != jpegcodec::Status::Ok) {
    err = TRAF("그림 정보를 읽지 못했습니다(형식을 모릅니다): %s", path.c_str());
    return false;
  }
  out = Probe{head.w, head.h, head.ch, ExifOrientation(bytes)};
  return true;
}

bool ProbeBytes(const Bytes& bytes, const std::string& path, Probe& out, std::string& err) {
  if (IsContainer(bytes)) {
    avif::File file;
    std::string avifErr;
    avif::Verdict v = avif::Parse(bytes.data(), bytes.size(), file, avifErr);
    if (v == avif::Ok) {
      int deg = avif::ToXform(file.props).deg;
      bool swap = deg == 90 || deg == 270;
      out.w = swap ? file.props.height : file.props.width;
      out.h = swap ? file.props.width : file.props.height;
      out.ch = file.hasAlpha && !file.alphaIgnored ? 4 : 3;
      out.orientation = 0;
      return true;
    }
    if (v != avif::NotOurs) {
      std::string platErr;
      int w, h, ch, o;
      if (!imgmacio::Info(bytes.data(), bytes.size(), w, h, ch, o, platErr)) {
        err = platErr.empty() ? avifErr : platErr;
        return false;
      }
      out = Probe{w, h, ch, o};
      return true;
    }
  }
  if (webpread::LooksLikeWebp(bytes.data(), bytes.size())) {
    // An animation is probed from its header: a probe never composes frames.
    int w = 0, h = 0, ch = 0;
    if (!webpread::Probe(bytes.data(), bytes.size(), w, h, ch, err)) return false;
    out = Probe{w, h, ch, ExifOrientation(bytes)};
    return true;
  }
  if (tiffread::LooksLikeTiff(bytes.data(), bytes.size())) {
    tiffread::Image img;
    if (!DecodeTiff(bytes, img, err)) return false;
    out = Probe{img.w, img.h, img.ch, ExifOrientation(bytes)};
    return true;
  }
  int w, h, comp;
  std::string why;
  if (LooksLikePlainPnm(bytes.data(), bytes.size())) {
    if (!PlainPnmHeader(bytes.data(), bytes.size(), w, h, comp, why)) {
      err = TRAF("그림을 열지 못했습니다: %s", why.c_str());
      return false;
    }
    out = Probe{w, h, comp, 0};
    return true;
  }
  const StbKind kind = SniffStb(bytes.data(), bytes.size());
  if (kind == StbKind::Jpeg) return ProbeJpeg(bytes, path, out, err);
  switch (StbHeader(kind, bytes.data(), bytes.size(), w, h, comp, why)) {
    case StbHead::Damaged:
      err = TRAF("그림을 열지 못했습니다: %s", why.c_str());
      return false;
    case StbHead::Unsafe:  // as a header stb cannot read
    case StbHead::Unreadable:
      err = TRAF("그림 정보를 읽지 못했습니다(형식을 모릅니다): %s", path.c_str());
      return false;
    case StbHead::Ok:
      break;
  }
  out = Probe{w, h, comp, ExifOrientation(bytes)};
  return true;
}

}  // namespace

namespace {

FileId IdOf(const struct stat& st) {
  FileId id;
  id.known = true;
  id.dev = uint64_t(st.st_dev);
  id.ino = uint64_t(st.st_ino);
  id.size = int64_t(st.st_size);
  id.mtimeSec = int64_t(st.st_mtim.tv_sec);
  id.mtimeNsec = int64_t(st.st_mtim.tv_nsec);
  return id;
}

// ReadAll, telling (when id is given) which file was read.
bool ReadFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& err, FileId* id) {
  // Opened without waiting, so that a FIFO with no writer cannot block the
  // open itself; the status check below then turns it away.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  struct stat st;
  if (fd < 0) {
    // A socket cannot be opened at all.
    const bool other = stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
    err = other ? NotRegularFile(path) : TRAF("파일을 열 수 없습니다: %s", path.c_str());
    return false;
  }
  // A FIFO or a device would block or never end; a folder reads as nothing.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    err = NotRegularFile(path);
    return false;
  }
  if (static_cast<uint64_t>(st.st_size) > kMaxFileBytes) {
    ::close(fd);
    err = TRAF("파일이 너무 큽니다(2GB 넘음): %s", path.c_str());
    return false;
  }
  if (id) *id = IdOf(st);
  const int flags = fcntl(fd, F_GETFL);
  FILE* f = flags == -1 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1 ? nullptr : fdopen(fd, "rb");
  if (!f) {
    ::close(fd);
    err = TRAF("파일을 열 수 없습니다: %s", path.c_str());
    return false;
  }
  // Read straight into the vector at the size the file has; what it grew by
  // meanwhile is appended below.
  const size_t expected = static_cast<size_t>(st.st_size);
  bytes.clear();
  bytes.reserve(expected);
  bigalloc::PreferHugePages(bytes.data(), bytes.capacity());
  bytes.resize(expected);
  if (expected > 0) bytes.resize(std::fread(bytes.data(), 1, expected, f));
  const bool more = bytes.size() == expected;  // else at the end already, or failed
  uint8_t chunk[65536];
  size_t n;
  bool tooBig = false;
  while (more && (n = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
    if (bytes.size() + n > kMaxFileBytes) {  // grew while being read
      tooBig = true;
      break;
    }
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed || tooBig) {
    bytes.clear();
    err = tooBig ? TRAF("파일이 너무 큽니다(2GB 넘음): %s", path.c_str())
                 : TRAF("파일을 읽는 중 오류가 났습니다: %s", path.c_str());
    return false;
  }
  return true;
}

}  // namespace

bool ReadAll(const std::string& path, std::vector<uint8_t>& bytes, std::string& err) {
  return ReadFile(path, bytes, err, nullptr);
}

bool FileIdOf(const std::string& path, FileId& id) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  id = IdOf(st);
  return true;
}

namespace {

bool LoadFromBytesFor(Bytes bytes, const std::string& path, const Ask& ask, Loaded& out, std::string& err,
                      bool keepSource) {
  try {
    if (!LoadBytes(bytes, ask, keepSource, out, err)) return false;
    out.path = path;
    if (keepSource) out.src = std::move(bytes);
    return true;
  } catch (const std::bad_alloc&) {
    out = Loaded();
    err = TRA("메모리가 모자라 이 그림을 열지 못했습니다");
    return false;
  }
}

bool LoadFor(const std::string& path, const Ask& ask, Loaded& out, std::string& err, bool keepSource) {
  Bytes bytes;
  FileId id;
  try {
    if (!ReadFile(path, bytes, err, &id)) return false;
  } catch (const std::bad_alloc&) {
    out = Loaded();
    err = TRA("메모리가 모자라 이 그림을 열지 못했습니다");
    return false;
  }
  if (!LoadFromBytesFor(std::move(bytes), path, ask, out, err, keepSource)) return false;
  out.id = id;
  return true;
}

}  // namespace

bool LoadFromBytes(std::vector<uint8_t> bytes, const std::string& path, Loaded& out, std::string& err,
                   bool keepSource) {
  return LoadFromBytesFor(std::move(bytes), path, Ask(), out, err, keepSource);
}

bool InfoFromBytes(const std::vector<uint8_t>& bytes, const std::string& path, Probe& out, std::string& err) {
  try {
    Probe probe;
    if (!ProbeBytes(bytes, path, probe, err)) return false;
    // Whatever the road, a record never tells a side of 0 or below.
    if (probe.w <= 0 || probe.h <= 0) {
      err = TRAF("그림을 열지 못했습니다: %s", "invalid image size");
      return false;
    }
    out = probe;
    return true;
  } catch (const std::bad_alloc&) {
    err = TRA("메모리가 모자라 이 그림을 열지 못했습니다");
    return false;
  }
}

bool Load(const std::string& path, Loaded& out, std::string& err, bool keepSource) {
  return LoadFor(path, Ask(), out, err, keepSource);
}

bool LoadForSize(const std::string& path, const Target& target, Loaded& out, std::string& err, bool keepSource) {
  Ask ask;
  ask.target = &target;
  return LoadFor(path, ask, out, err, keepSource);
}

bool LoadTurned(const std::string& path, int deg, Loaded& out, std::string& err, bool keepSource) {
  Ask ask;
  if (deg == 90 || deg == 180 || deg == 270) ask.turn = deg;
  return LoadFor(path, ask, out, err, keepSource);
}

bool Info(const std::string& path, Probe& out, std::string& err) {
  Bytes bytes;
  try {
    if (!ReadAll(path, bytes, err)) return false;
  } catch (const std::bad_alloc&) {
    err = TRA("메모리가 모자라 이 그림을 열지 못했습니다");
    return false;
  }
  return InfoFromBytes(bytes, path, out, err);
}

void DropUncarriedSource(Loaded& loaded) {
  if (!loaded.srcIsJpeg) {
    Bytes().swap(loaded.src);
    return;
  }
  const size_t head = jpegmeta::HeaderSize(loaded.src.data(), loaded.src.size());
  if (head < loaded.src.size()) Bytes(loaded.src.begin(), loaded.src.begin() + ptrdiff_t(head)).swap(loaded.src);
}

// The order of LoadRoads: a container of ours, WebP, TIFF, the general road.
const imgfmt::Format* DetectFormat(const std::vector<uint8_t>& bytes) {
  if (IsContainer(bytes)) {
    bool ours = false;
    const imgfmt::Format* f = ContainerFormat(bytes, ours);
    if (ours) return f;
  }
  if (webpread::LooksLikeWebp(bytes.data(), bytes.size())) return Row(L"WebP");
  if (tiffread::LooksLikeTiff(bytes.data(), bytes.size())) return Row(L"TIFF");
  if (LooksLikePlainPnm(bytes.data(), bytes.size())) return Row(L"PNM/PPM/PGM");
  return GeneralFormat(bytes);
}

std::vector<uint8_t> ExifSource(const std::vector<uint8_t>& fileBytes) {
  if (!IsContainer(fileBytes)) return fileBytes;
  avif::File file;
  std::string ignored;
  avif::Verdict v = avif::Parse(fileBytes.data(), fileBytes.size(), file, ignored);
  if (v == avif::NotOurs || !file.hasExif || file.exif.extents.empty()) return {};
  Bytes block;
  for (const avif::Extent& e : file.exif.extents) {
    if (e.offset > fileBytes.size() || e.length > fileBytes.size() - e.offset) return {};
    // Extents naming the same bytes again cannot make a block longer than the file.
    if (e.length > fileBytes.size() - block.size()) return {};
    block.insert(block.end(), fileBytes.begin() + static_cast<ptrdiff_t>(e.offset),
                 fileBytes.begin() + static_cast<ptrdiff_t>(e.offset + e.length));
  }
  if (block.size() < 4) return {};
  const uint64_t n = pvbytes::Be32(block.data());
  if (block.size() < n + 12) return {};
  return Bytes(block.begin() + static_cast<ptrdiff_t>(4 + n), block.end());
}

}  // namespace imgio
