// The format table against the saver and loader: every writable row saves a
// picture that reads back as the row promises, every other extension is
// refused, and the extension matching behind the save check.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <type_traits>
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

// What a row says its writer keeps. The rows carry these facts as fields
// named keepsAlpha and keeps16; where a build's table has no such field the
// round trip still checks that every extension of a row behaves alike.
struct Claims {
  bool stated = false;
  bool alpha = false;
  bool deep = false;
};

template <class F, class = void>
struct HasClaims : std::false_type {};
template <class F>
struct HasClaims<F, std::void_t<decltype(F::keepsAlpha), decltype(F::keeps16)>> : std::true_type {};

template <class F>
Claims ClaimsOf(const F& f) {
  Claims c;
  if constexpr (HasClaims<F>::value) {
    c.stated = true;
    c.alpha = f.keepsAlpha;
    c.deep = f.keeps16;
  }
  (void)f;
  return c;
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
};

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

Seen RoundTrip(const std::string& path, const imgops::Buf& src) {
  Seen seen;
  std::string err;
  if (!imgio::Save(path, src, imgio::SaveOpt(), err, nullptr)) {
    ADD_FAILURE() << path << ": " << err;
    return seen;
  }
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
  int rows = 0;
  for (const imgfmt::Format& f : imgfmt::kFormats) {
    if (!f.canWrite) continue;
    ++rows;
    const std::string name(f.name, f.name + wcslen(f.name));
    const Claims claims = ClaimsOf(f);
    std::vector<Seen> seen;
    for (const std::string& ext : Split(f.writeExts ? f.writeExts : f.exts)) {
      SCOPED_TRACE(name + " ." + ext);
      EXPECT_TRUE(imgfmt::CanWrite(Wide("x." + ext).c_str()));
      seen.push_back(RoundTrip(dir / ("opaque." + ext), rgb));
      // The saver picks the encoder by extension in any case, as the check does.
      seen.push_back(RoundTrip(dir / ("clear." + Upper(ext)), rgba));
    }
    ASSERT_GE(seen.size(), 2u) << name;
    for (size_t i = 1; i < seen.size(); i += 2) {
      EXPECT_EQ(seen[i].alpha, seen[1].alpha) << name << ": extensions of one row disagree on transparency";
      EXPECT_EQ(seen[i].deep, seen[1].deep) << name << ": extensions of one row disagree on depth";
      if (!claims.stated) continue;
      EXPECT_EQ(seen[i].alpha, claims.alpha) << name << ": transparency not as the table says";
      EXPECT_EQ(seen[i].deep, claims.deep) << name << ": 16 bits not as the table says";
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
