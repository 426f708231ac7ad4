// The command-line front: option scan, checks and records, run on the built
// program and compared byte for byte.
#include <gtest/gtest.h>

#include "testutil.h"

using pvtest::RunCli;

namespace {

std::string Err(const std::string& msg) { return "{\"op\":\"error\",\"msg\":\"" + msg + "\"}\n"; }

struct Row {
  std::vector<std::string> args;
  std::string want;
};

TEST(CliFront, RefusalsInKorean) {
  const std::string usage =
      "무엇을 할지 적어 주십시오: info|resize|convert|rotate|flip|crop|adjust|grayscale|autolevel|autocontrast|gamma|watermark|batch";
  const Row rows[] = {
      {{}, Err(usage)},
      {{"resize", "--in", "a.png", "--out"}, Err("--out 뒤에 값이 없습니다")},
      {{"resize", "--width", "12.5"}, Err("--width 의 값이 숫자가 아닙니다: 12.5")},
      {{"resize", "--width", "abc"}, Err("--width 의 값이 숫자가 아닙니다: abc")},
      {{"resize", "--width", "12px"}, Err("--width 의 값이 숫자가 아닙니다: 12px")},
      {{"resize", "--width", "nan"}, Err("--width 의 값이 숫자가 아닙니다: nan")},
      {{"resize", "--width", "12 "}, Err("--width 의 값이 숫자가 아닙니다: 12 ")},
      {{"resize", "--width", ""}, Err("--width 의 값이 숫자가 아닙니다: (빈 값)")},
      {{"resize", "--width", "inf"}, Err("--width 의 값이 숫자가 아닙니다: inf")},
      // Beyond the 32-bit field: refused, never wrapped (4294967386 would wrap to 90).
      {{"resize", "--quality", "4294967386"}, Err("--quality 의 값이 숫자가 아닙니다: 4294967386")},
      {{"resize", "--width", "2147483648"}, Err("--width 의 값이 숫자가 아닙니다: 2147483648")},
      {{"resize", "--width", "1e300"}, Err("--width 의 값이 숫자가 아닙니다: 1e300")},
      {{"resize", "--scale", "abc"}, Err("--scale 의 값이 숫자가 아닙니다: abc")},
      // Only the first refusal is reported.
      {{"resize", "--width", "x", "--height", "y"}, Err("--width 의 값이 숫자가 아닙니다: x")},
      {{"resize", "--gamma", "nan"}, Err("--gamma 는 0.1~5.0 이어야 합니다")},
      {{"resize", "--clip", "nan"}, Err("--clip 은 0~20 이어야 합니다")},
      {{"resize", "--clip", "20.01"}, Err("--clip 은 0~20 이어야 합니다")},
      {{"resize", "--quality", "0"}, Err("--quality 는 1~100 이어야 합니다")},
      {{"resize", "--quality", "101"}, Err("--quality 는 1~100 이어야 합니다")},
      {{"resize", "--gamma", "7", "--in", "a.png", "--out", "b.png"}, Err("--gamma 는 0.1~5.0 이어야 합니다")},
      {{"info", "--in", "a.jpg", "--quality", "0"}, Err("--quality 는 1~100 이어야 합니다")},
      {{"watermark", "--mark", "m.png", "--pos", "zz"}, Err("--pos 는 br·bl·tr·tl·c 중 하나여야 합니다: zz")},
      {{"watermark", "--pos", "zz"}, Err("watermark: --in 이 필요합니다")},
      {{"resize"}, Err("resize: --in 이 필요합니다")},
      {{"Resize", "--in", "a.png"}, Err("Resize: --out 이 필요합니다")},
      {{"resize", "--in", "--out", "x.png"}, Err("모르는 옵션입니다: x.png")},
      {{"resize", "-in", "a.png"}, Err("모르는 옵션입니다: -in")},
      {{"resize", "--IN", "a.png"}, Err("모르는 옵션입니다: --IN")},
      {{"resize", "--in=a.png"}, Err("모르는 옵션입니다: --in=a.png")},
      {{"resize", "--lang", "xx"}, Err("모르는 옵션입니다: --lang")},
      // A refused value ends the scan before a later unknown name is seen.
      {{"resize", "--width", "x", "--bogus"}, Err("--width 의 값이 숫자가 아닙니다: x")},
      {{"resize", "--bogus", "--width", "x"}, Err("모르는 옵션입니다: --bogus")},
      // Quote, backslash, tab, line feed and control bytes are escaped.
      {{"resize", "a\"b\\c\td\ne\x01"}, Err("모르는 옵션입니다: a\\\"b\\\\c\\td\\ne\\u0001")},
      // Invalid UTF-8 becomes U+FFFD; valid characters stay.
      {{"resize", "\xff\xc3(\xed\xa0\x80é"},
       Err("모르는 옵션입니다: \xEF\xBF\xBD\xEF\xBF\xBD(\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDé")},
  };
  for (const auto& r : rows) {
    auto res = RunCli(r.args);
    std::string joined;
    for (const auto& a : r.args) joined += "[" + a + "]";
    EXPECT_EQ(res.out, r.want) << joined;
    EXPECT_EQ(res.status, 1) << joined;
    EXPECT_EQ(res.err, "") << joined;
  }
}

TEST(CliFront, NumbersAcceptedAsStrtodReadsThem) {
  // Accepted values pass the scan and the checks; the run then stops at the
  // missing --out, which shows the scan accepted them.
  const std::vector<std::vector<std::string>> ok = {
      {"--width", "1e2"}, {"--width", "0x10"}, {"--width", " 7"}, {"--width", "-3"},
      {"--quality", "1"}, {"--quality", "100"}, {"--gamma", "0.1"}, {"--gamma", "5"},
      {"--clip", "0"}, {"--clip", "20"}, {"--pos", "zz"}, {"--scale", "inf"},
      {"--width", "2147483647"}, {"--width", "-2147483648"},
  };
  for (const auto& extra : ok) {
    std::vector<std::string> args{"resize", "--in", "a.png"};
    args.insert(args.end(), extra.begin(), extra.end());
    auto res = RunCli(args);
    EXPECT_EQ(res.out, Err("resize: --out 이 필요합니다")) << extra[0] << " " << extra[1];
  }
}

// Asked for help, the program prints its usage with every command as text
// and succeeds; the words around the command list are translated.
TEST(CliFront, HelpPrintsTheUsage) {
  const std::string commands =
      "info|resize|convert|rotate|flip|crop|adjust|grayscale|autolevel|autocontrast|gamma|watermark|batch\n";
  for (const char* help : {"--help", "-h"}) {
    SCOPED_TRACE(help);
    auto res = RunCli({help});
    EXPECT_EQ(res.out, "사용법: pravik-img <명령> --in <파일> [--out <파일>] [옵션…]\n명령: " + commands);
    EXPECT_EQ(res.status, 0);
    EXPECT_EQ(res.err, "");
    res = RunCli({help}, {"PV_LANG=en"});
    EXPECT_EQ(res.out, "Usage: pravik-img <command> --in <file> [--out <file>] [options…]\nCommands: " + commands);
  }
  // As an option of a command it is no option of that command.
  EXPECT_EQ(RunCli({"resize", "--help"}).out, Err("모르는 옵션입니다: --help"));
}

TEST(CliFront, LanguageFromArgumentsAndEnvironment) {
  // --lang is refused as an option, yet the refusal is printed in English.
  auto res = RunCli({"resize", "--lang", "en"});
  EXPECT_EQ(res.out, Err("Unknown option: --lang"));
  EXPECT_EQ(res.status, 1);

  res = RunCli({}, {"PV_LANG=en"});
  EXPECT_EQ(res.out, Err("Please specify a command: "
                         "info|resize|convert|rotate|flip|crop|adjust|grayscale|autolevel|autocontrast|gamma|watermark|batch"));
  res = RunCli({"resize", "--width", ""}, {"PV_LANG=en"});
  EXPECT_EQ(res.out, Err("The value of --width is not a number: (empty)"));
  res = RunCli({"resize", "--in", "a.png", "--out"}, {"PV_LANG=EN"});
  EXPECT_EQ(res.out, Err("No value after --out"));
}

}  // namespace
