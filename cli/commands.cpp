// The single-picture commands: info, and the eleven that load, apply one
// operation and save.
#include "commands.h"

#include "io/imgfmt.h"
#include "io/imgio.h"
#include "meta/exif.h"
#include "base/xform.h"
#include "ops/geometry.h"
#include "ops/tone.h"
#include "ops/watermark.h"
#include "pvi18n.h"
#include "records.h"

namespace pvcli {

imgops::Pos PosOf(const std::string& word) {
  if (word == "bl") return imgops::Pos::BottomLeft;
  if (word == "tr") return imgops::Pos::TopRight;
  if (word == "tl") return imgops::Pos::TopLeft;
  if (word == "c") return imgops::Pos::Center;
  return imgops::Pos::BottomRight;
}

bool IsJpegName(const std::string& path) {
  if (path.size() < 5) return false;
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos) return false;
  std::string ext = path.substr(dot + 1);
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  const imgfmt::Format* format = imgfmt::ForWriting(ext);
  return format && format->writer == imgfmt::Writer::Jpeg;
}

namespace {

// The camera-data members of the info record; empty when the file has none.
std::string CameraTail(const std::string& path) {
  std::vector<uint8_t> bytes;
  std::string ignored;
  if (!imgio::ReadAll(path, bytes, ignored)) return "";
  std::vector<uint8_t> block = imgio::ExifSource(bytes);
  if (block.empty()) return "";
  jpegmeta::Exif exif = jpegmeta::ReadExif(block.data(), block.size());
  if (!exif.has) return "";
  std::string tail = ",\"exif\":true";
  if (!exif.make.empty()) tail += ",\"make\":\"" + CameraText(exif.make) + "\"";
  if (!exif.model.empty()) tail += ",\"model\":\"" + CameraText(exif.model) + "\"";
  return tail;
}

// The new size for resize; false with the message to print.
bool ResizeTarget(const Args& a, int W, int H, int& nw, int& nh, std::string& err) {
  if (a.scale > 0) return imgops::SizeFromReal(a.scale * W, a.scale * H, nw, nh, err);
  nw = a.width;
  nh = a.height;
  if (nw >= 1 && nh < 1) {
    int ignored;
    if (!imgops::SizeFromReal(nw, static_cast<double>(nw) * H / W, ignored, nh, err)) return false;
  } else if (nh >= 1 && nw < 1) {
    int ignored;
    if (!imgops::SizeFromReal(static_cast<double>(nh) * W / H, nh, nw, ignored, err)) return false;
  }
  if (nw >= 1 && nh >= 1) return true;
  err = TRA("resize: --width·--height·--scale 중 하나가 필요합니다");
  return false;
}

// The commands that move or resample pixels; handled is false for any other
// word. False with the message to print. Each works on the loaded picture
// itself: a result in a new buffer replaces it, and the old one goes at once.
bool ApplyGeometry(const std::string& command, const Args& a, imgops::Buf& pic, std::string& err, bool& handled) {
  handled = true;
  std::string opErr;
  if (command == "convert") return true;
  if (command == "resize") {
    int nw = 0, nh = 0;
    if (!ResizeTarget(a, pic.w, pic.h, nw, nh, err)) return false;
    if (imgops::Resize(pic, nw, nh, pic, opErr)) return true;
    err = opErr;
    return false;
  }
  if (command == "rotate") {
    if (imgops::Rotate(pic, a.deg, pic, opErr)) return true;
    err = "rotate: " + opErr;
    return false;
  }
  if (command == "flip") {
    bool ok;
    if (a.axis == "h") {
      ok = imgops::FlipH(pic, pic, opErr);
    } else if (a.axis == "v") {
      ok = imgops::FlipV(pic, pic, opErr);
    } else {
      err = TRA("flip: --axis 는 h 또는 v 입니다");
      return false;
    }
    if (!ok) err = opErr;
    return ok;
  }
  if (command == "crop") {
    if (a.width < 1 || a.height < 1) {
      err = TRA("crop: 잘라낼 --width·--height 가 필요합니다");
      return false;
    }
    if (imgops::Crop(pic, a.x, a.y, a.width, a.height, pic, opErr)) return true;
    err = "crop: " + opErr;
    return false;
  }
  handled = false;
  return false;
}

bool ApplyWatermark(const Args& a, imgops::Buf& pic, std::string& err) {
  if (a.mark.empty()) {
    err = TRA("watermark: --mark(겹칠 그림)이 필요합니다");
    return false;
  }
  imgio::Loaded mark;
  std::string loadErr;
  if (!imgio::Load(a.mark, mark, loadErr, false)) {
    err = TRAF("겹칠 그림: %s", loadErr.c_str());
    return false;
  }
  // What could be read of it is laid over the picture: said, as for the picture.
  if (!mark.damage.empty()) Warn(TRAF("겹칠 그림: %s", mark.damage.c_str()));
  std::string opErr;
  if (imgops::Watermark(pic, mark.buf, PosOf(a.pos), a.opacity, pic, opErr)) return true;
  err = opErr;
  return false;
}

// Runs the operation the command word names on pic; false with the message
// to print.
bool Apply(const std::string& command, const Args& a, imgops::Buf& pic, std::string& err) {
  bool handled = false;
  const bool done = ApplyGeometry(command, a, pic, err, handled);
  if (handled) return done;
  if (command == "watermark") return ApplyWatermark(a, pic, err);
  std::string opErr;
  bool ok;
  if (command == "adjust") {
    ok = imgops::Adjust(pic, a.brightness, a.contrast, pic, opErr);
  } else if (command == "grayscale") {
    ok = imgops::Grayscale(pic, pic, opErr);
  } else if (command == "autolevel") {
    ok = imgops::AutoLevel(pic, a.clip, pic, opErr);
  } else if (command == "autocontrast") {
    ok = imgops::AutoContrast(pic, a.clip, pic, opErr);
  } else if (command == "gamma") {
    if (!a.gammaGiven) {
      err = TRA("gamma: --gamma 값이 필요합니다(0.1~5.0)");
      return false;
    }
    ok = imgops::Gamma(pic, a.gamma, pic, opErr);
  } else {
    err = TRAF("모르는 명령입니다: %s", command.c_str());
    return false;
  }
  if (!ok) err = opErr;
  return ok;
}

}  // namespace

int RunInfo(const Args& a) {
  imgio::Probe probe;
  std::string err;
  if (!imgio::Info(a.in, probe, err)) {
    Fail(err);
    return 1;
  }
  int deg = jpegmeta::ToXform(probe.orientation).deg;
  bool swap = deg == 90 || deg == 270;
  InfoRecord(probe.w, probe.h, probe.ch, probe.orientation, swap ? probe.h : probe.w,
             swap ? probe.w : probe.h, CameraTail(a.in));
  return 0;
}

int RunCommand(const std::string& command, const Args& a) {
  imgio::Loaded loaded;
  std::string err;
  // A resize knows its size from the stored picture, so a large JPEG may
  // decode smaller; the size is then fixed to what the full picture gives.
  Args sized = a;
  imgio::Target target;
  if (command == "resize")
    target = [&a, &sized](int w, int h, int& tw, int& th) {
      std::string ignored;
      if (!ResizeTarget(a, w, h, tw, th, ignored)) return false;
      sized.scale = 0;
      sized.width = tw;
      sized.height = th;
      return true;
    };
  // A turn is made while loading: a JPEG is then decoded straight into the
  // turned picture. Any other angle is refused by the operation, as before.
  const bool turnOnLoad = command == "rotate" && (a.deg == 90 || a.deg == 180 || a.deg == 270);
  if (!(turnOnLoad ? imgio::LoadTurned(a.in, a.deg, loaded, err, true)
                   : imgio::LoadForSize(a.in, target, loaded, err, true))) {
    Fail(err);
    return 1;
  }
  imgio::SaveOpt opt;
  // Over the file read: only that file, and never from a damaged one.
  if (!imgio::GuardSource(a.in, loaded.id, loaded.damage, {}, a.out, opt, err)) {
    Fail(err);
    return 1;
  }
  imgio::DropUncarriedSource(loaded);
  if (loaded.srcIsJpeg && !IsJpegName(a.out))
    Warn(TRA("촬영정보·색프로필은 JPEG 이 아닌 형식으로 저장하면 함께 옮기지 못합니다"));
  if (!loaded.note.empty()) Warn(loaded.note);
  if (!loaded.damage.empty()) Warn(loaded.damage);

  imgops::Buf& out = loaded.buf;
  if (!turnOnLoad && !Apply(command, sized, out, err)) {
    Fail(err);
    return 1;
  }

  // What the file holds beyond the result is known once the picture is made:
  // over the file itself that refuses the save, elsewhere it is said.
  const std::string dropped = imgio::SaveDrops(loaded, out, a.out);
  if (!imgio::GuardSource(a.in, loaded.id, loaded.damage, dropped, a.out, opt, err)) {
    Fail(err);
    return 1;
  }

  opt.quality = a.quality;
  opt.meta = &loaded;
  opt.pixelsRotated = loaded.uprighted || command == "rotate" || command == "flip";
  imgio::SaveResult res;
  const int outW = out.w, outH = out.h;
  if (!imgio::SaveLast(a.out, std::move(out), opt, err, &res)) {
    Fail(err);
    return 1;
  }
  if (!dropped.empty()) Warn(dropped);
  // Over the file itself, metadata no writer carries goes with the old file.
  if (opt.expect) {
    const std::string leftOut = imgio::SaveLeavesOut(loaded, a.out);
    if (!leftOut.empty()) Warn(leftOut);
  }
  if (res.metaWanted && !res.metaKept)
    Warn(res.why.empty() ? std::string(TRA("촬영정보를 옮기지 못했습니다")) : res.why);
  else if (!res.why.empty())
    Warn(res.why);
  Done(outW, outH);
  return 0;
}

}  // namespace pvcli
