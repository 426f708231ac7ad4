// Text lookup in the chosen language's pack, with the wide-text caches.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <mutex>

#include "pvi18n_internal.h"

namespace pvi18n_rt {

// call_once makes the first caller on any thread choose the language while the others wait, so
// lang is fixed for the rest of the process.
State& S() {
  static State state;
  static std::once_flag chosen;
  std::call_once(chosen, [] { state.lang = ChooseLanguage(ReadLangInputs()); });
  return state;
}

// Each wchar_t is taken as one code point and written in 1 to 4 bytes by its range. For example
// U+D55C gives 0xE0|0xD = ED, 0x80|0x15 = 95, 0x80|0x1C = 9C.
std::string Utf8(const wchar_t* text) {
  std::string out;
  if (!text) return out;
  for (; *text; ++text) {
    uint32_t c = static_cast<uint32_t>(*text);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c <= 0xFFFF) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | ((c >> 18) & 0x07));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// The lead byte chooses how many continuation bytes follow; any lead that is not a 2- or 3-byte
// lead is read as a 4-byte one. Text ending inside a sequence adds the partial value and stops.
std::wstring Wide(const char* text) {
  std::wstring out;
  if (!text) return out;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  while (*p) {
    unsigned char lead = *p++;
    if (lead < 0x80) {
      out += static_cast<wchar_t>(lead);
      continue;
    }
    int more;
    uint32_t c;
    if ((lead & 0xE0) == 0xC0) {
      more = 1;
      c = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      more = 2;
      c = lead & 0x0F;
    } else {
      more = 3;
      c = lead & 0x07;
    }
    bool cut = false;
    for (int i = 0; i < more; ++i) {
      if (!*p) {
        cut = true;
        break;
      }
      c = (c << 6) | (*p++ & 0x3F);
    }
    out += static_cast<wchar_t>(c);
    if (cut) break;
  }
  return out;
}

}  // namespace pvi18n_rt

namespace {

using pvi18n_gen::kLocales;

// Binary search needs the pack sorted by strcmp of src; a null pack has no translations. An empty
// dst is returned as it is, and callers count it as a miss.
const char* PackFind(const pvi18n_gen::Locale& loc, const char* key) {
  if (!loc.pack) return nullptr;
  size_t lo = 0, hi = loc.count;
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    int c = std::strcmp(loc.pack[mid].src, key);
    if (c == 0) return loc.pack[mid].dst;
    if (c < 0) lo = mid + 1;
    else hi = mid;
  }
  return nullptr;
}

const pvi18n_gen::Locale& Chosen(pvi18n_rt::State& s) { return kLocales[s.lang]; }

bool IsSource(const pvi18n_gen::Locale& loc) { return std::strcmp(loc.code, "ko") == 0; }

// Shared by TR and TRC: look the cache up under a shared lock, search the pack
// without a lock, insert under an exclusive lock (the first insert wins).
template <typename Map, typename Key>
const wchar_t* CachedLookup(pvi18n_rt::State& s, Map& cache, const Key& cacheKey,
                            const std::string& utf8Key, const wchar_t* fallback) {
  {
    // Pointers into unordered_map values survive rehashing, so the c_str handed out stays valid
    // while entries are never erased. Two threads that miss together both convert, and emplace
    // keeps the first one.
    std::shared_lock<std::shared_mutex> lk(s.lock);
    auto it = cache.find(cacheKey);
    if (it != cache.end()) return it->second.c_str();
  }
  const char* dst = PackFind(Chosen(s), utf8Key.c_str());
  // A miss is not cached, so the same untranslated text searches the pack again on every call.
  if (!dst || !*dst) {
    s.misses.fetch_add(1);
    return fallback;
  }
  std::wstring wide = pvi18n_rt::Wide(dst);
  std::unique_lock<std::shared_mutex> lk(s.lock);
  auto res = cache.emplace(cacheKey, std::move(wide));
  return res.first->second.c_str();
}

}  // namespace

const char* TRA(const char* src) {
  if (!src) return nullptr;
  auto& s = pvi18n_rt::S();
  const auto& loc = Chosen(s);
  if (IsSource(loc)) return src;
  const char* dst = PackFind(loc, src);
  if (dst && *dst) return dst;
  s.misses.fetch_add(1);
  return src;
}

std::string TRAF(const char* fmt, ...) {
  const char* tf = TRA(fmt);
  if (!tf) return std::string();
  va_list ap;
  va_start(ap, fmt);
  va_list ap2;
  va_copy(ap2, ap);
  // The first pass only measures, and the copy ap2 is needed because the first pass uses up ap.
  // The size n+1 covers the terminator that std::string already keeps. If n is 0 or negative the
  // result is empty.
  int n = std::vsnprintf(nullptr, 0, tf, ap);
  va_end(ap);
  std::string out;
  if (n > 0) {
    out.resize(static_cast<size_t>(n));
    std::vsnprintf(&out[0], static_cast<size_t>(n) + 1, tf, ap2);
  }
  va_end(ap2);
  return out;
}

const wchar_t* TR(const wchar_t* src) {
  if (!src) return nullptr;
  auto& s = pvi18n_rt::S();
  if (IsSource(Chosen(s))) return src;
  // The cache key is the pointer, not the text: the same text in another buffer is searched again
  // and adds another entry.
  return CachedLookup(s, s.byPointer, src, pvi18n_rt::Utf8(src), src);
}

const wchar_t* TRC(const wchar_t* context, const wchar_t* text) {
  if (!text) return nullptr;
  auto& s = pvi18n_rt::S();
  if (IsSource(Chosen(s))) return text;
  // The key is context, U+0004, then text, with a null context taken as empty; for example
  // "menu\x04Open" is the UTF-8 key that is searched.
  std::wstring key = context ? context : L"";
  key += L'\x0004';
  key += text;
  return CachedLookup(s, s.byText, key, pvi18n_rt::Utf8(key.c_str()), text);
}

std::wstring TRF(const wchar_t* fmt, ...) {
  const wchar_t* tf = TR(fmt);
  if (!tf) return std::wstring();
  va_list ap;
  va_start(ap, fmt);
  std::wstring result;
  bool filled = false;
  size_t cap = 256;
  // vswprintf returns a negative value when the buffer is too small, so capacity doubles from 256
  // up to 32768 wide characters over 8 tries. If none fits, the translated format is returned
  // unfilled.
  for (int attempt = 0; attempt < 8 && !filled; ++attempt, cap *= 2) {
    std::wstring buf(cap, L'\0');
    va_list ap2;
    va_copy(ap2, ap);
    int n = std::vswprintf(&buf[0], cap, tf, ap2);
    va_end(ap2);
    if (n >= 0) {
      buf.resize(static_cast<size_t>(n));
      result = std::move(buf);
      filled = true;
    }
  }
  va_end(ap);
  return filled ? result : std::wstring(tf);
}

namespace pvi18n {

// The source comes first, then each locale's translation in table order, and duplicates are
// dropped; S() makes the language choice happen before the first lookup.
std::vector<std::wstring> TrAll(const wchar_t* src) {
  std::vector<std::wstring> all;
  if (!src) return all;
  pvi18n_rt::S();
  all.emplace_back(src);
  std::string key = pvi18n_rt::Utf8(src);
  for (size_t i = 0; i < pvi18n_gen::kLocaleCount; ++i) {
    const char* dst = PackFind(kLocales[i], key.c_str());
    if (!dst || !*dst) continue;
    std::wstring w = pvi18n_rt::Wide(dst);
    bool seen = false;
    for (const auto& t : all) seen = seen || t == w;
    if (!seen) all.push_back(std::move(w));
  }
  return all;
}

// Each of these goes through S(), so whichever is called first also chooses the language.
const char* Lang() { return Chosen(pvi18n_rt::S()).code; }
const wchar_t* FontFace() { return Chosen(pvi18n_rt::S()).fontFace; }
bool IsRtl() { return Chosen(pvi18n_rt::S()).rtl; }
int MissCount() { return pvi18n_rt::S().misses.load(); }

}  // namespace pvi18n
