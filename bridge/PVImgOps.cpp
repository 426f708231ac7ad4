// Pixel operations, previews, thumbnails and the undo budget.
#include <cmath>
#include <string>
#include <vector>

#include "PVImgBridge.h"
#include "anim/imgthumb.h"
#include "ops/geometry.h"
#include "ops/tone.h"
#include "ops/watermark.h"
#include "pvi18n.h"

using pvbridge::FromEngine;

namespace pvbridge {

// Runs one engine operation on the image's buffer. The engine's error text is copied into the
// result even when the operation succeeds. An image is attached only when the operation reports
// success and its output passes imgops::Valid; otherwise r.img keeps its default value.
PVOpResult RunOp(const PVImg& img, const EngineOp& op) {
  imgops::Buf out;
  std::string err;
  const bool ok = op(*img.buf(), out, err);
  PVOpResult r;
  r.error = FromEngine(err);
  // An operation that returns true but leaves an invalid buffer counts as a failure here, the same
  // as one that returns false.
  if (ok && imgops::Valid(out)) {
    r.img = std::make_shared<const PVImg>(out);
    return r;
  }
  // A failure with no text from the engine still gets a message, so a failed result always carries
  // an error.
  if (r.error.isEmpty()) r.error = FromEngine(TRA("바뀐 것이 없습니다"));
  return r;
}

}  // namespace pvbridge

using pvbridge::RunOp;

PVOpResult PVImgBridge::rotate(const PVImg& img, int degrees) {
  // The lambda captures the parameters by reference. This holds only because RunOp calls op before
  // it returns and does not keep it.
  return RunOp(img, [&](const imgops::Buf& in, imgops::Buf& out, std::string& err) {
    return imgops::Rotate(in, degrees, out, err);
  });
}

PVOpResult PVImgBridge::flip(const PVImg& img, bool horizontal) {
  return RunOp(img, [&](const imgops::Buf& in, imgops::Buf& out, std::string& err) {
    return horizontal ? imgops::FlipH(in, out, err) : imgops::FlipV(in, out, err);
  });
}

PVOpResult PVImgBridge::crop(const PVImg& img, int x, int y, int w, int h) {
  return RunOp(img, [&](const imgops::Buf& in, imgops::Buf& out, std::string& err) {
    return imgops::Crop(in, x, y, w, h, out, err);
  });
}

PVOpResult PVImgBridge::resize(const PVImg& img, int w, int h) {
  return RunOp(img, [&](const imgops::Buf& in, imgops::Buf& out, std::string& err) {
    return imgops::Resize(in, w, h, out, err);
  });
}

PVOpResult PVImgBridge::adjust(const PVImg& img, int brightness, int contrast) {
  return RunOp(img, [&](const imgops::Buf& in, imgops::Buf& out, std::string& err) {
    return imgops::Adjust(in, brightness, contrast, out, err);
  });
}

// Grayscale already has the (in, out, err) shape of an operation, so it is passed directly without
// a lambda.
PVOpResult PVImgBridge::grayscale(const PVImg& img) { return RunOp(img, imgops::Grayscale); }

PVOpResult PVImgBridge::autoLevel(const PVImg& img) {
  return RunOp(img, [](const imgops::Buf& in, imgops::Buf& out, std::string& err) {
    return imgops::AutoLevel(in, 0.5, out, err);
  });
}

PVOpResult PVImgBridge::autoContrast(const PVImg& img) {
  return RunOp(img, [](const imgops::Buf& in, imgops::Buf& out, std::string& err) {
    return imgops::AutoContrast(in, 0.5, out, err);
  });
}

PVOpResult PVImgBridge::gamma(const PVImg& img, double value) {
  return RunOp(img, [&](const imgops::Buf& in, imgops::Buf& out, std::string& err) {
    return imgops::Gamma(in, value, out, err);
  });
}

PVOpResult PVImgBridge::levels(const PVImg& img, int inBlack, int inWhite, double gamma, int outBlack,
                               int outWhite) {
  return RunOp(img, [&](const imgops::Buf& in, imgops::Buf& out, std::string& err) {
    return imgops::Levels(in, inBlack, inWhite, gamma, outBlack, outWhite, out, err);
  });
}

PVOpResult PVImgBridge::applyLut(const PVImg& img, const QByteArray& lut) {
  // The bytes are copied into a vector that outlives the lambda's call. The table's length is not
  // checked here; the engine alone accepts or refuses it.
  const std::vector<uint8_t> table(lut.begin(), lut.end());
  return RunOp(img, [&](const imgops::Buf& in, imgops::Buf& out, std::string& err) {
    return imgops::ApplyLut(in, table, out, err);
  });
}

PVOpResult PVImgBridge::flattenOnWhite(const PVImg& img) { return RunOp(img, imgops::FlattenOnWhite); }

// Turns each point into integer coordinates and hands them to the engine, which builds the table.
// Any refusal returns nullopt, with the engine's text where the caller asked for it.
std::optional<QByteArray> PVImgBridge::curveLut(const QList<QPointF>& points, QString* error) {
  std::vector<imgops::CurvePoint> pts;
  pts.reserve(static_cast<size_t>(points.size()));
  for (const QPointF& p : points) {
    // std::lround rounds halves away from zero; outside int it gives an
    // unspecified value, so clamp first (the engine refuses such points).
    auto near = [](double v) {
      // The negated test also catches NaN, which fails every comparison. So NaN becomes
      // -1000000000, 12.5 becomes 13 and -2.5 becomes -3.
      if (!(v > -1e9)) return -1000000000;
      if (v > 1e9) return 1000000000;
      return static_cast<int>(std::lround(v));
    };
    pts.push_back({near(p.x()), near(p.y())});
  }
  std::vector<uint8_t> lut;
  std::string err;
  if (!imgops::BuildCurveLut(pts, lut, err)) {
    if (error) *error = FromEngine(err);
    return std::nullopt;
  }
  // The table is copied byte for byte, so the returned array does not depend on the local vector.
  return QByteArray(reinterpret_cast<const char*>(lut.data()), static_cast<qsizetype>(lut.size()));
}

PVImgRef PVImgBridge::toneThumb(const PVImg& img) {
  // The preview is made against a fixed 320 by 240 bound, whatever the caller's view size.
  imgops::Buf small = imgtone_core::MakeThumb(*img.buf(), 320, 240);
  return std::make_shared<const PVImg>(small);
}

QList<int> PVImgBridge::histogram(const PVImg& img) {
  const std::vector<uint32_t> counts = imgtone_core::Histogram(*img.buf());
  QList<int> out;
  out.reserve(static_cast<qsizetype>(counts.size()));
  for (uint32_t c : counts) out.append(static_cast<int>(c));
  return out;
}

PVImgRef PVImgBridge::thumbnail(const QString& path, int maxSide, int* srcW, int* srcH) {
  imgops::Buf thumb;
  int w = 0;
  int h = 0;
  // On failure the result is null and srcW and srcH are left untouched, so callers must not read
  // them.
  if (!imgthumb::Make(pvbridge::ToEngine(path), maxSide, thumb, w, h)) return nullptr;
  if (srcW) *srcW = w;
  if (srcH) *srcH = h;
  return std::make_shared<const PVImg>(thumb);
}

std::pair<size_t, size_t> PVImgBridge::trimUndo(const QList<long long>& undo, const QList<long long>& redo,
                                                long long budget) {
  // The stack sizes are converted to unsigned 64-bit values for the engine.
  const std::vector<uint64_t> u(undo.begin(), undo.end());
  const std::vector<uint64_t> r(redo.begin(), redo.end());
  size_t dropUndo = 0;
  size_t dropRedo = 0;
  // The engine decides how many entries to drop from each stack to fit the budget; only those two
  // counts are returned.
  imgops::TrimStacks(u, r, static_cast<uint64_t>(budget), dropUndo, dropRedo);
  return {dropUndo, dropRedo};
}
