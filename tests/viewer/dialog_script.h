// Answering the modal dialogs of one call in a test: a script of answers
// installed as the responder, a record of what was shown, and the helpers
// that find and type into a dialog's controls.
#pragma once
#include <gtest/gtest.h>

#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <functional>
#include <utility>
#include <vector>

#include "Alert.h"
#include "Modal.h"
#include "PVImgBridge.h"

namespace dialogtest {

inline bool English() { return PVImgBridge::lang() == QStringLiteral("en"); }
// The Korean or the English text, as the suite runs.
inline QString K(const char* ko, const char* en) {
  return English() ? QString::fromUtf8(en) : QString::fromUtf8(ko);
}

// What a run of dialogs looked like: each dialog's name and, for alerts,
// their texts and buttons.
struct Seen {
  QString name;
  QString message;
  QString informative;
  QStringList buttons;
};

// Answers the dialogs of one call in turn; a dialog beyond the script is
// answered with its first button. Every dialog is recorded.
class Script {
 public:
  using Step = std::function<int(QDialog&)>;
  explicit Script(std::vector<Step> steps) : steps_(std::move(steps)) {
    Modal::setResponder([this](QDialog& d) { return answer(d); });
  }
  ~Script() { Modal::setResponder({}); }
  Script(const Script&) = delete;
  Script& operator=(const Script&) = delete;
  const std::vector<Seen>& seen() const { return seen_; }

 private:
  int answer(QDialog& d) {
    Seen s{d.objectName(), {}, {}, {}};
    if (auto* a = dynamic_cast<Alert*>(&d)) {
      s.message = a->messageText();
      s.informative = a->informativeText();
      for (int i = 0;; ++i) {
        auto* b = a->findChild<QPushButton*>(QStringLiteral("button%1").arg(i));
        if (!b) break;
        s.buttons << b->text();
      }
    }
    seen_.push_back(s);
    const size_t at = seen_.size() - 1;
    return at < steps_.size() ? steps_[at](d) : Alert::kFirstButton;
  }
  std::vector<Step> steps_;
  std::vector<Seen> seen_;
};

template <typename W>
W* Find(QDialog& d, const char* name) {
  W* w = d.findChild<W*>(QString::fromUtf8(name));
  EXPECT_NE(w, nullptr) << name;
  return w;
}

// Types text over a field's contents as a user would (textEdited is sent).
inline void Type(QLineEdit* f, const QString& text) {
  f->selectAll();
  f->insert(text);
}

inline Script::Step Answer(int answer) {
  return [answer](QDialog&) { return answer; };
}

constexpr int kOk = Alert::kFirstButton;
constexpr int kCancel = Alert::kFirstButton + 1;

}  // namespace dialogtest
