// Reading order of a part of a text in a right-to-left interface, for the
// suites that check paths and figures inside translated texts.
#pragma once
#include <QApplication>
#include <QString>
#include <QTextLayout>

// Whether every character of part, inside line laid out right to left as the
// box lays it out, stands to the right of the one before it.
inline bool ReadsLeftToRight(const QString& line, const QString& part) {
  const qsizetype at = line.indexOf(part);
  if (at < 0 || part.isEmpty()) return false;
  QTextLayout layout(line, QApplication::font());
  QTextOption option;
  option.setTextDirection(Qt::RightToLeft);
  layout.setTextOption(option);
  layout.beginLayout();
  QTextLine row = layout.createLine();
  layout.endLayout();
  // The edge at the part's start is shared with what goes before it (the
  // isolate's mark), so the comparison starts one character in.
  for (qsizetype i = at + 2; i < at + part.size(); ++i) {
    if (!(row.cursorToX(static_cast<int>(i)) > row.cursorToX(static_cast<int>(i - 1)))) return false;
  }
  return true;
}
