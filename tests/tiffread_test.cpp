// TIFF reading: fixtures from ImageMagick and tiffcp against ImageMagick's
// own decoding, hand-built files for every refusal, hostile files.
#include <gtest/gtest.h>
#include <stb_image.h>

#include <climits>
#include <cstdlib>
#include <functional>
#include <random>

#include "io/tiffread.h"
#include "readers_fixtures.h"
#include "testutil.h"

// stb_image_write defines it but declares it only in its implementation.
extern "C" unsigned char* stbi_zlib_compress(unsigned char* data, int data_len, int* out_len, int quality);

namespace {

using pvtest::TiffField;
using pvtest::TiffSpec;

// Adapts stb_image's zlib decoder to the InflateFn shape. stb takes the output buffer first, so
// the arguments are swapped. The decoder's result is passed back unchanged: the byte count
// written, or stb's failure value.
tiffread::InflateFn Inflate() {
  return [](const uint8_t* src, int srcLen, uint8_t* dst, int dstCap) {
    return stbi_zlib_decode_buffer(reinterpret_cast<char*>(dst), dstCap, reinterpret_cast<const char*>(src), srcLen);
  };
}

// The stb_image in Debian 12 writes past its Huffman size table when a DHT
// segment's counts add up to more than 256; damaged files are kept from it.
bool HuffmanTablesFit(const uint8_t* p, size_t n) {
  // Starts at 2 to step over SOI. Each segment's length counts its own two length bytes, so the
  // next marker sits at at + 2 + len.
  size_t at = 2;
  // The walk stops at the first byte that is not a marker start and answers true. Anything it
  // cannot follow is left for stb_image to reject.
  while (at + 4 <= n && p[at] == 0xFF) {
    const uint8_t m = p[at + 1];
    const size_t len = size_t(p[at + 2]) << 8 | p[at + 3];
    // SOS ends the walk because entropy-coded data follows. A bad length also ends it with true;
    // only an oversized DHT table answers false.
    if (m == 0xDA || len < 2 || at + 2 + len > n) return true;
    if (m == 0xC4) {
      // A DHT segment can hold several tables. Each table is 1 class/id byte, 16 code counts and
      // then as many symbols as the counts add to. Counts summing to 12 give a table of 17 + 12 =
      // 29 bytes.
      for (size_t t = at + 4; t + 17 <= at + 2 + len;) {
        size_t sum = 0;
        for (size_t i = 0; i < 16; ++i) sum += p[t + 1 + i];
        if (sum > 256) return false;
        t += 17 + sum;
      }
    }
    at += 2 + len;
  }
  return true;
}

tiffread::JpegFn Jpeg() {
  return [](const uint8_t* src, size_t len, int channels, int& w, int& h, imgops::Pixels& px) {
    // stb_image takes an int length, hence the INT_MAX guard. The scan for oversized Huffman
    // counts runs before stb sees the data.
    if (len > size_t(INT_MAX) || !HuffmanTablesFit(src, len)) return false;
    int n = 0;
    // Passing channels forces stb to convert to that many samples per pixel. n only receives the
    // file's own count and is not used.
    stbi_uc* p = stbi_load_from_memory(src, int(len), &w, &h, &n, channels);
    if (!p) return false;
    // The sizes are multiplied as size_t so a large picture cannot overflow int arithmetic.
    px.assign(p, p + size_t(w) * size_t(h) * size_t(channels));
    stbi_image_free(p);
    return true;
  };
}

// Bundles Decode's return value, message and picture so each test can assert on one value.
struct Result {
  bool ok = false;
  std::string err;
  tiffread::Image img;
};

// With callbacks false the decoder gets no inflater and no JPEG decoder. The refusal tests use
// this to reach the messages for a missing helper.
Result Dec(const std::vector<uint8_t>& b, bool callbacks = true) {
  Result r;
  r.ok = tiffread::Decode(b.data(), b.size(), r.img, r.err, callbacks ? Inflate() : nullptr,
                          callbacks ? Jpeg() : nullptr);
  return r;
}

// Busy samples for lossless cases (every predictor difference wraps), a
// smooth picture for JPEG.
std::vector<uint8_t> Pattern(int w, int h, int ch, int depth, bool smooth) {
  // Each sample is first made as a 16-bit value v. It is stored as its high byte at depth 8, or
  // low byte first at depth 16; the decoded px is compared to that layout byte for byte.
  std::vector<uint8_t> px;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < ch; ++c) {
        uint32_t v;
        if (smooth) {
          // Smooth mode ramps channel 0 along x, channel 1 along y and channel 2 along x + y.
          // Times 257 maps 0..255 onto 0..65535 (255 × 257 = 65535). w and h must both exceed 1,
          // since w - 1 and h - 1 are divisors.
          v = uint32_t(c == 0 ? x * 255 / (w - 1) : c == 1 ? y * 255 / (h - 1) : (x + y) * 255 / (w + h - 2)) * 257;
          // The fourth channel, alpha, is kept fully opaque in the smooth picture.
          if (c == 3) v = 0xFFFF;
        } else {
          // The product wraps modulo 2^32 and the top 16 bits are kept. At x = y = c = 0 this
          // gives 7 × 2654435761 mod 2^32 = 1401181143, then >> 16 = 21380 (0x5384), so the 8-bit
          // sample is 0x53.
          v = (uint32_t(x * 1031 + y * 4099 + c * 12345 + 7) * 2654435761u) >> 16;
        }
        if (depth == 8) {
          px.push_back(uint8_t(v >> 8));
        } else {
          px.push_back(uint8_t(v));
          px.push_back(uint8_t(v >> 8));
        }
      }
  return px;
}

// ch must be 1 to 4. It picks the ImageMagick -type name that keeps that many channels.
const char* TypeOf(int ch) {
  static const char* k[] = {"Grayscale", "GrayscaleAlpha", "TrueColor", "TrueColorAlpha"};
  return k[ch - 1];
}

// Odd sizes leave a part-filled last strip or tile for every layout used below. For example 45
// rows in strips of 7 end with 3 rows, and 67 columns in tiles of 32 end with 3 columns.
constexpr int kW = 67, kH = 45;

// One oracle case: channel count and depth of the source, the convert options, optional tiffcp
// options, and the largest allowed sample difference.
struct OracleCase {
  const char* name;
  int ch, depth;
  std::vector<std::string> magick;  // convert options
  std::vector<std::string> tiffcp;  // then tiffcp with these options, when given
  int tolerance;                    // 0: lossless, also equal to the source
};

// Each case writes the pattern as PAM and converts it with ImageMagick, optionally rewriting it
// with tiffcp. It then decodes the result and compares it with ImageMagick's own reading of that
// same file.
TEST(TiffRead, MatchesImageMagick) {
  PV_REQUIRE_TOOLS("convert", "tiffcp");
  const std::vector<OracleCase> cases = {
      {"rgb none", 3, 8, {"-compress", "None"}, {}, 0},
      {"rgb lzw", 3, 8, {"-compress", "LZW"}, {}, 0},
      {"rgb lzw predictor", 3, 8, {"-compress", "LZW", "-define", "tiff:predictor=2"}, {}, 0},
      {"rgb deflate", 3, 8, {"-compress", "Zip"}, {}, 0},
      {"rgb packbits", 3, 8, {"-compress", "RLE"}, {}, 0},
      {"rgb strips of 7", 3, 8, {"-compress", "None", "-define", "tiff:rows-per-strip=7"}, {}, 0},
      {"rgb lzw predictor strips of 5", 3, 8, {"-compress", "None"}, {"-c", "lzw:2", "-r", "5"}, 0},
      {"gray none", 1, 8, {"-compress", "None"}, {}, 0},
      {"gray lzw", 1, 8, {"-compress", "LZW"}, {}, 0},
      {"gray alpha deflate", 2, 8, {"-compress", "Zip"}, {}, 0},
      {"rgba lzw predictor", 4, 8, {"-compress", "LZW", "-define", "tiff:predictor=2"}, {}, 0},
      {"rgb16 none", 3, 16, {"-compress", "None"}, {}, 0},
      {"rgb16 big-endian", 3, 16, {"-compress", "None"}, {"-B"}, 0},
      {"rgb16 big-endian lzw predictor", 3, 16, {"-compress", "None"}, {"-B", "-c", "lzw:2"}, 0},
      {"rgba16 deflate predictor", 4, 16, {"-compress", "None"}, {"-c", "zip:2"}, 0},
      {"gray16 packbits", 1, 16, {"-compress", "RLE"}, {}, 0},
      {"gray alpha16 big-endian", 2, 16, {"-compress", "None"}, {"-B", "-c", "packbits"}, 0},
      {"rgb tiled", 3, 8, {"-compress", "None"}, {"-t", "-w", "32", "-l", "32"}, 0},
      {"rgba tiled big-endian lzw predictor", 4, 8, {"-compress", "None"}, {"-B", "-c", "lzw:2", "-t", "-w", "16", "-l", "16"}, 0},
      {"rgb16 tiled deflate", 3, 16, {"-compress", "None"}, {"-c", "zip", "-t", "-w", "48", "-l", "32"}, 0},
      {"rgb jpeg strips", 3, 8, {"-compress", "None"}, {"-c", "jpeg", "-r", "16"}, 12},
      {"rgb jpeg tiles", 3, 8, {"-compress", "None"}, {"-c", "jpeg", "-t", "-w", "32", "-l", "32"}, 12},
      {"gray jpeg", 1, 8, {"-compress", "None"}, {"-c", "jpeg", "-r", "32"}, 12},
  };
  // One temporary directory serves every case; src.pam, a.tif and b.tif are overwritten each time.
  pvtest::TempDir dir;
  for (const OracleCase& c : cases) {
    SCOPED_TRACE(c.name);
    // JPEG cases get the smooth picture so that a tolerance of 12 can hold.
    const bool lossy = c.tolerance > 0;
    const std::vector<uint8_t> src = Pattern(kW, kH, c.ch, c.depth, lossy);
    pvtest::WritePam(dir / "src.pam", kW, kH, c.ch, c.depth, src);
    // -type and -depth pin the channel count and bit depth of the TIFF to the case's values.
    std::vector<std::string> argv = {"convert", dir / "src.pam", "-type", TypeOf(c.ch), "-depth",
                                     std::to_string(c.depth)};
    argv.insert(argv.end(), c.magick.begin(), c.magick.end());
    argv.push_back(dir / "a.tif");
    ASSERT_EQ(pvtest::Run(argv).status, 0);
    std::string file = dir / "a.tif";
    // tiffcp rewrites a.tif into b.tif with the case's byte order, predictor, compression or
    // tiling. The decoded file is then b.tif.
    if (!c.tiffcp.empty()) {
      std::vector<std::string> cp = {"tiffcp"};
      cp.insert(cp.end(), c.tiffcp.begin(), c.tiffcp.end());
      cp.push_back(file);
      cp.push_back(dir / "b.tif");
      pvtest::RunResult r = pvtest::Run(cp);
      ASSERT_EQ(r.status, 0) << r.err;
      file = dir / "b.tif";
    }
    const Result d = Dec(pvtest::ReadBytes(file));
    ASSERT_TRUE(d.ok) << d.err;
    EXPECT_EQ(d.img.w, kW);
    EXPECT_EQ(d.img.h, kH);
    EXPECT_EQ(d.img.ch, c.ch);
    EXPECT_EQ(d.img.depth, c.depth);
    // The reference is ImageMagick's decoding of the exact file given to Decode, not the source
    // pattern.
    const std::vector<uint8_t> want = pvtest::MagickFirstFrame(file, c.ch, c.depth);
    const int diff = pvtest::MaxDiff(d.img.px, want, c.depth);
    // A MaxDiff result below 0 fails the case.
    EXPECT_GE(diff, 0);
    EXPECT_LE(diff, c.tolerance);
    // Lossless cases must also give back the source samples byte for byte.
    if (!lossy) {
      EXPECT_EQ(d.img.px, src);
    }
  }
}

// 16-bit samples make byte order matter. tiffcp -L and -B write the same picture little- and
// big-endian, and both must decode to identical px.
TEST(TiffRead, ByteOrderDoesNotChangeThePicture) {
  PV_REQUIRE_TOOLS("convert", "tiffcp");
  pvtest::TempDir dir;
  pvtest::WritePam(dir / "src.pam", kW, kH, 3, 16, Pattern(kW, kH, 3, 16, false));
  ASSERT_EQ(pvtest::Run({"convert", dir / "src.pam", "-depth", "16", "-compress", "None", dir / "a.tif"}).status, 0);
  ASSERT_EQ(pvtest::Run({"tiffcp", "-L", dir / "a.tif", dir / "le.tif"}).status, 0);
  ASSERT_EQ(pvtest::Run({"tiffcp", "-B", dir / "a.tif", dir / "be.tif"}).status, 0);
  const Result le = Dec(pvtest::ReadBytes(dir / "le.tif"));
  const Result be = Dec(pvtest::ReadBytes(dir / "be.tif"));
  ASSERT_TRUE(le.ok && be.ok);
  EXPECT_EQ(le.img.px, be.img.px);
}

// ImageMagick moves signed 16-bit samples into the unsigned range as we do,
// but stores and reads signed 8-bit samples as plain bytes, so there the
// expectation is its decoding with the sign bit flipped.
TEST(TiffRead, SignedSamplesMoveToTheUnsignedRange) {
  // Runs once at depth 8 and once at depth 16, each through ImageMagick with signed quantum format
  // and LZW.
  PV_REQUIRE_TOOLS("convert");
  pvtest::TempDir dir;
  for (int depth : {8, 16}) {
    SCOPED_TRACE(depth);
    pvtest::WritePam(dir / "src.pam", kW, kH, 1, depth, Pattern(kW, kH, 1, depth, false));
    ASSERT_EQ(pvtest::Run({"convert", dir / "src.pam", "-type", "Grayscale", "-depth", std::to_string(depth),
                           "-define", "quantum:format=signed", "-compress", "LZW", dir / "s.tif"})
                  .status,
              0);
    const Result d = Dec(pvtest::ReadBytes(dir / "s.tif"));
    ASSERT_TRUE(d.ok) << d.err;
    std::vector<uint8_t> want = pvtest::MagickFirstFrame(dir / "s.tif", 1, depth);
    // The sizes are checked first so the element-wise comparison below reports values rather than
    // a length mismatch.
    ASSERT_EQ(want.size(), d.img.px.size());
    if (depth == 8)
      for (uint8_t& v : want) v ^= 0x80;
    EXPECT_EQ(d.img.px, want);
  }
  // -128, 0 and 127 as 8-bit and 16-bit samples.
  TiffSpec s8{false, {{256, 3, {3}}, {257, 3, {1}}, {339, 3, {2}}}, {{0x80, 0x00, 0x7F}}};
  // The 8-bit samples -128, 0 and 127 come out as 0x00, 0x80 and 0xFF: adding 128 is the same as
  // flipping the top bit.
  Result d = Dec(pvtest::BuildTiff(s8));
  ASSERT_TRUE(d.ok) << d.err;
  EXPECT_EQ(d.img.px, (std::vector<uint8_t>{0x00, 0x80, 0xFF}));
  // Read big-endian, the samples are 0x8000, 0x0000 and 0x7FFF (-32768, 0, 32767). They come out
  // as 0x0000, 0x8000 and 0xFFFF, stored low byte first.
  TiffSpec s16{true, {{256, 3, {3}}, {257, 3, {1}}, {258, 3, {16}}, {339, 3, {2}}}, {{0x80, 0, 0, 0, 0x7F, 0xFF}}};
  d = Dec(pvtest::BuildTiff(s16));
  ASSERT_TRUE(d.ok) << d.err;
  EXPECT_EQ(d.img.px, (std::vector<uint8_t>{0, 0, 0, 0x80, 0xFF, 0xFF}));
}

// Each row makes x.tif with a real tool in a form the decoder turns away, and checks the exact
// message.
TEST(TiffRead, RefusesWhatItCannotRead) {
  PV_REQUIRE_TOOLS("convert", "tiffcp");
  pvtest::TempDir dir;
  pvtest::WritePam(dir / "src.pam", kW, kH, 3, 8, Pattern(kW, kH, 3, 8, false));
  ASSERT_EQ(pvtest::Run({"convert", dir / "src.pam", "-compress", "None", dir / "rgb.tif"}).status, 0);
  struct Row {
    const char* name;
    std::vector<std::string> cmd;  // makes dir/x.tif
    // False only for the two rows whose refusal comes from a missing JPEG decoder or inflater.
    bool callbacks;
    const char* err;
  };
  const std::vector<Row> rows = {
      {"palette", {"convert", dir / "src.pam", "-colors", "200", "-type", "Palette", "-depth", "8", dir / "x.tif"}, true,
       "색표(palette) TIFF 는 아직 못 엽니다"},
      {"planar", {"tiffcp", "-p", "separate", dir / "rgb.tif", dir / "x.tif"}, true,
       "색을 따로 저장한 TIFF(planar)는 아직 못 엽니다"},
      {"cmyk", {"convert", dir / "src.pam", "-colorspace", "CMYK", dir / "x.tif"}, true,
       "이 TIFF 의 색 방식(5)은 아직 못 다룹니다"},
      {"jpeg as rgb", {"convert", dir / "src.pam", "-compress", "JPEG", dir / "x.tif"}, true,
       "JPEG 조각을 RGB 로 담은 TIFF 는 아직 못 엽니다(색이 어긋나므로 짐작해 열지 않습니다)"},
      {"jpeg without decoder", {"tiffcp", "-c", "jpeg", "-r", "16", dir / "rgb.tif", dir / "x.tif"}, false,
       "JPEG 이 든 TIFF 를 풀 손이 없습니다"},
      {"deflate without inflater", {"tiffcp", "-c", "zip", dir / "rgb.tif", dir / "x.tif"}, false,
       "Deflate 로 눌린 TIFF 는 아직 못 엽니다"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ASSERT_EQ(pvtest::Run(r.cmd).status, 0);
    const Result d = Dec(pvtest::ReadBytes(dir / "x.tif"), r.callbacks);
    EXPECT_FALSE(d.ok);
    EXPECT_EQ(d.err, r.err);
  }
}

// ---- Hand-built files ----

// A w x h picture of spp 8-bit samples in one uncompressed strip.
TiffSpec Plain(uint32_t w, uint32_t h, uint32_t spp = 1) {
  // Fields are ImageWidth and ImageLength as LONG, one BitsPerSample of 8 per sample, and
  // SamplesPerPixel. Photometric is 2 (RGB) for three or more samples, otherwise 1. With no
  // Compression tag the single strip of 0x11 bytes is stored raw.
  TiffSpec s;
  s.fields = {{256, 4, {w}}, {257, 4, {h}}, {258, 3, std::vector<uint32_t>(spp, 8)}, {277, 3, {spp}},
              {262, 3, {spp >= 3 ? 2u : 1u}}};
  s.chunks = {std::vector<uint8_t>(size_t(w) * h * spp, 0x11)};
  return s;
}

// Replaces the first field with the same tag in place, so tag order in the spec is kept; otherwise
// the field is appended.
void Set(TiffSpec& s, TiffField f) {
  for (auto& e : s.fields)
    if (e.tag == f.tag) {
      e = f;
      return;
    }
  s.fields.push_back(f);
}

// Removes fields carrying the tag; Plain writes each tag once.
void Drop(TiffSpec& s, uint16_t tag) {
  for (size_t i = 0; i < s.fields.size(); ++i)
    if (s.fields[i].tag == tag) s.fields.erase(s.fields.begin() + long(i));
}

// MSB-first packing of 9-bit LZW codes.
std::vector<uint8_t> Lzw9(const std::vector<int>& codes) {
  // Bits collect in acc and each full byte is taken from the top; a final partial byte is padded
  // with zeros on the right. Codes {256, 65} give the bits 100000000 001000001, which come out as
  // 0x80, 0x10, 0x40.
  std::vector<uint8_t> out;
  uint32_t acc = 0;
  int bits = 0;
  for (int c : codes) {
    acc = (acc << 9) | uint32_t(c);
    bits += 9;
    while (bits >= 8) {
      out.push_back(uint8_t(acc >> (bits - 8)));
      bits -= 8;
    }
  }
  if (bits) out.push_back(uint8_t(acc << (8 - bits)));
  return out;
}

// One message case. A null err means the file must decode with an empty message.
struct MsgCase {
  const char* name;
  std::function<std::vector<uint8_t>()> file;
  const char* err;  // nullptr: decodes
};

// Starts from a 4 x 2 grey picture unless another spec is given, applies edit, and builds the
// file.
std::vector<uint8_t> Built(const std::function<void(TiffSpec&)>& edit, TiffSpec s = Plain(4, 2)) {
  edit(s);
  return pvtest::BuildTiff(s);
}

TEST(TiffRead, MessagesInTheirOrder) {
  // Several files break more than one rule, such as 20000 x 20000 with only an 8-byte strip. The
  // expected message therefore pins which check the decoder makes first. Width 40000 decodes where
  // 40001 is refused.
  const std::vector<MsgCase> cases = {
      {"short", [] { return std::vector<uint8_t>{0x49, 0x49, 0x2A, 0x00, 8, 0, 0}; }, "TIFF 가 아닙니다"},
      {"not tiff", [] { return std::vector<uint8_t>(16, 0x49); }, "TIFF 가 아닙니다"},
      {"directory outside",
       [] { return std::vector<uint8_t>{0x4D, 0x4D, 0x00, 0x2A, 0, 0, 0, 8, 0}; },
       "TIFF 의 목차 자리가 파일 밖입니다"},
      {"directory past 4 GiB",
       [] { return std::vector<uint8_t>{0x49, 0x49, 0x2A, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0}; },
       "TIFF 의 목차 자리가 파일 밖입니다"},
      {"directory truncated",
       [] { return std::vector<uint8_t>{0x49, 0x49, 0x2A, 0x00, 8, 0, 0, 0, 0xFF, 0xFF, 0, 0}; },
       "TIFF 목차가 잘려 있습니다"},
      {"no width", [] { return Built([](TiffSpec& s) { Drop(s, 256); }); }, "TIFF 에 크기가 안 적혀 있습니다"},
      {"width 0", [] { return Built([](TiffSpec& s) { Set(s, {256, 3, {0}}); }); }, "TIFF 의 크기가 이상합니다"},
      {"width 40001", [] { return Built([](TiffSpec& s) { Set(s, {256, 4, {40001}}); }); },
       "TIFF 의 크기가 이상합니다"},
      {"width as rational", [] { return Built([](TiffSpec& s) { Set(s, {256, 5, {4, 1}}); }); },
       "TIFF 의 크기가 이상합니다"},
      {"half tiles", [] { return Built([](TiffSpec& s) { Set(s, {322, 3, {16}}); }); },
       "타일 정보가 반쪽만 적혀 있습니다"},
      {"tile byte counts only", [] { return Built([](TiffSpec& s) { Set(s, {325, 4, {8}}); }); },
       "타일 정보가 반쪽만 적혀 있습니다"},
      {"planar", [] { return Built([](TiffSpec& s) { Set(s, {284, 3, {2}}); }); },
       "색을 따로 저장한 TIFF(planar)는 아직 못 엽니다"},
      {"five samples", [] { return Built([](TiffSpec& s) { Set(s, {277, 3, {5}}); }); },
       "이 TIFF 의 색 수(5)는 아직 못 다룹니다"},
      {"one 16 for three samples",
       [] { return Built([](TiffSpec& s) { Set(s, {258, 3, {16}}); }, Plain(4, 2, 3)); },
       "칸마다 비트 수가 다른 TIFF 는 아직 못 엽니다"},
      {"mixed depths", [] { return Built([](TiffSpec& s) { Set(s, {258, 3, {8, 8, 16}}); }, Plain(4, 2, 3)); },
       "칸마다 비트 수가 다른 TIFF 는 아직 못 엽니다"},
      {"one 8 for three samples", [] { return Built([](TiffSpec& s) { Set(s, {258, 3, {8}}); }, Plain(4, 2, 3)); },
       nullptr},
      {"12 bits", [] { return Built([](TiffSpec& s) { Set(s, {258, 3, {12}}); }); },
       "이 TIFF 의 비트 수(12)는 아직 못 다룹니다"},
      {"float samples", [] { return Built([](TiffSpec& s) { Set(s, {339, 3, {3}}); }); },
       "이 TIFF 의 숫자 방식(SampleFormat 3)은 아직 못 다룹니다"},
      {"float predictor", [] { return Built([](TiffSpec& s) { Set(s, {317, 3, {3}}); }); },
       "이 TIFF 의 예측 방식(Predictor 3)은 아직 못 다룹니다"},
      {"palette", [] { return Built([](TiffSpec& s) { Set(s, {262, 3, {3}}); }); },
       "색표(palette) TIFF 는 아직 못 엽니다"},
      {"old jpeg", [] { return Built([](TiffSpec& s) { Set(s, {259, 3, {6}}); }); },
       "옛 방식으로 JPEG 을 담은 TIFF 는 못 엽니다(comp 6)"},
      {"ycbcr without jpeg", [] { return Built([](TiffSpec& s) { Set(s, {262, 3, {6}}); }); },
       "이 TIFF 의 색 방식(6)은 아직 못 다룹니다"},
      {"cielab", [] { return Built([](TiffSpec& s) { Set(s, {262, 3, {8}}); }); },
       "이 TIFF 의 색 방식(8)은 아직 못 다룹니다"},
      {"jpeg 16-bit",
       [] { return Built([](TiffSpec& s) { Set(s, {259, 3, {7}}); Set(s, {258, 3, {16}}); }); },
       "JPEG 이 든 TIFF 는 8비트만 다룹니다"},
      {"jpeg rgb",
       [] { return Built([](TiffSpec& s) { Set(s, {259, 3, {7}}); }, Plain(4, 2, 3)); },
       "JPEG 조각을 RGB 로 담은 TIFF 는 아직 못 엽니다(색이 어긋나므로 짐작해 열지 않습니다)"},
      {"ccitt", [] { return Built([](TiffSpec& s) { Set(s, {259, 3, {2}}); }); },
       "이 TIFF 의 압축 방식(2)은 아직 못 다룹니다"},
      {"no strip offsets", [] { return Built([](TiffSpec& s) { s.chunkTags = false; }); },
       "TIFF 에 그림 자리가 안 적혀 있습니다"},
      {"tile 4112 on 4100", [] {
         // 4112 is 4100 rounded up to a multiple of 16 and is accepted, with a full 4112 x 16
         // tile.
         TiffSpec s = Plain(4100, 1);
         s.tiles = true;
         s.fields.push_back({322, 3, {4112}});
         s.fields.push_back({323, 3, {16}});
         s.chunks = {std::vector<uint8_t>(4112 * 16, 1)};
         return pvtest::BuildTiff(s);
       }, nullptr},
      {"tile 4128 on 4100", [] {
         // One step of 16 wider, 4128, is refused before any tile data is read, so a 16-byte chunk
         // is enough.
         TiffSpec s = Plain(4100, 1);
         s.tiles = true;
         s.fields.push_back({322, 3, {4128}});
         s.fields.push_back({323, 3, {16}});
         s.chunks = {std::vector<uint8_t>(16, 1)};
         return pvtest::BuildTiff(s);
       }, "TIFF 타일의 크기가 이상합니다"},
      {"tile length 0", [] {
         // A tile length of 0 is refused with the same tile-size message.
         TiffSpec s = Plain(4, 2);
         s.tiles = true;
         s.fields.push_back({322, 3, {16}});
         s.fields.push_back({323, 3, {0}});
         return pvtest::BuildTiff(s);
       }, "TIFF 타일의 크기가 이상합니다"},
      {"width 40000", [] { return pvtest::BuildTiff(Plain(40000, 1)); }, nullptr},
      {"20000 x 20000", [] { return Built([](TiffSpec& s) { Set(s, {256, 4, {20000}}); Set(s, {257, 4, {20000}}); }); },
       "TIFF 가 너무 큽니다"},
      {"too few strips", [] { return Built([](TiffSpec& s) { Set(s, {278, 3, {1}}); }); },
       "TIFF 의 그림 조각 수가 모자랍니다"},
      {"too few tiles", [] {
         // 100 x 100 in 64 x 64 tiles needs 2 × 2 = 4 tiles, but only 3 are given.
         TiffSpec s = Plain(100, 100);
         s.tiles = true;
         s.fields.push_back({322, 3, {64}});
         s.fields.push_back({323, 3, {64}});
         s.chunks = {std::vector<uint8_t>(64 * 64), std::vector<uint8_t>(64 * 64), std::vector<uint8_t>(64 * 64)};
         return pvtest::BuildTiff(s);
       }, "TIFF 의 그림 조각 수가 모자랍니다"},
      {"strip offset in the header", [] {
         // Offset 4 points inside the 8-byte header.
         return Built([](TiffSpec& s) { s.chunkTags = false; Set(s, {273, 4, {4}}); });
       }, "TIFF 의 그림 자리가 이상합니다"},
      {"strip offset past the end", [] {
         // The offset lies near 4 GiB, far past the end of a file of a few hundred bytes.
         return Built([](TiffSpec& s) { s.chunkTags = false; Set(s, {273, 4, {0xFFFFFFF0u}}); });
       }, "TIFF 의 그림 조각이 파일 밖입니다"},
      {"byte count past the end", [] {
         // Offset 8 is inside the file, but adding the count 0xFFFFFFFF goes past both the file
         // and 32 bits.
         return Built([](TiffSpec& s) { s.chunkTags = false; Set(s, {273, 4, {8}}); Set(s, {279, 4, {0xFFFFFFFFu}}); });
       }, "TIFF 의 그림 조각이 파일 밖입니다"},
      {"truncated strip", [] { return Built([](TiffSpec& s) { s.chunks[0].resize(5); }); },
       "TIFF 의 그림 자료가 모자랍니다"},
      {"deflate too short for its size", [] {
         // A 40000 x 100 grey picture needs 4,000,000 bytes, while this four-byte stream inflates
         // to far fewer.
         TiffSpec s = Plain(40000, 100);
         Set(s, {259, 3, {8}});
         s.chunks = {{0x78, 0x9C, 0x03, 0x00}};
         return pvtest::BuildTiff(s);
       }, "TIFF 의 그림 자료가 모자랍니다"},
      {"broken deflate", [] {
         // Bytes after the zlib header that do not form a valid deflate stream make the inflater
         // fail.
         return Built([](TiffSpec& s) { Set(s, {259, 3, {8}}); s.chunks = {{0x78, 0x9C, 0xFF, 0xFF, 0xFF, 0xFF}}; });
       }, "TIFF(Deflate)를 푸는 데 실패했습니다"},
      {"lzw first code not a byte", [] {
         // After the clear code the next code must be a literal byte below 256; 300 is not in the
         // table yet.
         return Built([](TiffSpec& s) { Set(s, {259, 3, {5}}); s.chunks = {Lzw9({256, 300})}; });
       }, "TIFF(LZW)를 푸는 데 실패했습니다"},
      {"lzw code beyond the table", [] {
         // After clear and 65 the table has only reached 258, so 400 cannot be resolved.
         return Built([](TiffSpec& s) { Set(s, {259, 3, {5}}); s.chunks = {Lzw9({256, 65, 400})}; });
       }, "TIFF(LZW)를 푸는 데 실패했습니다"},
      {"lzw short", [] {
         // The codes give "AB", only 2 of the 8 bytes, before the end code, so decoding succeeds
         // but the data is short.
         return Built([](TiffSpec& s) { Set(s, {259, 3, {5}}); s.chunks = {Lzw9({256, 65, 66, 257})}; });
       }, "TIFF 의 그림 자료가 모자랍니다"},
      {"packbits literal past the end", [] {
         // Header 5 asks for 6 literal bytes, but only 2 follow.
         return Built([](TiffSpec& s) { Set(s, {259, 3, {32773}}); s.chunks = {{5, 1, 2}}; });
       }, "TIFF(PackBits)를 푸는 데 실패했습니다"},
      {"packbits run without its byte", [] {
         // 0x01 copies 7, 7. 0xFE (-2) then asks to repeat the next byte 3 times, but no byte
         // follows.
         return Built([](TiffSpec& s) { Set(s, {259, 3, {32773}}); s.chunks = {{0x01, 7, 7, 0xFE}}; });
       }, "TIFF(PackBits)를 푸는 데 실패했습니다"},
      {"packbits short", [] {
         // 0xFE, 7 gives three 7s, short of the 8 bytes the picture needs.
         return Built([](TiffSpec& s) { Set(s, {259, 3, {32773}}); s.chunks = {{0xFE, 7}}; });
       }, "TIFF 의 그림 자료가 모자랍니다"},
      {"jpeg garbage", [] {
         // An SOI marker followed by junk reaches the JPEG callback, which returns false.
         return Built([](TiffSpec& s) { Set(s, {259, 3, {7}}); s.chunks = {{0xFF, 0xD8, 1, 2, 3}}; });
       }, "TIFF 안의 JPEG 조각을 푸는 데 실패했습니다"},
  };
  // Cases run in one loop so each failure is reported with its name.
  for (const MsgCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Result d = Dec(c.file());
    if (c.err) {
      EXPECT_FALSE(d.ok);
      EXPECT_EQ(d.err, c.err);
    } else {
      EXPECT_TRUE(d.ok) << d.err;
      // A successful decode must also leave the message empty.
      EXPECT_TRUE(d.err.empty());
    }
  }
}

TEST(TiffRead, EntriesWhoseValuesLieOutsideAreIgnored) {
  // BitsPerSample claims 1000 values at an offset past the end: the entry is
  // dropped and the default of 8 applies.
  std::vector<uint8_t> f = pvtest::BuildTiff(Plain(4, 2, 3));
  // Three explicit SHORTs take 6 bytes, more than the 4-byte inline field, so BitsPerSample is
  // stored at an offset. The count can then be patched below.
  TiffSpec s = Plain(4, 2, 3);
  Set(s, {258, 3, {8, 8, 8}});
  f = pvtest::BuildTiff(s);
  // Patch the BitsPerSample entry's count to 1000 (its values then lie past the end).
  const uint32_t ifd = f[4] | f[5] << 8 | f[6] << 16 | uint32_t(f[7]) << 24;
  // Entries follow the 2-byte entry count, 12 bytes each.
  const uint16_t n = uint16_t(f[ifd] | f[ifd + 1] << 8);
  bool patched = false;
  for (uint16_t k = 0; k < n; ++k) {
    // Bytes 4 and 5 of an entry are the low half of its count. 0x03E8 = 1000 SHORTs need 2000
    // bytes, far past the end of the file.
    uint8_t* e = f.data() + ifd + 2 + k * 12;
    if ((e[0] | e[1] << 8) == 258) {
      e[4] = 0xE8;
      e[5] = 0x03;
      patched = true;
    }
  }
  ASSERT_TRUE(patched);
  const Result d = Dec(f);
  ASSERT_TRUE(d.ok) << d.err;
  EXPECT_EQ(d.img.depth, 8);
  EXPECT_EQ(d.img.ch, 3);
}

TEST(TiffRead, StripEdgeCases) {
  // RowsPerStrip 0, above the height, or missing: one strip.
  for (uint32_t rps : {0u, 99u, 1u << 31}) {
    // RowsPerStrip values of 0, 99 (above the height of 2) and 2^31 must each read the 6 bytes as
    // one strip.
    TiffSpec s = Plain(3, 2);
    s.fields.push_back({278, 4, {rps}});
    s.chunks = {{1, 2, 3, 4, 5, 6}};
    const Result d = Dec(pvtest::BuildTiff(s));
    ASSERT_TRUE(d.ok) << d.err;
    EXPECT_EQ(d.img.px, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
  }
  // A byte count of 0 reads to the end of the file (here: the strip is last).
  {
    TiffSpec s = Plain(3, 2);
    s.chunkTags = false;
    s.fields.push_back({279, 4, {0}});
    // The file is built once without offsets to learn its length.
    std::vector<uint8_t> f = pvtest::BuildTiff(s);
    const uint32_t at = uint32_t(f.size());
    f.insert(f.end(), {9, 8, 7, 6, 5, 4});
    s.fields.push_back({273, 4, {at}});
    // Adding the StripOffsets field makes the file longer, so at is no longer the end. That is why
    // the size is measured again.
    std::vector<uint8_t> g = pvtest::BuildTiff(s);  // same layout, now pointing at the tail
    const uint32_t at2 = uint32_t(g.size());
    s.fields.back().values = {at2};
    // The rebuild only changes a LONG's value, so the length stays at2, as the assertion confirms;
    // the 6 strip bytes then go right at the end.
    g = pvtest::BuildTiff(s);
    ASSERT_EQ(g.size(), size_t(at2));
    g.insert(g.end(), {9, 8, 7, 6, 5, 4});
    const Result d = Dec(g);
    ASSERT_TRUE(d.ok) << d.err;
    EXPECT_EQ(d.img.px, (std::vector<uint8_t>{9, 8, 7, 6, 5, 4}));
  }
  // The last strip holds fewer rows.
  {
    // 3 rows in strips of 2 give a 4-byte first strip and a 2-byte last strip.
    TiffSpec s = Plain(2, 3);
    s.fields.push_back({278, 3, {2}});
    s.chunks = {{1, 2, 3, 4}, {5, 6}};
    const Result d = Dec(pvtest::BuildTiff(s));
    ASSERT_TRUE(d.ok) << d.err;
    EXPECT_EQ(d.img.px, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
  }
}

TEST(TiffRead, TilesAreClippedAtTheEdges) {
  // 100 x 100 in 64 x 64 tiles is 2 x 2 tiles. The right and bottom tiles keep only 36 of their
  // columns or rows, and the rest must be dropped.
  TiffSpec s = Plain(100, 100);
  s.tiles = true;
  s.fields.push_back({322, 3, {64}});
  s.fields.push_back({323, 3, {64}});
  s.chunks.clear();
  for (int t = 0; t < 4; ++t) {
    std::vector<uint8_t> tile(64 * 64);
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x) tile[size_t(y * 64 + x)] = uint8_t(t * 64 + (x + y) % 64);
    s.chunks.push_back(tile);
  }
  const Result d = Dec(pvtest::BuildTiff(s));
  ASSERT_TRUE(d.ok) << d.err;
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 100; ++x) {
      // Example: pixel (70, 10) lies in tile 1 at local (6, 10), so it must be 64 + 16 = 80.
      const int t = (y / 64) * 2 + x / 64;
      ASSERT_EQ(d.img.px[size_t(y * 100 + x)], uint8_t(t * 64 + (x % 64 + y % 64) % 64)) << x << "," << y;
    }
}

TEST(TiffRead, WhiteIsZero) {
  // With Photometric 0, grey 0 becomes 255 and 200 becomes 55.
  TiffSpec g = Plain(2, 1);
  Set(g, {262, 3, {0}});
  g.chunks = {{0, 200}};
  Result d = Dec(pvtest::BuildTiff(g));
  ASSERT_TRUE(d.ok) << d.err;
  EXPECT_EQ(d.img.px, (std::vector<uint8_t>{255, 55}));

  // Only the grey sample is inverted; alpha 10 and 20 pass through unchanged.
  TiffSpec ga = Plain(2, 1, 2);
  Set(ga, {262, 3, {0}});
  ga.chunks = {{0, 10, 200, 20}};
  d = Dec(pvtest::BuildTiff(ga));
  ASSERT_TRUE(d.ok) << d.err;
  EXPECT_EQ(d.img.px, (std::vector<uint8_t>{255, 10, 55, 20}));

  // 0x1234 stored low byte first becomes 0xFFFF - 0x1234 = 0xEDCB, given back low byte first as
  // CB, ED.
  TiffSpec g16 = Plain(1, 1);
  Set(g16, {262, 3, {0}});
  Set(g16, {258, 3, {16}});
  g16.chunks = {{0x34, 0x12}};
  d = Dec(pvtest::BuildTiff(g16));
  ASSERT_TRUE(d.ok) << d.err;
  EXPECT_EQ(d.img.px, (std::vector<uint8_t>{0xCB, 0xED}));

  // ImageMagick agrees on a larger one.
  PV_REQUIRE_TOOLS("convert");
  pvtest::TempDir dir;
  // The WhiteIsZero file is written by the builder itself, and ImageMagick's reading of it must
  // match exactly.
  TiffSpec big = Plain(kW, kH);
  Set(big, {262, 3, {0}});
  big.chunks = {Pattern(kW, kH, 1, 8, false)};
  pvtest::WriteBytes(dir / "w.tif", pvtest::BuildTiff(big));
  d = Dec(pvtest::ReadBytes(dir / "w.tif"));
  ASSERT_TRUE(d.ok) << d.err;
  EXPECT_EQ(pvtest::MaxDiff(d.img.px, pvtest::MagickFirstFrame(dir / "w.tif", 1, 8), 8), 0);
}

// Codes 65 and 66 already fill the 2 bytes needed, so a missing end code must not turn into an
// error.
TEST(TiffRead, LzwWithoutEndCode) {
  TiffSpec s = Plain(2, 1);
  Set(s, {259, 3, {5}});
  s.chunks = {Lzw9({256, 65, 66})};
  const Result d = Dec(pvtest::BuildTiff(s));
  ASSERT_TRUE(d.ok) << d.err;
  EXPECT_EQ(d.img.px, (std::vector<uint8_t>{65, 66}));
}

// The predictor adds each sample to the one four bytes earlier, wrapping at 8 bits. The fourth
// sample goes 250 + 10 = 260 → 4, then 4 + 1 = 5.
TEST(TiffRead, PredictorAddsAcrossAllFourSamples) {
  TiffSpec s = Plain(3, 1, 4);
  Set(s, {317, 3, {2}});
  s.chunks = {{10, 20, 30, 250, 1, 2, 3, 10, 1, 1, 1, 1}};
  const Result d = Dec(pvtest::BuildTiff(s));
  ASSERT_TRUE(d.ok) << d.err;
  EXPECT_EQ(d.img.px, (std::vector<uint8_t>{10, 20, 30, 250, 11, 22, 33, 4, 12, 23, 34, 5}));
}

// Splits a JPEG into the abbreviated tables stream libtiff writes (SOI,
// DQT and DHT, EOI) and the rest with its own SOI.
void SplitJpeg(const std::vector<uint8_t>& j, std::vector<uint8_t>& tables, std::vector<uint8_t>& rest) {
  // Both outputs start with SOI. DQT and DHT segments go to tables and APP0 is dropped; every
  // other segment before SOS goes to rest.
  tables = {0xFF, 0xD8};
  rest = {0xFF, 0xD8};
  size_t p = 2;
  while (p + 4 <= j.size() && j[p] == 0xFF) {
    const uint8_t m = j[p + 1];
    const size_t len = size_t(j[p + 2]) << 8 | j[p + 3];
    if (m == 0xDA) break;
    auto& to = (m == 0xDB || m == 0xC4) ? tables : rest;
    if (m != 0xE0) to.insert(to.end(), j.begin() + long(p), j.begin() + long(p + 2 + len));
    p += 2 + len;
  }
  // From SOS on (or wherever the marker walk stopped) all bytes, including the scan and EOI, go to
  // rest.
  rest.insert(rest.end(), j.begin() + long(p), j.end());
  tables.push_back(0xFF);
  tables.push_back(0xD9);
}

// stb_image's decoding of the whole JPEG is the reference. The TIFF holds the tables in JPEGTables
// (347, one UNDEFINED value per byte) and a chunk without them, so the decoder must join the two
// to match.
TEST(TiffRead, JpegTablesAreMergedWithEachChunk) {
  PV_REQUIRE_TOOLS("convert");
  pvtest::TempDir dir;
  pvtest::WritePam(dir / "src.pam", 16, 16, 1, 8, Pattern(16, 16, 1, 8, true));
  ASSERT_EQ(pvtest::Run({"convert", dir / "src.pam", "-quality", "90", dir / "a.jpg"}).status, 0);
  const std::vector<uint8_t> jpg = pvtest::ReadBytes(dir / "a.jpg");
  int w = 0, h = 0, n = 0;
  stbi_uc* ref = stbi_load_from_memory(jpg.data(), int(jpg.size()), &w, &h, &n, 1);
  ASSERT_NE(ref, nullptr);
  // 256 bytes is the whole 16 x 16 grey picture.
  const std::vector<uint8_t> want(ref, ref + 256);
  stbi_image_free(ref);

  std::vector<uint8_t> tables, rest;
  SplitJpeg(jpg, tables, rest);
  TiffSpec s = Plain(16, 16);
  Set(s, {259, 3, {7}});
  s.fields.push_back({347, 7, std::vector<uint32_t>(tables.begin(), tables.end())});
  s.chunks = {rest};
  Result d = Dec(pvtest::BuildTiff(s));
  ASSERT_TRUE(d.ok) << d.err;
  EXPECT_EQ(d.img.px, want);

  // Tiles of 16 x 32 ask for more rows than the JPEG holds.
  TiffSpec t = s;
  t.tiles = true;
  t.fields.push_back({322, 3, {16}});
  t.fields.push_back({323, 3, {32}});
  d = Dec(pvtest::BuildTiff(t));
  EXPECT_FALSE(d.ok);
  EXPECT_EQ(d.err, "TIFF 안의 JPEG 조각 크기가 적힌 것과 다릅니다");
}

// n blocks of 9-bit LZW codes, each a clear, the byte and the codes that
// repeat it ever longer: a few hundred bytes that give about 32 KB each.
std::vector<uint8_t> LzwRuns(int byte, int blocks) {
  // Per block: clear, the byte, then codes 258..509. Each code repeats the byte once more, for 2
  // to 253 bytes. One block thus yields 1 + 2 + … + 253 = 32131 bytes from 254 codes, about 286
  // bytes packed.
  std::vector<int> codes;
  for (int b = 0; b < blocks; ++b) {
    codes.push_back(256);
    codes.push_back(byte);
    for (int c = 258; c <= 509; ++c) codes.push_back(c);
  }
  // A single end code closes all blocks.
  codes.push_back(257);
  return Lzw9(codes);
}

// A few kilobytes whose header claims 16384 x 16384: refused before the
// picture is allocated (it once took seconds to zero-fill it first).
TEST(TiffRead, SmallFilesClaimingHugePicturesAreRefused) {
  // 128 KiB of zeros deflate to a small strip, far below what a 16384 x 16384 picture needs.
  int zlen = 0;
  std::vector<unsigned char> zeros(1 << 17, 0);
  unsigned char* z = stbi_zlib_compress(zeros.data(), int(zeros.size()), &zlen, 8);
  ASSERT_TRUE(z);
  const std::vector<uint8_t> deflated(z, z + zlen);
  std::free(z);
  // 16384 x 16384 with 3 8-bit samples is 805,306,368 bytes. With 4 16-bit samples it is 2^31, one
  // more than INT_MAX, which an InflateFn's int capacity cannot hold.
  struct Case {
    const char* name;
    uint32_t spp, bits, compression;
    std::vector<uint8_t> strip;
    const char* err;
  } cases[] = {
      {"deflate", 3, 8, 8, deflated, "TIFF 의 그림 자료가 모자랍니다"},
      {"adobe deflate", 1, 8, 32946, deflated, "TIFF 의 그림 자료가 모자랍니다"},
      {"deflate over 2 GiB", 4, 16, 8, deflated, "TIFF 의 눌린 조각이 너무 큽니다"},
      {"lzw", 3, 8, 5, LzwRuns(0, 8), "TIFF 의 그림 자료가 모자랍니다"},
      {"packbits", 1, 8, 32773, std::vector<uint8_t>(2000, 0x81), "TIFF 의 그림 자료가 모자랍니다"},
      {"uncompressed", 1, 8, 1, std::vector<uint8_t>(2000, 7), "TIFF 의 그림 자료가 모자랍니다"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TiffSpec s = Plain(1, 1, c.spp);
    Set(s, {256, 4, {16384}});
    Set(s, {257, 4, {16384}});
    Set(s, {258, 3, std::vector<uint32_t>(c.spp, c.bits)});
    Set(s, {259, 3, {c.compression}});
    s.chunks = {c.strip};
    const std::vector<uint8_t> file = pvtest::BuildTiff(s);
    // The file must stay under 8 KiB, so the refusal really is for a small file.
    ASSERT_LT(file.size(), 8192u);
    const Result d = Dec(file);
    EXPECT_FALSE(d.ok);
    EXPECT_EQ(d.err, c.err);
    // On refusal px is left empty.
    EXPECT_TRUE(d.img.px.empty());
  }
}

// Strips that name the same bytes again and again (with other strips
// between them) each give their rows; the predictor is undone once per strip.
TEST(TiffRead, StripsSharingTheirBytes) {
  // Each of a and b decodes to about 160,000 bytes (5 blocks), more than the 131,072 bytes one
  // strip of 2048 x 64 needs.
  const std::vector<uint8_t> a = LzwRuns('A', 5), b = LzwRuns('B', 5);
  const uint32_t w = 2048, rps = 64;
  const int order[] = {0, 0, 1, 0, 0, 0, 1, 1};  // strip i names a (0) or b (1)
  TiffSpec s = Plain(w, rps * 8);
  s.chunks = {a, b};
  s.chunkTags = false;
  // Offsets assume the builder places the chunks right after the 8-byte header, the second one
  // starting on an even offset.
  const uint32_t atA = 8, atB = 8 + uint32_t(a.size() + (a.size() & 1));
  std::vector<uint32_t> offs, counts;
  for (int k : order) {
    offs.push_back(k ? atB : atA);
    counts.push_back(uint32_t(k ? b.size() : a.size()));
  }
  Set(s, {259, 3, {5}});
  Set(s, {273, 4, offs});
  Set(s, {278, 3, {rps}});
  Set(s, {279, 4, counts});
  // With predictor 2 every difference in a row is v, so sample x must be v × (x + 1) mod 256.
  // Bytes undone twice or left undifferenced would show.
  for (uint32_t predictor : {1u, 2u}) {
    SCOPED_TRACE(predictor);
    Set(s, {317, 3, {predictor}});
    const std::vector<uint8_t> file = pvtest::BuildTiff(s);
    // Eight strips reuse two byte ranges, so a file under 4 KiB decodes to 2048 x 512 bytes.
    ASSERT_LT(file.size(), 4096u);
    const Result d = Dec(file);
    ASSERT_TRUE(d.ok) << d.err;
    for (uint32_t y = 0; y < rps * 8; ++y) {
      const uint8_t v = order[y / rps] ? 'B' : 'A';
      for (uint32_t x = 0; x < w; ++x) {
        const uint8_t want = predictor == 2 ? uint8_t(v * (x + 1)) : v;
        ASSERT_EQ(d.img.px[size_t(y) * w + x], want) << x << "," << y;
      }
    }
  }
}

// Cut and damaged copies of real files must fail cleanly (the sanitizer
// build is where this test earns its keep).
TEST(TiffRead, DamagedFilesNeverCrash) {
  // Four layouts (LZW with predictor, tiled PackBits, big-endian deflate, tiled JPEG) are each cut
  // and damaged. Only clean failure or a consistent picture is required.
  PV_REQUIRE_TOOLS("convert", "tiffcp");
  pvtest::TempDir dir;
  pvtest::WritePam(dir / "src.pam", 40, 30, 3, 8, Pattern(40, 30, 3, 8, true));
  ASSERT_EQ(pvtest::Run({"convert", dir / "src.pam", "-compress", "None", dir / "a.tif"}).status, 0);
  const std::vector<std::vector<std::string>> variants = {
      {"-c", "lzw:2", "-r", "8"}, {"-c", "packbits", "-t", "-w", "16", "-l", "16"}, {"-c", "zip", "-B"},
      {"-c", "jpeg", "-t", "-w", "16", "-l", "16"}};
  std::mt19937 rng(12345);
  for (const auto& v : variants) {
    std::vector<std::string> cp = {"tiffcp"};
    cp.insert(cp.end(), v.begin(), v.end());
    cp.push_back(dir / "a.tif");
    cp.push_back(dir / "b.tif");
    ASSERT_EQ(pvtest::Run(cp).status, 0);
    const std::vector<uint8_t> good = pvtest::ReadBytes(dir / "b.tif");
    ASSERT_TRUE(Dec(good).ok);
    // Every 37th prefix is decoded; its result is not checked, only that decoding returns.
    for (size_t cut = 0; cut < good.size(); cut += 37) {
      std::vector<uint8_t> f(good.begin(), good.begin() + long(cut));
      Dec(f);
    }
    for (int k = 0; k < 300; ++k) {
      std::vector<uint8_t> f = good;
      // Four random bytes are overwritten per copy. The fixed seed makes each run's damage the
      // same.
      for (int m = 0; m < 4; ++m) f[rng() % f.size()] = uint8_t(rng());
      const Result d = Dec(f);
      if (d.ok) {
        // A damaged file that still decodes must give exactly w × h × ch × bytes-per-sample bytes.
        EXPECT_EQ(d.img.px.size(), size_t(d.img.w) * size_t(d.img.h) * size_t(d.img.ch) * size_t(d.img.depth / 8));
      }
    }
  }
}

}  // namespace
