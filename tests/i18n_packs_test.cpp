// Every language pack: chosen by PV_LANG, complete, and giving valid records.
#include <gtest/gtest.h>

#include <cstring>

#include "pvi18n.h"
#include "testutil.h"

namespace {

const char* Find(const pvi18n_gen::Locale& loc, const char* key) {
  for (size_t i = 0; i < loc.count; ++i) {
    if (std::strcmp(loc.pack[i].src, key) == 0) return loc.pack[i].dst;
  }
  return nullptr;
}

TEST(LanguagePacks, EveryLanguageButKoreanTranslates) {
  ASSERT_EQ(pvi18n_gen::kLocaleCount, 26u);
  for (size_t i = 1; i < pvi18n_gen::kLocaleCount; ++i) {
    const auto& loc = pvi18n_gen::kLocales[i];
    ASSERT_NE(loc.pack, nullptr) << loc.code;
    EXPECT_EQ(loc.count, pvi18n_gen::kLocales[1].count) << loc.code;
    for (const char* key : {"저장했습니다", "열기…\tCtrl+O"}) {
      const char* t = Find(loc, key);
      ASSERT_NE(t, nullptr) << loc.code << " " << key;
      EXPECT_STRNE(t, key) << loc.code;
    }
    const char* open = Find(loc, "열기…\tCtrl+O");
    EXPECT_NE(std::strstr(open, "\tCtrl+O"), nullptr) << loc.code;
  }
  EXPECT_EQ(pvi18n_gen::kLocales[0].pack, nullptr);
}

bool ValidJson(const std::string& line) {
  auto r = pvtest::Run({"python3", "-c", "import json,sys; json.loads(sys.stdin.read())"}, {}, line);
  return r.status == 0;
}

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
      if (i > 0 && args.empty()) {
        EXPECT_EQ(r.out.find("무엇을"), std::string::npos) << code << " still Korean";
      }
    }
  }
}

}  // namespace
