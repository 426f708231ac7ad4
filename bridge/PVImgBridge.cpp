#include "PVImgBridge.h"

#include <QColorSpace>
#include <QPainter>
#include <QStringDecoder>
#include <QStringEncoder>
#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "anim/imganim.h"
#include "io/imgfmt.h"
#include "meta/exif.h"
#include "platform/srgb.h"

namespace pvbridge {

QString FromEngine(const std::string& bytes) {
  QStringDecoder dec(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = dec.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
  if (dec.hasError() || text.isNull()) return QStringLiteral("");
  return text;
}

std::string ToEngine(const QString& text) {
  QStringEncoder enc(QStringEncoder::Utf8, QStringEncoder::Flag::Stateless);
  QByteArray bytes = enc.encode(text);
  if (enc.hasError()) return {};
  return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

}  // namespace pvbridge

using pvbridge::FromEngine;
using pvbridge::ToEngine;

namespace {

// Premultiplies one pixel into the 0xAARRGGBB word of ARGB32_Premultiplied.
inline uint32_t Premul(uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
  if (a != 255) {
    r = (a * r + 127) / 255;
    g = (a * g + 127) / 255;
    b = (a * b + 127) / 255;
  }
  return (a << 24) | (r << 16) | (g << 8) | b;
}

// One pass from the samples to the screen words. A 16-bit sample is read by
// its high byte in place, which is what the 8-bit view would hold.
template <int Ch, int Bytes>
void FillScreen(const imgops::Buf& b, QImage& out) {
  constexpr int hi = Bytes - 1;
  constexpr size_t step = static_cast<size_t>(Ch) * Bytes;
  const uint8_t* p = b.px.data();
  for (int y = 0; y < b.h; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(out.scanLine(y));
    for (int x = 0; x < b.w; ++x, p += step) {
      const uint32_t s0 = p[hi];
      if constexpr (Ch == 1) row[x] = Premul(s0, s0, s0, 255);
      if constexpr (Ch == 2) row[x] = Premul(s0, s0, s0, p[Bytes + hi]);
      if constexpr (Ch == 3) row[x] = Premul(s0, p[Bytes + hi], p[2 * Bytes + hi], 255);
      if constexpr (Ch == 4) row[x] = Premul(s0, p[Bytes + hi], p[2 * Bytes + hi], p[3 * Bytes + hi]);
    }
  }
}

template <int Bytes>
void FillScreenOf(const imgops::Buf& b, QImage& out) {
  switch (b.ch) {
    case 1: FillScreen<1, Bytes>(b, out); break;
    case 2: FillScreen<2, Bytes>(b, out); break;
    case 3: FillScreen<3, Bytes>(b, out); break;
    default: FillScreen<4, Bytes>(b, out); break;
  }
}

}  // namespace

PVImg::PVImg(imgops::Buf& buf) {
  auto kept = std::make_shared<imgops::Buf>();
  kept->w = buf.w;
  kept->h = buf.h;
  kept->ch = buf.ch;
  kept->depth = buf.depth;
  kept->px = std::move(buf.px);
  buf.px.clear();
  buf_ = std::move(kept);
}

namespace {

bool AllOpaque(const imgops::Buf& b) {
  const uint8_t* p = b.px.data();
  const size_t n = b.px.size();
  for (size_t i = 3; i < n; i += 4)
    if (p[i] != 255) return false;
  return true;
}

// The format in which Qt draws opaque 8-bit samples as they lie, so that no
// premultiplied copy is needed; Invalid when a copy is.
QImage::Format SharedFormat(const imgops::Buf& b) {
  if (b.depth != 8) return QImage::Format_Invalid;
  if (b.ch == 1) return QImage::Format_Grayscale8;
  if (b.ch == 3) return QImage::Format_RGB888;
  if (b.ch == 4 && AllOpaque(b)) return QImage::Format_RGBX8888;
  return QImage::Format_Invalid;
}

void ReleaseShared(void* held) { delete static_cast<std::shared_ptr<const imgops::Buf>*>(held); }

}  // namespace

QImage PVImg::cgImage() const {
  if (!screen_.isNull()) return screen_;
  const imgops::Buf& b = *buf_;
  if (!imgops::Valid(b)) return {};
  if (const QImage::Format shared = SharedFormat(b); shared != QImage::Format_Invalid) {
    // A read-only view of the samples; each copy of it keeps the buffer
    // alive, also past this picture.
    auto* held = new std::shared_ptr<const imgops::Buf>(buf_);
    QImage view(b.px.data(), b.w, b.h, static_cast<qsizetype>(b.w) * b.ch, shared, ReleaseShared, held);
    if (view.isNull()) {
      delete held;
      return {};
    }
    view.setColorSpace(QColorSpace::SRgb);
    screen_ = view;
    return screen_;
  }
  QImage out(b.w, b.h, QImage::Format_ARGB32_Premultiplied);
  if (out.isNull()) return {};
  out.setColorSpace(QColorSpace::SRgb);
  if (b.depth == 16) {
    FillScreenOf<2>(b, out);
  } else {
    FillScreenOf<1>(b, out);
  }
  screen_ = out;
  return screen_;
}

void PVImg::dropScreenImage() const { screen_ = QImage(); }

PVDoc::PVDoc(imgio::Loaded& loaded) {
  // Moving the whole value keeps every field the loader fills, so a save
  // from this document sees, e.g., that its pixels left their ICC profile.
  auto kept = std::make_shared<imgio::Loaded>(std::move(loaded));
  imgops::Buf pixels;
  pixels.w = kept->buf.w;
  pixels.h = kept->buf.h;
  pixels.ch = kept->buf.ch;
  pixels.depth = kept->buf.depth;
  pixels.px = std::move(kept->buf.px);
  kept->buf.px.clear();
  loaded.buf.px.clear();
  loaded.src.clear();
  loaded.path.clear();
  loaded.note.clear();
  image_ = std::make_shared<const PVImg>(pixels);
  loaded_ = std::move(kept);
}

std::shared_ptr<const PVDoc> PVDoc::withImage(PVImgRef image) const {
  return std::shared_ptr<const PVDoc>(new PVDoc(loaded_, std::move(image)));
}

QString PVDoc::path() const { return FromEngine(loaded_->path); }

QString PVDoc::note() const { return FromEngine(loaded_->note); }
QString PVDoc::damage() const { return FromEngine(loaded_->damage); }

QString PVDoc::remarks() const {
  const QString d = damage();
  const QString n = note();
  if (d.isEmpty() || n.isEmpty()) return d + n;
  return d + QStringLiteral(" · ") + n;
}

PVLoadResult PVImgBridge::load(const QString& path, bool keepSource) {
  PVLoadResult r;
  imgio::Loaded loaded;
  std::string err;
  if (imgio::Load(ToEngine(path), loaded, err, keepSource)) r.doc = std::make_shared<const PVDoc>(loaded);
  r.error = FromEngine(err);
  return r;
}

PVLoadResult PVImgBridge::loadData(const QByteArray& bytes) {
  PVLoadResult r;
  imgio::Loaded loaded;
  std::string err;
  imgops::GuardAlloc(err, [&] {
    if (imgio::LoadFromBytes(std::vector<uint8_t>(bytes.begin(), bytes.end()), std::string(), loaded, err, false))
      r.doc = std::make_shared<const PVDoc>(loaded);
    return true;
  });
  r.error = FromEngine(err);
  r.noMemory = imgops::IsOutOfMemory(err);
  return r;
}

namespace {
QVariantMap ProbeMap(const imgio::Probe& probe) {
  return QVariantMap{{QStringLiteral("w"), probe.w},
                     {QStringLiteral("h"), probe.h},
                     {QStringLiteral("ch"), probe.ch},
                     {QStringLiteral("orientation"), probe.orientation}};
}
}  // namespace

std::optional<QVariantMap> PVImgBridge::info(const QString& path) {
  imgio::Probe probe;
  std::string err;
  if (!imgio::Info(ToEngine(path), probe, err)) return std::nullopt;
  return ProbeMap(probe);
}

std::optional<QVariantMap> PVImgBridge::infoData(const QByteArray& bytes) {
  imgio::Probe probe;
  std::string err;
  if (!imgio::InfoFromBytes(std::vector<uint8_t>(bytes.begin(), bytes.end()), std::string(), probe, err))
    return std::nullopt;
  return ProbeMap(probe);
}

PVSaveResult PVImgBridge::save(const PVImg& img, const QString& to, int quality, const PVDoc* metaFrom,
                               bool pixelsRotated, bool sameFile) {
  imgio::SaveOpt opt;
  opt.quality = quality;
  opt.meta = metaFrom ? metaFrom->loaded() : nullptr;
  opt.pixelsRotated = pixelsRotated;
  if (sameFile && metaFrom) opt.expect = &metaFrom->loaded()->id;
  imgio::SaveResult res;
  std::string err;
  PVSaveResult r;
  r.ok = imgio::Save(ToEngine(to), *img.buf(), opt, err, &res);
  r.error = FromEngine(imgio::WithWriteFailureWhy(err, r.ok ? 0 : res.sysError));
  r.why = FromEngine(res.why);
  r.metaWanted = res.metaWanted;
  r.metaKept = res.metaKept;
  r.orientReset = res.orientReset;
  r.changed = res.changed;
  r.gone = res.gone;
  r.savingHere = res.savingHere;
  return r;
}

QString PVImgBridge::saveLoses(const PVDoc& doc, const PVImg& img, const QString& to) {
  return FromEngine(imgio::SaveLoses(*doc.loaded(), *img.buf(), ToEngine(to)));
}

QString PVImgBridge::saveDrops(const PVDoc& doc, const PVImg& img, const QString& to) {
  return FromEngine(imgio::SaveDrops(*doc.loaded(), *img.buf(), ToEngine(to)));
}

bool PVImgBridge::canWriteExtension(const QString& ext) {
  std::wstring name = L"x.";
  for (QChar c : ext) name.push_back(static_cast<wchar_t>(c.unicode()));
  return imgfmt::CanWrite(name.c_str());
}

namespace {

void AppendExts(const wchar_t* list, QStringList& out) {
  const QString all = QString::fromWCharArray(list);
  for (const QString& piece : all.split(u';', Qt::SkipEmptyParts)) out.append(piece);
}

}  // namespace

QStringList PVImgBridge::readExtensions() {
  QStringList out;
  for (const imgfmt::Format& f : imgfmt::kFormats) {
    if (f.canRead) AppendExts(f.exts, out);
  }
  return out;
}

QString PVImgBridge::contentFormat(const QString& path) {
  std::vector<uint8_t> bytes;
  std::string ignored;
  if (!imgio::ReadAll(ToEngine(path), bytes, ignored)) return {};
  const imgfmt::Format* f = imgio::DetectFormat(bytes);
  return f ? QString::fromWCharArray(f->name) : QString();
}

QString PVImgBridge::nameFormat(const QString& path) {
  const imgfmt::Format* f = imgfmt::ForReading(path.toStdWString().c_str());
  return f ? QString::fromWCharArray(f->name) : QString();
}

QStringList PVImgBridge::writeExtensions() {
  QStringList out;
  for (const imgfmt::Format& f : imgfmt::kFormats) {
    if (f.canWrite) AppendExts(f.writeExts ? f.writeExts : f.exts, out);
  }
  return out;
}

PVExif PVImgBridge::exif(const QString& path) {
  PVExif r;
  std::vector<uint8_t> bytes;
  std::string err;
  if (!imgio::ReadAll(ToEngine(path), bytes, err)) return r;
  const std::vector<uint8_t> src = imgio::ExifSource(bytes);
  const jpegmeta::Exif e = jpegmeta::ReadExif(src.data(), src.size());
  r.has = e.has;
  r.hasGps = e.hasGps;
  r.make = FromEngine(e.make);
  r.model = FromEngine(e.model);
  r.lens = FromEngine(e.lens);
  r.software = FromEngine(e.software);
  r.dateTaken = FromEngine(e.dateTaken);
  r.exposure = e.exposure;
  r.fnumber = e.fnumber;
  r.focal = e.focal;
  r.lat = e.lat;
  r.lon = e.lon;
  r.dpiX = e.dpiX;
  r.dpiY = e.dpiY;
  r.iso = e.iso;
  r.orientation = e.orientation;
  return r;
}

PVAnimRef PVImgBridge::loadAnim(const QString& path, long long budgetBytes) {
  std::vector<uint8_t> bytes;
  std::string err;
  if (!imgio::ReadAll(ToEngine(path), bytes, err)) return nullptr;
  if (!imganim::LooksAnimated(bytes.data(), bytes.size())) return nullptr;
  imganim::Anim anim;
  const size_t budget = budgetBytes > 0 ? static_cast<size_t>(budgetBytes) : 0;
  if (!imganim::LoadAnim(bytes.data(), bytes.size(), anim, err, budget)) return nullptr;
  if (anim.frames.size() < 2) return nullptr;
  auto r = std::make_shared<PVAnim>();
  for (size_t i = 0; i < anim.frames.size(); ++i) {
    r->frames.append(std::make_shared<const PVImg>(anim.frames[i]));
    r->delayMs.append(i < anim.delayMs.size() ? anim.delayMs[i] : 100);
  }
  r->truncated = anim.truncated;
  r->note = FromEngine(anim.note);
  return r;
}

namespace {

// Straight colour from premultiplied RGBA in place; true when every alpha is 255.
bool Unpremultiply(imgops::Pixels& px) {
  bool opaque = true;
  for (size_t i = 0; i + 3 < px.size(); i += 4) {
    const unsigned a = px[i + 3];
    if (a == 255) continue;
    opaque = false;
    for (size_t c = i; c < i + 3; ++c) {
      px[c] = a == 0 ? 0 : static_cast<uint8_t>(std::min(255u, (px[c] * 255u + a / 2) / a));
    }
  }
  return opaque;
}

// RGBA to RGB in place: every write lands at or before the bytes still to read.
void DropAlpha(imgops::Buf& b) {
  const size_t n = b.px.size() / 4;
  uint8_t* p = b.px.data();
  for (size_t i = 0; i < n; ++i) {
    p[i * 3] = p[i * 4];
    p[i * 3 + 1] = p[i * 4 + 1];
    p[i * 3 + 2] = p[i * 4 + 2];
  }
  b.px.resize(n * 3);
  b.ch = 3;
}

}  // namespace

PVImgRef PVImgBridge::fromCGImage(const QImage& image, bool* noMemory) {
  if (noMemory) *noMemory = false;
  size_t bytes = 0;
  if (!imgops::SafeSize(image.width(), image.height(), 4, bytes)) return nullptr;
  imgops::Buf b;
  std::string err;
  if (!imgops::Alloc(b, image.width(), image.height(), 4, 8, err)) {
    if (noMemory) *noMemory = imgops::IsOutOfMemory(err);
    return nullptr;
  }
  // Pixel for pixel: a picture meant for a denser screen would otherwise be
  // drawn at its smaller logical size, into a corner of the canvas.
  QImage source = image;
  if (source.devicePixelRatio() != 1) source.setDevicePixelRatio(1);
  // Samples in another colour space are taken as they are here and turned
  // into sRGB below, with the conversion that an opened file gets. A PNG's
  // gAMA and cHRM as most tools write them give sRGB's primaries with a 2.2
  // gamma: that is what sRGB files say of themselves, and the loader leaves
  // such a file's samples as they are.
  const QColorSpace space = source.colorSpace();
  const bool foreign = space.isValid() && space != QColorSpace(QColorSpace::SRgb) &&
                       space != QColorSpace(QColorSpace::Primaries::SRgb, 2.2f);
  {
    // Our own zeroed buffer as an RGBA premultiplied canvas; the copy mode
    // replaces its bytes, alpha included, with the source's.
    QImage canvas(b.px.data(), b.w, b.h, static_cast<qsizetype>(b.w) * 4,
                  QImage::Format_RGBA8888_Premultiplied);
    if (canvas.isNull()) return nullptr;
    if (foreign) canvas.setColorSpace(space);
    QPainter painter(&canvas);
    if (!painter.isActive()) return nullptr;
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(0, 0, source);
  }
  const bool opaque = Unpremultiply(b.px);
  if (foreign) {
    // A profile that cannot serve leaves the samples as they were, as the
    // loader leaves a file's.
    const QByteArray icc = space.iccProfile();
    imgmacio::IccPixelsToSrgb(reinterpret_cast<const uint8_t*>(icc.constData()), static_cast<size_t>(icc.size()),
                              b.px.data(), b.w, b.h, 4);
  }
  if (opaque) DropAlpha(b);
  return std::make_shared<const PVImg>(b);
}
