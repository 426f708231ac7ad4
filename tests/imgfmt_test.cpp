// The format table against the saver and loader: every writable row saves a
// picture that reads back as the row promises, every other extension is
// refused, and the extension matching behind the save check.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "io/imgfmt.h"
#include "io/imgio.h"
#include "testutil.h"

namespace {

std::vector<std::string> Split(const wchar_t* list) {
  std::vector<std::string> out;
  std::string cur;
  for (const wchar_t* p = list; p && *p; ++p) {
    if (*p == L';') {
      if (!cur.empty()) out.push_back(cur);
      cur.clear();
    } else {
      cur += static_cast<char>(*p);  // extensions are ASCII
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// 16 x 12 in 4 x 4 blocks of flat colour, so lossy encoders keep the block
// centres; alpha 255, 128 and 0 by block, and 16-bit samples whose low byte
// differs from the high byte, so a writer that drops to 8 bits shows.
constexpr int kW = 16, kH = 12, kBlock = 4;

int BlockSample(int bx, int by, int c) {
  if (c == 3) return (bx + by) % 3 == 0 ? 255 : (bx + by) % 3 == 1 ? 128 : 0;
  static const int kColours[4][3] = {{200, 40, 40}, {40, 180, 60}, {50, 60, 210}, {230, 200, 30}};
  return kColours[(bx + 2 * by) % 4][c];
}

imgops::Buf Blocks(int ch) {
  imgops::Buf b;
  b.w = kW;
  b.h = kH;
  b.ch = ch;
  b.depth = 16;
  b.px.resize(static_cast<size_t>(kW) * kH * ch * 2);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      for (int c = 0; c < ch; ++c) {
        const int v = BlockSample(x / kBlock, y / kBlock, c) * 257 + (c == 3 ? 0 : x + 3 * y) % 200 - 100;
        const uint16_t v16 = static_cast<uint16_t>(std::min(65535, std::max(0, v)));
        const size_t at = ((static_cast<size_t>(y) * kW + x) * ch + c) * 2;
        b.px[at] = static_cast<uint8_t>(v16);
        b.px[at + 1] = static_cast<uint8_t>(v16 >> 8);
      }
  return b;
}

int Sample(const imgops::Buf& b, int x, int y, int c) {
  const size_t i = (static_cast<size_t>(y) * b.w + x) * b.ch + c;
  return b.depth == 16 ? b.px[2 * i] | b.px[2 * i + 1] << 8 : b.px[i];
}

// What a row's picture looked like, as read back.
struct Seen {
  bool alpha = false;
  bool deep = false;
  bool camera = false;  // the source's XMP packet is in the written file
};

const char kXmpId[] = "http://ns.adobe.com/xap/1.0/";
const char kXmpPacket[] = "<x:xmpmeta xmlns:x='adobe:ns:meta/'>kept</x:xmpmeta>";

// A JPEG source as the loader keeps one, with an XMP segment straight after
// its start-of-image marker, so that saving wants to carry camera data.
imgio::Loaded JpegSourceWithXmp(const std::string& path, const imgops::Buf& pixels) {
  imgio::Loaded src;
  std::string err;
  EXPECT_TRUE(imgio::Save(path, pixels, imgio::SaveOpt(), err, nullptr)) << err;
  std::vector<uint8_t> bytes = pvtest::ReadBytes(path);
  // Marker, length, the identifier with its zero, the packet.
  std::string app1 = std::string("\xFF\xE1\0\0", 4) + std::string(kXmpId, sizeof kXmpId) + kXmpPacket;
  app1[2] = static_cast<char>((app1.size() - 2) >> 8);
  app1[3] = static_cast<char>(app1.size() - 2);
  if (bytes.size() > 2) bytes.insert(bytes.begin() + 2, app1.begin(), app1.end());
  src.src = bytes;
  src.srcIsJpeg = true;
  src.path = path;
  return src;
}

bool HasXmp(const std::vector<uint8_t>& bytes) {
  const std::string packet = kXmpPacket;
  return std::search(bytes.begin(), bytes.end(), packet.begin(), packet.end()) != bytes.end();
}

// Block centres (8-bit terms) within a lossy encoder's reach of the
// original: alpha where it is kept, colour over white where it is not.
void ExpectBlocks(const imgops::Buf& got, int srcCh, const std::string& what) {
  const bool alpha = got.ch == 4;
  for (int by = 0; by < kH / kBlock; ++by)
    for (int bx = 0; bx < kW / kBlock; ++bx) {
      const int x = bx * kBlock + 1, y = by * kBlock + 1;
      const int a = srcCh == 4 ? BlockSample(bx, by, 3) : 255;
      for (int c = 0; c < got.ch; ++c) {
        int want = c == 3 ? a : BlockSample(bx, by, c);
        if (c < 3 && !alpha) want = (want * a + 255 * (255 - a) + 127) / 255;
        if (c < 3 && alpha && a == 0) continue;  // colour under full transparency is free
        const int v = got.depth == 16 ? Sample(got, x, y, c) >> 8 : Sample(got, x, y, c);
        EXPECT_NEAR(v, want, 24) << what << " block " << bx << "," << by << " channel " << c;
      }
    }
}

Seen RoundTrip(const std::string& path, const imgops::Buf& src, const imgio::Loaded& jpegSource) {
  Seen seen;
  std::string err;
  imgio::SaveOpt opt;
  opt.meta = &jpegSource;
  imgio::SaveResult res;
  if (!imgio::Save(path, src, opt, err, &res)) {
    ADD_FAILURE() << path << ": " << err;
    return seen;
  }
  EXPECT_TRUE(res.metaWanted) << path;
  seen.camera = HasXmp(pvtest::ReadBytes(path));
  EXPECT_EQ(res.metaKept, seen.camera) << path << ": " << res.why;
  imgio::Loaded back;
  if (!imgio::Load(path, back, err, false)) {
    ADD_FAILURE() << path << " does not read back: " << err;
    return seen;
  }
  const imgops::Buf& b = back.buf;
  EXPECT_EQ(b.w, kW) << path;
  EXPECT_EQ(b.h, kH) << path;
  // Opaque colour stays three channels; transparency is kept as a fourth or
  // composited away.
  if (src.ch == 3) {
    EXPECT_EQ(b.ch, 3) << path;
  } else {
    EXPECT_TRUE(b.ch == 3 || b.ch == 4) << path << " has " << b.ch << " channels";
  }
  if (b.w != kW || b.h != kH || b.ch < 3) return seen;
  seen.alpha = b.ch == 4;
  seen.deep = b.depth == 16;
  ExpectBlocks(b, src.ch, path);
  if (seen.deep && b.ch == src.ch) {
    EXPECT_EQ(b.px, src.px) << path << ": 16 bits kept but not exactly";
  }
  return seen;
}

TEST(FormatTable, EveryWritableRowSavesWhatItPromises) {
  pvtest::TempDir dir;
  const imgops::Buf rgba = Blocks(4), rgb = Blocks(3);
  const imgio::Loaded jpegSource = JpegSourceWithXmp(dir / "source.jpg", rgb);
  ASSERT_TRUE(HasXmp(jpegSource.src));
  int rows = 0;
  for (const imgfmt::Format& f : imgfmt::kFormats) {
    const std::string name(f.name, f.name + wcslen(f.name));
    if (!f.canWrite) {
      EXPECT_EQ(f.writer, imgfmt::Writer::None) << name;
      EXPECT_FALSE(f.keepsAlpha || f.keeps16 || f.keepsCamera) << name << " claims what it never writes";
      continue;
    }
    ++rows;
    EXPECT_NE(f.writer, imgfmt::Writer::None) << name;
    for (const std::string& ext : Split(f.writeExts ? f.writeExts : f.exts)) {
      SCOPED_TRACE(name + " ." + ext);
      EXPECT_TRUE(imgfmt::CanWrite(Wide("x." + ext).c_str()));
      EXPECT_EQ(imgfmt::ForWriting(ext), &f);
      const Seen opaque = RoundTrip(dir / ("opaque." + ext), rgb, jpegSource);
      // The saver picks the encoder by extension in any case, as the check does.
      const Seen clear = RoundTrip(dir / ("clear." + Upper(ext)), rgba, jpegSource);
      EXPECT_EQ(clear.alpha, f.keepsAlpha) << "transparency not as the table says";
      for (const Seen& seen : {opaque, clear}) {
        EXPECT_EQ(seen.deep, f.keeps16) << "16 bits not as the table says";
        EXPECT_EQ(seen.camera, f.keepsCamera) << "camera data not as the table says";
      }
    }
  }
  EXPECT_GT(rows, 0);
}

// Saving and the save check agree on every extension the table knows: those
// read but not written (jfif, gif, heic, ...) are refused by both, and the
// destination stays absent.
TEST(FormatTable, ReadOnlyExtensionsAreRefusedBySaving) {
  pvtest::TempDir dir;
  const imgops::Buf rgb = Blocks(3);
  int refused = 0;
  for (const imgfmt::Format& f : imgfmt::kFormats) {
    EXPECT_TRUE(f.canRead);
    for (const std::string& ext : Split(f.exts)) {
      const bool writable = imgfmt::CanWrite(Wide("x." + ext).c_str());
      EXPECT_EQ(imgfmt::ForWriting(ext) != nullptr, writable) << ext;
      if (writable) continue;
      ++refused;
      std::string err;
      const std::string path = dir / ("x." + ext);
      EXPECT_FALSE(imgio::Save(path, rgb, imgio::SaveOpt(), err, nullptr)) << ext;
      EXPECT_FALSE(err.empty()) << ext;
      EXPECT_FALSE(pvtest::Exists(path)) << ext;
    }
  }
  EXPECT_GT(refused, 0);
}

TEST(FormatTable, CanWrite) {
  struct {
    const wchar_t* name;
    bool want;
  } cases[] = {
      {L"photo.JPEG", true},   {L"photo.jpe", false},   {L"archive.tar.png", true}, {L"png", false},
      {L".png", false},        {L"photo.png ", false},  {L"x.JPG", true},           {L"x.tiff", true},
      {L"x.Avif", true},       {L"x.jfif", false},      {L"x.gif", false},          {L"x.heic", false},
      {L"x.psd", false},       {L"x.webp", true},       {L"x.tga", true},           {L"x.bmp", true},
      {L"x.", false},          {L"", false},            {L"photo.pngx", false},     {L"photojpg", false},
      {L"\u00e9t\u00e9.PNG", true},  // letters beyond ASCII in the name do not matter
  };
  for (const auto& c : cases) EXPECT_EQ(imgfmt::CanWrite(c.name), c.want) << std::string(c.name, c.name + wcslen(c.name));
  EXPECT_FALSE(imgfmt::CanWrite(nullptr));
}

TEST(FormatTable, ExtIn) {
  struct {
    const wchar_t* name;
    const wchar_t* list;
    bool want;
  } cases[] = {
      {L"a.tif", L"tif;tiff", true},
      {L"a.TIF", L"tif;tiff", false},  // no case folding inside
      {L"a.tiff", L"tif;tiff", true},
      {L"a.tiff", L"tif", false},
      {L".jpg", L"jpg", false},  // nothing but the dot and the extension
      {L"x.jpg", L"jpg", true},
      {L"x.jpg", L";;jpg;", true},  // empty pieces are skipped
      {L"x.jpg", L";;", false},
      {L"x.jpg", L"", false},
      {L"x.", L";", false},
      {L"xjpg", L"jpg", false},  // the dot is part of the match
      {L"x.pgm", L"pnm;ppm;pgm", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(imgfmt::ExtIn(c.name, c.list), c.want)
        << std::string(c.name, c.name + wcslen(c.name)) << " in " << std::string(c.list, c.list + wcslen(c.list));
}

}  // namespace
