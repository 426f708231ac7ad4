#include "io/tiffread.h"

#include <algorithm>
#include <cstring>

#include "base/bytes.h"
#include "base/tiffdir.h"
#include "base/tifftags.h"
#include "ops/buf.h"
#include "pvi18n.h"

namespace tiffread {
namespace {

using pvbytes::U16;
using pvbytes::U32;
using tiffdir::Entry;
namespace tag = tifftag;

// Compression schemes and photometric interpretations told apart here.
enum : uint32_t {
  kUncompressed = 1,
  kLzw = 5,
  kOldJpeg = 6,
  kJpeg = 7,
  kDeflate = 8,
  kPackBits = 32773,
  kAdobeDeflate = 32946,
};
enum : uint32_t { kWhiteIsZero = 0, kRgb = 2, kPalette = 3, kYCbCr = 6 };

constexpr uint64_t kMaxSide = imgops::kMaxFileSide;
// The most each coding can expand one byte into. zlib: a 258-byte match costs
// at least 2 bits. LZW: a code of w bits names a string of at most 2^w - 256
// bytes, at most 320 bytes a bit (12-bit codes). PackBits: a 2-byte run gives
// 128 bytes.
constexpr uint64_t kDeflateMaxRatio = 1032;
constexpr uint64_t kLzwMaxRatio = 2560;
constexpr uint64_t kPackBitsMaxRatio = 64;

bool Fail(std::string& err, std::string message) {
  err = std::move(message);
  return false;
}

uint32_t NumAt(const uint8_t* data, size_t size, bool be, const Entry& e, uint64_t index, uint32_t def,
               bool* ok = nullptr) {
  if (ok) *ok = false;
  const uint32_t ts = tiffdir::TypeSize(e.type);
  if (ts == 0 || index >= e.count) return def;
  const uint64_t at = e.pos + index * ts;
  if (at > size || ts > size - at) return def;
  if (ok) *ok = true;
  const uint8_t* p = data + at;
  switch (ts) {
    case 1: return p[0];
    case 2: return U16(p, be);
    case 4: return U32(p, be);
    default: return def;  // RATIONAL and DOUBLE carry nothing this reader needs
  }
}

// IFD0 of the file, with its byte order.
struct Dir {
  const uint8_t* data = nullptr;
  size_t size = 0;
  bool be = false;
  std::vector<Entry> entries;

  const Entry* Find(uint16_t t) const { return tiffdir::First(entries, t); }
  uint32_t Num(const Entry& e, uint64_t index, uint32_t def, bool* ok = nullptr) const {
    return NumAt(data, size, be, e, index, def, ok);
  }
  // The first value of the first entry with the tag.
  uint32_t Val(uint16_t t, uint32_t def) const {
    const Entry* e = Find(t);
    return e ? Num(*e, 0, def) : def;
  }
};

// What the directory says about the picture, once checked.
struct Layout {
  uint64_t w = 0;
  uint64_t h = 0;
  uint32_t spp = 1;
  uint32_t bps = 8;
  uint32_t sampleFormat = 1;
  uint32_t predictor = 1;
  uint32_t photometric = 1;
  uint32_t compression = kUncompressed;
  bool tiled = false;
};

// How the picture is cut into strips or tiles.
struct Plan {
  const Entry* offsets = nullptr;
  const Entry* counts = nullptr;  // may be missing
  uint64_t chunkW = 0;
  uint64_t chunkRows = 0;
  uint64_t across = 1;
  uint64_t chunks = 0;
  const uint8_t* tables = nullptr;  // JPEGTables, kept for compression 7
  uint64_t tablesLen = 0;
};

// One strip or tile: its bytes in the file, where it goes, and how much of it.
struct Chunk {
  const uint8_t* src = nullptr;
  uint64_t len = 0;
  uint64_t x0 = 0;
  uint64_t y0 = 0;
  uint64_t rowsDecoded = 0;
  uint64_t rowsCopied = 0;
  uint64_t colsCopied = 0;
  uint64_t expected = 0;  // decoded bytes the chunk must yield
};

// Output may end up to one run longer than expected; a short result is the
// caller's to judge.
bool UnPackBits(const uint8_t* in, size_t n, imgops::Pixels& out, uint64_t expected) {
  out.clear();
  size_t i = 0;
  while (i < n && out.size() < expected) {
    const int8_t c = static_cast<int8_t>(in[i++]);
    if (c >= 0) {
      const size_t len = size_t(c) + 1;
      if (len > n - i) return false;
      out.insert(out.end(), in + i, in + i + len);
      i += len;
    } else if (c != -128) {
      if (i >= n) return false;
      out.insert(out.end(), size_t(1 - c), in[i++]);
    }
  }
  return true;
}

// The LZW string table: codes 0..255 stand for their byte; 258 and above for
// the string of a prefix code followed by one byte.
class LzwTable {
 public:
  LzwTable() {
    for (int c = 0; c < 256; ++c) {
      prefix_[c] = 0;
      last_[c] = first_[c] = uint8_t(c);
      len_[c] = 1;
    }
  }
  int next() const { return next_; }
  int width() const { return width_; }
  uint8_t first(int code) const { return first_[code]; }
  void Clear() {
    next_ = 258;
    width_ = 9;
  }
  void Emit(int code, imgops::Pixels& out) const {
    const size_t at = out.size();
    out.resize(at + len_[code]);
    for (size_t k = len_[code]; k-- > 0;) {
      out[at + k] = last_[code];
      code = prefix_[code];
    }
  }
  // The width grows one code early, as TIFF's LZW does.
  void Add(int pre, uint8_t byte) {
    prefix_[next_] = uint16_t(pre);
    last_[next_] = byte;
    first_[next_] = first_[pre];
    len_[next_] = uint16_t(len_[pre] + 1);
    ++next_;
    if (next_ + 1 >= (1 << width_) && width_ < 12) ++width_;
  }

 private:
  uint16_t prefix_[4096];
  uint8_t last_[4096];
  uint8_t first_[4096];
  uint16_t len_[4096];
  int next_ = 258;
  int width_ = 9;
};

// The width-bit code at bit, most significant bit first; bytes past the end
// read as zero.
int LzwCode(const uint8_t* in, size_t n, uint64_t bit, int width) {
  const size_t byte = size_t(bit >> 3);
  uint32_t v = uint32_t(in[byte]) << 16;
  if (byte + 1 < n) v |= uint32_t(in[byte + 1]) << 8;
  if (byte + 2 < n) v |= in[byte + 2];
  return int((v >> (24 - int(bit & 7) - width)) & ((1u << width) - 1));
}

// TIFF LZW: MSB-first codes from 9 to 12 bits with the early width change.
bool UnLzw(const uint8_t* in, size_t n, imgops::Pixels& out, uint64_t expected) {
  out.clear();
  LzwTable table;
  const uint64_t totalBits = uint64_t(n) * 8;
  uint64_t bit = 0;
  int prev = -1;
  while (out.size() < expected && bit + uint64_t(table.width()) <= totalBits) {
    const int code = LzwCode(in, n, bit, table.width());
    bit += uint64_t(table.width());
    if (code == 256) {
      table.Clear();
      prev = -1;
      continue;
    }
    if (code == 257) break;
    if (prev < 0) {
      if (code >= 256) return false;
      out.push_back(uint8_t(code));
    } else if (code < 256 || (code >= 258 && code < table.next())) {
      table.Emit(code, out);
      if (table.next() <= 4095) table.Add(prev, table.first(code));
    } else if (code == table.next()) {
      table.Add(prev, table.first(prev));
      table.Emit(code, out);
    } else {
      return false;
    }
    prev = code;
  }
  return !out.empty();
}

// Horizontal differencing undone on whole rows, samples in the file's order.
void UndoPredictor(uint8_t* rows, uint64_t rowBytes, uint64_t nRows, int spp, int bytesPerSample, bool be) {
  for (uint64_t r = 0; r < nRows; ++r) {
    uint8_t* p = rows + r * rowBytes;
    if (bytesPerSample == 1) {
      for (uint64_t j = uint64_t(spp); j < rowBytes; ++j) p[j] = uint8_t(p[j] + p[j - spp]);
    } else {
      const uint64_t samples = rowBytes / 2;
      for (uint64_t j = uint64_t(spp); j < samples; ++j) {
        uint8_t* s = p + j * 2;
        const uint32_t v = (U16(s, be) + U16(s - 2 * spp, be)) & 0xFFFF;
        s[be ? 0 : 1] = uint8_t(v >> 8);
        s[be ? 1 : 0] = uint8_t(v);
      }
    }
  }
}

// Header and IFD0; later directories are never read.
bool ReadDirectory(const uint8_t* data, size_t size, Dir& dir, std::string& err) {
  if (!LooksLikeTiff(data, size)) return Fail(err, TRA("TIFF 가 아닙니다"));
  dir.data = data;
  dir.size = size;
  dir.be = data[0] == 0x4D;
  const tiffdir::Block block{data, 0, size, dir.be};
  switch (tiffdir::Read(block, U32(data + 4, dir.be), false, dir.entries)) {
    case tiffdir::Status::kOutside: return Fail(err, TRA("TIFF 의 목차 자리가 파일 밖입니다"));
    case tiffdir::Status::kTruncated: return Fail(err, TRA("TIFF 목차가 잘려 있습니다"));
    case tiffdir::Status::kOk: break;
  }
  return true;
}

// A side is the first value of a 1-, 2- or 4-byte entry; 0 when unreadable.
uint64_t SideOf(const Dir& dir, const Entry& e) {
  const uint32_t ts = tiffdir::TypeSize(e.type);
  if (ts != 1 && ts != 2 && ts != 4) return 0;
  bool ok = false;
  const uint32_t v = dir.Num(e, 0, 0, &ok);
  return ok ? v : 0;
}

bool ReadSize(const Dir& dir, Layout& lay, std::string& err) {
  const Entry* w = dir.Find(tag::kImageWidth);
  const Entry* h = dir.Find(tag::kImageLength);
  if (!w || !h) return Fail(err, TRA("TIFF 에 크기가 안 적혀 있습니다"));
  lay.w = SideOf(dir, *w);
  lay.h = SideOf(dir, *h);
  if (lay.w < 1 || lay.w > kMaxSide || lay.h < 1 || lay.h > kMaxSide)
    return Fail(err, TRA("TIFF 의 크기가 이상합니다"));
  return true;
}

bool CheckArrangement(const Dir& dir, Layout& lay, std::string& err) {
  const bool tileW = dir.Find(tag::kTileWidth);
  const bool tileL = dir.Find(tag::kTileLength);
  const bool tileOff = dir.Find(tag::kTileOffsets);
  const bool tileCnt = dir.Find(tag::kTileByteCounts);
  lay.tiled = tileW && tileL && tileOff;
  if (!lay.tiled && (tileW || tileL || tileOff || tileCnt))
    return Fail(err, TRA("타일 정보가 반쪽만 적혀 있습니다"));
  if (dir.Val(tag::kPlanarConfig, 1) != 1) return Fail(err, TRA("색을 따로 저장한 TIFF(planar)는 아직 못 엽니다"));
  return true;
}

bool CheckSamples(const Dir& dir, Layout& lay, std::string& err) {
  lay.spp = dir.Val(tag::kSamplesPerPixel, 1);
  if (lay.spp < 1 || lay.spp > 4) return Fail(err, TRAF("이 TIFF 의 색 수(%u)는 아직 못 다룹니다", unsigned(lay.spp)));
  // Missing values count as 8.
  const Entry* bpsE = dir.Find(tag::kBitsPerSample);
  lay.bps = bpsE ? dir.Num(*bpsE, 0, 8) : 8;
  for (uint32_t s = 1; s < lay.spp; ++s)
    if ((bpsE ? dir.Num(*bpsE, s, 8) : 8) != lay.bps)
      return Fail(err, TRA("칸마다 비트 수가 다른 TIFF 는 아직 못 엽니다"));
  if (lay.bps != 8 && lay.bps != 16)
    return Fail(err, TRAF("이 TIFF 의 비트 수(%u)는 아직 못 다룹니다", unsigned(lay.bps)));
  lay.sampleFormat = dir.Val(tag::kSampleFormat, 1);
  if (lay.sampleFormat != 1 && lay.sampleFormat != 2)
    return Fail(err, TRAF("이 TIFF 의 숫자 방식(SampleFormat %u)은 아직 못 다룹니다", unsigned(lay.sampleFormat)));
  lay.predictor = dir.Val(tag::kPredictor, 1);
  if (lay.predictor != 1 && lay.predictor != 2)
    return Fail(err, TRAF("이 TIFF 의 예측 방식(Predictor %u)은 아직 못 다룹니다", unsigned(lay.predictor)));
  return true;
}

bool CheckCoding(const Dir& dir, const InflateFn& inflate, const JpegFn& jpeg, Layout& lay, std::string& err) {
  const uint32_t photometric = lay.photometric = dir.Val(tag::kPhotometric, 1);
  const uint32_t compression = lay.compression = dir.Val(tag::kCompression, kUncompressed);
  if (photometric == kPalette) return Fail(err, TRA("색표(palette) TIFF 는 아직 못 엽니다"));
  if (compression == kOldJpeg) return Fail(err, TRA("옛 방식으로 JPEG 을 담은 TIFF 는 못 엽니다(comp 6)"));
  if (!(photometric <= kRgb || (photometric == kYCbCr && compression == kJpeg)))
    return Fail(err, TRAF("이 TIFF 의 색 방식(%u)은 아직 못 다룹니다", unsigned(photometric)));
  if (compression == kJpeg) {
    if (!jpeg) return Fail(err, TRA("JPEG 이 든 TIFF 를 풀 손이 없습니다"));
    if (lay.bps == 16) return Fail(err, TRA("JPEG 이 든 TIFF 는 8비트만 다룹니다"));
    if (photometric == kRgb)
      return Fail(err, TRA("JPEG 조각을 RGB 로 담은 TIFF 는 아직 못 엽니다(색이 어긋나므로 짐작해 열지 않습니다)"));
  }
  const bool deflate = compression == kDeflate || compression == kAdobeDeflate;
  if (deflate && !inflate) return Fail(err, TRA("Deflate 로 눌린 TIFF 는 아직 못 엽니다"));
  if (compression != kUncompressed && compression != kLzw && compression != kJpeg && !deflate &&
      compression != kPackBits)
    return Fail(err, TRAF("이 TIFF 의 압축 방식(%u)은 아직 못 다룹니다", unsigned(compression)));
  return true;
}

// Every check on what the directory says, in the order the messages promise.
bool CheckLayout(const Dir& dir, const InflateFn& inflate, const JpegFn& jpeg, Layout& lay, std::string& err) {
  return ReadSize(dir, lay, err) && CheckArrangement(dir, lay, err) && CheckSamples(dir, lay, err) &&
         CheckCoding(dir, inflate, jpeg, lay, err);
}

bool PlanStrips(const Dir& dir, const Layout& lay, Plan& plan, std::string& err) {
  plan.offsets = dir.Find(tag::kStripOffsets);
  if (!plan.offsets) return Fail(err, TRA("TIFF 에 그림 자리가 안 적혀 있습니다"));
  plan.counts = dir.Find(tag::kStripByteCounts);
  const uint64_t rps = dir.Val(tag::kRowsPerStrip, uint32_t(lay.h));
  plan.chunkW = lay.w;
  plan.chunkRows = (rps == 0 || rps > lay.h) ? lay.h : rps;
  plan.across = 1;
  return true;
}

// Tiles may overhang the picture, but by no more than a 16-pixel rounding
// unless they are at most 4096 on the side.
bool PlanTiles(const Dir& dir, const Layout& lay, Plan& plan, std::string& err) {
  plan.offsets = dir.Find(tag::kTileOffsets);
  plan.counts = dir.Find(tag::kTileByteCounts);
  plan.chunkW = dir.Num(*dir.Find(tag::kTileWidth), 0, 0);
  plan.chunkRows = dir.Num(*dir.Find(tag::kTileLength), 0, 0);
  const uint64_t maxW = std::max<uint64_t>(4096, (lay.w + 15) / 16 * 16);
  const uint64_t maxL = std::max<uint64_t>(4096, (lay.h + 15) / 16 * 16);
  if (plan.chunkW == 0 || plan.chunkRows == 0 || plan.chunkW > maxW || plan.chunkRows > maxL)
    return Fail(err, TRA("TIFF 타일의 크기가 이상합니다"));
  plan.across = (lay.w + plan.chunkW - 1) / plan.chunkW;
  return true;
}

// With compression 7, the first JPEGTables entry when it lies inside the
// data and holds at least 4 bytes.
void KeepTables(const Dir& dir, Plan& plan) {
  const Entry* t = dir.Find(tag::kJpegTables);
  if (!t) return;
  const uint64_t len = uint64_t(t->count) * tiffdir::TypeSize(t->type);
  if (t->pos <= dir.size && len <= dir.size - t->pos && len >= 4) {
    plan.tables = dir.data + t->pos;
    plan.tablesLen = len;
  }
}

bool PlanChunks(const Dir& dir, const Layout& lay, Plan& plan, std::string& err) {
  if (!(lay.tiled ? PlanTiles(dir, lay, plan, err) : PlanStrips(dir, lay, plan, err))) return false;
  if (lay.w * lay.h > uint64_t(imgops::MaxPixels())) return Fail(err, TRA("TIFF 가 너무 큽니다"));
  plan.chunks = plan.across * ((lay.h + plan.chunkRows - 1) / plan.chunkRows);
  if (plan.offsets->count < plan.chunks) return Fail(err, TRA("TIFF 의 그림 조각 수가 모자랍니다"));
  if (lay.compression == kJpeg) KeepTables(dir, plan);
  return true;
}

bool SetUpImage(const Layout& lay, Image& out, std::string& err) {
  size_t outBytes = 0;
  if (!imgops::SafeSize(int64_t(lay.w), int64_t(lay.h), int(lay.spp), int(lay.bps / 8), outBytes))
    return Fail(err, TRA("TIFF 가 너무 큽니다"));
  out.w = int(lay.w);
  out.h = int(lay.h);
  out.ch = int(lay.spp);
  out.depth = int(lay.bps);
  out.damaged = false;
  // The chunks tile the picture and each writes all of its part, or the
  // decode fails: nothing needs zeroing first.
  out.px.resize(outBytes);
  return true;
}

// Signed samples move to the unsigned range by flipping the sign bit;
// WhiteIsZero is inverted (not the alpha of grey + alpha). Both are XOR masks
// applied while the rows are copied out. Colours stored multiplied by their
// alpha (associated alpha, ExtraSamples 1) are divided by it there too: the
// picture holds straight alpha, as every writer of the engine takes it.
struct Conversion {
  uint32_t mask[4] = {0, 0, 0, 0};
  bool masked = false;
  bool associated = false;  // the last sample is associated alpha
};

// Associated alpha as the last sample of grey + alpha or RGBA.
bool AssociatedAlpha(const Dir& dir, const Layout& lay) {
  const bool withAlpha = (lay.spp == 2 && lay.photometric <= 1) || (lay.spp == 4 && lay.photometric == kRgb);
  return withAlpha && dir.Val(tag::kExtraSamples, 0) == 1;
}

Conversion ConversionOf(const Dir& dir, const Layout& lay) {
  Conversion conv;
  conv.associated = AssociatedAlpha(dir, lay);
  const uint32_t full = lay.bps == 8 ? 0xFF : 0xFFFF;
  for (uint32_t c = 0; c < lay.spp; ++c) {
    if (lay.sampleFormat == 2) conv.mask[c] ^= lay.bps == 8 ? 0x80 : 0x8000;
    if (lay.photometric == kWhiteIsZero && (lay.spp != 2 || c == 0)) conv.mask[c] ^= full;
  }
  conv.masked = conv.mask[0] | conv.mask[1] | conv.mask[2] | conv.mask[3];
  return conv;
}

// The decoders handed in, the plan, and the buffers reused from chunk to chunk.
struct Job {
  const Dir& dir;
  const Layout& lay;
  const Plan& plan;
  const InflateFn& inflate;
  const JpegFn& jpeg;
  Conversion conv;
  uint64_t bytesPerSample;
  uint64_t rowBytes;                // one decoded row of a chunk
  imgops::Pixels buf;               // every decoded chunk
  std::vector<uint8_t> jpegStream;  // tables merged with a chunk
  Chunk last;                       // the chunk decoded before
  bool lastInBuf = false;           // and its decoded rows are in buf
};

// Where chunk i's bytes lie and where it goes; a chunk whose top-left pixel
// lies outside the picture keeps x0 or y0 outside it and is skipped.
bool LocateChunk(const Job& job, uint64_t i, Chunk& c, std::string& err) {
  const Dir& dir = job.dir;
  const Plan& plan = job.plan;
  bool ok = false;
  const uint64_t off = dir.Num(*plan.offsets, i, 0, &ok);
  if (!ok || off < 8) return Fail(err, TRA("TIFF 의 그림 자리가 이상합니다"));
  uint64_t cnt = plan.counts ? dir.Num(*plan.counts, i, 0) : 0;
  if (off > dir.size || cnt > dir.size - off) return Fail(err, TRA("TIFF 의 그림 조각이 파일 밖입니다"));
  if (cnt == 0) cnt = dir.size - off;
  c.src = dir.data + off;
  c.len = cnt;
  const bool tiled = job.lay.tiled;
  c.x0 = tiled ? (i % plan.across) * plan.chunkW : 0;
  c.y0 = tiled ? (i / plan.across) * plan.chunkRows : i * plan.chunkRows;
  if (c.x0 >= job.lay.w || c.y0 >= job.lay.h) return true;
  c.rowsCopied = std::min(plan.chunkRows, job.lay.h - c.y0);
  c.rowsDecoded = tiled ? plan.chunkRows : c.rowsCopied;
  c.colsCopied = std::min(plan.chunkW, job.lay.w - c.x0);
  c.expected = job.rowBytes * c.rowsDecoded;
  return true;
}

bool DecodeJpegChunk(Job& job, const Chunk& c, std::string& err) {
  const uint8_t* tables = job.plan.tables;
  const uint64_t tablesLen = job.plan.tablesLen;
  const uint8_t* js = c.src;
  uint64_t jl = c.len;
  if (tables && tablesLen >= 3 && tables[0] == 0xFF && tables[1] == 0xD8 && c.len >= 3 && c.src[0] == 0xFF &&
      c.src[1] == 0xD8) {
    uint64_t keep = tablesLen;
    if (tables[keep - 2] == 0xFF && tables[keep - 1] == 0xD9) keep -= 2;
    job.jpegStream.assign(tables, tables + keep);
    job.jpegStream.insert(job.jpegStream.end(), c.src + 2, c.src + c.len);
    js = job.jpegStream.data();
    jl = job.jpegStream.size();
  }
  int jw = 0, jh = 0;
  job.buf.clear();
  if (!job.jpeg(js, size_t(jl), int(job.lay.spp), jw, jh, job.buf))
    return Fail(err, TRA("TIFF 안의 JPEG 조각을 푸는 데 실패했습니다"));
  if (jw < 1 || uint64_t(jw) != job.plan.chunkW || jh < 1 || uint64_t(jh) < c.rowsDecoded)
    return Fail(err, TRA("TIFF 안의 JPEG 조각 크기가 적힌 것과 다릅니다"));
  return true;
}

// Whether the chunk's bytes could yield its decoded size at all, by the most
// its coding can expand; JPEG has no such bound and is judged when decoded.
bool CouldYield(const Layout& lay, const Chunk& c, std::string& err) {
  uint64_t ratio = 0;
  switch (lay.compression) {
    case kUncompressed: ratio = 1; break;
    case kLzw: ratio = kLzwMaxRatio; break;
    case kPackBits: ratio = kPackBitsMaxRatio; break;
    case kJpeg: return true;
    default:  // Deflate
      if (c.len >= (uint64_t(1) << 31) || c.expected >= (uint64_t(1) << 31))
        return Fail(err, TRA("TIFF 의 눌린 조각이 너무 큽니다"));
      ratio = kDeflateMaxRatio;
      break;
  }
  if (c.expected > c.len * ratio) return Fail(err, TRA("TIFF 의 그림 자료가 모자랍니다"));
  return true;
}

bool InflateChunk(Job& job, const Chunk& c, std::string& err) {
  // No buffer beyond what these bytes could ever inflate to.
  if (!CouldYield(job.lay, c, err)) return false;
  job.buf.resize(size_t(c.expected));  // cut to what inflates below: nothing needs zeroing
  const int got = job.inflate(c.src, int(c.len), job.buf.data(), int(c.expected));
  if (got < 1) return Fail(err, TRA("TIFF(Deflate)를 푸는 데 실패했습니다"));
  job.buf.resize(std::min<size_t>(size_t(got), job.buf.size()));
  return true;
}

// The chunk's decoded rows: in place when uncompressed, else in job.buf.
bool Unpack(Job& job, const Chunk& c, const uint8_t*& rows, uint64_t& have, std::string& err) {
  switch (job.lay.compression) {
    case kUncompressed:
      rows = c.src;
      have = c.len;
      return true;
    case kLzw:
      if (!UnLzw(c.src, size_t(c.len), job.buf, c.expected)) return Fail(err, TRA("TIFF(LZW)를 푸는 데 실패했습니다"));
      break;
    case kPackBits:
      if (!UnPackBits(c.src, size_t(c.len), job.buf, c.expected))
        return Fail(err, TRA("TIFF(PackBits)를 푸는 데 실패했습니다"));
      break;
    case kJpeg:
      if (!DecodeJpegChunk(job, c, err)) return false;
      break;
    default:  // Deflate
      if (!InflateChunk(job, c, err)) return false;
      break;
  }
  rows = job.buf.data();
  have = job.buf.size();
  return true;
}

// A colour stored multiplied by its alpha, back to straight: divided by the
// alpha, rounded; 0 where alpha is 0. A colour above its alpha (not a valid
// premultiplied value) becomes full.
inline uint32_t Straight(uint32_t colour, uint32_t alpha, uint32_t full) {
  if (alpha == 0) return 0;
  return uint32_t(std::min<uint64_t>(full, (uint64_t(colour) * full + alpha / 2) / alpha));
}

// Undoes associated alpha in one copied row (samples in the picture's
// order and byte order), alpha the last sample of each pixel.
void UnpremultiplyRow(uint8_t* row, uint64_t pixels, uint64_t spp, uint64_t bytesPerSample) {
  if (bytesPerSample == 1) {
    for (uint64_t i = 0; i < pixels; ++i, row += spp) {
      const uint32_t a = row[spp - 1];
      if (a == 0xFF) continue;
      for (uint64_t k = 0; k + 1 < spp; ++k) row[k] = uint8_t(Straight(row[k], a, 0xFF));
    }
    return;
  }
  const auto get = [](const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; };
  for (uint64_t i = 0; i < pixels; ++i, row += spp * 2) {
    const uint32_t a = get(row + (spp - 1) * 2);
    if (a == 0xFFFF) continue;
    for (uint64_t k = 0; k + 1 < spp; ++k) {
      const uint32_t v = Straight(get(row + k * 2), a, 0xFFFF);
      row[k * 2] = uint8_t(v);
      row[k * 2 + 1] = uint8_t(v >> 8);
    }
  }
}

// Copies the chunk's rows, clipped, to their place: 16-bit samples become
// little-endian, the conversion masks are applied and associated alpha is
// undone, each row while it is at hand.
void ConvertRows(const Job& job, const Chunk& c, const uint8_t* rows, Image& out) {
  const uint64_t spp = job.lay.spp;
  const uint64_t bytesPerSample = job.bytesPerSample;
  const uint32_t* mask = job.conv.mask;
  const bool be = job.dir.be;
  const uint64_t outRowBytes = job.lay.w * spp * bytesPerSample;
  const uint64_t copyBytes = c.colsCopied * spp * bytesPerSample;
  for (uint64_t r = 0; r < c.rowsCopied; ++r) {
    const uint8_t* s = rows + r * job.rowBytes;
    uint8_t* d = out.px.data() + (c.y0 + r) * outRowBytes + c.x0 * spp * bytesPerSample;
    if ((bytesPerSample == 1 || !be) && !job.conv.masked) {
      std::memcpy(d, s, size_t(copyBytes));
    } else if (bytesPerSample == 1) {
      for (uint64_t j = 0; j < copyBytes; ++j) d[j] = uint8_t(s[j] ^ mask[j % spp]);
    } else {
      const uint64_t samples = copyBytes / 2;
      for (uint64_t j = 0; j < samples; ++j) {
        const uint32_t v = U16(s + j * 2, be) ^ mask[j % spp];
        d[j * 2] = uint8_t(v);
        d[j * 2 + 1] = uint8_t(v >> 8);
      }
    }
    if (job.conv.associated) UnpremultiplyRow(d, c.colsCopied, spp, bytesPerSample);
  }
}

// Before any pixel memory is taken: every chunk lies in the file and its
// bytes could yield its rows. A few kilobytes claiming a huge picture are
// refused here, not after the picture was allocated and zero-filled.
bool CheckChunks(const Job& job, std::string& err) {
  for (uint64_t i = 0; i < job.plan.chunks; ++i) {
    Chunk c;
    if (!LocateChunk(job, i, c, err)) return false;
    if (c.x0 < job.lay.w && c.y0 < job.lay.h && !CouldYield(job.lay, c, err)) return false;
  }
  return true;
}

// Strips and tiles may name the same bytes again and again; a chunk that
// repeats the one before it reuses its decoded rows.
bool RepeatsLast(Job& job, const Chunk& c) {
  const bool same = job.last.src == c.src && job.last.len == c.len && job.last.expected == c.expected &&
                    job.last.rowsCopied == c.rowsCopied;
  job.last = c;
  return same && job.lastInBuf;
}

bool DecodeChunk(Job& job, uint64_t i, Image& out, std::string& err) {
  Chunk c;
  if (!LocateChunk(job, i, c, err)) return false;
  if (c.x0 >= job.lay.w || c.y0 >= job.lay.h) return true;
  if (RepeatsLast(job, c)) {
    ConvertRows(job, c, job.buf.data(), out);
    return true;
  }
  job.lastInBuf = false;
  const uint8_t* rows = nullptr;
  uint64_t have = 0;
  if (!Unpack(job, c, rows, have, err)) return false;
  if (have < c.expected) return Fail(err, TRA("TIFF 의 그림 자료가 모자랍니다"));
  if (job.lay.compression == kPackBits && have > c.expected) out.damaged = true;
  if (job.lay.predictor == 2) {
    if (job.lay.compression == kUncompressed) {
      job.buf.assign(c.src, c.src + job.rowBytes * c.rowsCopied);
      rows = job.buf.data();
    }
    UndoPredictor(job.buf.data(), job.rowBytes, c.rowsCopied, int(job.lay.spp), int(job.bytesPerSample),
                  job.dir.be);
  }
  job.lastInBuf = rows == job.buf.data();
  ConvertRows(job, c, rows, out);
  return true;
}

}  // namespace

bool LooksLikeTiff(const uint8_t* data, size_t size) {
  if (!data || size < 8) return false;
  return (data[0] == 0x49 && data[1] == 0x49 && data[2] == 0x2A && data[3] == 0x00) ||
         (data[0] == 0x4D && data[1] == 0x4D && data[2] == 0x00 && data[3] == 0x2A);
}

bool Decode(const uint8_t* data, size_t size, Image& out, std::string& err, const InflateFn& inflate,
            const JpegFn& jpeg) {
  err.clear();
  Dir dir;
  Layout lay;
  Plan plan;
  if (!ReadDirectory(data, size, dir, err) || !CheckLayout(dir, inflate, jpeg, lay, err) ||
      !PlanChunks(dir, lay, plan, err))
    return false;
  const uint64_t bytesPerSample = lay.bps / 8;
  Job job{dir, lay, plan, inflate, jpeg, ConversionOf(dir, lay), bytesPerSample,
          plan.chunkW * lay.spp * bytesPerSample, {}, {}, {}, false};
  if (!CheckChunks(job, err) || !SetUpImage(lay, out, err)) return false;
  for (uint64_t i = 0; i < plan.chunks; ++i)
    if (!DecodeChunk(job, i, out, err)) return false;
  return true;
}

}  // namespace tiffread
