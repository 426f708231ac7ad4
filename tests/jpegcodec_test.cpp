// The libjpeg-turbo codec against independent tools: ImageMagick decodes the
// same files, stb_image_write's encoder is the yardstick for the encoder.
#include <gtest/gtest.h>
#include <stb_image_write.h>

#include <stb_image.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "base/pool.h"
#include "io/jpegcodec.h"
#include "ops/geometry.h"
#include "readers_fixtures.h"
#include "testutil.h"
#include "writers_fixtures.h"

namespace {

using Bytes = std::vector<uint8_t>;
using jpegcodec::Status;

// The two bytes of the JPEG define-restart-interval marker, searched for to confirm that jpegtran
// really wrote restart intervals into the file.
const uint8_t kDri[2] = {0xFF, 0xDD};

// A photo-like picture: fractal clouds with a little grain, odd sizes so that
// the last blocks are partial.
const char* kPhoto = "-seed 5 -size %dx%d plasma:fractal -blur 0x1 -attenuate 0.4 +noise Gaussian";

// Puts the size into the ImageMagick recipe. The fixed seed means two calls with the same size
// draw the same picture.
std::string Photo(int w, int h) {
  char buf[160];
  std::snprintf(buf, sizeof buf, kPhoto, w, h);
  return buf;
}

// Makes dir/name with ImageMagick: the photo, then extra options.
std::string MakeJpeg(const pvtest::TempDir& dir, const std::string& name, const std::string& opts,
                     int w = 61, int h = 47) {
  // A failed convert is only a non-fatal expectation, so the path is still returned and the caller
  // fails later when it reads the file.
  const std::string path = dir / name;
  const std::string cmd = "convert " + Photo(w, h) + " " + opts + " " + path;
  EXPECT_EQ(pvtest::Shell(cmd).status, 0) << cmd;
  return path;
}

// Reads the whole file into memory and decodes it at 1/denom scale. With channels 0 the decoder
// keeps its own count: the tests expect 1 for gray and 3 for colour and CMYK.
Status DecodeFile(const std::string& path, int denom, imgops::Buf& out, std::string& err, int channels = 0) {
  const Bytes b = pvtest::ReadBytes(path);
  return jpegcodec::Decode(b.data(), b.size(), denom, out, err, channels);
}

// Mismatched or empty inputs give 1e9 instead of dividing by zero, so any EXPECT_LT on the result
// fails. Example: {10,20} against {12,17} gives (2+3)/2 = 2.5.
double MeanDiff(pvtest::Samples a, pvtest::Samples b) {
  if (a.size() != b.size() || a.empty()) return 1e9;
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) sum += std::abs(int(a[i]) - int(b[i]));
  return sum / double(a.size());
}

// Runs stb_image_write's encoder on the packed 8-bit pixels and gathers its output. The sink
// appends each chunk that the writer hands over to the vector passed as ctx.
Bytes StbJpeg(const imgops::Buf& in, int quality) {
  Bytes out;
  auto sink = [](void* ctx, void* data, int size) {
    auto* v = static_cast<Bytes*>(ctx);
    v->insert(v->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
  };
  stbi_write_jpg_to_func(sink, &out, in.w, in.h, in.ch, in.px.data(), quality);
  return out;
}

// Every quantisation table of a JPEG by its number, in zigzag order.
std::map<int, Bytes> QuantTables(const Bytes& j) {
  std::map<int, Bytes> tables;
  // Walks marker segments from offset 2, just past the start marker. It stops at the start of scan
  // (0xDA), at a byte that is not 0xFF, or when fewer than four bytes remain.
  for (size_t p = 2; p + 4 <= j.size() && j[p] == 0xFF && j[p + 1] != 0xDA;) {
    // The big-endian segment length counts its own two bytes but not the marker.
    const size_t len = size_t(j[p + 2]) << 8 | j[p + 3];
    // A quantisation segment is read as 65-byte tables: an id byte, whose low nibble keys the map,
    // then 64 entries. Example: a length of 132 leaves 130 bytes, which is exactly two tables.
    if (j[p + 1] == 0xDB)
      for (size_t t = p + 4; t + 65 <= p + 2 + len; t += 65) tables[j[t] & 15] = Bytes(&j[t + 1], &j[t + 65]);
    p += 2 + len;
  }
  return tables;
}

// Returns what identify prints for the format, so the caller compares strings such as the sampling
// factors.
std::string Identify(const std::string& path, const std::string& format) {
  return pvtest::Run({"identify", "-format", format, path}).out;
}

// ---- decoding ----

struct DecodeRow {
  std::string name;
  std::string opts;  // ImageMagick options after the picture
  bool restart;      // add a restart marker after every MCU row
  // The channel count the decode must report: 1 for gray, 3 for colour and for CMYK.
  int ch;
};

// Each row is written by ImageMagick at 61x47 and decoded at full scale. The pixels must match
// ImageMagick's own decode to within 2 levels.
TEST(JpegCodec, DecodesLikeImageMagick) {
  pvtest::TempDir dir;
  const DecodeRow rows[] = {
      {"gray.jpg", "-colorspace Gray -quality 85", false, 1},
      {"s420.jpg", "-sampling-factor 2x2 -quality 85", false, 3},
      {"s444.jpg", "-sampling-factor 1x1 -quality 95", false, 3},
      {"s422.jpg", "-sampling-factor 2x1 -quality 80", false, 3},
      {"progressive.jpg", "-interlace JPEG -quality 80", false, 3},
      {"progray.jpg", "-colorspace Gray -interlace JPEG -quality 80", false, 1},
      {"restart.jpg", "-sampling-factor 2x2 -quality 85", true, 3},
      {"cmyk.jpg", "-colorspace CMYK -quality 90", false, 3},
  };
  // Checked once. Without jpegtran, the restart row is recorded as a failure and skipped, while
  // the other rows still run.
  const bool haveJpegtran = pvtest::HaveTool("jpegtran");
  for (const DecodeRow& r : rows) {
    SCOPED_TRACE(r.name);
    std::string path = MakeJpeg(dir, r.name, r.opts);
    if (r.restart) {
      if (!haveJpegtran) {
        ADD_FAILURE() << "jpegtran (libjpeg-turbo-progs) is missing";
        continue;
      }
      const std::string with = dir / ("r-" + r.name);
      // Rewrites the file losslessly with a restart interval of one MCU row.
      ASSERT_EQ(pvtest::Shell("jpegtran -restart 1 -outfile " + with + " " + path).status, 0);
      path = with;
      const Bytes b = pvtest::ReadBytes(path);
      EXPECT_NE(std::search(b.begin(), b.end(), kDri, kDri + 2), b.end()) << "no restart interval";
    }
    imgops::Buf got;
    std::string err;
    ASSERT_EQ(DecodeFile(path, 1, got, err), Status::Ok) << err;
    EXPECT_EQ(got.w, 61);
    EXPECT_EQ(got.h, 47);
    EXPECT_EQ(got.ch, r.ch);
    EXPECT_EQ(got.depth, 8);
    // ImageMagick's decode at the same channel count and 8 bits is the reference. The 2-level
    // slack allows for differences in the inverse DCT and upsampling.
    const Bytes want = pvtest::MagickPixels(path, r.ch, 8);
    ASSERT_EQ(want.size(), got.px.size());
    EXPECT_LE(pvtest::MaxDiff(got.px, want, 8), 2);
  }
}

// Gray asked of colour is its luma, and alpha is opaque, as stb_image gives
// them; CMYK multiplied out as stb_image does.
TEST(JpegCodec, AskedChannelsFollowStb) {
  // The colour, gray and CMYK files are each decoded asking for 1 to 4 channels. got is indexed by
  // that count, so got[0] stays unused.
  pvtest::TempDir dir;
  for (const std::string opts : {"-quality 85", "-colorspace Gray -quality 85", "-colorspace CMYK -quality 90"}) {
    SCOPED_TRACE(opts);
    const Bytes file = pvtest::ReadBytes(MakeJpeg(dir, "a.jpg", opts));
    imgops::Buf got[5];
    std::string err;
    for (int ch = 1; ch <= 4; ++ch)
      ASSERT_EQ(jpegcodec::Decode(file.data(), file.size(), 1, got[ch], err, ch), Status::Ok) << err;
    // 61x47 is MakeJpeg's default size.
    const size_t n = size_t(61) * 47;
    for (size_t i = 0; i < n; ++i) {
      // Two channels must be the one-channel luma plus an opaque alpha, and four channels the
      // three-channel result plus an opaque alpha, byte for byte.
      ASSERT_EQ(got[2].px[2 * i], got[1].px[i]);
      ASSERT_EQ(got[2].px[2 * i + 1], 255);
      ASSERT_EQ(std::memcmp(&got[4].px[4 * i], &got[3].px[3 * i], 3), 0);
      ASSERT_EQ(got[4].px[4 * i + 3], 255);
    }
    // Only the 1- and 3-channel decodes are checked against stb_image. They must be within 1.5
    // levels on average and 8 at most.
    for (int ch : {1, 3}) {
      int w = 0, h = 0, comp = 0;
      uint8_t* stb = stbi_load_from_memory(file.data(), int(file.size()), &w, &h, &comp, ch);
      ASSERT_NE(stb, nullptr);
      const Bytes want(stb, stb + n * ch);
      stbi_image_free(stb);
      EXPECT_LT(MeanDiff(got[ch].px, want), 1.5) << ch;
      EXPECT_LE(pvtest::MaxDiff(got[ch].px, want, 8), 8) << ch;
    }
  }
}

// The rows show the rule: the largest of 1, 2, 4 and 8 whose rounded-up reduced size still covers
// both target sides. Example: 6000x4000 to 1600x1067 gives 1500x1000 at 1/4, too small, but
// 3000x2000 at 1/2, so 2. 3001 wide fails even at 1/2 (3000), so 1.
TEST(JpegCodec, ScaleForPicksTheLargestReductionThatCoversTheTarget) {
  struct Row {
    int sw, sh, dw, dh, want;
  };
  const Row rows[] = {
      {6000, 4000, 1600, 1067, 2}, {6000, 4000, 1500, 1000, 4}, {6000, 4000, 750, 500, 8},
      {6000, 4000, 751, 500, 4},   {6000, 4000, 3001, 10, 1},   {4000, 6000, 10, 3001, 1},
      {101, 99, 13, 13, 8},        {101, 99, 13, 14, 4},        {101, 99, 51, 50, 2},
      {101, 99, 52, 50, 1},
  };
  for (const Row& r : rows)
    EXPECT_EQ(jpegcodec::ScaleFor(r.sw, r.sh, r.dw, r.dh), r.want) << r.sw << "x" << r.sh << " to " << r.dw << "x" << r.dh;
  // The reduced side is rounded up: 61/8 = 7.6 gives 8, as 101/8 and 99/8 both give 13 in the rows
  // above.
  EXPECT_EQ(jpegcodec::ScaledSide(61, 8), 8);
  EXPECT_EQ(jpegcodec::ScaledSide(61, 1), 61);
  // A side of 300000000 divides by 8 exactly, so rounding up adds nothing.
  EXPECT_EQ(jpegcodec::ScaledSide(300000000, 8), 37500000);
}

// Shrinking on load: the reduced decode resampled to the target stays within
// a level of the full decode resampled to it.
TEST(JpegCodec, ReducedDecodeMatchesFullDecodeResampled) {
  // 963x725 is odd on both sides, so every reduction has to round up.
  pvtest::TempDir dir;
  const int sw = 963, sh = 725;
  for (const std::string opts : {"-quality 90", "-interlace JPEG -quality 85", "-colorspace Gray -quality 90",
                                  "-sampling-factor 1x1 -quality 95"}) {
    // The sample photo enlarged, with sensor-like grain.
    const std::string path = dir / "big.jpg";
    // The trailing "!" forces the exact size, and the seeded grain is the same on every run.
    const std::string cmd = "convert -seed 5 " + pvtest::SourcePath("samples/sample.jpg") + " -resize " +
                            std::to_string(sw) + "x" + std::to_string(sh) + "! -attenuate 0.15 +noise Gaussian " +
                            opts + " " + path;
    ASSERT_EQ(pvtest::Shell(cmd).status, 0) << cmd;
    imgops::Buf full;
    std::string err;
    // The full-scale decode is made once per option set and is the reference for every target.
    ASSERT_EQ(DecodeFile(path, 1, full, err), Status::Ok) << err;
    // Targets at the tightest fit of each reduction and between two.
    const int targets[][2] = {{482, 363}, {300, 200}, {241, 182}, {160, 100}, {121, 91}, {64, 48}};
    for (const auto& t : targets) {
      const int denom = jpegcodec::ScaleFor(sw, sh, t[0], t[1]);
      SCOPED_TRACE(opts + " to " + std::to_string(t[0]) + "x" + std::to_string(t[1]) + " at 1/" +
                   std::to_string(denom));
      ASSERT_GT(denom, 1);
      imgops::Buf small, viaSmall, viaFull;
      ASSERT_EQ(DecodeFile(path, denom, small, err), Status::Ok) << err;
      EXPECT_EQ(small.w, jpegcodec::ScaledSide(sw, denom));
      EXPECT_EQ(small.h, jpegcodec::ScaledSide(sh, denom));
      // Both decodes are resized to the same target. The reduced path must stay within one level
      // on average.
      ASSERT_TRUE(imgops::Resize(small, t[0], t[1], viaSmall, err)) << err;
      ASSERT_TRUE(imgops::Resize(full, t[0], t[1], viaFull, err)) << err;
      EXPECT_LT(MeanDiff(viaSmall.px, viaFull.px), 1.0);
    }
  }
}

// Decoding straight into the turned picture gives the bytes of decoding and
// then turning: every turn and mirror, several bands with a short last one,
// the rows libjpeg gives as they are and those converted (gray with alpha,
// CMYK), at full and reduced scale, with and without the helper thread.
TEST(JpegCodec, TurnedDecodeIsTheDecodeTurned) {
  // Gray is asked for two channels so that the turned decode also covers rows converted to gray
  // with alpha. Colour and CMYK keep the decoder's own count.
  pvtest::TempDir dir;
  struct Kind {
    std::string opts;
    int channels;
  } kinds[] = {{"-quality 85", 0}, {"-colorspace Gray -quality 85", 2}, {"-colorspace CMYK -quality 90", 0}};
  for (const Kind& k : kinds) {
    // 83x150 leaves partial blocks on both sides and spans several bands.
    const Bytes file = pvtest::ReadBytes(MakeJpeg(dir, "a.jpg", k.opts, 83, 150));
    for (int denom : {1, 2}) {
      imgops::Buf plain;
      std::string err;
      ASSERT_EQ(jpegcodec::Decode(file.data(), file.size(), denom, plain, err, k.channels), Status::Ok) << err;
      for (int workers : {1, 8}) {
        // The same turned decode runs single-threaded and with eight workers.
        imgpool::SetWorkers(workers);
        for (int o = 2; o <= 8; ++o) {
          SCOPED_TRACE(k.opts + " 1/" + std::to_string(denom) + " orientation " + std::to_string(o) + " workers " +
                       std::to_string(workers));
          const jpegmeta::Xform t = jpegmeta::ToXform(o);
          // want is the plain decode copied and turned afterwards. got is turned during the
          // decode. Both must agree on size, channels and every byte.
          imgops::Buf want = plain, got;
          ASSERT_TRUE(imgops::Upright(want, t, err)) << err;
          ASSERT_EQ(jpegcodec::Decode(file.data(), file.size(), denom, got, err, k.channels, t), Status::Ok) << err;
          EXPECT_EQ(got.w, want.w);
          EXPECT_EQ(got.h, want.h);
          EXPECT_EQ(got.ch, want.ch);
          EXPECT_TRUE(got.px == want.px);
        }
      }
      // Put back to 0 so that later tests do not run with eight workers.
      imgpool::SetWorkers(0);
    }
  }
}

// Positions of the payload of every Huffman table (after class/id byte).
std::vector<size_t> HuffmanTables(const Bytes& j) {
  // The segment walk is the same as in QuantTables, but it looks for Huffman segments (0xC4).
  std::vector<size_t> at;
  for (size_t p = 2; p + 4 <= j.size() && j[p] == 0xFF && j[p + 1] != 0xDA;) {
    const size_t len = size_t(j[p + 2]) << 8 | j[p + 3];
    if (j[p + 1] == 0xC4) {
      // Each table is a class/id byte, 16 code-length counts and then as many symbol bytes as the
      // counts add up to. The position pushed is that of the first count. Example: counts that sum
      // to 12 make the table 17 + 12 = 29 bytes long.
      for (size_t t = p + 4; t + 17 <= p + 2 + len;) {
        at.push_back(t + 1);
        size_t sum = 0;
        for (int i = 1; i <= 16; ++i) sum += j[t + i];
        t += 17 + sum;
      }
    }
    p += 2 + len;
  }
  return at;
}

// The offset of the first scan marker. It is the file size when there is none.
size_t ScanStart(const Bytes& j) {
  const uint8_t sos[2] = {0xFF, 0xDA};
  return size_t(std::search(j.begin(), j.end(), sos, sos + 2) - j.begin());
}

// A decode that worked must give the whole picture; one that failed, a reason.
void ExpectSound(Status s, const imgops::Buf& out, const std::string& err, int w, int h) {
  // A successful decode must be a valid buffer of the expected size. Any other status must be
  // Failed, never TooLarge, and must come with a message.
  if (s == Status::Ok) {
    EXPECT_TRUE(imgops::Valid(out));
    EXPECT_EQ(out.w, w);
    EXPECT_EQ(out.h, h);
  } else {
    EXPECT_EQ(s, Status::Failed);
    EXPECT_FALSE(err.empty());
  }
}

// Tells whether stb_image can decode the first size bytes. The pixels are freed straight away.
bool StbDecodes(const Bytes& file, size_t size) {
  int w = 0, h = 0, comp = 0;
  uint8_t* px = stbi_load_from_memory(file.data(), int(size), &w, &h, &comp, 0);
  stbi_image_free(px);
  return px != nullptr;
}

// A cut file shows what is there wherever stb_image did; a cut inside the
// headers, or inside a progressive file's later tables, fails with a reason.
TEST(JpegCodec, CutFilesDecodeWhatIsThereOrFailWithAReason) {
  pvtest::TempDir dir;
  for (const std::string opts : {"-quality 85", "-colorspace CMYK", "-interlace JPEG -quality 85"}) {
    SCOPED_TRACE(opts);
    // Baseline here means not interlaced; the progressive file follows separate rules below.
    const bool baseline = opts.find("interlace") == std::string::npos;
    const Bytes file = pvtest::ReadBytes(MakeJpeg(dir, "a.jpg", opts, 160, 120));
    const size_t scan = ScanStart(file);
    ASSERT_LT(scan, file.size());
    // The cuts land inside the headers, just before and just after the scan marker, and at 31
    // evenly spaced points through the scan data. Example: with the scan at 600 in a 4600-byte
    // file, those points are 725, 850 and so on up to 4475.
    std::vector<size_t> cuts = {1, 2, 3, 4, 20, scan - 1, scan + 2, scan + 12};
    for (int k = 1; k < 32; ++k) cuts.push_back(scan + (file.size() - scan) * k / 32);
    for (size_t cut : cuts) {
      SCOPED_TRACE(cut);
      imgops::Buf out;
      std::string err;
      const Status s = jpegcodec::Decode(file.data(), cut, 1, out, err);
      ExpectSound(s, out, err, 160, 120);
      // A cut before the scan must fail. A baseline cut past the first eighth of the scan data
      // must decode. Progressive cuts inside the scan data are bound only by the stb check.
      if (cut < scan || (baseline && cut > scan + (file.size() - scan) / 8)) {
        EXPECT_EQ(s, cut < scan ? Status::Failed : Status::Ok) << err;
      }
      // Wherever stb_image manages a partial picture, this decoder must manage one too.
      if (StbDecodes(file, cut)) {
        EXPECT_EQ(s, Status::Ok) << err;
      }
    }
  }
}

TEST(JpegCodec, DamagedTablesAndScansNeverCrash) {
  pvtest::TempDir dir;
  // A 96x64 colour baseline file is expected to carry four Huffman tables.
  const Bytes good = pvtest::ReadBytes(MakeJpeg(dir, "a.jpg", "-quality 85", 96, 64));
  const std::vector<size_t> tables = HuffmanTables(good);
  ASSERT_EQ(tables.size(), 4u);
  std::vector<Bytes> bad;
  for (size_t at : tables) {
    Bytes b = good;
    // Sixteen counts of 255 claim 4080 codes for a single table.
    for (int i = 0; i < 16; ++i) b[at + i] = 0xFF;  // counts far above 256
    bad.push_back(b);
    b = good;
    // Keeps the class nibble and sets the table number to 3.
    b[at - 1] = uint8_t((b[at - 1] & 0xF0) | 3);  // a table number no scan uses
    bad.push_back(b);
    b = good;
    uint32_t seed = uint32_t(at);
    // Twelve symbol bytes are overwritten by a linear congruential generator seeded with the
    // table's position, so every run damages them the same way.
    for (int i = 16; i < 28; ++i) b[at + i] = uint8_t((seed = seed * 1664525u + 1013904223u) >> 24);
    bad.push_back(b);
  }
  const size_t scan = ScanStart(good);
  uint32_t seed = 7;
  for (int k = 0; k < 60; ++k) {
    Bytes b = good;
    for (int i = 0; i < 4; ++i) {
      seed = seed * 1664525u + 1013904223u;
      // Offset 14 from the scan marker skips a three-component scan header (two marker bytes and a
      // 12-byte segment). The range stops two bytes short of the end, where the end marker sits.
      // The "| 1" keeps each mask nonzero.
      b[scan + 14 + seed % (b.size() - scan - 16)] ^= uint8_t(seed >> 24 | 1);
    }
    bad.push_back(b);
  }
  for (size_t i = 0; i < bad.size(); ++i) {
    SCOPED_TRACE(i);
    // Every damaged file is tried at full scale and at 1/8, where the expected size is the
    // rounded-up reduced one.
    for (int denom : {1, 8}) {
      imgops::Buf out;
      std::string err;
      ExpectSound(jpegcodec::Decode(bad[i].data(), bad[i].size(), denom, out, err), out, err,
                  jpegcodec::ScaledSide(96, denom), jpegcodec::ScaledSide(64, denom));
    }
  }
  imgops::Buf out;
  std::string err;
  // bad[0] is the first table with every count at 255, which libjpeg reports with this message.
  EXPECT_EQ(jpegcodec::Decode(bad[0].data(), bad[0].size(), 1, out, err), Status::Failed);
  EXPECT_EQ(err, "Bogus Huffman table definition");
}

// Inputs that once hurt stb's JPEG decoder, and inputs that are no JPEG.
TEST(JpegCodec, RefusesWithLibjpegsOwnReason) {
  const Bytes fill = pvtest::ReadBytes(pvtest::SourcePath("tests/regress/fuzz_info/jpeg-fill-before-soi-huffman-overflow.jpg"));
  const Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 0};
  const Bytes soiOnly = {0xFF, 0xD8};
  struct Row {
    const Bytes* bytes;
    std::string why;
  };
  const Row rows[] = {
      {&fill, "Bogus Huffman table definition"},
      {&png, "Not a JPEG file: starts with 0x89 0x50"},
      {&soiOnly, "JPEG datastream contains no image"},
  };
  for (const Row& r : rows) {
    // Noise fills the buffer beforehand, to show that a refusal leaves it untouched.
    imgops::Buf out = pvtest::Noisy(3, 2, 3, 8);
    const imgops::Buf before = out;
    std::string err;
    EXPECT_EQ(jpegcodec::Decode(r.bytes->data(), r.bytes->size(), 1, out, err), Status::Failed);
    EXPECT_EQ(err, r.why);
    EXPECT_EQ(out.px, before.px);
  }
  imgops::Buf out;
  std::string err;
  // A zero length is refused even though the pointer points at bytes.
  EXPECT_EQ(jpegcodec::Decode(png.data(), 0, 1, out, err), Status::Failed);
  EXPECT_EQ(err, "Empty input buffer");
}

// stb_image skips 0xFF fill bytes before the start marker; so does this.
TEST(JpegCodec, FillBytesBeforeTheStartAreSkipped) {
  pvtest::TempDir dir;
  Bytes file = pvtest::ReadBytes(MakeJpeg(dir, "a.jpg", "-quality 85"));
  imgops::Buf plain, filled;
  std::string err;
  ASSERT_EQ(jpegcodec::Decode(file.data(), file.size(), 1, plain, err), Status::Ok);
  // Three fill bytes are inserted ahead of the start marker. The decode must give the same pixels
  // and the header must still read.
  file.insert(file.begin(), {0xFF, 0xFF, 0xFF});
  ASSERT_EQ(jpegcodec::Decode(file.data(), file.size(), 1, filled, err), Status::Ok) << err;
  EXPECT_EQ(filled.px, plain.px);
  jpegcodec::Header h;
  ASSERT_EQ(jpegcodec::ReadHeader(file.data(), file.size(), h, err), Status::Ok);
  EXPECT_EQ(h.w, 61);
}

TEST(JpegCodec, SizesBeyondTheLimitsAreRefusedBeforeDecoding) {
  pvtest::TempDir dir;
  Bytes file = pvtest::ReadBytes(MakeJpeg(dir, "a.jpg", "-quality 85"));
  const uint8_t sof[2] = {0xFF, 0xC0};
  const size_t at = size_t(std::search(file.begin(), file.end(), sof, sof + 2) - file.begin());
  ASSERT_LT(at + 9, file.size());
  // The frame header's height and width sit at offsets 5 to 8 from its marker, both big-endian.
  // 0xFDE8 is 65000.
  file[at + 5] = file[at + 7] = 0xFD;  // 65000 x 65000
  file[at + 6] = file[at + 8] = 0xE8;
  jpegcodec::Header h;
  std::string err;
  // The header alone still reads, since only decoding is refused.
  ASSERT_EQ(jpegcodec::ReadHeader(file.data(), file.size(), h, err), Status::Ok) << err;
  EXPECT_EQ(h.w, 65000);
  EXPECT_EQ(h.h, 65000);
  EXPECT_EQ(h.ch, 3);
  EXPECT_EQ(h.components, 3);
  // Even at 1/8 (8125x8125) the decode is refused, and the output buffer is left empty.
  for (int denom : {1, 8}) {
    imgops::Buf out;
    EXPECT_EQ(jpegcodec::Decode(file.data(), file.size(), denom, out, err), Status::TooLarge);
    EXPECT_EQ(err, "too large");
    EXPECT_TRUE(out.px.empty());
  }
}

// ---- encoding ----

imgops::Buf PhotoBuf(int w, int h, int ch) {
  // Renders the photo to PNG and takes ImageMagick's 8-bit pixels at the asked channel count as
  // the input buffer.
  pvtest::TempDir dir;
  const std::string path = dir / "p.png";
  EXPECT_EQ(pvtest::Shell("convert " + Photo(w, h) + " " + path).status, 0);
  imgops::Buf b;
  b.w = w;
  b.h = h;
  b.ch = ch;
  const Bytes px = pvtest::MagickPixels(path, ch, 8);
  b.px.assign(px.begin(), px.end());
  return b;
}

TEST(JpegCodec, EncoderKeepsStbWritersSettings) {
  pvtest::TempDir dir;
  const imgops::Buf rgb = PhotoBuf(320, 240, 3), gray = PhotoBuf(320, 240, 1);
  struct Row {
    const imgops::Buf* in;
    int quality;
    const char* sampling;
  };
  // The rows expect 2x2 luma sampling up to quality 90 and 1x1 from 91, with gray reporting the
  // same three factors as colour.
  const Row rows[] = {
      {&rgb, 0, "2x2,1x1,1x1"},   {&rgb, 10, "2x2,1x1,1x1"},  {&rgb, 50, "2x2,1x1,1x1"},
      {&rgb, 75, "2x2,1x1,1x1"},  {&rgb, 85, "2x2,1x1,1x1"},  {&rgb, 90, "2x2,1x1,1x1"},
      {&rgb, 91, "1x1,1x1,1x1"},  {&rgb, 100, "1x1,1x1,1x1"}, {&gray, 85, "2x2,1x1,1x1"},
      {&gray, 95, "1x1,1x1,1x1"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.in->ch) + " channels, quality " + std::to_string(r.quality));
    Bytes ours;
    std::string err;
    ASSERT_EQ(jpegcodec::Encode(*r.in, r.quality, ours, err), Status::Ok) << err;
    const Bytes stb = StbJpeg(*r.in, r.quality);
    // The quantisation tables must equal stb's table for table, and the file size must be within
    // 10% of stb's.
    EXPECT_EQ(QuantTables(ours), QuantTables(stb));
    const double ratio = double(ours.size()) / double(stb.size());
    EXPECT_GT(ratio, 0.9) << ours.size() << " against " << stb.size();
    EXPECT_LT(ratio, 1.1) << ours.size() << " against " << stb.size();
    const std::string a = dir / "ours.jpg", b = dir / "stb.jpg";
    pvtest::WriteBytes(a, ours);
    pvtest::WriteBytes(b, stb);
    EXPECT_EQ(Identify(a, "%[jpeg:sampling-factor]"), r.sampling);
    // Sampling, colour space and interlace must read the same as stb's file.
    EXPECT_EQ(Identify(a, "%[jpeg:sampling-factor] %[colorspace] %[interlace]"),
              Identify(b, "%[jpeg:sampling-factor] %[colorspace] %[interlace]"));
    // Baseline: a plain start-of-frame marker.
    const uint8_t sof0[2] = {0xFF, 0xC0};
    EXPECT_NE(std::search(ours.begin(), ours.end(), sof0, sof0 + 2), ours.end());
    // As faithful as stb's writer, read back by ImageMagick.
    const double psnrOurs = pvtest::Psnr(pvtest::MagickPixels(a, r.in->ch, 8), r.in->px);
    const double psnrStb = pvtest::Psnr(pvtest::MagickPixels(b, r.in->ch, 8), r.in->px);
    EXPECT_GT(psnrOurs, psnrStb - 0.5);
  }
}

TEST(JpegCodec, EncodeRoundTripsOddSizes) {
  // 1x1, 17x9 and 9x33 all end in partial blocks. At quality 100 they must come back within 3
  // levels.
  for (const auto& wh : {std::pair{1, 1}, std::pair{17, 9}, std::pair{9, 33}}) {
    for (int ch : {1, 3}) {
      const imgops::Buf in = pvtest::Smooth(wh.first, wh.second, ch, 8);
      Bytes file;
      std::string err;
      ASSERT_EQ(jpegcodec::Encode(in, 100, file, err), Status::Ok) << err;
      imgops::Buf back;
      ASSERT_EQ(jpegcodec::Decode(file.data(), file.size(), 1, back, err, ch), Status::Ok) << err;
      EXPECT_EQ(back.w, in.w);
      EXPECT_EQ(back.h, in.h);
      EXPECT_LE(pvtest::MaxDiff(back.px, in.px, 8), 3);
    }
  }
}

TEST(JpegCodec, EncodeRefusesWhatJpegCannotHold) {
  // Gray with alpha, 16-bit samples, and pixels one byte short of 4x4x3.
  imgops::Buf ga = pvtest::Smooth(4, 4, 2, 8), deep = pvtest::Smooth(4, 4, 3, 16), broken = pvtest::Smooth(4, 4, 3, 8);
  broken.px.pop_back();
  for (const imgops::Buf* in : {&ga, &deep, &broken}) {
    // Prefilled, so that a refused encode is seen to leave the output as it was.
    Bytes out = {1, 2, 3};
    std::string err;
    EXPECT_EQ(jpegcodec::Encode(*in, 90, out, err), Status::Failed);
    EXPECT_FALSE(err.empty());
    EXPECT_EQ(out, (Bytes{1, 2, 3}));
  }
}

}  // namespace
