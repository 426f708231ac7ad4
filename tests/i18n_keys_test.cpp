// Every message the code can look up has its key in the translation
// template, so no language falls back to Korean for it. Keys are Korean
// source text, and they reach the lookup directly (TRA("…")) or through a
// helper (fail("…"), a named constant, a lambda), so the rule is on the
// literals themselves: every string literal with Hangul in it is a key.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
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

// Reads one quoted C or PO string starting at text[at] == '"' and resolves
// its escapes; at moves past the closing quote.
std::string Quoted(const std::string& text, size_t& at) {
  std::string out;
  for (++at; at < text.size() && text[at] != '"' && text[at] != '\n'; ++at) {
    char c = text[at];
    if (c != '\\' || at + 1 >= text.size()) {
      out += c;
      continue;
    }
    char e = text[++at];
    if (e >= '0' && e <= '7') {
      int v = 0;
      for (int n = 0; n < 3 && at < text.size() && text[at] >= '0' && text[at] <= '7'; ++n, ++at)
        v = v * 8 + (text[at] - '0');
      --at;
      out += static_cast<char>(v);
    } else if (e == 'x') {
      int v = 0;
      while (at + 1 < text.size() && std::isxdigit(static_cast<unsigned char>(text[at + 1])))
        v = v * 16 + std::stoi(std::string(1, text[++at]), nullptr, 16);
      out += static_cast<char>(v);
    } else {
      out += e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e;
    }
  }
  ++at;
  return out;
}

struct Template {
  std::set<std::string> ids;       // msgid, prefixed by "context\x04" where there is one
  std::set<std::string> bare;      // every msgid and msgctxt on its own
};

// A PO field may go on over lines that are nothing but a quoted string.
Template ReadTemplate(const std::string& pot) {
  Template t;
  std::istringstream lines(pot);
  std::string line, ctx, *field = nullptr, id;
  bool haveId = false;
  auto finishId = [&] {
    if (!haveId) return;
    t.ids.insert(ctx.empty() ? id : ctx + "\x04" + id);
    t.bare.insert(id);
    if (!ctx.empty()) t.bare.insert(ctx);
    ctx.clear();
    haveId = false;
  };
  while (std::getline(lines, line)) {
    size_t at = line.find('"');
    if (line.rfind("msgctxt ", 0) == 0) {
      finishId();
      ctx = Quoted(line, at);
      field = &ctx;
    } else if (line.rfind("msgid ", 0) == 0) {
      finishId();
      id = Quoted(line, at);
      field = &id;
      haveId = true;
    } else if (line.rfind('"', 0) == 0 && field) {
      *field += Quoted(line, at);
    } else {
      finishId();
      field = nullptr;
    }
  }
  finishId();
  return t;
}

struct Literal {
  int line;
  std::string text;    // escapes resolved, adjacent literals joined
  std::string callee;  // the function it is the first argument of, if any
};

// The identifier right before a '(' that directly precedes position at.
std::string CalleeBefore(const std::string& s, size_t at) {
  size_t p = at;
  while (p > 0 && std::isspace(static_cast<unsigned char>(s[p - 1]))) --p;
  if (p == 0 || s[p - 1] != '(') return "";
  --p;
  while (p > 0 && std::isspace(static_cast<unsigned char>(s[p - 1]))) --p;
  size_t end = p;
  while (p > 0 && (std::isalnum(static_cast<unsigned char>(s[p - 1])) || s[p - 1] == '_')) --p;
  return s.substr(p, end - p);
}

// One literal at s[at] == '"' (its prefix already passed): an ordinary one or,
// when raw, R"delim(…)delim".
std::string ReadLiteral(const std::string& s, size_t& at, bool raw) {
  if (!raw) return Quoted(s, at);
  size_t open = s.find('(', at);
  std::string close = ")" + s.substr(at + 1, open - at - 1) + "\"";
  size_t end = s.find(close, open);
  if (end == std::string::npos) end = s.size();
  std::string text = s.substr(open + 1, end - open - 1);
  at = std::min(s.size(), end + close.size());
  return text;
}

// A quote inside a number (1'000, 0xFF'FF) rather than a character literal,
// which may have a prefix (u'x', U'x', L'x', u8'x').
bool DigitSeparator(const std::string& s, size_t at) {
  size_t p = at;
  while (p > 0 && (std::isalnum(static_cast<unsigned char>(s[p - 1])) || s[p - 1] == '_' || s[p - 1] == '\'')) --p;
  return p < at && std::isdigit(static_cast<unsigned char>(s[p]));
}

// The string literals of a C++ source, outside comments and character literals.
std::vector<Literal> Literals(const std::string& s) {
  std::vector<Literal> out;
  size_t at = 0;
  bool joinable = false;  // the last token was a string literal
  while (at < s.size()) {
    if (s.compare(at, 2, "//") == 0) {
      at = s.find('\n', at);
      continue;
    }
    if (s.compare(at, 2, "/*") == 0) {
      size_t end = s.find("*/", at + 2);
      at = end == std::string::npos ? s.size() : end + 2;
      continue;
    }
    const char c = s[at];
    if (c == '\'' && !DigitSeparator(s, at)) {
      for (++at; at < s.size() && s[at] != '\''; ++at)
        if (s[at] == '\\') ++at;
      ++at;
      joinable = false;
      continue;
    }
    if (c == '"') {
      // Prefixes: L, u, U, u8, each optionally followed by R.
      size_t start = at;
      while (start > 0 && std::isalnum(static_cast<unsigned char>(s[start - 1]))) --start;
      const std::string prefix = s.substr(start, at - start);
      const bool raw = !prefix.empty() && prefix.back() == 'R';
      const int line = 1 + static_cast<int>(std::count(s.begin(), s.begin() + static_cast<long>(at), '\n'));
      std::string text = ReadLiteral(s, at, raw);
      if (joinable && !out.empty()) {
        out.back().text += text;
      } else {
        out.push_back({line, text, CalleeBefore(s, start)});
      }
      joinable = true;
      continue;
    }
    if (!std::isspace(static_cast<unsigned char>(c)) && !std::isalnum(static_cast<unsigned char>(c))) joinable = false;
    ++at;
  }
  return out;
}

// Hangul syllables, jamo and compatibility jamo, decoded from UTF-8.
bool HasHangul(const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    if ((b & 0xF0) != 0xE0 || i + 2 >= text.size()) continue;
    const uint32_t cp = (b & 0x0Fu) << 12 | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu) << 6 |
                        (static_cast<unsigned char>(text[i + 2]) & 0x3Fu);
    if ((cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0x1100 && cp <= 0x11FF) || (cp >= 0x3130 && cp <= 0x318F))
      return true;
  }
  return false;
}

bool IsLookup(const std::string& callee) {
  return callee == "TRA" || callee == "TRAF" || callee == "TR" || callee == "TRF" || callee == "TRC";
}

TEST(TranslationKeys, TemplateReaderJoinsContinuedLinesAndContexts) {
  Template t = ReadTemplate(
      "msgid \"\"\nmsgstr \"\"\n\"Project-Id-Version: x\\n\"\n\n"
      "msgid \"긴 \"\n\"문장\"\nmsgstr \"\"\n\n"
      "msgctxt \"용지 방향\"\nmsgid \"가로\"\nmsgstr \"\"\n");
  EXPECT_EQ(t.ids, (std::set<std::string>{"", "긴 문장", "용지 방향\x04가로"}));
  EXPECT_EQ(t.bare, (std::set<std::string>{"", "긴 문장", "용지 방향", "가로"}));
}

TEST(TranslationKeys, SourceReaderFindsEveryLiteralOnce) {
  const std::string src =
      "// \"주석\" is not code\n"
      "/* \"주석\" */ const char* kMsg = \"상수\";\n"
      "char q = '\"'; int n = 1'000;\n"
      "return fail(\"도우미\");\n"
      "err = TRAF(\"앞 \"\n    \"뒤 %s\", x);\n"
      "auto w = TRC(L\"문맥\", L\"글\\\"자\");\n"
      "auto r = R\"x(날 \"것\")x\";\n"
      "if (c == u'\"' || c == U'\\'' || n == 0xFF'FF) f(u\"마지막\");\n";
  std::vector<Literal> got = Literals(src);
  ASSERT_EQ(got.size(), 7u);
  const Literal want[] = {{2, "상수", ""},           {4, "도우미", "fail"}, {5, "앞 뒤 %s", "TRAF"},
                          {7, "문맥", "TRC"},        {7, "글\"자", ""},     {8, "날 \"것\"", ""},
                          {9, "마지막", "f"}};
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].line, want[i].line) << i;
    EXPECT_EQ(got[i].text, want[i].text) << i;
    EXPECT_EQ(got[i].callee, want[i].callee) << i;
  }
  EXPECT_TRUE(HasHangul("앞 뒤"));
  EXPECT_FALSE(HasHangul(" · "));
  EXPECT_FALSE(HasHangul(" — café"));
}

// Separators such as " · " carry no Hangul and are not messages; a literal
// handed straight to a lookup is a key whatever its script. The self-tests'
// fixed report texts, which scripts compare byte for byte, are never looked
// up: they go through Untranslated().
TEST(TranslationKeys, EveryKoreanLiteralIsInTheTemplate) {
  const Template t = ReadTemplate(Slurp(pvtest::SourcePath("i18n/po/pravik.pot")));
  ASSERT_GT(t.ids.size(), 390u);
  int korean = 0, lookups = 0;
  for (const char* dir : {"engine", "cli", "i18n", "bridge", "main"}) {
    const std::filesystem::path root = pvtest::SourcePath(dir);
    if (!std::filesystem::exists(root)) continue;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
      const std::string ext = e.path().extension().string();
      if (ext != ".cpp" && ext != ".h" && ext != ".mm") continue;
      for (const Literal& lit : Literals(Slurp(e.path().string()))) {
        const bool lookup = IsLookup(lit.callee);
        if ((!lookup && !HasHangul(lit.text)) || lit.callee == "Untranslated") continue;
        korean += HasHangul(lit.text);
        lookups += lookup;
        EXPECT_TRUE(t.bare.count(lit.text) || t.ids.count(lit.text))
            << e.path().lexically_relative(pvtest::SourcePath("")).string() << ":" << lit.line << ": "
            << lit.text;
      }
    }
  }
  EXPECT_GT(korean, 200);
  EXPECT_GT(lookups, 100);
}

}  // namespace
