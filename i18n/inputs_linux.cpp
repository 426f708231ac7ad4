// Linux sources of the language inputs: /proc/self/cmdline for the process
// arguments, an INI file for the "Lang" preference, and the locale variables
// for the preferred languages.
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "pvi18n_internal.h"

namespace pvi18n_rt {
namespace {

// The file holds the arguments each ended by a NUL byte; the first one, the program name, is
// dropped through first. For example "pv\0--lang\0de\0" gives {"--lang", "de"}. The final NUL sets
// start to the size, so no empty element follows it, and an unreadable file gives an empty list.
std::vector<std::string> ReadArgs() {
  std::vector<std::string> out;
  std::ifstream f("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  size_t start = 0;
  bool first = true;
  while (start < all.size()) {
    size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    if (!first) out.push_back(all.substr(start, end - start));
    first = false;
    start = end + 1;
  }
  return out;
}

// Carriage returns are stripped too, so a file with CRLF endings still yields clean keys and
// values; an all-blank line gives "".
std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

// The preference file: "Lang=<code>" in com.pravikpc.conf; read only.
bool ReadPref(std::string& value) {
  // XDG_CONFIG_HOME counts only when it is an absolute path; otherwise HOME/.config is used, and
  // with no HOME there is no preference at all.
  const char* xdg = getenv("XDG_CONFIG_HOME");
  std::string dir;
  if (xdg && *xdg == '/') {
    dir = xdg;
  } else {
    const char* home = getenv("HOME");
    if (!home || !*home) return false;
    dir = std::string(home) + "/.config";
  }
  std::ifstream f(dir + "/com.pravikpc.conf");
  std::string line;
  // Blank lines, '#' and ';' comments and '[' section headers are skipped, and the first "Lang"
  // key in any section wins. An empty value still returns true, and the choice then rejects it.
  while (std::getline(f, line)) {
    std::string t = Trim(line);
    if (t.empty() || t[0] == '#' || t[0] == ';' || t[0] == '[') continue;
    size_t eq = t.find('=');
    if (eq == std::string::npos || Trim(t.substr(0, eq)) != "Lang") continue;
    value = Trim(t.substr(eq + 1));
    return true;
  }
  return false;
}

// "de_DE.UTF-8@euro" names the language "de_DE"; C and POSIX name none.
std::string LocaleLanguage(std::string s) {
  // '@' is cut before '.', so "C.UTF-8" becomes "C" and names no language.
  s = s.substr(0, s.find('@'));
  s = s.substr(0, s.find('.'));
  if (s == "C" || s == "POSIX") return "";
  return s;
}

std::vector<std::string> ReadPreferred() {
  std::vector<std::string> out;
  if (const char* language = getenv("LANGUAGE")) {
    std::string list = language;
    size_t start = 0;
    // The test is <= so that an empty item after a final ':' is visited and dropped. For example
    // "de:fr" gives {"de", "fr"}, and "de:" gives {"de"}.
    while (start <= list.size()) {
      size_t end = list.find(':', start);
      if (end == std::string::npos) end = list.size();
      std::string one = LocaleLanguage(list.substr(start, end - start));
      if (!one.empty()) out.push_back(one);
      start = end + 1;
    }
  }
  // These come after the LANGUAGE list, in this order, without removing duplicates; the choice
  // takes the first one that matches.
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = getenv(var);
    if (!v) continue;
    std::string one = LocaleLanguage(v);
    if (!one.empty()) out.push_back(one);
  }
  return out;
}

}  // namespace

LangInputs ReadLangInputs() {
  LangInputs in;
  in.args = ReadArgs();
  // A set but empty PV_LANG still sets hasEnv; the lookup then finds no code and the choice falls
  // through.
  if (const char* env = getenv("PV_LANG")) {
    in.hasEnv = true;
    in.env = env;
  }
  in.hasPref = ReadPref(in.pref);
  in.preferred = ReadPreferred();
  return in;
}

}  // namespace pvi18n_rt
