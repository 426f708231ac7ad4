/*
 * Builds inputs and oracles for the reader tests. BuildTiff lays out a one-directory TIFF from a
 * TiffSpec, with Writer emitting values in the spec's byte order. WritePam and ReadPam write and
 * parse PAM files, MagickFirstFrame takes ImageMagick's RGBA output and keeps the channels wanted,
 * and BuildGif wraps frames encoded by GifLzw. MaxDiff compares buffers in the low-byte-first
 * 16-bit layout MagickFirstFrame returns.
 */
#include "readers_fixtures.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "testutil.h"

namespace pvtest {
namespace {

// Size of one value of a TIFF type; unlisted types such as BYTE, ASCII and UNDEFINED count as one
// byte.
uint32_t TypeBytes(uint16_t type) {
  switch (type) {
    case 3: case 8: return 2;
    case 4: case 9: case 11: return 4;
    case 5: case 10: case 12: return 8;
    default: return 1;
  }
}

struct Writer {
  bool be;
  std::vector<uint8_t> b;
  void U16(uint32_t v) {
    if (be) { b.push_back(uint8_t(v >> 8)); b.push_back(uint8_t(v)); }
    else { b.push_back(uint8_t(v)); b.push_back(uint8_t(v >> 8)); }
  }
  void U32(uint32_t v) {
    if (be) { U16(v >> 16); U16(v & 0xFFFF); }
    else { U16(v & 0xFFFF); U16(v >> 16); }
  }
  // Any size other than 1 or 2 writes four bytes; rationals arrive here as 4-byte parts.
  void Put(uint32_t v, uint32_t size) {
    if (size == 1) b.push_back(uint8_t(v));
    else if (size == 2) U16(v);
    else U32(v);
  }
};

}  // namespace

std::vector<uint8_t> BuildTiff(const TiffSpec& spec) {
  Writer w{spec.bigEndian, {}};
  w.b = spec.bigEndian ? std::vector<uint8_t>{0x4D, 0x4D, 0x00, 0x2A} : std::vector<uint8_t>{0x49, 0x49, 0x2A, 0x00};
  w.U32(0);  // directory offset, patched below
  std::vector<uint32_t> offs, counts;
  for (const auto& c : spec.chunks) {
    offs.push_back(uint32_t(w.b.size()));
    counts.push_back(uint32_t(c.size()));
    w.b.insert(w.b.end(), c.begin(), c.end());
    // Each chunk starts at an even offset.
    if (w.b.size() & 1) w.b.push_back(0);
  }
  std::map<uint16_t, TiffField> fields;
  // The map sorts entries by ascending tag, and a later field with the same tag replaces an
  // earlier one.
  for (const auto& f : spec.fields) fields[f.tag] = f;
  if (spec.chunkTags) {
    // The chunk tags replace any given field of the same tag; both are LONG arrays of the offsets
    // and sizes recorded above.
    fields[spec.tiles ? 324 : 273] = {uint16_t(spec.tiles ? 324 : 273), 4, offs};
    fields[spec.tiles ? 325 : 279] = {uint16_t(spec.tiles ? 325 : 279), 4, counts};
  }
  const uint32_t ifd = uint32_t(w.b.size());
  w.b[4] = w.b[5] = w.b[6] = w.b[7] = 0;
  Writer hdr{spec.bigEndian, {}};
  // A second Writer encodes the directory offset in the spec's byte order before it is copied over
  // bytes 4..7.
  hdr.U32(ifd);
  std::copy(hdr.b.begin(), hdr.b.end(), w.b.begin() + 4);

  w.U16(uint32_t(fields.size()));
  // Out-of-line values follow the directory: 2-byte count, 12 bytes per entry, 4-byte next offset.
  // A directory at 8 with 3 fields gives 8 + 2 + 36 + 4 = 50.
  const uint32_t extraStart = ifd + 2 + uint32_t(fields.size()) * 12 + 4;
  Writer extra{spec.bigEndian, {}};
  for (const auto& [tag, f] : fields) {
    const uint32_t ts = TypeBytes(f.type);
    // Rational values are numerator and denominator pairs, so {72, 1} is one RATIONAL of two
    // 4-byte parts, 8 bytes, stored out of line.
    const uint32_t n = f.type == 5 || f.type == 10 ? uint32_t(f.values.size() / 2) : uint32_t(f.values.size());
    const uint32_t part = f.type == 5 || f.type == 10 ? 4 : ts;
    w.U16(tag);
    w.U16(f.type);
    w.U32(n);
    // Values of four bytes or fewer go in the entry itself, left-justified and zero-padded: one
    // SHORT is 2 bytes and 2 zeros.
    if (uint64_t(n) * ts <= 4) {
      size_t at = w.b.size();
      for (uint32_t v : f.values) w.Put(v, part);
      while (w.b.size() < at + 4) w.b.push_back(0);
    } else {
      w.U32(extraStart + uint32_t(extra.b.size()));
      for (uint32_t v : f.values) extra.Put(v, part);
      // Padding keeps the next out-of-line value at an even offset.
      if (extra.b.size() & 1) extra.b.push_back(0);
    }
  }
  // A zero next-directory offset ends the directory chain.
  w.U32(0);
  w.b.insert(w.b.end(), extra.b.begin(), extra.b.end());
  return w.b;
}

void WritePam(const std::string& path, int w, int h, int ch, int depth, Samples px) {
  // Indexed by ch - 1, so ch must be 1 to 4.
  static const char* kTypes[] = {"GRAYSCALE", "GRAYSCALE_ALPHA", "RGB", "RGB_ALPHA"};
  std::string head = "P7\nWIDTH " + std::to_string(w) + "\nHEIGHT " + std::to_string(h) + "\nDEPTH " +
                     std::to_string(ch) + "\nMAXVAL " + (depth == 16 ? "65535" : "255") + "\nTUPLTYPE " +
                     kTypes[ch - 1] + "\nENDHDR\n";
  std::vector<uint8_t> out(head.begin(), head.end());
  if (depth == 8) {
    out.insert(out.end(), px.begin(), px.end());
  } else {
    // Input samples are low byte first, as in imgops::Buf, so each pair is swapped: 0x34 0x12 is
    // written 0x12 0x34.
    for (size_t i = 0; i + 1 < px.size(); i += 2) {  // PAM is big-endian
      out.push_back(px[i + 1]);
      out.push_back(px[i]);
    }
  }
  WriteBytes(path, out);
}

std::vector<uint8_t> MagickFirstFrame(const std::string& path, int ch, int depth) {
  TempDir tmp;
  const std::string raw = tmp / "out.rgba";
  // ImageMagick writes four channels here; -endian LSB puts 16-bit samples low byte first.
  RunResult r = Run({"convert", path + "[0]", "-depth", std::to_string(depth), "-endian", "LSB", "rgba:" + raw});
  if (r.status != 0) return {};
  std::vector<uint8_t> rgba = ReadBytes(raw);
  const size_t bps = size_t(depth / 8);
  // RGBA channels kept per ch: grey takes R, grey-alpha R and A, RGB the first three. At ch 2 and
  // depth 16 bytes 0, 1, 6 and 7 of each 8-byte pixel are copied.
  static const int kPick[4][4] = {{0}, {0, 3}, {0, 1, 2}, {0, 1, 2, 3}};
  std::vector<uint8_t> out;
  out.reserve(rgba.size() / 4 * size_t(ch));
  // A trailing partial pixel is dropped.
  for (size_t p = 0; p + 4 * bps <= rgba.size(); p += 4 * bps)
    for (int c = 0; c < ch; ++c)
      for (size_t k = 0; k < bps; ++k) out.push_back(rgba[p + size_t(kPick[ch - 1][c]) * bps + k]);
  return out;
}

std::vector<uint8_t> ReadPam(const std::string& path, int& w, int& h, int& ch) {
  const std::vector<uint8_t> b = ReadBytes(path);
  const std::string text(b.begin(), b.end());
  const size_t end = text.find("ENDHDR\n");
  if (text.compare(0, 3, "P7\n") != 0 || end == std::string::npos) return {};
  auto field = [&](const char* name) {
    const size_t at = text.find(name);
    // Gives 0 when the name is absent or found only after ENDHDR; atoi reads the digits after it.
    return at < end ? std::atoi(text.c_str() + at + std::strlen(name)) : 0;
  };
  w = field("WIDTH ");
  h = field("HEIGHT ");
  ch = field("DEPTH ");
  // 7 is the length of "ENDHDR\n"; the raster bytes are returned unconverted.
  return std::vector<uint8_t>(b.begin() + long(end + 7), b.end());
}

namespace {

// GIF LZW with 2-bit minimum code size, codes packed LSB first.
std::vector<uint8_t> GifLzw(const std::vector<uint8_t>& px) {
  // With a 2-bit minimum code size, codes 0..3 are palette indices, 4 is clear and 5 end of
  // information, so new codes start at 6 and codes start 3 bits wide.
  const int clear = 4, eoi = 5;
  std::vector<uint8_t> out;
  uint32_t acc = 0;
  int bits = 0, width = 3, next = 6;
  std::map<uint32_t, int> dict;
  auto put = [&](int code) {
    // Each code goes above the bits still waiting in acc; whole bytes leave from the bottom.
    acc |= uint32_t(code) << bits;
    bits += width;
    while (bits >= 8) {
      out.push_back(uint8_t(acc));
      acc >>= 8;
      bits -= 8;
    }
  };
  put(clear);
  // An empty px encodes a single index 0.
  int prefix = px.empty() ? 0 : px[0];
  for (size_t i = 1; i < px.size(); ++i) {
    // The key puts the current string's code above the next index, so code 6 followed by index 2
    // is 0x602.
    const uint32_t key = uint32_t(prefix) << 8 | px[i];
    auto it = dict.find(key);
    if (it != dict.end()) {
      prefix = it->second;
      continue;
    }
    put(prefix);
    dict[key] = next++;
    // The decoder adds its entry one code later, so it widens when its own
    // next code reaches 2^width.
    if (next - 1 == (1 << width) && width < 12) ++width;
    // Near the 12-bit limit a clear code, written at the current width, resets the dictionary to
    // 3-bit codes from 6.
    if (next >= 4095) {
      put(clear);
      dict.clear();
      width = 3;
      next = 6;
    }
    prefix = px[i];
  }
  put(prefix);
  put(eoi);
  // Flushes the last partial byte, whose high bits are zero.
  if (bits) out.push_back(uint8_t(acc));
  return out;
}

}  // namespace

std::vector<uint8_t> BuildGif(int w, int h, const std::vector<GifFrame>& frames) {
  // Screen size little-endian; 0xF1 means a global colour table of 2^(1+1) = 4 entries, the 12
  // palette bytes that follow.
  std::vector<uint8_t> b = {'G', 'I', 'F', '8', '9', 'a', uint8_t(w), uint8_t(w >> 8), uint8_t(h), uint8_t(h >> 8),
                            0xF1, 0, 0};
  b.insert(b.end(), {0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255});
  for (const GifFrame& f : frames) {
    // Graphic control extension: disposal in bits 2..4 of the packed byte, delay little-endian, no
    // transparency flag.
    b.insert(b.end(), {0x21, 0xF9, 4, uint8_t((f.disposal & 7) << 2), uint8_t(f.delayCs), uint8_t(f.delayCs >> 8), 0, 0});
    // Image descriptor at (0, 0) covering the screen, no local table, then LZW minimum code size
    // 2.
    b.insert(b.end(), {0x2C, 0, 0, 0, 0, uint8_t(w), uint8_t(w >> 8), uint8_t(h), uint8_t(h >> 8), 0, 2});
    const std::vector<uint8_t> data = GifLzw(f.indices);
    // Data goes out in sub-blocks of at most 255 bytes, each led by its length: 600 bytes become
    // 255, 255 and 90; the zero after them ends the image.
    for (size_t at = 0; at < data.size(); at += 255) {
      const size_t n = std::min<size_t>(255, data.size() - at);
      b.push_back(uint8_t(n));
      b.insert(b.end(), data.begin() + long(at), data.begin() + long(at + n));
    }
    b.push_back(0);
  }
  b.push_back(0x3B);
  return b;
}

int MaxDiff(Samples a, Samples b, int depth) {
  if (a.size() != b.size()) return -1;
  int worst = 0;
  if (depth == 8) {
    for (size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
  } else {
    // 16-bit samples are read as low-byte-first pairs.
    for (size_t i = 0; i + 1 < a.size(); i += 2)
      worst = std::max(worst, std::abs((a[i] | a[i + 1] << 8) - (b[i] | b[i + 1] << 8)));
  }
  return worst;
}

}  // namespace pvtest
