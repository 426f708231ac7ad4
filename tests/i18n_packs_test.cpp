// Every language pack: chosen by PV_LANG, complete, and giving valid records.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <set>
#include <string>

#include "pvi18n_internal.h"
#include "testutil.h"

namespace {

// Find scans the pack linearly and returns the translation for an exact byte match, or nullptr if
// there is none, so it does not depend on the order of the pack.
const char* Find(const pvi18n_gen::Locale& loc, const char* key) {
  for (size_t i = 0; i < loc.count; ++i) {
    if (std::strcmp(loc.pack[i].src, key) == 0) return loc.pack[i].dst;
  }
  return nullptr;
}

// Index 0 must have no pack (checked at the end). Every other locale must have a pack holding as
// many entries as index 1, so all translated packs have the same number of keys.
TEST(LanguagePacks, EveryLanguageButKoreanTranslates) {
  ASSERT_EQ(pvi18n_gen::kLocaleCount, 26u);
  for (size_t i = 1; i < pvi18n_gen::kLocaleCount; ++i) {
    const auto& loc = pvi18n_gen::kLocales[i];
    ASSERT_NE(loc.pack, nullptr) << loc.code;
    EXPECT_EQ(loc.count, pvi18n_gen::kLocales[1].count) << loc.code;
    for (const char* key : {"저장했습니다", "열기…\tCtrl+O"}) {
      const char* t = Find(loc, key);
      ASSERT_NE(t, nullptr) << loc.code << " " << key;
      // A translation that merely copies the Korean key counts as untranslated.
      EXPECT_STRNE(t, key) << loc.code;
    }
    const char* open = Find(loc, "열기…\tCtrl+O");
    // The accelerator after the tab must survive translation unchanged, or the shortcut shown in
    // the menu would drift from the real one.
    EXPECT_NE(std::strstr(open, "\tCtrl+O"), nullptr) << loc.code;
  }
  EXPECT_EQ(pvi18n_gen::kLocales[0].pack, nullptr);
}

// The viewer writes more formats than the four the old message named; no
// pack may still tell its users that those are all.
TEST(LanguagePacks, TheCannotSaveMessageNamesNoFormatList) {
  const char* key = "이 형식으로는 저장할 수 없습니다(png·jpg·bmp·tga 만 씁니다).\n다른 이름으로 저장하겠습니다.";
  for (size_t i = 1; i < pvi18n_gen::kLocaleCount; ++i) {
    const auto& loc = pvi18n_gen::kLocales[i];
    const char* t = Find(loc, key);
    ASSERT_NE(t, nullptr) << loc.code;
    // Searching for "png" is enough: any translation that still lists the formats names png.
    EXPECT_EQ(std::strstr(t, "png"), nullptr) << loc.code << ": " << t;
  }
}

// The letters after "&" in the menu bar's titles: one menu each.
TEST(LanguagePacks, MenuBarMnemonicsDiffer) {
  // These are the seven top-level menu titles. Two of them sharing a mnemonic in one language
  // would make the Alt key ambiguous.
  const char* keys[] = {"파일(&F)",  "편집(&E)",       "보기(&V)",  "이미지(&I)",
                        "효과(&C)", "메타데이터(&D)", "도움말(&H)"};
  for (size_t i = 1; i < pvi18n_gen::kLocaleCount; ++i) {
    const auto& loc = pvi18n_gen::kLocales[i];
    std::set<std::string> seen;
    for (const char* key : keys) {
      const char* t = Find(loc, key);
      const char* amp = t ? std::strchr(t, '&') : nullptr;
      // A title that is missing, has no '&', or ends right after the '&' is skipped rather than
      // failed.
      if (!amp || !amp[1]) continue;
      const unsigned char c = static_cast<unsigned char>(amp[1]);
      // The mnemonic's length comes from its UTF-8 lead byte: below 0x80 it is one byte, 110xxxxx
      // is two, 1110xxxx is three, and anything else is four. For example, a Cyrillic letter led
      // by 0xD0 takes two bytes.
      const size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : 4;
      // strnlen keeps the copy inside the string if it ends before the length the lead byte
      // announced.
      std::string letter(amp + 1, strnlen(amp + 1, len));
      // Only single-byte letters are lower-cased, so "&F" and "&f" clash. Multi-byte letters are
      // compared byte for byte.
      if (len == 1) letter[0] = static_cast<char>(std::tolower(c));
      EXPECT_TRUE(seen.insert(letter).second) << loc.code << ": " << t;
    }
  }
}

// An error record is valid JSON when its message is a valid JSON string:
// escapes known, no raw control byte, well-formed UTF-8.
bool ValidJson(const std::string& line) {
  const std::string head = "{\"op\":\"error\",\"msg\":\"";
  const std::string tail = "\"}\n";
  // Only the exact error record shape passes: this prefix and the closing brace followed by a
  // newline.
  if (line.size() < head.size() + tail.size() || line.compare(0, head.size(), head) != 0 ||
      line.compare(line.size() - tail.size(), tail.size(), tail) != 0)
    return false;
  const std::string s = line.substr(head.size(), line.size() - head.size() - tail.size());
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // A raw control byte or a bare quote would end or break the JSON string.
    if (c < 0x20 || c == '"') return false;
    if (c == '\\') {
      if (i + 1 >= s.size()) return false;
      char e = s[i + 1];
      if (e == 'u') {
        if (i + 6 > s.size()) return false;
        for (size_t k = i + 2; k < i + 6; ++k)
          if (!std::isxdigit(static_cast<unsigned char>(s[k]))) return false;
        i += 6;
      } else if (std::strchr("\"\\/bfnrt", e)) {
        i += 2;
      } else {
        return false;
      }
      continue;
    }
    // A length of 0 marks a continuation byte, or a lead byte of 0xF8 and above, in lead position.
    // Either one rejects the record.
    size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    for (size_t k = 1; k < len; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += len;
  }
  return true;
}

// Every locale, Korean included, runs the command line twice: once with no arguments for a usage
// error, and once with a width value holding a quote, a backslash and a tab, which must come out
// escaped.
TEST(LanguagePacks, RecordsInEveryLanguageAreValidJson) {
  for (size_t i = 0; i < pvi18n_gen::kLocaleCount; ++i) {
    const std::string code = pvi18n_gen::kLocales[i].code;
    // A usage error and one with a quoted, escaped argument.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {}, {"resize", "--width", "a\"b\\c\td"}}) {
      auto r = pvtest::RunCli(args, {"PV_LANG=" + code});
      EXPECT_EQ(r.status, 1) << code;
      ASSERT_FALSE(r.out.empty()) << code;
      EXPECT_EQ(r.out.back(), '\n');
      EXPECT_TRUE(ValidJson(r.out)) << code << ": " << r.out;
      // For every translated locale, the usage error must no longer contain this Korean word,
      // which shows the message went through the pack.
      if (i > 0 && args.empty()) {
        EXPECT_EQ(r.out.find("무엇을"), std::string::npos) << code << " still Korean";
      }
    }
  }
}

}  // namespace
