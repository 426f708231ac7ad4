// Lookups in the source language, and the text conversions.
#include <gtest/gtest.h>

#include <cstring>

#include "pvi18n_internal.h"

namespace {

// The process is expected to have chosen Korean, the source language: every key comes back as the
// very pointer passed in, null stays null, and no lookup counts as a miss, even for a key that
// exists nowhere.
TEST(LookupKorean, EverythingIsItsOwnTranslation) {
  ASSERT_STREQ(pvi18n::Lang(), "ko");
  const char* key = "저장했습니다";
  EXPECT_EQ(TRA(key), key);
  EXPECT_EQ(TRA(nullptr), nullptr);
  const wchar_t* wkey = L"저장했습니다";
  EXPECT_EQ(TR(wkey), wkey);
  EXPECT_EQ(TR(nullptr), nullptr);
  // Under Korean, TRC drops the context and returns the bare text.
  EXPECT_EQ(TRC(L"용지 방향", L"가로"), std::wstring(L"가로"));
  EXPECT_EQ(TRC(L"x", nullptr), nullptr);
  EXPECT_EQ(TRA("no such key anywhere"), std::string("no such key anywhere"));
  EXPECT_EQ(pvi18n::MissCount(), 0);
  EXPECT_FALSE(pvi18n::IsRtl());
  EXPECT_STREQ(pvi18n::FontFace(), L"Malgun Gothic");
}

// The 5000-byte argument and the 300-byte key are far longer than any small stack buffer.
TEST(LookupKorean, FormattingHasNoFixedBuffer) {
  std::string longArg(5000, 'x');
  std::string key(300, 'k');
  key += " %s %d";
  std::string got = TRAF(key.c_str(), longArg.c_str(), 42);
  EXPECT_EQ(got, std::string(300, 'k') + " " + longArg + " 42");

  std::wstring wlong(20000, L'y');
  // 20000 characters is still under the limit, so this one is filled in.
  EXPECT_EQ(TRF(L"%ls/%d", wlong.c_str(), 7), wlong + L"/7");
  // Past 32767 characters the format comes back unfilled.
  std::wstring huge(40000, L'z');
  EXPECT_EQ(TRF(L"big %ls", huge.c_str()), L"big %ls");
}

// TrAll lists the source text first. An unknown key gives only itself, and none of these calls
// adds to the miss count.
TEST(LookupKorean, TrAllListsDistinctTranslations) {
  EXPECT_TRUE(pvi18n::TrAll(nullptr).empty());
  auto all = pvi18n::TrAll(L"no such key anywhere");
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0], L"no such key anywhere");
  int before = pvi18n::MissCount();
  auto saved = pvi18n::TrAll(L"저장했습니다");
  EXPECT_EQ(saved[0], L"저장했습니다");
  // Every pair is compared, so a translation that repeats the source or another pack's text fails.
  for (size_t i = 0; i < saved.size(); ++i)
    for (size_t j = i + 1; j < saved.size(); ++j) EXPECT_NE(saved[i], saved[j]);
  EXPECT_EQ(pvi18n::MissCount(), before);
}

TEST(TextConversion, Utf8AndWide) {
  EXPECT_EQ(pvi18n_rt::Utf8(nullptr), "");
  EXPECT_EQ(pvi18n_rt::Wide(nullptr), L"");
  // The input covers one, two, three and four UTF-8 bytes. 0x1F600 becomes four bytes only where
  // wchar_t is 32 bits, and the lone surrogate 0xD800 is encoded as three bytes rather than
  // dropped.
  const wchar_t w[] = {L'A', 0xE9, 0xD55C, 0x1F600, 0xD800, 0};
  std::string u = pvi18n_rt::Utf8(w);
  EXPECT_EQ(u, "A\xC3\xA9\xED\x95\x9C\xF0\x9F\x98\x80\xED\xA0\x80");
  EXPECT_EQ(pvi18n_rt::Wide(u.c_str()), std::wstring(w));
  // A three-byte sequence cut after its second byte keeps the bits read.
  std::wstring cut = pvi18n_rt::Wide("a\xED\x95");
  ASSERT_EQ(cut.size(), 2u);
  // Worked example: the low four bits of 0xED give 0xD, and 0x95 & 0x3F gives 0x15, so the second
  // character is (0xD << 6) | 0x15 = 0x355.
  EXPECT_EQ(static_cast<uint32_t>(cut[1]), (0xDu << 6) | 0x15u);
}

}  // namespace
