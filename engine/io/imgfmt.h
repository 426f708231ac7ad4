// The picture formats the viewer offers for opening and saving, and the one
// place that knows an extension: what reads it, what writes it and what the
// writer keeps. The saver, the batch and the command line ask this table.
#pragma once
#include <cstddef>
#include <string>

namespace imgfmt {

// The decoder behind a row (loading itself detects the format by content).
enum class Reader { Stb, Webp, Tiff, Avif, Heif };
// The encoder behind a row; None for a row that is only read.
enum class Writer { None, Jpeg, Png, Bmp, Tga, Webp, Tiff, Avif };

struct Format {
  const wchar_t* name;
  const wchar_t* exts;       // ';'-separated, lower case, without dots
  bool canRead;
  bool canWrite;
  const wchar_t* writeExts;  // null: the same as exts
  Reader reader;
  Writer writer;
  bool keepsAlpha;   // the writer keeps transparency; else it is composited on white
  bool keeps16;      // the writer keeps 16-bit samples; else it gets the 8-bit view
  bool keepsCamera;  // a JPEG source's camera data, profile and XMP travel into it
};

extern const Format kFormats[13];

// True when name ends in "." plus one of the ';'-separated extensions (case
// as given; the caller lower-cases).
bool ExtIn(const wchar_t* name, const wchar_t* exts);
// True when the name, lower-cased, ends in a writable extension.
bool CanWrite(const wchar_t* name);
// The writable row whose write extensions hold ext exactly (without dot,
// case as given: the caller lower-cases); null when none does.
const Format* ForWriting(const std::string& ext);
// The readable row whose extensions end the name, lower-cased; null when
// none does.
const Format* ForReading(const wchar_t* name);

}  // namespace imgfmt
