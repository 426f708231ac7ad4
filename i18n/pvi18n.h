// Localisation: the interface language is chosen once per process and every
// user-visible text is looked up by its Korean source text.
#pragma once
#include <string>
#include <vector>

// UTF-8 lookup: returns the translation (owned by the constant tables) or the
// argument itself. Never allocates, never locks.
const char* TRA(const char* src);
// Translates the format, then fills it in.
std::string TRAF(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Wide lookups: results are owned by the process-wide cache or are the argument.
const wchar_t* TR(const wchar_t* src);
const wchar_t* TRC(const wchar_t* context, const wchar_t* text);
std::wstring TRF(const wchar_t* fmt, ...);

namespace pvi18n {
std::vector<std::wstring> TrAll(const wchar_t* src);
const char* Lang();
const wchar_t* FontFace();
bool IsRtl();
int MissCount();
}  // namespace pvi18n
