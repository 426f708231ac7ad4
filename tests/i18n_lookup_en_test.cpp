// Lookups in a language with a pack: misses, caches and context keys.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "pvi18n_internal.h"

namespace {

// The choice is made once per process, on the first lookup: ask for English
// before anything can look a text up.
const int kChooseEnglish = (setenv("PV_LANG", "en", 1), 0);

TEST(LookupEnglish, FoundTextsComeFromTheTable) {
  ASSERT_STREQ(pvi18n::Lang(), "en");
  int misses = pvi18n::MissCount();
  const char* saved = TRA("저장했습니다");
  EXPECT_STREQ(saved, "Saved");
  EXPECT_EQ(TRA("저장했습니다"), saved);  // the same table pointer every time
  EXPECT_STREQ(TRA("레벨…\tCtrl+L"), "Levels…\tCtrl+L");
  EXPECT_EQ(TRAF("%ls  →  실패: %ls", L"a.png", L"disk full"), "a.png  →  Failed: disk full");
  EXPECT_EQ(pvi18n::MissCount(), misses);
}

TEST(LookupEnglish, MissesAreCountedEveryTime) {
  int misses = pvi18n::MissCount();
  const char* key = "이런 열쇠는 없습니다";
  EXPECT_EQ(TRA(key), key);
  EXPECT_EQ(TRA(key), key);
  const wchar_t* wkey = L"이런 열쇠는 없습니다";
  EXPECT_EQ(TR(wkey), wkey);
  EXPECT_EQ(TR(wkey), wkey);  // misses are not cached
  EXPECT_EQ(pvi18n::MissCount(), misses + 4);
}

TEST(LookupEnglish, WideCacheIsKeyedByAddress) {
  static const wchar_t a[] = L"저장했습니다";
  static const wchar_t b[] = L"저장했습니다";
  const wchar_t* ta = TR(a);
  const wchar_t* tb = TR(b);
  EXPECT_STREQ(ta, L"Saved");
  EXPECT_STREQ(tb, L"Saved");
  EXPECT_NE(ta, tb);        // two addresses, two cache entries
  EXPECT_EQ(TR(a), ta);     // the cached pointer is returned again
  auto& s = pvi18n_rt::S();
  std::shared_lock<std::shared_mutex> lk(s.lock);
  EXPECT_EQ(s.byPointer.count(a), 1u);
  EXPECT_EQ(s.byPointer.count(b), 1u);
}

TEST(LookupEnglish, ContextKeys) {
  EXPECT_STREQ(TRC(L"용지 방향", L"가로"), L"Landscape");
  EXPECT_STREQ(TRC(L"용지 방향", L"세로"), L"Portrait");
  const wchar_t* text = L"가로";
  int misses = pvi18n::MissCount();
  EXPECT_EQ(TRC(L"다른 뜻", text), text);  // the bare text, not the context
  EXPECT_EQ(TRA("가로"), std::string("가로"));  // not a key of its own
  EXPECT_EQ(pvi18n::MissCount(), misses + 2);
}

TEST(LookupEnglish, TrAllStartsWithTheSource) {
  auto all = pvi18n::TrAll(L"저장했습니다");
  ASSERT_GE(all.size(), 2u);
  EXPECT_EQ(all[0], L"저장했습니다");
  EXPECT_EQ(all[1], L"Saved");
}

TEST(LookupEnglish, EveryPackFindsEveryKey) {
  for (size_t l = 0; l < pvi18n_gen::kLocaleCount; ++l) {
    const auto& loc = pvi18n_gen::kLocales[l];
    for (size_t i = 0; i < loc.count; ++i) {
      if (i > 0) {
        ASSERT_LT(std::strcmp(loc.pack[i - 1].src, loc.pack[i].src), 0) << loc.code;
      }
      ASSERT_NE(loc.pack[i].dst, nullptr);
      ASSERT_NE(loc.pack[i].dst[0], '\0') << loc.code << " " << loc.pack[i].src;
    }
  }
}

}  // namespace
