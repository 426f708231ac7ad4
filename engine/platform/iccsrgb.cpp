#include <lcms2.h>

#include <memory>

#include "pvi18n.h"
#include "platform/imgmacio.h"
#include "platform/srgb.h"

namespace imgmacio {
namespace {

struct ProfileClose {
  void operator()(void* p) const { cmsCloseProfile(p); }
};
struct TransformDelete {
  void operator()(void* t) const { cmsDeleteTransform(t); }
};
struct CurveFree {
  void operator()(cmsToneCurve* c) const { cmsFreeToneCurve(c); }
};
using Profile = std::unique_ptr<void, ProfileClose>;
using Transform = std::unique_ptr<void, TransformDelete>;
using Curve = std::unique_ptr<cmsToneCurve, CurveFree>;

// Runs the conversion from src to the built-in sRGB over packed rows, from
// in to out (which may be the same memory: both layouts have the same size).
bool Run(cmsHPROFILE src, cmsUInt32Number inFormat, cmsUInt32Number outFormat, const uint8_t* in,
         uint8_t* out, int w, int h, int ch) {
  Profile srgb(cmsCreate_sRGBProfile());
  if (!srgb) return false;
  Transform xf(cmsCreateTransform(src, inFormat, srgb.get(), outFormat, INTENT_PERCEPTUAL,
                                  ch == 4 && inFormat == TYPE_RGBA_8 ? cmsFLAGS_COPY_ALPHA : 0));
  if (!xf) return false;
  cmsUInt32Number stride = cmsUInt32Number(w) * cmsUInt32Number(ch);
  cmsDoTransformLineStride(xf.get(), in, out, cmsUInt32Number(w), cmsUInt32Number(h), stride, stride, 0, 0);
  return true;
}

bool InPlace(cmsHPROFILE src, uint8_t* px, int w, int h, int ch) {
  if (ch != 3 && ch != 4) return false;
  cmsUInt32Number outFormat = ch == 4 ? TYPE_RGBA_8 : TYPE_RGB_8;
  cmsUInt32Number inFormat;
  switch (cmsGetColorSpace(src)) {
    case cmsSigRgbData:
      inFormat = outFormat;
      break;
    case cmsSigGrayData:
      // The decoder gives gray as R = G = B: read the red sample as the gray
      // one and skip the rest; the packer leaves the alpha byte alone.
      inFormat = COLORSPACE_SH(PT_GRAY) | CHANNELS_SH(1) | BYTES_SH(1) | EXTRA_SH(cmsUInt32Number(ch - 1));
      break;
    default:
      return false;
  }
  return Run(src, inFormat, outFormat, px, px, w, h, ch);
}

}  // namespace

bool IccPixelsToSrgb(const uint8_t* icc, size_t iccSize, uint8_t* px, int w, int h, int ch) {
  if (!icc || iccSize < 132 || iccSize > 0xffffffffu) return false;
  Profile src(cmsOpenProfileFromMem(icc, cmsUInt32Number(iccSize)));
  return src && InPlace(src.get(), px, w, h, ch);
}

bool PrimariesPixelsToSrgb(const Primaries& p, int transfer, uint8_t* px, int w, int h, int ch) {
  cmsToneCurve* curve = nullptr;
  switch (transfer) {
    case 1: case 6: case 14: case 15: {  // BT.709 and its kin, decoded exactly
      const cmsFloat64Number bt709[5] = {1 / 0.45, 1 / 1.099, 0.099 / 1.099, 1 / 4.5, 0.081};
      curve = cmsBuildParametricToneCurve(nullptr, 4, bt709);
      break;
    }
    case 4: curve = cmsBuildGamma(nullptr, 2.2); break;
    case 5: curve = cmsBuildGamma(nullptr, 2.8); break;
    case 8: curve = cmsBuildGamma(nullptr, 1.0); break;
    default: {  // sRGB, unspecified, and what sRGB approximates best
      const cmsFloat64Number srgb[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
      curve = cmsBuildParametricToneCurve(nullptr, 4, srgb);
      break;
    }
  }
  Curve hold(curve);
  if (!curve) return false;
  cmsCIExyY white = {p.wx, p.wy, 1.0};
  cmsCIExyYTRIPLE prim = {{p.rx, p.ry, 1.0}, {p.gx, p.gy, 1.0}, {p.bx, p.by, 1.0}};
  cmsToneCurve* curves[3] = {curve, curve, curve};
  Profile src(cmsCreateRGBProfile(&white, &prim, curves));
  return src && InPlace(src.get(), px, w, h, ch);
}

bool IccToSrgb(const imgops::Buf& in, const std::vector<uint8_t>& profile, imgops::Buf& out, std::string& err) {
  auto refuse = [&err] {
    err = TRAF("그림을 열지 못했습니다: %s", "ICC");
    return false;
  };
  size_t bytes = 0;
  if (in.depth != 8 || in.ch != 3 || !imgops::SafeSize(in.w, in.h, 3, bytes) || in.px.size() != bytes ||
      profile.size() < 132 || profile.size() > 0xffffffffu)
    return refuse();
  Profile src(cmsOpenProfileFromMem(profile.data(), cmsUInt32Number(profile.size())));
  if (!src || cmsGetColorSpace(src.get()) != cmsSigRgbData) return refuse();
  if (&in == &out) {
    // Same layout in and out: lcms converts the rows where they are, and
    // fails, if at all, before touching them.
    if (!Run(src.get(), TYPE_RGB_8, TYPE_RGB_8, out.px.data(), out.px.data(), in.w, in.h, 3)) return refuse();
    return true;
  }
  imgops::Buf conv;
  conv.w = in.w;
  conv.h = in.h;
  conv.ch = 3;
  conv.depth = 8;
  conv.px.resize(bytes);
  if (!Run(src.get(), TYPE_RGB_8, TYPE_RGB_8, in.px.data(), conv.px.data(), in.w, in.h, 3)) return refuse();
  out = std::move(conv);
  return true;
}

}  // namespace imgmacio
