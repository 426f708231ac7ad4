// The one-time language choice: arguments, PV_LANG, the "Lang" preference,
// the preferred languages, then English.
#include <strings.h>

#include <cctype>

#include "pvi18n_internal.h"

namespace pvi18n_rt {
namespace {

int FindCode(const std::string& candidate) {
  if (candidate.empty()) return -1;
  for (size_t i = 0; i < pvi18n_gen::kLocaleCount; ++i) {
    if (strcasecmp(pvi18n_gen::kLocales[i].code, candidate.c_str()) == 0) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace

std::string NormalizePreferred(const std::string& name) {
  // A name of 64 bytes or more is no language tag anyone sends; it is skipped
  // rather than cut to something that might match.
  if (name.size() >= 64) return "";
  std::string s = name;
  for (char& c : s) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (c == '_') c = '-';
  }
  auto starts = [&s](const char* p) { return s.rfind(p, 0) == 0; };
  if (starts("zh-hant") || starts("zh-tw") || starts("zh-hk")) return "zh-tw";
  if (starts("zh")) return "zh-cn";
  if (starts("no") || starts("nn")) return "nb";
  return s.substr(0, s.find('-'));
}

int ChooseLanguage(const LangInputs& in) {
  const auto& a = in.args;
  for (size_t i = 0; i < a.size(); ++i) {
    std::string cand;
    if (a[i] == "--lang" && i + 1 < a.size()) {
      cand = a[i + 1];
    } else if (a[i].rfind("--lang=", 0) == 0) {
      cand = a[i].substr(7);
    }
    // After "--lang xx" the element xx is examined in its own turn.
    int idx = FindCode(cand);
    if (idx >= 0) return idx;
  }
  if (in.hasEnv) {
    int idx = FindCode(in.env);
    if (idx >= 0) return idx;
  }
  if (in.hasPref && in.pref.size() < 32) {
    int idx = FindCode(in.pref);
    if (idx >= 0) return idx;
  }
  for (const auto& p : in.preferred) {
    int idx = FindCode(NormalizePreferred(p));
    if (idx >= 0) return idx;
  }
  int en = FindCode("en");
  return en >= 0 ? en : 0;
}

}  // namespace pvi18n_rt
