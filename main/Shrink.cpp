/*
 * Box shrinks a picture by averaging k × k blocks, reading Grayscale8, RGB888 or RGBX8888
 * scanlines directly and writing opaque RGB32. Box checks the input, sizes the output, and picks
 * the template by bytes per pixel. Bands splits the output rows into bands, each filled by Rows on
 * its own thread. Threads share only the read-only source and write disjoint output rows.
 */
#include "Shrink.h"

#include <QColorSpace>
#include <algorithm>
#include <cstdint>
#include <system_error>
#include <thread>
#include <vector>

namespace shrink {
namespace {

// Output rows [oy0, oy1) of the box mean; Bpp bytes a pixel, gray when 1.
template <int Bpp>
void Rows(const QImage& src, int k, QImage& out, int oy0, int oy1) {
  constexpr int kColours = Bpp == 1 ? 1 : 3;
  const int w = src.width(), h = src.height(), ow = out.width();
  // One running sum per output column and colour, cleared for each output row.
  std::vector<uint32_t> acc(static_cast<size_t>(ow) * kColours);
  for (int oy = oy0; oy < oy1; ++oy) {
    std::fill(acc.begin(), acc.end(), 0u);
    const int sy0 = oy * k, sy1 = std::min(h, sy0 + k);
    for (int sy = sy0; sy < sy1; ++sy) {
      const uchar* p = src.constScanLine(sy);
      uint32_t* a = acc.data();
      // p walks the source row straight through while a steps one output column per block; with w
      // = 10 and k = 4 the blocks hold 4, 4 and 2 pixels. For RGBX8888 the fourth byte is stepped
      // over, never summed.
      for (int sx0 = 0; sx0 < w; sx0 += k, a += kColours) {
        const int n = std::min(k, w - sx0);
        for (int i = 0; i < n; ++i, p += Bpp) {
          a[0] += p[0];
          if constexpr (kColours == 3) {
            a[1] += p[1];
            a[2] += p[2];
          }
        }
      }
    }
    auto* line = reinterpret_cast<QRgb*>(out.scanLine(oy));
    const uint32_t rows = static_cast<uint32_t>(sy1 - sy0);
    for (int ox = 0; ox < ow; ++ox) {
      // cells counts the pixels the block really had, and half rounds to nearest: the last column
      // above with 4 rows gives 8 cells, so a sum of 1000 becomes (1000 + 4) / 8 = 125.
      const uint32_t cells = rows * static_cast<uint32_t>(std::min(k, w - ox * k));
      const uint32_t half = cells / 2;
      const uint32_t* a = &acc[static_cast<size_t>(ox) * kColours];
      const uint32_t r = (a[0] + half) / cells;
      const uint32_t g = kColours == 3 ? (a[1] + half) / cells : r;
      const uint32_t b = kColours == 3 ? (a[2] + half) / cells : r;
      line[ox] = qRgb(static_cast<int>(r), static_cast<int>(g), static_cast<int>(b));
    }
  }
}

template <int Bpp>
void Bands(const QImage& src, int k, QImage& out) {
  // A large picture is split into bands of output rows, one per core: each
  // band reads its own source rows and writes its own output rows.
  const long long pixels = static_cast<long long>(src.width()) * src.height();
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  // Under 4,194,304 source pixels one band; otherwise no more than the cores, 8, or the output
  // rows.
  const int bands = pixels < (1 << 22) ? 1 : std::min({cores, 8, out.height()});
  std::vector<std::thread> workers;
  for (int i = 1; i < bands; ++i) {
    // For 100 output rows in 3 bands, band 1 gets rows 33 to 66, band 2 66 to 100, and this thread
    // 0 to 33.
    const int oy0 = out.height() * i / bands, oy1 = out.height() * (i + 1) / bands;
    try {
      workers.emplace_back(Rows<Bpp>, std::cref(src), k, std::ref(out), oy0, oy1);
    } catch (const std::system_error&) {  // no thread to be had: this one does the band
      Rows<Bpp>(src, k, out, oy0, oy1);
    }
  }
  // Band 0 runs here while the others work; joining before returning keeps out from being used
  // while it is still being written.
  Rows<Bpp>(src, k, out, 0, out.height() / bands);
  for (std::thread& t : workers) t.join();
}

}  // namespace

bool Reads(QImage::Format format) {
  return format == QImage::Format_Grayscale8 || format == QImage::Format_RGB888 ||
         format == QImage::Format_RGBX8888;
}

QImage Box(const QImage& src, int k) {
  if (src.isNull() || k < 1 || !Reads(src.format())) return {};
  QImage out((src.width() + k - 1) / k, (src.height() + k - 1) / k, QImage::Format_RGB32);
  if (out.isNull()) return {};
  out.setColorSpace(src.colorSpace());
  switch (src.format()) {
    case QImage::Format_Grayscale8: Bands<1>(src, k, out); break;
    case QImage::Format_RGB888: Bands<3>(src, k, out); break;
    // Only RGBX8888 reaches here, since Reads turned the rest away.
    default: Bands<4>(src, k, out); break;
  }
  return out;
}

}  // namespace shrink
