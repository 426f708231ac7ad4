// Every message the code looks up by a literal key has that key in the
// translation template, so no language falls back to Korean for it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "testutil.h"

namespace {

std::string Slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Reads one quoted C or PO string starting at text[at] == '"'; at moves past it.
std::string Quoted(const std::string& text, size_t& at) {
  std::string out;
  for (++at; at < text.size() && text[at] != '"'; ++at) {
    char c = text[at];
    if (c == '\\' && at + 1 < text.size()) {
      char e = text[++at];
      out += e == 'n' ? '\n' : e == 't' ? '\t' : e;
    } else {
      out += c;
    }
  }
  ++at;
  return out;
}

std::set<std::string> TemplateKeys() {
  std::set<std::string> keys;
  std::string pot = Slurp(pvtest::SourcePath("i18n/po/pravik.pot"));
  std::istringstream lines(pot);
  std::string line, ctx;
  while (std::getline(lines, line)) {
    size_t at = line.find('"');
    if (line.rfind("msgctxt ", 0) == 0) ctx = Quoted(line, at);
    if (line.rfind("msgid ", 0) == 0) {
      std::string id = Quoted(line, at);
      keys.insert(ctx.empty() ? id : ctx + "\x04" + id);
      ctx.clear();
    }
  }
  return keys;
}

TEST(TranslationKeys, EveryLiteralKeyIsInTheTemplate) {
  const std::set<std::string> keys = TemplateKeys();
  ASSERT_GT(keys.size(), 390u);
  int checked = 0;
  for (const char* dir : {"engine", "cli", "i18n"}) {
    for (const auto& e : std::filesystem::recursive_directory_iterator(pvtest::SourcePath(dir))) {
      if (e.path().extension() != ".cpp" && e.path().extension() != ".h") continue;
      const std::string src = Slurp(e.path().string());
      for (const char* call : {"TRA(\"", "TRAF(\""}) {
        for (size_t at = src.find(call); at != std::string::npos; at = src.find(call, at)) {
          at = src.find('"', at);
          std::string key = Quoted(src, at);
          // Adjacent literals continue the key.
          for (size_t next = src.find_first_not_of(" \n", at); next < src.size() && src[next] == '"';
               next = src.find_first_not_of(" \n", at)) {
            at = next;
            key += Quoted(src, at);
          }
          ++checked;
          EXPECT_TRUE(keys.count(key)) << e.path().filename() << ": " << key;
        }
      }
    }
  }
  EXPECT_GT(checked, 100);
}

}  // namespace
