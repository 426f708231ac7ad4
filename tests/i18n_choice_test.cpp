// The language choice as a pure function of its inputs.
#include <gtest/gtest.h>

#include "pvi18n_internal.h"

using pvi18n_rt::ChooseLanguage;
using pvi18n_rt::LangInputs;

namespace {

// Code turns the chosen index into that locale's code through kLocales, so each row can name the
// language it expects in readable form instead of as a table position.
std::string Code(const LangInputs& in) { return pvi18n_gen::kLocales[ChooseLanguage(in)].code; }

// Args, Env and Preferred each fill one input source and leave every other field at its default,
// so a row built with one of them tests that source on its own.
LangInputs Args(std::vector<std::string> a) {
  LangInputs in;
  in.args = std::move(a);
  return in;
}

LangInputs Env(const std::string& v) {
  LangInputs in;
  in.hasEnv = true;
  in.env = v;
  return in;
}

LangInputs Preferred(std::vector<std::string> p) {
  LangInputs in;
  in.preferred = std::move(p);
  return in;
}

struct Row {
  const char* name;
  LangInputs in;
  const char* want;
};

TEST(LanguageChoice, Table) {
  LangInputs pref;
  pref.hasPref = true;
  pref.pref = "sv";
  LangInputs longPref = pref;
  longPref.pref = std::string(31, ' ') + "x";  // 32 bytes do not fit the 32-byte buffer
  // The preferred list is also set, so the row shows that skipping the over-long stored preference
  // still falls through to the next source, giving "fr".
  longPref.preferred = {"fr"};
  // A copy of pref, so this input has both an environment value and a stored preference, and the
  // row checks which one wins.
  LangInputs envBeatsPref = pref;
  envBeatsPref.hasEnv = true;
  envBeatsPref.env = "ja";
  LangInputs argsBeatEnv = Env("ja");
  argsBeatEnv.args = {"--lang=it"};
  // "en_US" is not accepted from the environment as it stands, so the choice goes on to the
  // preferred list, where "de-DE" gives "de".
  LangInputs badEnv = Env("en_US");
  badEnv.preferred = {"de-DE"};

  // Taken together, the rows give the order of precedence: arguments, then the environment, then
  // the stored preference, then the preferred list, and "en" when nothing matches.
  const Row rows[] = {
      {"equals form, any case", Args({"resize", "--lang=DE"}), "de"},
      {"pair form, first unknown", Args({"--lang", "xx", "--lang", "fr"}), "fr"},
      {"lang last is ignored", Args({"--lang"}), "en"},
      {"empty equals value", Args({"--lang="}), "en"},
      {"value after pair examined in turn", Args({"--lang", "--lang=pl"}), "pl"},
      {"plain element is no candidate", Args({"de"}), "en"},
      {"env upper case", Env("ZH-TW"), "zh-tw"},
      {"env not normalised", badEnv, "de"},
      {"preference", pref, "sv"},
      {"too long preference skipped", longPref, "fr"},
      {"env before preference", envBeatsPref, "ja"},
      {"arguments before env", argsBeatEnv, "it"},
      {"sr-Latn then zh-Hant-HK", Preferred({"sr-Latn", "zh-Hant-HK"}), "zh-tw"},
      {"nn-NO", Preferred({"nn-NO"}), "nb"},
      {"no_NO", Preferred({"no_NO"}), "nb"},
      {"pt-BR", Preferred({"pt-BR"}), "pt"},
      {"zh-Hans-CN", Preferred({"zh-Hans-CN"}), "zh-cn"},
      {"zh_HK", Preferred({"zh_HK"}), "zh-tw"},
      {"underscore locale", Preferred({"uk_UA"}), "uk"},
      {"nothing known", Preferred({"sr", "xx-YY"}), "en"},
      {"nothing at all", LangInputs{}, "en"},
      {"korean by argument", Args({"--lang", "ko"}), "ko"},
  };
  // The row's name is streamed into the failure message, so a mismatch points at the row that
  // failed.
  for (const auto& r : rows) EXPECT_EQ(Code(r.in), r.want) << r.name;
}

TEST(LanguageChoice, LongPreferredNameSkipped) {
  // A 64-character name normalises to the empty string, while "DE_at" is lower-cased and loses its
  // region, leaving "de".
  EXPECT_EQ(pvi18n_rt::NormalizePreferred(std::string(64, 'a')), "");
  EXPECT_EQ(pvi18n_rt::NormalizePreferred("DE_at"), "de");
  // A first entry that is far too long is skipped, and the next entry, "es", is chosen.
  EXPECT_EQ(Code(Preferred({"de-" + std::string(70, 'x'), "es"})), "es");
}

}  // namespace
