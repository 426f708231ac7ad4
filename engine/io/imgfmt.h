// The picture formats the viewer offers for opening and saving.
#pragma once
#include <cstddef>

namespace imgfmt {

struct Format {
  const wchar_t* name;
  const wchar_t* exts;       // ';'-separated, lower case, without dots
  bool canRead;
  bool canWrite;
  const wchar_t* writeExts;  // null: the same as exts
};

extern const Format kFormats[13];

// True when name ends in "." plus one of the ';'-separated extensions (case
// as given; the caller lower-cases).
bool ExtIn(const wchar_t* name, const wchar_t* exts);
// True when the name, lower-cased, ends in a writable extension.
bool CanWrite(const wchar_t* name);

}  // namespace imgfmt
