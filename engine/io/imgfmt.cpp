/*
 * Holds the table of picture formats and answers which row reads or writes a file name or
 * extension. Lookups walk kFormats in order and return the first row that matches, so row order
 * decides between rows sharing an extension. Extension lists are ';'-separated and split by
 * AnyPiece; a row's write list is its writeExts when set, else its read list. ExtIn and ForWriting
 * compare case exactly, while CanWrite and ForReading lower-case the name first.
 */
#include "io/imgfmt.h"

#include <cwctype>

namespace imgfmt {

// Only the JPEG row narrows its write list, so "jfif" and "jpe" are read but never chosen for
// writing.
const Format kFormats[13] = {
    {L"JPEG", L"jpg;jpeg;jfif;jpe", true, true, L"jpg;jpeg", Reader::Stb, Writer::Jpeg, false, false, true},
    {L"PNG", L"png", true, true, nullptr, Reader::Stb, Writer::Png, true, true, false},
    {L"Windows BMP", L"bmp", true, true, nullptr, Reader::Stb, Writer::Bmp, false, false, false},
    {L"Truevision TGA", L"tga", true, true, nullptr, Reader::Stb, Writer::Tga, true, false, false},
    {L"GIF", L"gif", true, false, nullptr, Reader::Stb, Writer::None, false, false, false},
    {L"WebP", L"webp", true, true, nullptr, Reader::Webp, Writer::Webp, true, false, false},
    {L"TIFF", L"tif;tiff", true, true, nullptr, Reader::Tiff, Writer::Tiff, true, true, false},
    {L"AVIF", L"avif", true, true, nullptr, Reader::Avif, Writer::Avif, true, false, false},
    {L"Adobe Photoshop", L"psd", true, false, nullptr, Reader::Stb, Writer::None, false, false, false},
    {L"Radiance HDR", L"hdr", true, false, nullptr, Reader::Stb, Writer::None, false, false, false},
    {L"Softimage PIC", L"pic", true, false, nullptr, Reader::Stb, Writer::None, false, false, false},
    {L"PNM/PPM/PGM", L"pnm;ppm;pgm", true, false, nullptr, Reader::Stb, Writer::None, false, false, false},
    {L"HEIC/HEIF", L"heic;heif", true, false, nullptr, Reader::Heif, Writer::None, false, false, false},
};

namespace {

// Calls take(begin, length) for each non-empty piece of a ';'-separated list
// until it returns true; true when one did.
template <class Take>
bool AnyPiece(const wchar_t* list, Take take) {
  for (const wchar_t* p = list; *p;) {
    const wchar_t* end = p;
    while (*end && *end != L';') ++end;
    // Empty pieces, as in "a;;b" or a trailing ';', are skipped without calling take.
    if (end > p && take(p, static_cast<size_t>(end - p))) return true;
    // Past a ';' the walk goes on; at the terminating NUL it stays there, ending the loop.
    p = *end ? end + 1 : end;
  }
  return false;
}

const wchar_t* WriteList(const Format& f) { return f.writeExts ? f.writeExts : f.exts; }

}  // namespace

bool ExtIn(const wchar_t* name, const wchar_t* exts) {
  if (!name || !exts) return false;
  const std::wstring n = name;
  return AnyPiece(exts, [&n](const wchar_t* e, size_t len) {
    // "." plus the extension, shorter than the name, at its end.
    if (len + 1 >= n.size()) return false;
    // For "x.png" and "png": size 5, len 3, so the dot is at 1 and "png" is compared from 2.
    const size_t at = n.size() - len - 1;
    return n[at] == L'.' && n.compare(at + 1, len, e, len) == 0;
  });
}

namespace {

std::wstring Lower(const wchar_t* name) {
  std::wstring low = name;
  // Each character goes through towlower on its own, following the current C locale.
  for (wchar_t& c : low) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  return low;
}

}  // namespace

bool CanWrite(const wchar_t* name) {
  if (!name) return false;
  const std::wstring low = Lower(name);
  for (const Format& f : kFormats) {
    // True as soon as any writable row matches, whichever row it is.
    if (f.canWrite && ExtIn(low.c_str(), WriteList(f))) return true;
  }
  return false;
}

const Format* ForReading(const wchar_t* name) {
  if (!name) return nullptr;
  const std::wstring low = Lower(name);
  for (const Format& f : kFormats) {
    if (f.canRead && ExtIn(low.c_str(), f.exts)) return &f;
  }
  return nullptr;
}

const Format* ForWriting(const std::string& ext) {
  for (const Format& f : kFormats) {
    if (!f.canWrite) continue;
    // ext is compared unchanged, byte by byte widened to wchar_t, so "JPG" or "jfif" finds no row.
    const bool found = AnyPiece(WriteList(f), [&ext](const wchar_t* e, size_t len) {
      if (len != ext.size()) return false;
      for (size_t i = 0; i < len; ++i)
        if (e[i] != static_cast<wchar_t>(static_cast<unsigned char>(ext[i]))) return false;
      return true;
    });
    if (found) return &f;
  }
  return nullptr;
}

}  // namespace imgfmt
