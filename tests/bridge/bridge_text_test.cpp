// The viewer's text functions in the language of the run (each suite runs
// once in Korean and once in English).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PVImgBridge.h"
#include "Text.h"
#include "viewer_harness.h"

namespace {

// Checks the viewer's text helpers in whichever language the run uses: T translates a key, M
// strips menu hints, and TF and TFormat fill printf-style formats. ByLang holds one expected text
// per language, and now() picks one through English(), so each table serves both runs. Tests read
// the miss counter before and after their lookups, so the order of those calls matters.
bool English() { return PVImgBridge::lang() == "en"; }

// One expected text per language of the run.
struct ByLang {
  QString ko;
  QString en;
  QString now() const { return English() ? en : ko; }
};

TEST(Text, LanguageOfTheRun) {
  const QString lang = PVImgBridge::lang();
  EXPECT_TRUE(lang == "ko" || lang == "en") << lang.toStdString();
  EXPECT_FALSE(PVImgBridge::isRtl());
}

TEST(Text, TranslatesAndCountsMisses) {
  const int before = PVImgBridge::missCount();
  EXPECT_EQ(T("열기…\tCtrl+O"), (ByLang{"열기…\tCtrl+O", "Open…\tCtrl+O"}.now()));
  EXPECT_EQ(T("바뀐 것이 없습니다"), (ByLang{"바뀐 것이 없습니다", "No changes"}.now()));
  EXPECT_EQ(PVImgBridge::missCount(), before);
  EXPECT_EQ(T("번역이 없는 글"), QString("번역이 없는 글"));
  EXPECT_EQ(T("번역이 없는 글"), QString("번역이 없는 글"));
  // In English the untranslated key is looked up twice and adds two misses, so a repeated miss
  // counts again; in Korean it adds none.
  EXPECT_EQ(PVImgBridge::missCount(), before + (English() ? 2 : 0));
  if (!English()) {
    // The Korean run must have no misses from any test so far, not only from this one.
    EXPECT_EQ(PVImgBridge::missCount(), 0);
  }
  // Empty and unpaired-surrogate keys reach the lookup as the empty text.
  EXPECT_EQ(T(QString()), QString(""));
  EXPECT_FALSE(T(QString()).isNull());
  EXPECT_EQ(T(QString(QChar(0xd800))), QString(""));
}

TEST(Text, MenuTitlesLoseTheirHints) {
  const std::vector<std::pair<QString, ByLang>> cases = {
      {"열기…\tCtrl+O", {"열기…", "Open…"}},
      {"파일(&F)", {"파일", "File"}},
      {"메타데이터(&D)", {"메타데이터", "Metadata"}},  // English: a mnemonic inside the word
      {"바뀐 것이 없습니다", {"바뀐 것이 없습니다", "No changes"}},
      {"없는 제목(S)", {"없는 제목(S)", "없는 제목(S)"}},  // no ampersand: not a hint
      {"A(&B)C(&D)&E\tF(&G)", {"ACE", "ACE"}},
  };
  // Traced through the last case: "(&B)" and "(&D)" vanish, "&E" keeps only "E", and everything
  // from the tab on is dropped, giving "ACE".
  for (const auto& [key, want] : cases) EXPECT_EQ(M(key), want.now()) << key.toStdString();
}

TEST(Text, FormatsTranslatedTexts) {
  struct Case {
    const char* name;
    QString got;
    ByLang want;
  };
  const std::vector<Case> cases = {
      {"two texts", TF("%ls  →  실패: %ls", QString("a.jpg"), QString("이유")),
       {"a.jpg  →  실패: 이유", "a.jpg  →  Failed: 이유"}},
      {"an integer", TF("%d 개 마쳤습니다.", 3), {"3 개 마쳤습니다.", "3 done."}},
      {"a real with precision", TF("새 판을 받는 중입니다 — %.1f MB", 3.14),
       {"새 판을 받는 중입니다 — 3.1 MB", "Downloading the new version — 3.1 MB"}},
      {"missing argument", TF("%d 개 마쳤습니다."), {"%d 개 마쳤습니다.", "%d done."}},
      {"wrong-typed argument", TF("%d 개 마쳤습니다.", QString("x")), {"%d 개 마쳤습니다.", "%d done."}},
  };
  // A missing or wrong-typed argument leaves the translated format unfilled rather than partly
  // filled.
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want.now()) << c.name;
}

TEST(Text, Formatter) {
  struct Case {
    const char* fmt;
    std::vector<TfArg> args;
    QString want;
  };
  const std::vector<Case> cases = {
      {"%.1f", {3.14}, "3.1"},
      {"%5d|%-4d|%+d", {42, 7, 3}, "   42|7   |+3"},
      {"%05.1f %.0f", {3.14159, 2.4}, "003.1 2"},
      {"100%% %d", {5}, "100% 5"},
      {"%@ and %@", {QString("a"), "b"}, "a and b"},
      {"%@ %d", {1, QString("x")}, "%@ %d"},  // each keeps its place
      {"%d %d", {1}, "1 %d"},
      {"%x %d", {4}, "%x 4"},  // unknown conversions take no argument
      {"%1234d", {1}, "%1234d"},
      {"%5@", {QString("a")}, "%5@"},
      {"end %", {}, "end %"},
      {"%f", {1}, "%f"},
      {"%d", {-2147483647 - 1}, "-2147483648"},
      {"%.2f", {1e300}, QString::asprintf("%.2f", 1e300)},
  };
  // Each argument stays with its own specifier: in "%@ %d" with {1, "x"} neither type matches, so
  // both stay literal, while "%x" takes no argument and the 4 fills "%d".
  for (const Case& c : cases) EXPECT_EQ(TFormat(c.fmt, c.args), c.want) << c.fmt;
}

}  // namespace
