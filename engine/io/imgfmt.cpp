#include "io/imgfmt.h"

#include <cwctype>
#include <string>

namespace imgfmt {

const Format kFormats[13] = {
    {L"JPEG", L"jpg;jpeg;jfif;jpe", true, true, L"jpg;jpeg"},
    {L"PNG", L"png", true, true, nullptr},
    {L"Windows BMP", L"bmp", true, true, nullptr},
    {L"Truevision TGA", L"tga", true, true, nullptr},
    {L"GIF", L"gif", true, false, nullptr},
    {L"WebP", L"webp", true, true, nullptr},
    {L"TIFF", L"tif;tiff", true, true, nullptr},
    {L"AVIF", L"avif", true, true, nullptr},
    {L"Adobe Photoshop", L"psd", true, false, nullptr},
    {L"Radiance HDR", L"hdr", true, false, nullptr},
    {L"Softimage PIC", L"pic", true, false, nullptr},
    {L"PNM/PPM/PGM", L"pnm;ppm;pgm", true, false, nullptr},
    {L"HEIC/HEIF", L"heic;heif", true, false, nullptr},
};

bool ExtIn(const wchar_t* name, const wchar_t* exts) {
  if (!name || !exts) return false;
  const std::wstring n = name;
  const std::wstring list = exts;
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(L';', start);
    if (end == std::wstring::npos) end = list.size();
    if (end > start) {
      const std::wstring p = L"." + list.substr(start, end - start);
      if (p.size() < n.size() && n.compare(n.size() - p.size(), p.size(), p) == 0) return true;
    }
    start = end + 1;
  }
  return false;
}

bool CanWrite(const wchar_t* name) {
  if (!name) return false;
  std::wstring low = name;
  for (wchar_t& c : low) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  for (const Format& f : kFormats) {
    if (f.canWrite && ExtIn(low.c_str(), f.writeExts ? f.writeExts : f.exts)) return true;
  }
  return false;
}

}  // namespace imgfmt
