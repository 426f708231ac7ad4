// The localisation layer's runtime state, language choice and generated
// tables: for i18n/ itself and its tests, not for callers of the lookups.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "pvi18n.h"

namespace pvi18n_rt {

struct State {
  int lang = -1;
  std::shared_mutex lock;
  std::unordered_map<const wchar_t*, std::wstring> byPointer;
  std::unordered_map<std::wstring, std::wstring> byText;
  std::atomic<int> misses{0};
};

// The process state; the first call chooses the language.
State& S();

std::string Utf8(const wchar_t* text);
std::wstring Wide(const char* text);

// What the language choice reads, gathered from the platform in one place so
// that the choice itself is a pure function.
struct LangInputs {
  std::vector<std::string> args;       // process arguments after the program name
  bool hasEnv = false;                 // PV_LANG is set
  std::string env;                     // PV_LANG
  bool hasPref = false;                // the "Lang" preference is a usable string
  std::string pref;                    // its value
  std::vector<std::string> preferred;  // preferred languages, most wanted first, as the platform names them
};

LangInputs ReadLangInputs();
// Index into pvi18n_gen::kLocales.
int ChooseLanguage(const LangInputs& in);
// Step 4's normalisation of one preferred-language name ("" when it is skipped).
std::string NormalizePreferred(const std::string& name);

}  // namespace pvi18n_rt

namespace pvi18n_gen {

struct Pair {
  const char* src;
  const char* dst;
};

struct Locale {
  const char* code;
  uint32_t winLang;
  uint32_t winExact[5];
  const wchar_t* fontFace;
  bool rtl;
  const Pair* pack;
  size_t count;
};

extern const Locale kLocales[];
extern const size_t kLocaleCount;

}  // namespace pvi18n_gen
