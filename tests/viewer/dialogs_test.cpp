// The image window's dialogs, answered by a responder: the form, the number,
// text, size and rotation prompts, the save panel and the three boxes.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QApplication>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QSlider>
#include <QUrl>
#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "Alert.h"
#include "CNumber.h"
#include "Dialogs.h"
#include "Modal.h"
#include "PVImgBridge.h"
#include "Text.h"
#include "dialog_script.h"
#include "reading_order.h"
#include "testutil.h"
#include "url_catcher.h"
#include "viewer_harness.h"

using namespace dialogtest;

// Both readers take a number only when the whole text is one, in the C locale's form: no blanks
// around it, no comma as the decimal sign, nothing trailing. The integer reader also rejects
// fractions and exponents, and anything beyond the long long range.
TEST(CNumber, ReadsWholeCLocaleNumbersOnly) {
  struct Case {
    const char* text;
    // An empty optional means the reader must refuse that text.
    std::optional<double> real;
    std::optional<long long> integer;
  };
  // The last two rows sit on the 64-bit edge: 2^63 - 1 is still an integer, while 2^63 is only
  // accepted as a real. "1e999" overflows a double, so the real reader refuses it too.
  const Case cases[] = {
      {"5", 5, 5},
      {"1.5", 1.5, std::nullopt},
      {"-0.25", -0.25, std::nullopt},
      {"+12", 12, 12},
      {"-5", -5, -5},
      {"1e3", 1000, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {" 5", std::nullopt, std::nullopt},
      {"\t5", std::nullopt, std::nullopt},
      {"5 ", std::nullopt, std::nullopt},
      {"1e", std::nullopt, std::nullopt},
      {"1,5", std::nullopt, std::nullopt},
      {"12a", std::nullopt, std::nullopt},
      {"+", std::nullopt, std::nullopt},
      {"1e999", std::nullopt, std::nullopt},
      {"9223372036854775807", 9223372036854775807.0, 9223372036854775807LL},
      {"9223372036854775808", 9223372036854775808.0, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Comparing optionals means a refusal must come back as nullopt, not as zero.
    EXPECT_EQ(CNumber::real(QString::fromUtf8(c.text)), c.real);
    EXPECT_EQ(CNumber::integer(QString::fromUtf8(c.text)), c.integer);
  }
  // The text holds a NUL character in the middle, so a reader that stopped at it and returned 1
  // would fail here.
  EXPECT_EQ(CNumber::integer(QStringLiteral("1") + QChar(0) + QStringLiteral("2")), std::nullopt);
  // Only ASCII digits count, even though these read as digits in their own script.
  EXPECT_EQ(CNumber::integer(QStringLiteral("١٢")), std::nullopt);  // digits of another script
}

// Each prompt opens with its first control focused and a field's text
// selected, so typing replaces it at once.
TEST(Form, PromptsOpenWithTheFirstControlFocusedAndItsTextSelected) {
  struct Case {
    const char* field;
    // The prompts are built from their arguments, so the expected selection follows them: a gamma
    // of 1 is shown with two decimals.
    QString selected;  // empty: not a text field
    std::function<void()> ask;
  };
  const Case cases[] = {
      {"value", "1.00", [] { Dialogs::askNumber("Gamma", "Gamma", 1, 0.1, 5); }},
      {"text", "a.png", [] { Dialogs::askText("Rename", "Name", "a.png"); }},
      {"width", "4000", [] { Dialogs::askSize(4000, 3000); }},
      {"rotation", "", [] { Dialogs::askRotate(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    QString focused, selected;
    // The dialog is shown and events are processed so Qt actually gives the focus before it is
    // read. The dialog is hidden again before the step answers.
    Script script({[&](QDialog& d) {
      d.show();
      QApplication::processEvents();
      QWidget* f = QApplication::focusWidget();
      // A focus widget counts only if it belongs to this dialog's window. A widget left focused
      // elsewhere gives an empty name and fails the check.
      focused = f && f->window() == &d ? f->objectName() : QString();
      if (auto* edit = qobject_cast<QLineEdit*>(f)) selected = edit->selectedText();
      d.hide();
      // Cancel makes each prompt return without a value, so no case depends on what the others
      // would return.
      return kCancel;
    }});
    c.ask();
    EXPECT_EQ(focused, c.field);
    EXPECT_EQ(selected, c.selected);
  }
}

TEST(Form, ShowsItsRowsAndGivesTheControlsBack) {
  // The fields are owned by the test, not by the form, and are created before any dialog exists.
  auto a = Dialogs::field(QStringLiteral("abc"));
  auto b = Dialogs::field(QString());
  // A new field starts 160 pixels wide.
  EXPECT_EQ(a->width(), 160);
  QStringList labels;
  Script script({[&](QDialog& d) {
    // Row labels are named label0, label1 and so on, in the order the rows were given.
    for (int i = 0; i < 2; ++i) labels << Find<QLabel>(d, i ? "label1" : "label0")->text();
    // While the form is up, the field lives inside its dialog window.
    EXPECT_EQ(a->window(), &d);
    return kOk;
  }});
  // OK makes form return true.
  EXPECT_TRUE(Dialogs::form(QStringLiteral("제목"), {{QStringLiteral("하나"), a.get()}, {QStringLiteral("둘"), b.get()}}));
  EXPECT_EQ(labels, (QStringList{QStringLiteral("하나"), QStringLiteral("둘")}));
  ASSERT_EQ(script.seen().size(), 1u);
  EXPECT_EQ(script.seen()[0].name, "form");
  EXPECT_EQ(script.seen()[0].message, "제목");
  EXPECT_EQ(script.seen()[0].buttons, (QStringList{K("확인", "OK"), K("취소", "Cancel")}));
  // After the form closes it hands the field back detached, with its text kept, so the caller
  // reads the answer from its own control.
  EXPECT_EQ(a->parent(), nullptr);
  EXPECT_EQ(a->text(), "abc");

  // This Script replaces the responder while the first one is still alive, so the newest Script is
  // the one that answers. Both clear the responder when they go out of scope.
  Script cancel({Answer(kCancel)});
  EXPECT_FALSE(Dialogs::form(QStringLiteral("제목"), {{QStringLiteral("하나"), a.get()}}));
}

TEST(AskNumber, ReadsTheFieldOrShowsTheGammaMessage) {
  struct Case {
    const char* typed;
    std::optional<double> result;
  };
  // A comma is taken as the decimal sign ("1,5" gives 1.5), but "1,5,0" is refused. The range 0.1
  // to 5 includes both ends, so 0.1 and 5 pass while 0.05 and 6 fail. Blanks, text, "nan" and a
  // bare exponent fail as well.
  const Case cases[] = {{"1,5", 1.5}, {"5", 5.0},           {"0.1", 0.1},          {"2.2", 2.2},
                        {" 2", {}},   {"2 ", {}},            {"abc", {}},           {"0.05", {}},
                        {"6", {}},    {"7", {}},             {"", {}},              {"1e", {}},
                        {"nan", {}},  {"1,5,0", {}}};
  const QString gamma = K("감마는 0.1 에서 5.0 사이여야 합니다.", "Gamma must be between 0.1 and 5.0.");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    QString shown;
    // The step overwrites the field with setText. No textEdited is needed here, because askNumber
    // reads the field after OK.
    Script script({[&](QDialog& d) {
      auto* f = Find<QLineEdit>(d, "value");
      shown = f->text();
      f->setText(QString::fromUtf8(c.typed));
      return kOk;
    }});
    EXPECT_EQ(Dialogs::askNumber(QStringLiteral("감마"), QStringLiteral("값"), 1, 0.1, 5), c.result);
    EXPECT_EQ(shown, "1.00");
    // A refused value adds exactly one more dialog, the message, which the script answers with its
    // first button. askNumber then returns nothing and does not prompt again.
    ASSERT_EQ(script.seen().size(), c.result ? 1u : 2u);
    if (!c.result) {
      // The message is the fixed gamma range text, whatever title and label the prompt was given.
      EXPECT_EQ(script.seen()[1].message, gamma);
    }
  }
  Script cancel({Answer(kCancel)});
  // Cancel gives nullopt and shows no message.
  EXPECT_EQ(Dialogs::askNumber(QStringLiteral("감마"), QStringLiteral("값"), 2.25, 0.1, 5), std::nullopt);
  EXPECT_EQ(cancel.seen().size(), 1u);
}

TEST(AskText, TrimsBlanksAndTabsButNotLineEnds) {
  // Spaces, tabs, the ideographic space and the no-break space are all trimmed, but a trailing
  // newline stays. Text that is all blanks gives an empty string, not nullopt.
  const std::pair<const char*, const char*> cases[] = {
      {"  photo.jpg\t", "photo.jpg"}, {"\u3000name\u00a0", "name"}, {" a\n", "a\n"}, {"   ", ""}};
  for (const auto& [typed, want] : cases) {
    SCOPED_TRACE(typed);
    QString shown;
    Script script({[&](QDialog& d) {
      auto* f = Find<QLineEdit>(d, "text");
      shown = f->text();
      f->setText(QString::fromUtf8(typed));
      return kOk;
    }});
    EXPECT_EQ(Dialogs::askText(QStringLiteral("이름 변경"), QStringLiteral("새 이름:"), QStringLiteral("old.jpg")),
              QString::fromUtf8(want));
    // The field opens with the value passed in.
    EXPECT_EQ(shown, "old.jpg");
  }
  Script cancel({Answer(kCancel)});
  EXPECT_EQ(Dialogs::askText(QStringLiteral("t"), QStringLiteral("l"), QStringLiteral("v")), std::nullopt);
}

TEST(SizeKeeper, KeepsTheRatioOfTheOpeningSizeWhileLocked) {
  struct Case {
    int w, h;
    bool locked;
    bool typeWidth;
    const char* typed;
    const char* partner;  // the other field afterwards
  };
  // Worked through, locked at 4000x3000: typing width 1000 gives height 1000*3000/4000 = 750, and
  // typing height 300 gives width 300*4000/3000 = 400. At 2x3, width 3 gives height 3*3/2 = 4.5,
  // which becomes 5.
  const Case cases[] = {
      {4000, 3000, true, true, "1000", "750"},
      {4000, 3000, true, false, "300", "400"},
      {3000, 1, true, true, "1", "1"},        // 0.0003 is raised to 1
      {3000, 1, true, false, "2", "6000"},
      {2, 3, true, true, "3", "5"},           // 4.5 rounds away from zero
      {2, 3, true, true, "+3", "5"},
      {4000, 3000, false, true, "1000", "3000"},
      {4000, 3000, true, true, "0", "3000"},
      {4000, 3000, true, true, "-5", "3000"},
      {4000, 3000, true, true, "12a", "3000"},
      {4000, 3000, true, true, " 12", "3000"},
      {4000, 3000, true, true, "", "3000"},
      {1, 3000, true, true, "9223372036854775807", "3000"},  // beyond 64 bits: left alone
      {1, 3000, true, true, "3074457345618258", "9223372036854773760"},
      {0, 3000, true, true, "5", "3000"},     // a zero side gives no ratio
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " " + c.typed);
    QLineEdit fw(QString::number(c.w));
    QLineEdit fh(QString::number(c.h));
    QCheckBox lock;
    lock.setChecked(c.locked);
    // The keeper is told the opening size and the lock box. It is declared after the fields and
    // the box, so it is destroyed before them.
    Dialogs::SizeKeeper keeper(&fw, &fh, &lock, c.w, c.h);
    // Type is used rather than setText, because the keeper reacts only to user edits (textEdited).
    Type(c.typeWidth ? &fw : &fh, QString::fromUtf8(c.typed));
    EXPECT_EQ((c.typeWidth ? fh : fw).text(), QString::fromUtf8(c.partner));
  }
  // Each new edit refers to the opening size, and a change made by the
  // program is no edit.
  QLineEdit fw(QStringLiteral("4000")), fh(QStringLiteral("3000"));
  QCheckBox lock;
  lock.setChecked(true);
  Dialogs::SizeKeeper keeper(&fw, &fh, &lock, 4000, 3000);
  Type(&fw, QStringLiteral("1000"));
  // The height of 1500 is scaled by the opening 4000:3000, giving width 2000, not by the 1000x750
  // just typed.
  Type(&fh, QStringLiteral("1500"));
  EXPECT_EQ(fw.text(), "2000");
  // setText sends no textEdited, so the height stays 1500.
  fw.setText(QStringLiteral("8"));
  EXPECT_EQ(fh.text(), "1500");
}

TEST(AskSize, GivesBothSidesOrNone) {
  struct Case {
    const char* width;
    const char* height;
    std::optional<std::pair<int, int>> result;
  };
  // A leading plus sign and leading zeros are accepted. A value over INT_MAX but within long long
  // is clamped to INT_MAX, while a 20-digit value is refused outright.
  const Case cases[] = {
      {"640", "480", std::make_pair(640, 480)},
      {"+7", "0009", std::make_pair(7, 9)},
      {"0", "480", std::nullopt},
      {"640", "-5", std::nullopt},
      {"12a", "480", std::nullopt},
      {"640", "", std::nullopt},
      {"99999999999", "480", std::make_pair(INT_MAX, 480)},  // the resize refuses it
      {"99999999999999999999", "480", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.width) + "x" + c.height);
    Script script({[&](QDialog& d) {
      Find<QLineEdit>(d, "width")->setText(QString::fromUtf8(c.width));
      Find<QLineEdit>(d, "height")->setText(QString::fromUtf8(c.height));
      return kOk;
    }});
    EXPECT_EQ(Dialogs::askSize(4000, 3000), c.result);
    // Invalid sizes yield nullopt without a message box, unlike askNumber.
    EXPECT_EQ(script.seen().size(), 1u);  // no message either way
  }
}

TEST(AskSize, TheLockWorksInsideThePrompt) {
  QStringList shown;
  Script script({[&](QDialog& d) {
    auto* fw = Find<QLineEdit>(d, "width");
    auto* lock = Find<QCheckBox>(d, "lock");
    shown << fw->text() << Find<QLineEdit>(d, "height")->text() << lock->text()
          << QString::number(lock->isChecked());
    // The third label belongs to the lock row and is empty.
    for (int i = 0; i < 3; ++i) shown << Find<QLabel>(d, ("label" + std::to_string(i)).c_str())->text();
    // The lock opens checked, so typing 1000 into the width drives the height to 750 before OK.
    Type(fw, QStringLiteral("1000"));
    return kOk;
  }});
  EXPECT_EQ(Dialogs::askSize(4000, 3000), std::make_pair(1000, 750));
  EXPECT_EQ(shown, (QStringList{"4000", "3000", K("너비:높이 비율고정", "Lock width:height ratio"), "1",
                                K("너비", "Width"), K("높이", "Height"), ""}));
  EXPECT_EQ(script.seen()[0].message, K("크기 변경", "Resize"));

  Script off({[](QDialog& d) {
    // With the lock cleared first, the height stays at its opening 3000.
    Find<QCheckBox>(d, "lock")->setChecked(false);
    Type(Find<QLineEdit>(d, "width"), QStringLiteral("1000"));
    return kOk;
  }});
  EXPECT_EQ(Dialogs::askSize(4000, 3000), std::make_pair(1000, 3000));

  Script cancel({Answer(kCancel)});
  EXPECT_EQ(Dialogs::askSize(4000, 3000), std::nullopt);
}

TEST(AskRotate, GivesTheCodeOfTheChoice) {
  QStringList titles;
  Script first({[&](QDialog& d) {
    auto* pop = Find<QComboBox>(d, "rotation");
    for (int i = 0; i < pop->count(); ++i) titles << pop->itemText(i);
    return kOk;
  }});
  // OK with the selection left alone returns the first item's code.
  EXPECT_EQ(Dialogs::askRotate(), 90);
  EXPECT_EQ(first.seen()[0].message, K("이미지 회전", "Rotate image"));
  EXPECT_EQ(titles, (QStringList{M(QStringLiteral("우로 90° 회전\tCtrl+Shift+R")), M(QStringLiteral("180° 회전")),
                                 M(QStringLiteral("좌로 90° 회전\tCtrl+Shift+L")), K("좌우 반전", "Flip horizontal"),
                                 K("상하 반전", "Flip vertical")}));
  // The first item holds no tab character, even though the text given to M contains one.
  EXPECT_FALSE(titles[0].contains(u'\t'));

  // The codes follow the item order: the three rotations in degrees, then -1 for the horizontal
  // flip and -2 for the vertical flip.
  const int codes[] = {90, 180, 270, -1, -2};
  for (int i = 0; i < 5; ++i) {
    Script pick({[i](QDialog& d) {
      Find<QComboBox>(d, "rotation")->setCurrentIndex(i);
      return kOk;
    }});
    EXPECT_EQ(Dialogs::askRotate(), codes[i]);
  }
  // A choice made before Cancel is dropped: the result is nullopt.
  Script cancel({[](QDialog& d) {
    Find<QComboBox>(d, "rotation")->setCurrentIndex(2);
    return kCancel;
  }});
  EXPECT_EQ(Dialogs::askRotate(), std::nullopt);
}

namespace {

// Answers the save panel: the name typed, optionally a filter chosen, the
// slider set, then OK or Cancel.
Script::Step Panel(QString name, int quality, int answer = QDialog::Accepted, QString filter = {}) {
  // Name, quality, answer and filter are captured by value, so the step can outlive the call that
  // built it.
  return [=](QDialog& d) {
    auto* panel = qobject_cast<QFileDialog*>(&d);
    EXPECT_NE(panel, nullptr);
    // A dialog that is not a file panel is rejected, so the call under test returns instead of
    // acting on a wrong dialog.
    if (!panel) return int(QDialog::Rejected);
    if (!filter.isEmpty()) {
      panel->selectNameFilter(filter);
      // Selecting a filter in code does not emit filterSelected, which Qt sends only for the
      // user's choice. It is emitted here so anything listening sees the change.
      emit panel->filterSelected(filter);  // as the panel's own list does
    }
    // An empty name keeps the file the panel was opened with.
    if (!name.isEmpty()) panel->selectFile(name);
    Find<QSlider>(d, "quality")->setValue(quality);
    return answer;
  };
}

}  // namespace

TEST(AskSavePath, KeepsTheQualityOfEveryConfirmedPanel) {
  pvtest::TempDir dir;
  const QString folder = QString::fromStdString(dir.path());
  // lastQuality is static and shared across calls and tests, so it is set to a known 90 first.
  Dialogs::lastQuality = 90;
  int startedAt = 0;
  QStringList filters;
  QString suggested;
  Script first({[&](QDialog& d) {
    auto* panel = qobject_cast<QFileDialog*>(&d);
    startedAt = Find<QSlider>(d, "quality")->value();
    filters = panel->nameFilters();
    suggested = panel->selectedFiles().value(0);
    // The panel must be Qt's own, not the native one, for the quality slider and its label to be
    // found among its children.
    EXPECT_TRUE(panel->testOption(QFileDialog::DontUseNativeDialog));
    EXPECT_EQ(panel->acceptMode(), QFileDialog::AcceptSave);
    EXPECT_EQ(Find<QLabel>(d, "qualityLabel")->text(), K("품질(%)", "Quality (%)"));
    // The test's own checks run first, then the shared Panel step does the answering.
    return Panel(folder + "/shot.JPG", 75)(d);
  }});
  EXPECT_EQ(Dialogs::askSavePath(folder + "/photo.png"), folder + "/shot.JPG");
  EXPECT_EQ(startedAt, 90);
  EXPECT_EQ(suggested, folder + "/photo.png");
  EXPECT_EQ(filters.size(), PVImgBridge::writeExtensions().size());
  // The filters follow writeExtensions in order, with JPG first and AVIF ninth.
  EXPECT_EQ(filters.value(0), "JPG (*.jpg)");
  EXPECT_EQ(filters.value(8), "AVIF (*.avif)");
  EXPECT_EQ(Dialogs::lastQuality, 75);

  // A refused extension still keeps the slider's value.
  Script gif({[&](QDialog& d) {
    startedAt = Find<QSlider>(d, "quality")->value();
    return Panel(folder + "/shot.gif", 60)(d);
  }});
  EXPECT_EQ(Dialogs::askSavePath(QString()), std::nullopt);
  EXPECT_EQ(startedAt, 75);
  ASSERT_EQ(gif.seen().size(), 2u);
  EXPECT_EQ(gif.seen()[1].message, K("바꿀 형식을 골라 주십시오.", "Please choose a format to convert to."));
  // The slider's value is stored even when the chosen extension is then refused.
  EXPECT_EQ(Dialogs::lastQuality, 60);

  Script cancel({Panel(folder + "/shot.png", 30, QDialog::Rejected)});
  EXPECT_EQ(Dialogs::askSavePath(QString()), std::nullopt);
  EXPECT_EQ(cancel.seen().size(), 1u);
  // Cancel leaves lastQuality as it was and shows no message.
  EXPECT_EQ(Dialogs::lastQuality, 60);
}

// The slider says its value as a number beside it, from the start and as it
// moves.
TEST(AskSavePath, TheQualitySliderShowsItsNumber) {
  // The label must show the stored quality before the slider is moved.
  Dialogs::lastQuality = 85;
  QStringList shown;
  Script script({[&](QDialog& d) {
    auto* slider = Find<QSlider>(d, "quality");
    auto* number = Find<QLabel>(d, "qualityValue");
    shown << number->text();
    for (int v : {10, 57, 100}) {
      slider->setValue(v);
      shown << number->text();
    }
    return int(QDialog::Rejected);
  }});
  EXPECT_EQ(Dialogs::askSavePath(QString()), std::nullopt);
  EXPECT_EQ(shown, (QStringList{"85", "10", "57", "100"}));
  // The shared quality is put back to 90, the value the first save test also sets.
  Dialogs::lastQuality = 90;
}

TEST(AskSavePath, TakesEveryWritableExtensionAndTheFiltersForBareNames) {
  pvtest::TempDir dir;
  const QString folder = QString::fromStdString(dir.path());
  for (const QString& ext : PVImgBridge::writeExtensions()) {
    // Extensions are matched without regard to case, and the path comes back with the case as
    // typed.
    for (const QString& e : {ext, ext.toUpper()}) {
      Script script({Panel(folder + "/a." + e, 80)});
      EXPECT_EQ(Dialogs::askSavePath(QString()), folder + "/a." + e);
    }
  }
  // Only the last suffix counts: "a.jpg.txt" is refused, as is a name ending in a bare dot.
  const std::pair<const char*, bool> others[] = {{"a.heic", false}, {"a.psd", false}, {"a.", false}, {"a.jpg.txt", false}};
  for (const auto& [name, ok] : others) {
    Script script({Panel(folder + "/" + name, 80)});
    EXPECT_EQ(Dialogs::askSavePath(QString()).has_value(), ok) << name;
  }
  // A bare name takes the chosen filter's extension, at first the
  // suggested file's.
  Script png({Panel(folder + "/photo", 80, QDialog::Accepted, QStringLiteral("PNG (*.png)"))});
  EXPECT_EQ(Dialogs::askSavePath(QString()), folder + "/photo.png");
  Script webp({Panel(folder + "/photo", 80)});
  EXPECT_EQ(Dialogs::askSavePath(folder + "/old.webp"), folder + "/photo.webp");
  Script first({Panel(folder + "/photo", 80)});
  // gif cannot be written, so a bare name falls back to the first filter's extension, jpg.
  EXPECT_EQ(Dialogs::askSavePath(folder + "/old.gif"), folder + "/photo.jpg");
}

// ---- the boxes ----

namespace {

// A JPEG made by ImageMagick with the camera data given to exiftool.
QString Photo(const pvtest::TempDir& dir, const std::string& name, const std::string& size,
              const std::string& tags) {
  // The directory joined with the name gives a std::string path.
  const std::string path = dir / name;
  // The image is a flat gray one of the given WxH size.
  pvtest::RunResult r = pvtest::Shell("convert -size " + size + " xc:gray '" + path + "'");
  EXPECT_EQ(r.status, 0) << r.err;
  // With no tags, exiftool is not run, so the file carries no camera data.
  if (!tags.empty()) {
    r = pvtest::Shell("exiftool -q -overwrite_original " + tags + " '" + path + "'");
    EXPECT_EQ(r.status, 0) << r.err;
  }
  return QString::fromStdString(path);
}

// Splits the first dialog's informative text into lines. at(0) throws if no dialog was shown.
QStringList InfoLines(const Script& s) { return s.seen().at(0).informative.split(u'\n'); }

PVImgRef Picture(int w, int h, int ch) {
  imgops::Buf b;
  b.w = w;
  b.h = h;
  b.ch = ch;
  // The size is widened to size_t before multiplying, so large sides do not overflow int. Every
  // byte is set to 200.
  b.px.assign(static_cast<size_t>(w) * h * ch, 200);
  return std::make_shared<const PVImg>(b);
}

}  // namespace

TEST(ShowExif, ListsTheCameraDataAndOpensThePosition) {
  PV_REQUIRE_TOOLS("convert", "exiftool");
  pvtest::TempDir dir;
  const QString path = Photo(dir, "gps.jpg", "64x48",
                             "-Make=Canon -Model='EOS 5D' -LensModel='EF 50mm' "
                             "'-DateTimeOriginal=2021:05:06 07:08:09' -ExposureTime=0.004 -FNumber=2.8 "
                             "-ISO=200 -FocalLength=50 -GPSLatitude=37.5665 -GPSLatitudeRef=N "
                             "-GPSLongitude=126.978 -GPSLongitudeRef=W");
  // Catches opened http and https links, so nothing is really opened during the test.
  UrlCatcher catcher({QStringLiteral("https"), QStringLiteral("http")});
  Script look({Answer(kOk)});
  Dialogs::showExif(path);
  ASSERT_EQ(look.seen().size(), 1u);
  EXPECT_EQ(look.seen()[0].name, "exif");
  EXPECT_EQ(look.seen()[0].message, K("촬영정보(EXIF)", "EXIF info"));
  // Make and model share one line. An exposure of 0.004 s shows as its reciprocal, 1/250. The W
  // reference makes the longitude negative, and positions show five decimals.
  EXPECT_EQ(InfoLines(look), (QStringList{"Canon EOS 5D", K("렌즈: EF 50mm", "Lens: EF 50mm"),
                                          K("찍은 때: 2021:05:06 07:08:09", "Date taken: 2021:05:06 07:08:09"),
                                          K("노출: 1/250 초", "Exposure: 1/250 s"),
                                          K("조리개: f/2.8", "Aperture: f/2.8"), "ISO 200",
                                          K("초점거리: 50 mm", "Focal length: 50 mm"),
                                          K("찍은 자리: 37.56650, -126.97800", "Location: 37.56650, -126.97800")}));
  EXPECT_EQ(look.seen()[0].buttons, (QStringList{K("확인", "OK"), K("찍은 자리", "Location")}));
  // OK alone opens nothing.
  EXPECT_TRUE(catcher.urls.isEmpty());

  // The second button opens the position, sent with six decimals in the ll query.
  Script map({Answer(kOk + 1)});
  Dialogs::showExif(path);
  ASSERT_EQ(catcher.urls.size(), 1);
  EXPECT_EQ(catcher.urls[0].query(), "ll=37.566500,-126.978000");
}

TEST(ShowExif, ExposureLinesAndOneButtonWithoutAPosition) {
  PV_REQUIRE_TOOLS("convert", "exiftool");
  pvtest::TempDir dir;
  struct Case {
    const char* tags;
    QStringList lines;
  };
  // An exposure of 1 s or more is shown in seconds with one decimal, and a zero exposure is left
  // out. 1/4294967295 s has a reciprocal beyond int, so it is clamped to 2147483647.
  const Case cases[] = {
      {"-ExposureTime=2", {K("노출: 2.0 s", "Exposure: 2.0 s")}},
      {"-ExposureTime=0 -Model=X100", {"X100"}},
      {"-Make=Fuji -ExposureTime=0.5", {"Fuji", K("노출: 1/2 초", "Exposure: 1/2 s")}},
      // A reciprocal beyond 32 bits shows the largest one rather than wrapping.
      {"-ExposureTime=1/4294967295", {K("노출: 1/2147483647 초", "Exposure: 1/2147483647 s")}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tags);
    // Each case writes its own numbered file, so tags from one case cannot carry into the next.
    const QString path = Photo(dir, "e" + std::to_string(n++) + ".jpg", "8x8", c.tags);
    Script s({Answer(kOk)});
    Dialogs::showExif(path);
    EXPECT_EQ(InfoLines(s), c.lines);
    // Without a position there is only the OK button.
    EXPECT_EQ(s.seen()[0].buttons.size(), 1);
  }
  // No camera data at all.
  const QString bare = Photo(dir, "bare.jpg", "8x8", "");
  Script s({Answer(kOk)});
  Dialogs::showExif(bare);
  EXPECT_EQ(s.seen()[0].informative,
            K("토막은 있는데 읽을 만한 항목이 없습니다", "EXIF data is present but has no readable entries"));
}

TEST(ShowProps, PastedPictureHasTheTitleAndTheSizeLineOnly) {
  Script s({Answer(kOk)});
  // An empty path marks a pasted picture: its title is the paste text and it has only the size
  // line.
  Dialogs::showProps(*Picture(640, 480, 3), QString());
  ASSERT_EQ(s.seen().size(), 1u);
  EXPECT_EQ(s.seen()[0].name, "props");
  EXPECT_EQ(s.seen()[0].message, K("붙여넣기", "Paste"));
  EXPECT_EQ(s.seen()[0].informative, "640 × 480 · 3ch · 8bit");
}

TEST(ShowProps, FileLinesWithAndWithoutResolution) {
  PV_REQUIRE_TOOLS("convert", "exiftool");
  pvtest::TempDir dir;
  const QString dpi = Photo(dir, "dpi.jpg", "600x300",
                            "-XResolution=300 -YResolution=150 -ResolutionUnit=inches");
  const QString plain = Photo(dir, "plain.jpg", "600x300", "");
  const QString fileSize = K("파일 크기: ", "File size: ");
  const QString printSize = K("인쇄 크기: ", "Print size: ");
  {
    Script s({Answer(kOk)});
    Dialogs::showProps(*Picture(600, 300, 4), dpi);
    EXPECT_EQ(s.seen()[0].message, "dpi.jpg");
    const QStringList lines = InfoLines(s);
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(lines[0], "600 × 300 · 4ch · 8bit");
    // The file size is formatted by QLocale in SI units with one decimal, so the test builds it
    // the same way.
    EXPECT_EQ(lines[1], fileSize + QLocale().formattedDataSize(QFileInfo(dpi).size(), 1, QLocale::DataSizeSIFormat));
    // 600 px at 300 DPI and 300 px at 150 DPI are both 2 inches, that is 5.08 cm, shown as 5.1.
    // The DPI given is the X value.
    EXPECT_EQ(lines[2], printSize + "5.1 × 5.1 cm (300 DPI)");
    EXPECT_EQ(lines[3], dpi);
  }
  {
    Script s({Answer(kOk)});
    Dialogs::showProps(*Picture(600, 300, 3), plain);
    const QStringList lines = InfoLines(s);
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(lines[2], printSize + K("안 적혀 있음(DPI 가 없습니다)", "Not recorded (no DPI)"));
  }
  {
    // A file that is gone: no size line, and no complaint.
    const QString gone = QString::fromStdString(dir / "gone.jpg");
    Script s({Answer(kOk)});
    // A missing file drops the file-size line and raises no second dialog.
    Dialogs::showProps(*Picture(600, 300, 3), gone);
    EXPECT_EQ(InfoLines(s), (QStringList{"600 × 300 · 3ch · 8bit",
                                         printSize + K("안 적혀 있음(DPI 가 없습니다)", "Not recorded (no DPI)"), gone}));
    EXPECT_EQ(s.seen().size(), 1u);
  }
}

// In a right-to-left interface the box keeps each line's figures, the file
// name and the path in their reading order ("600 × 300", not "300 × 600").
TEST(ShowProps, LinesKeepTheirOrderRightToLeft) {
  PV_REQUIRE_TOOLS("convert", "exiftool");
  pvtest::TempDir dir;
  const QString photo = Photo(dir, "x (1).jpg", "600x300",
                              "-XResolution=300 -YResolution=150 -ResolutionUnit=inches");
  // Direction is restored right after the call, before any ASSERT can return early, so later tests
  // do not run right-to-left.
  QApplication::setLayoutDirection(Qt::RightToLeft);
  Script s({Answer(kOk)});
  Dialogs::showProps(*Picture(600, 300, 4), photo);
  QApplication::setLayoutDirection(Qt::LeftToRight);
  ASSERT_EQ(s.seen().size(), 1u);
  const QStringList lines = InfoLines(s);
  ASSERT_EQ(lines.size(), 4);
  const QString bytes = QLocale().formattedDataSize(QFileInfo(photo).size(), 1, QLocale::DataSizeSIFormat);
  struct Case {
    QString line;
    QString part;
  };
  // The title and every line are checked, each against the part that must keep its reading order.
  const Case cases[] = {
      {s.seen()[0].message, "x (1).jpg"},
      {lines[0], "600 × 300 · 4ch · 8bit"},
      {lines[1], bytes},
      {lines[2], "5.1 × 5.1 cm (300 DPI)"},
      {lines[3], photo},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line.toStdString());
    EXPECT_TRUE(ReadsLeftToRight(c.line, c.part));
  }
  // Bare, the same texts come out of order: what the box showed before.
  EXPECT_FALSE(ReadsLeftToRight("600 × 300 · 4ch · 8bit", "600 × 300 · 4ch · 8bit"));
  EXPECT_FALSE(ReadsLeftToRight(photo, photo));
  // The plain texts are untouched outside a right-to-left interface.
  Script plain({Answer(kOk)});
  Dialogs::showProps(*Picture(600, 300, 4), photo);
  // In a left-to-right interface the path line is exactly the path, with nothing added.
  EXPECT_EQ(InfoLines(plain)[3], photo);
  EXPECT_EQ(plain.seen()[0].message, "x (1).jpg");
}

// The camera data box likewise: a date's two halves, a number and its unit,
// a position's two figures stay in order beside their labels.
TEST(ShowExif, ValuesKeepTheirOrderRightToLeft) {
  PV_REQUIRE_TOOLS("convert", "exiftool");
  pvtest::TempDir dir;
  const QString path = Photo(dir, "gps.jpg", "64x48",
                             "'-DateTimeOriginal=2021:05:06 07:08:09' -FocalLength=50 -GPSLatitude=37.5665 "
                             "-GPSLatitudeRef=N -GPSLongitude=126.978 -GPSLongitudeRef=W");
  QApplication::setLayoutDirection(Qt::RightToLeft);
  Script s({Answer(kOk)});
  Dialogs::showExif(path);
  QApplication::setLayoutDirection(Qt::LeftToRight);
  const QStringList lines = InfoLines(s);
  // Only the date, the focal length and the position were tagged, so these three lines are all
  // there is.
  ASSERT_EQ(lines.size(), 3);
  const QString values[] = {"2021:05:06 07:08:09", "50 mm", "37.56650, -126.97800"};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(lines[i].toStdString());
    EXPECT_TRUE(ReadsLeftToRight(lines[i], values[i]));
    EXPECT_FALSE(ReadsLeftToRight(values[i], values[i]));  // bare, they came out of order
  }
}

TEST(ShowLimits, ListsTheReadAndWriteFormats) {
  Script s({Answer(kOk)});
  Dialogs::showLimits();
  ASSERT_EQ(s.seen().size(), 1u);
  EXPECT_EQ(s.seen()[0].name, "limits");
  EXPECT_EQ(s.seen()[0].message,
            K("Pravik Image — 지원 형식과 안내", "Pravik Image — Supported formats and info"));
  // The read formats come first, then a blank line, then the write formats.
  EXPECT_EQ(s.seen()[0].informative,
            "▸ JPG · JPEG · JFIF · JPE · PNG · BMP · TGA · GIF · WEBP · TIF · TIFF · AVIF · PSD · HDR · PIC · "
            "PNM · PPM · PGM · HEIC · HEIF\n\n✎ JPG · JPEG · PNG · BMP · TGA · WEBP · TIF · TIFF · AVIF");
  // The box has only an OK button.
  EXPECT_EQ(s.seen()[0].buttons, QStringList{K("확인", "OK")});
}

