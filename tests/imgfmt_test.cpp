// The format table: its records, the lists built from it, and the
// extension matching behind the save check.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "io/imgfmt.h"

namespace {

std::vector<std::wstring> Split(const wchar_t* list) {
  std::vector<std::wstring> out;
  std::wstring s = list, cur;
  for (wchar_t c : s) {
    if (c == L';') {
      if (!cur.empty()) out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

TEST(FormatTable, RecordsInOrder) {
  struct Row {
    const wchar_t* name;
    const wchar_t* exts;
    bool write;
    const wchar_t* writeExts;
  } want[] = {
      {L"JPEG", L"jpg;jpeg;jfif;jpe", true, L"jpg;jpeg"},
      {L"PNG", L"png", true, nullptr},
      {L"Windows BMP", L"bmp", true, nullptr},
      {L"Truevision TGA", L"tga", true, nullptr},
      {L"GIF", L"gif", false, nullptr},
      {L"WebP", L"webp", true, nullptr},
      {L"TIFF", L"tif;tiff", true, nullptr},
      {L"AVIF", L"avif", true, nullptr},
      {L"Adobe Photoshop", L"psd", false, nullptr},
      {L"Radiance HDR", L"hdr", false, nullptr},
      {L"Softimage PIC", L"pic", false, nullptr},
      {L"PNM/PPM/PGM", L"pnm;ppm;pgm", false, nullptr},
      {L"HEIC/HEIF", L"heic;heif", false, nullptr},
  };
  ASSERT_EQ(sizeof imgfmt::kFormats / sizeof imgfmt::kFormats[0], 13u);
  for (size_t i = 0; i < 13; ++i) {
    const imgfmt::Format& f = imgfmt::kFormats[i];
    EXPECT_EQ(std::wstring(f.name), want[i].name) << i;
    EXPECT_EQ(std::wstring(f.exts), want[i].exts) << i;
    EXPECT_TRUE(f.canRead) << i;
    EXPECT_EQ(f.canWrite, want[i].write) << i;
    if (want[i].writeExts)
      EXPECT_EQ(std::wstring(f.writeExts ? f.writeExts : L"(null)"), want[i].writeExts) << i;
    else
      EXPECT_EQ(f.writeExts, nullptr) << i;
  }
}

// The lists the viewer builds: table order, split at ';'.
TEST(FormatTable, ReadableAndWritableLists) {
  std::vector<std::wstring> readable, writable;
  for (const imgfmt::Format& f : imgfmt::kFormats) {
    if (f.canRead)
      for (auto& e : Split(f.exts)) readable.push_back(e);
    if (f.canWrite)
      for (auto& e : Split(f.writeExts ? f.writeExts : f.exts)) writable.push_back(e);
  }
  EXPECT_EQ(readable, (std::vector<std::wstring>{L"jpg", L"jpeg", L"jfif", L"jpe", L"png", L"bmp", L"tga",
                                                  L"gif", L"webp", L"tif", L"tiff", L"avif", L"psd", L"hdr",
                                                  L"pic", L"pnm", L"ppm", L"pgm", L"heic", L"heif"}));
  EXPECT_EQ(writable, (std::vector<std::wstring>{L"jpg", L"jpeg", L"png", L"bmp", L"tga", L"webp", L"tif",
                                                  L"tiff", L"avif"}));
  // Every writable extension passes the save check the way the viewer asks it.
  for (const auto& e : writable) EXPECT_TRUE(imgfmt::CanWrite((L"x." + e).c_str()));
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
