// The small layers every window uses: timers that tests can fire, modal
// dialogs a test can answer, sheets that queue per window, alerts.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QFileDialog>
#include <QPainter>
#include <QPixmap>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QEvent>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QPointer>

#include "Alert.h"
#include "ElidedLabel.h"
#include "Modal.h"
#include "Timer.h"
#include "WindowHost.h"
#include "reading_order.h"
#include "viewer_harness.h"

TEST(Timer, SingleShotFiresOnceThenIsSpent) {
  QObject owner;
  int runs = 0;
  QPointer<Timer> t = Timer::singleShot(&owner, 0.25, [&] { ++runs; });
  const int live = Timer::liveCount();
  EXPECT_DOUBLE_EQ(t->interval(), 0.25);
  EXPECT_FALSE(t->repeats());
  t->fire();
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(Timer::liveCount(), live - 1);
  ASSERT_TRUE(t);  // deleted on the next turn of the loop, not under the caller
  EXPECT_FALSE(t->isValid());
  t->fire();
  EXPECT_EQ(runs, 1);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(t);
}

TEST(Timer, RepeatingGoesOnUntilItsBlockInvalidatesIt) {
  QObject owner;
  int runs = 0;
  Timer* t = nullptr;
  t = Timer::repeating(&owner, 3.0, [&] {
    if (++runs == 3) t->invalidate();
  });
  t->fire();
  t->fire();
  EXPECT_TRUE(t->isValid());
  t->fire();
  EXPECT_FALSE(t->isValid());
  EXPECT_EQ(runs, 3);
}

TEST(Timer, ABlockMayScheduleItsSuccessor) {
  QObject owner;
  std::vector<double> seen;
  QPointer<Timer> cur;
  std::function<void(double)> schedule = [&](double s) {
    cur = Timer::singleShot(&owner, s, [&, s] {
      seen.push_back(s);
      if (s < 0.3) schedule(s + 0.1);
    });
  };
  schedule(0.1);
  while (cur && cur->isValid()) cur->fire();
  EXPECT_EQ(seen.size(), 3u);
}

TEST(Timer, DiesWithItsOwner) {
  const int live = Timer::liveCount();
  {
    QObject owner;
    Timer::repeating(&owner, 1.0, [] {});
    EXPECT_EQ(Timer::liveCount(), live + 1);
  }
  EXPECT_EQ(Timer::liveCount(), live);
}

TEST(Modal, ResponderAnswersWithoutALoop) {
  int asked = 0;
  Modal::setResponder([&](QDialog& d) {
    ++asked;
    EXPECT_EQ(d.objectName(), "probe");
    return 7;
  });
  QDialog d;
  d.setObjectName("probe");
  EXPECT_EQ(Modal::run(d), 7);
  EXPECT_EQ(asked, 1);
  Modal::setResponder({});
}

// Qt's own dialogs in a right-to-left interface: buttons show their words
// without icons (the icon pushes the word out of the button), by run() and as
// a sheet; a file panel's folder box draws its path left to right (here one
// that starts with a right-to-left folder name), and its rows show sizes and
// dates in their own reading order. A left-to-right interface leaves them as
// they are.
TEST(Modal, QtsDialogsRightToLeftKeepTheirWordsAndPaths) {
  const QString path = QStringLiteral("/صور/2024 (1)");
  auto text = [&](QStyle* style, Qt::LayoutDirection direction) {
    QImage image(300, 24, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setLayoutDirection(direction);
    style->drawItemText(&p, image.rect(), Qt::AlignLeft | Qt::AlignAbsolute | Qt::AlignVCenter, QPalette(), true,
                        path, QPalette::Text);
    return image;
  };
  QPixmap dot(8, 8);
  dot.fill(Qt::red);
  for (Qt::LayoutDirection direction : {Qt::RightToLeft, Qt::LeftToRight}) {
    const bool rtl = direction == Qt::RightToLeft;
    SCOPED_TRACE(rtl ? "right to left" : "left to right");
    QApplication::setLayoutDirection(direction);
    QFileDialog panel;
    panel.setOption(QFileDialog::DontUseNativeDialog);
    panel.setAcceptMode(QFileDialog::AcceptSave);
    QDialog plain;
    auto* button = new QPushButton(QIcon(dot), QStringLiteral("OK"), &plain);
    QWidget window;
    auto* sheet = new QDialog;
    auto* sheetButton = new QPushButton(QIcon(dot), QStringLiteral("OK"), sheet);
    QStyle* folderStyle = nullptr;
    // What each view of the panel shows for a size and a date.
    QStringList rows;
    // A question the panel asks by itself ("replace it?") is its child.
    bool questionIconShown = false;
    const QString size = QStringLiteral("3.04 KiB"), date = QStringLiteral("15 Dec 2026 05:58:35");
    Modal::setResponder([&](QDialog& d) {
      if (auto* combo = d.findChild<QComboBox*>("lookInCombo")) folderStyle = combo->style();
      for (const char* name : {"listView", "treeView"}) {
        auto* view = d.findChild<QAbstractItemView*>(QLatin1String(name));
        auto* items = view ? qobject_cast<QStyledItemDelegate*>(view->itemDelegate()) : nullptr;
        if (items) rows << items->displayText(size, QLocale()) << items->displayText(date, QLocale());
      }
      QMessageBox question(QMessageBox::Warning, QStringLiteral("?"), QStringLiteral("?"), QMessageBox::NoButton, &d);
      auto* yes = new QPushButton(QIcon(dot), QStringLiteral("Yes"));
      question.addButton(yes, QMessageBox::YesRole);
      question.show();
      questionIconShown = !yes->icon().isNull();
      return int(QDialog::Rejected);
    });
    Modal::run(panel);
    Modal::run(plain);
    Modal::setResponder({});
    Modal::beginSheet(&window, sheet);
    EXPECT_EQ(button->icon().isNull(), rtl);
    EXPECT_EQ(sheetButton->icon().isNull(), rtl);
    EXPECT_EQ(questionIconShown, !rtl);
    sheet->done(0);
    QApplication::setLayoutDirection(Qt::LeftToRight);
    ASSERT_NE(folderStyle, nullptr);
    ASSERT_EQ(rows.size(), 4);
    for (int i = 0; i < 4; ++i) {
      const QString& shown = rows[i];
      const QString& bare = i % 2 ? date : size;
      SCOPED_TRACE(shown.toStdString());
      EXPECT_EQ(ReadsLeftToRight(shown, bare), rtl);
      if (!rtl) {
        EXPECT_EQ(shown, bare);
      }
    }
    if (rtl) {
      EXPECT_EQ(text(folderStyle, Qt::RightToLeft), text(QApplication::style(), Qt::LeftToRight));
      EXPECT_NE(text(QApplication::style(), Qt::RightToLeft), text(QApplication::style(), Qt::LeftToRight));
    } else {
      EXPECT_EQ(folderStyle, QApplication::style());
    }
  }
}

TEST(Alert, TextsAreLabelsInOrderAndButtonsAreNamed) {
  Alert a;
  a.setMessageText("m");
  a.setInformativeText("i");
  a.addButton("first");
  a.addButton("second");
  const auto labels = a.findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
  ASSERT_GE(labels.size(), 2);
  EXPECT_EQ(labels[0]->text(), "m");
  EXPECT_EQ(labels[1]->text(), "i");
  Modal::setResponder([](QDialog& d) {
    d.findChild<QPushButton*>("button1")->click();
    return d.result();
  });
  EXPECT_EQ(a.runModal(), 1001);
  Modal::setResponder({});
}

TEST(Alert, WithoutButtonsItHasOneOk) {
  Alert a;
  Modal::setResponder([](QDialog& d) {
    EXPECT_NE(d.findChild<QPushButton*>("button0"), nullptr);
    EXPECT_EQ(d.findChild<QPushButton*>("button1"), nullptr);
    return 1000;
  });
  EXPECT_EQ(a.runModal(), 1000);
  Modal::setResponder({});
}

TEST(Sheet, SecondSheetWaitsForTheFirst) {
  QMainWindow w;
  w.show();
  std::vector<int> results;
  auto* a = new Alert;
  a->setMessageText("one");
  auto* b = new Alert;
  b->setMessageText("two");
  a->beginSheetModalForWindow(&w, [&](int r) { results.push_back(r); });
  b->beginSheetModalForWindow(&w, [&](int r) { results.push_back(r * 10); });
  ASSERT_EQ(Modal::attachedSheet(&w), a);
  EXPECT_TRUE(a->isVisible());
  EXPECT_FALSE(b->isVisible());
  EXPECT_EQ(a->windowModality(), Qt::WindowModal);
  a->done(1000);
  ASSERT_EQ(Modal::attachedSheet(&w), b);
  EXPECT_TRUE(b->isVisible());
  b->done(1001);
  EXPECT_EQ(Modal::attachedSheet(&w), nullptr);
  EXPECT_EQ(results, (std::vector<int>{1000, 10010}));
}

// A window deleted while its sheet is up (another client destroyed it, the
// program ends) takes the sheet's hold on its front along; the hold of a
// window that stays lasts until its own sheet ends.
TEST(Sheet, AWindowDeletedUnderItsSheetTakesItsHoldAlong) {
  auto* gone = new WindowHost;
  WindowHost stays;
  auto* page = new QWidget;
  stays.addPage(page);
  for (WindowHost* h : {gone, &stays}) h->show();
  auto* a = new Alert;
  a->setMessageText("one");
  a->beginSheetModalForWindow(gone, [](int) {});
  auto* b = new Alert;
  b->setMessageText("two");
  b->beginSheetModalForWindow(&stays, [](int) {});
  delete gone;
  EXPECT_TRUE(WindowHost::holdsFront(page));
  b->done(1000);
  EXPECT_FALSE(WindowHost::holdsFront(page));
}

TEST(ElidedLabel, KeepsTheWholeTextAndNeverWidensItsWindow) {
  ElidedLabel l;
  const QString text(500, QChar('x'));
  l.setText(text);
  EXPECT_EQ(l.text(), text);
  EXPECT_EQ(l.minimumSizeHint().width(), 0);
}

// A path in a right-to-left interface: drawn on the side the layout gives
// it, in its own reading order, so it looks exactly like the same path
// aligned there in a left-to-right interface, even when its first folder's
// name is written right to left.
TEST(ElidedLabel, APathReadsLeftToRightInAMirroredLayout) {
  // Painters take their direction from the application, as in a real run.
  auto draw = [](const QString& path, Qt::LayoutDirection direction, Qt::Alignment align, bool leftToRight) {
    QApplication::setLayoutDirection(direction);
    ElidedLabel l;
    l.setAlignment(align | Qt::AlignVCenter);
    l.setLeftToRightText(leftToRight);
    l.setText(path);
    l.resize(300, 24);
    QImage image = l.grab().toImage();
    QApplication::setLayoutDirection(Qt::LeftToRight);
    return image;
  };
  const QString arabicFirst = QStringLiteral("/صور/2024 (1)/a.jpg");
  for (const QString& path : {QStringLiteral("/tmp/x/photos/"), arabicFirst}) {
    SCOPED_TRACE(path.toStdString());
    EXPECT_EQ(draw(path, Qt::RightToLeft, Qt::AlignLeft, true), draw(path, Qt::LeftToRight, Qt::AlignRight, true));
  }
  // Left to the mirrored layout, such a path reads right to left: not what is drawn.
  EXPECT_NE(draw(arabicFirst, Qt::RightToLeft, Qt::AlignLeft, false),
            draw(arabicFirst, Qt::RightToLeft, Qt::AlignLeft, true));
}
