// AV1 image items through dav1d, converted to 8-bit RGB by our own formulas,
// then alpha, grid assembly and the container's rotation and mirror.
#include <dav1d/dav1d.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <tuple>
#include <utility>

#include "base/pool.h"
#include "container/avif.h"
#include "ops/geometry.h"
#include "pvi18n.h"

namespace avif {
namespace {

void NoFree(const uint8_t*, void*) {}

// One decoder run; releases whatever it obtained, on every path.
struct Run {
  Dav1dContext* ctx = nullptr;
  Dav1dData data{};
  Dav1dPicture pic{};
  bool havePic = false;
  ~Run() {
    if (havePic) dav1d_picture_unref(&pic);
    dav1d_data_unref(&data);
    if (ctx) dav1d_close(&ctx);
  }
};

enum class RunResult { Ok, Open, Wrap, Decode };

RunResult DecodeOne(const std::vector<uint8_t>& in, Run& run) {
  Dav1dSettings s;
  dav1d_default_settings(&s);
  // A still picture: one thread and one frame in flight use the least memory;
  // the size limit stops absurd headers before our own check.
  s.n_threads = 1;
  s.max_frame_delay = 1;
  s.frame_size_limit = unsigned(imgops::MaxPixels());
  if (dav1d_open(&run.ctx, &s) < 0) {
    run.ctx = nullptr;
    return RunResult::Open;
  }
  // The vector outlives the decoder, so the data is lent, not copied.
  if (dav1d_data_wrap(&run.data, in.data(), in.size(), NoFree, nullptr) < 0)
    return RunResult::Wrap;
  const int again = DAV1D_ERR(EAGAIN);
  for (int attempt = 0;;) {
    int r = dav1d_send_data(run.ctx, &run.data);
    if (r < 0 && r != again) return RunResult::Decode;
    r = dav1d_get_picture(run.ctx, &run.pic);
    if (r == again && run.data.sz == 0) r = dav1d_get_picture(run.ctx, &run.pic);
    else if (r == again) {
      if (++attempt >= 64) return RunResult::Decode;
      continue;
    }
    if (r != 0) return RunResult::Decode;
    run.havePic = true;
    return RunResult::Ok;
  }
}

// The decoder's input: the av1C configOBUs, then the item's extents.
bool JoinItem(const uint8_t* data, size_t size, const Props& props, const Item& item,
              std::vector<uint8_t>& in, std::string& err) {
  uint64_t total = 0;
  for (const Extent& e : item.extents) {
    // Extents may name the same bytes again and again; data longer than the
    // whole file is refused before it is gathered.
    if (e.offset > size || e.length > size - e.offset || e.length > size - total) {
      err = TRA("그림 자료가 파일 밖을 가리킵니다");
      return false;
    }
    total += e.length;
  }
  total += props.av1C.size() > 4 ? props.av1C.size() - 4 : 0;
  if (total == 0) {
    err = TRA("그림 자료가 비어 있습니다");
    return false;
  }
  in.clear();
  in.reserve(size_t(total));
  if (props.av1C.size() > 4) in.insert(in.end(), props.av1C.begin() + 4, props.av1C.end());
  for (const Extent& e : item.extents)
    in.insert(in.end(), data + e.offset, data + e.offset + e.length);
  return true;
}

struct Weights {
  double kr, kb;
};

Weights MatrixWeights(int code) {
  switch (code) {
    case 1: return {0.2126, 0.0722};
    case 4: return {0.3, 0.11};
    case 9:
    case 10: return {0.2627, 0.0593};
    default: return {0.299, 0.114};
  }
}

uint8_t Store(double x) {
  const double v = x * 255.0 + 0.5;
  if (v <= 0) return 0;
  if (v >= 255) return 255;
  return uint8_t(v);
}

// Samples of one plane reduced to 8 bits (dropping the low bits).
struct Plane {
  const uint8_t* base;
  ptrdiff_t stride;
  bool wide;
  int shift;
  int At(int x, int y) const {
    const uint8_t* row = base + ptrdiff_t(y) * stride;
    if (!wide) return row[x];
    uint16_t v;
    std::memcpy(&v, row + size_t(x) * 2, 2);
    return v >> shift;
  }
};

void ToRgb(const Dav1dPicture& pic, bool full, int matrix, imgops::Buf& out) {
  const int w = pic.p.w, h = pic.p.h;
  const bool wide = pic.p.bpc > 8;
  const int shift = wide ? pic.p.bpc - 8 : 0;
  const Plane py{static_cast<const uint8_t*>(pic.data[0]), pic.stride[0], wide, shift};
  const Plane pu{static_cast<const uint8_t*>(pic.data[1]), pic.stride[1], wide, shift};
  const Plane pv{static_cast<const uint8_t*>(pic.data[2]), pic.stride[1], wide, shift};
  const Weights k = MatrixWeights(matrix);
  const double sY = full ? 255.0 : 219.0, oY = full ? 0.0 : 16.0;
  const double sC = full ? 255.0 : 224.0;
  const double gDen = 1.0 - k.kr - k.kb;

  // Identity (0) carries G, B, R in the Y, U, V planes, each scaled like luma;
  // YCgCo (8) carries Cg and Co. Neither uses the luma weights.
  double lumaLut[256], chromaLut[256];
  for (int v = 0; v < 256; ++v) {
    lumaLut[v] = (v - oY) / sY;
    chromaLut[v] = (v - 128.0) / sC;
  }
  const int subX = pic.p.layout == DAV1D_PIXEL_LAYOUT_I420 || pic.p.layout == DAV1D_PIXEL_LAYOUT_I422;
  const int subY = pic.p.layout == DAV1D_PIXEL_LAYOUT_I420;
  const bool mono = pic.p.layout == DAV1D_PIXEL_LAYOUT_I400;

  out.w = w;
  out.h = h;
  out.ch = 3;
  out.depth = 8;
  out.px.resize(size_t(w) * size_t(h) * 3);  // every sample written below
  // Rows on all cores: each pixel depends only on its own samples.
  imgpool::ForRows(h, out.px.size(), [&](int y0, int y1) {
    uint8_t* o = out.px.data() + size_t(y0) * size_t(w) * 3;
    for (int i = y0; i < y1; ++i) {
      for (int j = 0; j < w; ++j, o += 3) {
        const double y = lumaLut[py.At(j, i)];
        double r, g, b;
        if (mono) {
          r = g = b = y;
        } else {
          const int u = pu.At(j >> subX, i >> subY), v = pv.At(j >> subX, i >> subY);
          if (matrix == 0) {
            g = y;
            b = lumaLut[u];
            r = lumaLut[v];
          } else if (matrix == 8) {
            const double cg = chromaLut[u], co = chromaLut[v], t = y - cg;
            g = y + cg;
            b = t - co;
            r = t + co;
          } else {
            r = y + 2 * (1 - k.kr) * chromaLut[v];
            b = y + 2 * (1 - k.kb) * chromaLut[u];
            g = gDen == 0 ? y : (y - k.kr * r - k.kb * b) / gDen;
          }
        }
        o[0] = Store(r);
        o[1] = Store(g);
        o[2] = Store(b);
      }
    }
  });
}

const char* RunText(RunResult r) {
  switch (r) {
    case RunResult::Open: return TRA("AVIF 해독기를 열지 못했습니다");
    case RunResult::Wrap: return TRA("AVIF 자료를 해독기에 넘기지 못했습니다");
    default: return TRA("AVIF 그림을 풀지 못했습니다(깨졌거나 우리가 모르는 방식입니다)");
  }
}

bool DecodeItemRgb(const uint8_t* data, size_t size, const Props& props, const Item& item,
                   imgops::Buf& out, Verdict& verdict, std::string& err) {
  auto fail = [&](const char* msg) {
    verdict = Broken;
    err = msg;
    return false;
  };
  std::vector<uint8_t> in;
  if (!JoinItem(data, size, props, item, in, err)) {
    verdict = Broken;
    return false;
  }
  Run run;
  const RunResult rr = DecodeOne(in, run);
  if (rr != RunResult::Ok) return fail(RunText(rr));
  size_t bytes = 0;
  if (run.pic.p.w < 1 || run.pic.p.h < 1 || !imgops::SafeSize(run.pic.p.w, run.pic.p.h, 4, bytes))
    return fail(TRA("AVIF 그림이 너무 크거나 크기가 이상합니다"));
  const Dav1dSequenceHeader* seq = run.pic.seq_hdr;
  const bool full = props.hasNclx ? props.fullRange : (seq && seq->color_range);
  const int matrix = props.hasNclx && props.matrix != 2 ? props.matrix : (seq ? int(seq->mtrx) : 2);
  ToRgb(run.pic, full, matrix, out);
  return true;
}

// Adds the alpha item as a fourth channel; any failure leaves rgb as it was.
bool MergeAlpha(const uint8_t* data, size_t size, const File& f, imgops::Buf& rgb) {
  if (f.alphaProps.av1C.size() < 4 || f.alpha.extents.empty()) return false;
  std::vector<uint8_t> in;
  std::string ignored;
  if (!JoinItem(data, size, f.alphaProps, f.alpha, in, ignored)) return false;
  Run run;
  if (DecodeOne(in, run) != RunResult::Ok) return false;
  const Dav1dPicture& pic = run.pic;
  if (pic.p.w < 1 || pic.p.h < 1 || pic.p.w != rgb.w || pic.p.h != rgb.h) return false;
  const Dav1dSequenceHeader* seq = pic.seq_hdr;
  const bool full = f.alphaProps.hasNclx ? f.alphaProps.fullRange : (!seq || seq->color_range);
  const bool wide = pic.p.bpc > 8;
  const Plane pa{static_cast<const uint8_t*>(pic.data[0]), pic.stride[0], wide,
                 wide ? pic.p.bpc - 8 : 0};
  uint8_t lut[256];
  for (int v = 0; v < 256; ++v) lut[v] = Store(full ? v / 255.0 : (v - 16) / 219.0);

  imgops::Pixels px;
  px.resize(size_t(rgb.w) * size_t(rgb.h) * 4);  // every sample written below
  const uint8_t* s = rgb.px.data();
  uint8_t* o = px.data();
  for (int i = 0; i < rgb.h; ++i)
    for (int j = 0; j < rgb.w; ++j, s += 3, o += 4) {
      o[0] = s[0];
      o[1] = s[1];
      o[2] = s[2];
      o[3] = lut[pa.At(j, i)];
    }
  rgb.px = std::move(px);
  rgb.ch = 4;
  return true;
}

// Tiles that decode alike: the same bytes, coding configuration and colour
// description. A grid may point many cells at one tile; each kind is decoded
// once and copied into all its cells.
bool SameKindBefore(const Item& a, const Props& pa, const Item& b, const Props& pb) {
  const auto colour = [](const Props& p) { return std::tie(p.av1C, p.hasNclx, p.fullRange, p.matrix); };
  if (colour(pa) != colour(pb)) return colour(pa) < colour(pb);
  return std::lexicographical_compare(
      a.extents.begin(), a.extents.end(), b.extents.begin(), b.extents.end(),
      [](const Extent& x, const Extent& y) { return std::tie(x.offset, x.length) < std::tie(y.offset, y.length); });
}

// For each kind of tile, its cells in grid order; kinds in the order of
// their first cell, so failures come in the same order as tile by tile.
std::vector<std::vector<size_t>> CellsByKind(const File& f) {
  auto before = [&f](size_t a, size_t b) {
    return SameKindBefore(f.tiles[a], f.tileProps[a], f.tiles[b], f.tileProps[b]);
  };
  std::map<size_t, size_t, decltype(before)> kindOf(before);
  std::vector<std::vector<size_t>> cells;
  for (size_t i = 0; i < f.tiles.size(); ++i) {
    const auto hit = kindOf.emplace(i, cells.size());
    if (hit.second) cells.emplace_back();
    cells[hit.first->second].push_back(i);
  }
  return cells;
}

void PlaceTile(const imgops::Buf& tile, size_t cell, int32_t cols, imgops::Buf& canvas) {
  const int64_t x0 = int64_t(cell % size_t(cols)) * tile.w;
  const int64_t y0 = int64_t(cell / size_t(cols)) * tile.h;
  if (x0 >= canvas.w) return;
  const size_t rowBytes = size_t(std::min<int64_t>(tile.w, canvas.w - x0)) * 3;
  for (int64_t r = 0; r < tile.h && y0 + r < canvas.h; ++r)
    std::memcpy(&canvas.px[(size_t(y0 + r) * size_t(canvas.w) + size_t(x0)) * 3],
                &tile.px[size_t(r) * size_t(tile.w) * 3], rowBytes);
}

bool DecodeGrid(const uint8_t* data, size_t size, const File& f, imgops::Buf& canvas,
                Verdict& verdict, std::string& err) {
  size_t bytes = 0;
  if (!imgops::SafeSize(f.gridWidth, f.gridHeight, 3, bytes)) {
    verdict = Broken;
    err = TRA("격자 그림이 너무 큽니다");
    return false;
  }
  imgops::Buf tile;
  int tw = 0, th = 0;
  for (const std::vector<size_t>& cells : CellsByKind(f)) {
    const size_t i = cells.front();
    if (!DecodeItemRgb(data, size, f.tileProps[i], f.tiles[i], tile, verdict, err)) return false;
    if (i == 0) {
      tw = tile.w;
      th = tile.h;
      // Tiles must cover the canvas; checked before the canvas is allocated,
      // so a tiny grid cannot claim a huge one.
      if (int64_t(tw) * f.gridCols < f.gridWidth || int64_t(th) * f.gridRows < f.gridHeight) {
        verdict = Broken;
        err = TRA("격자 정보가 이상합니다");
        return false;
      }
      canvas.w = f.gridWidth;
      canvas.h = f.gridHeight;
      canvas.ch = 3;
      canvas.depth = 8;
      canvas.px.assign(bytes, 0);
    } else if (tile.w != tw || tile.h != th) {
      verdict = Broken;
      err = TRA("격자 조각의 크기가 서로 다릅니다");
      return false;
    }
    for (size_t cell : cells) PlaceTile(tile, cell, f.gridCols, canvas);
  }
  return true;
}

}  // namespace

jpegmeta::Xform ToXform(const Props& props) {
  const int d = ((props.rotation % 360) + 360) % 360;
  if (!props.mirror) return {d, false};
  if (props.mirrorAxis == 1) return {d, true};
  return {(d + 180) % 360, true};
}

bool Decode(const uint8_t* data, size_t size, imgops::Buf& out, File& file, Verdict& verdict,
            std::string& err) {
  verdict = Parse(data, size, file, err);
  if (verdict != Ok) return false;

  imgops::Buf pic;
  if (file.isGrid) {
    if (!DecodeGrid(data, size, file, pic, verdict, err)) return false;
  } else {
    if (!DecodeItemRgb(data, size, file.props, file.primary, pic, verdict, err)) return false;
    if (file.hasAlpha && !file.alphaIgnored && !MergeAlpha(data, size, file, pic))
      file.alphaIgnored = true;
  }

  if (!imgops::Upright(pic, ToXform(file.props), err)) {
    verdict = Broken;
    return false;
  }
  out = std::move(pic);
  return true;
}

}  // namespace avif
