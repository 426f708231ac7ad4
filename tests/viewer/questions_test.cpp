// Every question whose first answer writes over or throws away something has
// Cancel as the answer that Return gives; Return on each loses nothing. The
// save-or-discard question keeps Save as Return's answer: it keeps the edits.
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <map>

#include "BatchWindow.h"
#include "Text.h"
#include "dialog_script.h"
#include "viewer_fixtures.h"

using namespace viewertest;
using namespace dialogtest;

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// A question as Return met it: which button was the default.
struct Met {
  QString name;
  QString message;
  QString informative;
  int byDefault = -1;
};

// Answers every alert as Return does and a folder panel with a folder.
class ReturnEverywhere {
 public:
  explicit ReturnEverywhere(const std::string& folder) {
    Modal::setResponder([this, folder](QDialog& d) {
      if (auto* panel = qobject_cast<QFileDialog*>(&d)) {
        panel->setDirectory(Q(folder));
        return int(QDialog::Accepted);
      }
      auto* a = dynamic_cast<Alert*>(&d);
      if (!a) return int(QDialog::Rejected);
      Met m{a->objectName(), a->messageText(), a->informativeText(), -1};
      int defaults = 0;
      for (int i = 0; auto* b = a->findChild<QPushButton*>(QStringLiteral("button%1").arg(i)); ++i) {
        if (b->isDefault()) {
          m.byDefault = i;
          ++defaults;
        }
      }
      EXPECT_EQ(defaults, 1) << m.message.toStdString();
      met.push_back(m);
      return Alert::kFirstButton + m.byDefault;
    });
  }
  ~ReturnEverywhere() { Modal::setResponder({}); }
  std::vector<Met> met;
};

class Questions : public DelegateTest {
 public:
  pvtest::TempDir dir;
  std::string at(const std::string& name) const { return dir / name; }
  void SetUp() override {
    DelegateTest::SetUp();
    ASSERT_TRUE(QDir().mkpath(Q(at("to"))));
    // The files in "to" differ from those of the same name outside it.
    for (const char* name : {"a.png", "b.png"})
      ASSERT_TRUE(PVImgBridge::save(*Varied(16, 12), Q(at(name)), 90, nullptr, false).ok);
    for (const char* name : {"to/a.png", "to/b.png"}) WritePicture(at(name), 8, 6);
    for (const char* name : {"a.png", "b.png", "to/a.png", "to/b.png"}) before[name] = pvtest::ReadBytes(at(name));
  }
  ImageWindowController* Tab(bool edited) {
    ImageWindowController* c = delegate->newWindow(Url(at("a.png")));
    if (edited) c->perform(QStringLiteral("flipH"));
    return c;
  }
  BatchWindow* Batch(bool deleteOriginals) {
    BatchWindow* w = BatchWindow::show({Url(at("a.png")), Url(at("b.png"))});
    w->fmt->setCurrentIndex(2);  // PNG
    w->folderField->setText(Q(at("to")));
    w->delSrc->setChecked(deleteOriginals);
    w->clash->setCurrentIndex(2);  // overwrite
    return w;
  }
  void TearDown() override {
    for (BatchWindow* w : QList<BatchWindow*>(BatchWindow::open)) w->close();
    DelegateTest::TearDown();
  }
  // Each file as written; true when it is still so.
  bool same(const std::string& name) const {
    return pvtest::Exists(at(name)) && pvtest::ReadBytes(at(name)) == before.at(name);
  }
  std::map<std::string, std::vector<uint8_t>> before;
};

struct Question {
  const char* name;
  const char* message;  // the question's key
  int byDefault;        // 1: Cancel
  std::function<void(Questions&)> ask;
  std::function<void(const Questions&, const Met&)> nothingLost;
};

void Kept(const Questions& q, const Met&) {
  for (const char* name : {"a.png", "b.png", "to/a.png", "to/b.png"}) EXPECT_TRUE(q.same(name)) << name;
}

const Question kQuestions[] = {
    {"trash", "휴지통으로 보내기", 1, [](Questions& q) { q.Tab(false)->perform("trashFile"); }, Kept},
    {"trash_edited", "휴지통으로 보내기", 1, [](Questions& q) { q.Tab(true)->perform("trashFile"); },
     [](const Questions& q, const Met& m) {
       Kept(q, m);
       EXPECT_TRUE(m.informative.endsWith("\n\n" + T("저장하지 않은 바뀐 것도 함께 사라집니다.")))
           << m.informative.toStdString();
     }},
    {"copy_over", "그 폴더에 같은 이름의 파일이 이미 있습니다. 덮어쓸까요?", 1,
     [](Questions& q) { q.Tab(false)->perform("copyToFolder"); },
     Kept},
    {"move_over", "그 폴더에 같은 이름의 파일이 이미 있습니다. 덮어쓸까요?", 1,
     [](Questions& q) { q.Tab(false)->perform("moveToFolder"); }, Kept},
    {"batch_delete", "원본 삭제 확인", 1, [](Questions& q) { q.Batch(true)->run(); }, Kept},
    {"batch_overwrite", "덮어쓰기 확인", 1, [](Questions& q) { q.Batch(false)->run(); },
     Kept},
    // Return saves the edits: nothing is thrown away either.
    {"discard", "바뀐 것을 저장하지 않았습니다. 저장할까요?", 0,
     [](Questions& q) {
       ImageWindowController* c = q.Tab(true);
       c->open(Url(q.at("b.png")));
     },
     [](const Questions& q, const Met&) { EXPECT_FALSE(q.same("a.png")); }},  // the edit is in the file
};

void PrintTo(const Question& q, std::ostream* os) { *os << q.name; }

}  // namespace

class AllQuestions : public Questions, public ::testing::WithParamInterface<Question> {};

TEST_P(AllQuestions, ReturnGivesTheAnswerThatLosesNothing) {
  const Question& k = GetParam();
  ReturnEverywhere answers(at("to"));
  k.ask(*this);
  ASSERT_GE(answers.met.size(), 1u);
  const Met& m = answers.met.front();
  EXPECT_EQ(m.message, T(QString::fromUtf8(k.message)));
  EXPECT_EQ(m.byDefault, k.byDefault);
  k.nothingLost(*this, m);
}

INSTANTIATE_TEST_SUITE_P(Viewer, AllQuestions, ::testing::ValuesIn(kQuestions),
                         [](const ::testing::TestParamInfo<Question>& i) { return std::string(i.param.name); });
