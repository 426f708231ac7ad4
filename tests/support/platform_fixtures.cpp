/*
 * Test helpers built on outside tools and hand-assembled bytes. Pixels asks ImageMagick's identify
 * for the size and convert for raw 8-bit samples of a file's first frame. DisplayP3Profile writes
 * an ICC profile through small helpers that append or patch big-endian 32-bit words, the byte
 * order ICC uses. XattrsAndAclsWork probes a folder with setfattr and setfacl.
 */
#include "platform_fixtures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "testutil.h"

namespace pvplat {

imgops::Buf Pixels(const std::string& path, int channels) {
  imgops::Buf b;
  // "[0]" limits both commands to the first frame of a multi-frame file.
  auto id = pvtest::Run({"identify", "-format", "%w %h", path + "[0]"});
  int w = 0, h = 0;
  if (id.status != 0 || std::sscanf(id.out.c_str(), "%d %d", &w, &h) != 2) return b;
  // Any channel count other than 1 or 3 is read as RGBA.
  const char* kind = channels == 1 ? "gray:-" : channels == 3 ? "rgb:-" : "rgba:-";
  auto raw = pvtest::Run({"convert", path + "[0]", "-depth", "8", kind});
  // The byte count must equal w * h * channels exactly (a 4x2 RGB file needs 24); otherwise the
  // buffer is returned with its initial values.
  if (raw.status != 0 || raw.out.size() != size_t(w) * size_t(h) * size_t(channels)) return b;
  b.w = w;
  b.h = h;
  b.ch = channels;
  b.px.assign(raw.out.begin(), raw.out.end());
  return b;
}

namespace {

void Put32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  v[at] = uint8_t(x >> 24);
  v[at + 1] = uint8_t(x >> 16);
  v[at + 2] = uint8_t(x >> 8);
  v[at + 3] = uint8_t(x);
}
void Add32(std::vector<uint8_t>& v, uint32_t x) {
  v.resize(v.size() + 4);
  Put32(v, v.size() - 4, x);
}
void AddTag(std::vector<uint8_t>& v, const char* t) {
  v.insert(v.end(), t, t + 4);
}
// s15Fixed16: value times 65536, rounded; going through int32 keeps two's complement bits, so
// -0.001053 becomes -69, stored as 0xFFFFFFBB.
void AddFixed(std::vector<uint8_t>& v, double x) { Add32(v, uint32_t(int32_t(std::lround(x * 65536.0)))); }
std::vector<uint8_t> Xyz(double x, double y, double z) {
  std::vector<uint8_t> v;
  // XYZ type: signature, four zero reserved bytes, three s15Fixed16 numbers, 20 bytes in all.
  AddTag(v, "XYZ ");
  Add32(v, 0);
  AddFixed(v, x);
  AddFixed(v, y);
  AddFixed(v, z);
  return v;
}

}  // namespace

std::vector<uint8_t> DisplayP3Profile() {
  std::vector<uint8_t> desc;
  const std::string name = "Display P3 (test)";
  AddTag(desc, "desc");
  Add32(desc, 0);
  // The ASCII count includes the terminating zero: 18 for the 17-character name.
  Add32(desc, uint32_t(name.size() + 1));
  desc.insert(desc.end(), name.begin(), name.end());
  desc.push_back(0);
  // Language code and Unicode count (4 + 4), ScriptCode code and count (2 + 1) and the 67-byte
  // ScriptCode field, all zero.
  desc.resize(desc.size() + 4 + 4 + 2 + 1 + 67, 0);  // no Unicode or ScriptCode text

  std::vector<uint8_t> trc;  // the sRGB curve
  AddTag(trc, "para");
  Add32(trc, 0);
  // Function type 3 sits in the upper 16 bits; it takes the five parameters g, a, b, c, d written
  // next.
  Add32(trc, 3u << 16);
  for (double p : {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045}) AddFixed(trc, p);

  // Colorants adapted to D50, as in the usual Display P3 profiles.
  struct Tag {
    const char* sig;
    std::vector<uint8_t> data;
  };
  std::vector<Tag> tags = {{"desc", desc},
                           {"wtpt", Xyz(0.964203, 1.0, 0.824905)},
                           {"rXYZ", Xyz(0.515121, 0.241196, -0.001053)},
                           {"gXYZ", Xyz(0.291977, 0.692245, 0.041885)},
                           {"bXYZ", Xyz(0.157104, 0.066574, 0.784073)},
                           {"rTRC", trc},
                           {"gTRC", trc},
                           {"bTRC", trc}};

  // The 128-byte header is filled in last, once the total size is known; the tag count and 12-byte
  // table entries (signature, offset, size) follow it.
  std::vector<uint8_t> p(128, 0);
  Add32(p, uint32_t(tags.size()));
  size_t table = p.size();
  p.resize(p.size() + 12 * tags.size());
  for (size_t i = 0; i < tags.size(); ++i) {
    while (p.size() % 4) p.push_back(0);
    size_t at = p.size();
    p.insert(p.end(), tags[i].data.begin(), tags[i].data.end());
    // The table entry is patched in place after the data is appended, since its offset is known
    // only then.
    std::copy(tags[i].sig, tags[i].sig + 4, p.begin() + long(table + 12 * i));
    Put32(p, table + 12 * i + 4, uint32_t(at));
    Put32(p, table + 12 * i + 8, uint32_t(tags[i].data.size()));
  }
  while (p.size() % 4) p.push_back(0);
  // The profile size is written after the final padding so it counts every byte.
  Put32(p, 0, uint32_t(p.size()));
  // Version 2.1, then device class "mntr", colour space "RGB " and connection space "XYZ ", the
  // "acsp" signature, and the D50 illuminant at 68..79.
  Put32(p, 8, 0x02100000);
  std::copy_n("mntrRGB XYZ ", 12, p.begin() + 12);
  std::copy_n("acsp", 4, p.begin() + 36);
  Put32(p, 68, uint32_t(std::lround(0.9642 * 65536)));
  Put32(p, 72, uint32_t(65536));
  Put32(p, 76, uint32_t(std::lround(0.8249 * 65536)));
  return p;
}

std::string FirstExisting(const std::vector<std::string>& paths) {
  for (const auto& p : paths)
    if (pvtest::Exists(p)) return p;
  return "";
}

bool XattrsAndAclsWork(const std::string& dir, std::string& why) {
  std::string probe = dir + "/.probe";
  pvtest::WriteText(probe, "x");
  // A missing setfattr or setfacl also lands here, since Run's failed exec exits with 127; the
  // probe file is removed only when both calls succeed.
  if (pvtest::Run({"setfattr", "-n", "user.pvprobe", "-v", "1", probe}).status != 0) {
    why = "the temporary folder's file system takes no user extended attributes";
    return false;
  }
  if (pvtest::Run({"setfacl", "-m", "u:nobody:r", probe}).status != 0) {
    why = "the temporary folder's file system takes no POSIX ACLs";
    return false;
  }
  std::remove(probe.c_str());
  return true;
}

}  // namespace pvplat
