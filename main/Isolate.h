// Paths, file names and figures inside a right-to-left interface: set apart
// as an isolate, they are neither reordered by the words around them nor
// have their slashes and units moved to the other end. A left-to-right
// interface gets every text unchanged.
#pragma once
#include <QGuiApplication>
#include <QString>

namespace isolate {

inline QString Wrap(const QString& text, char16_t opener) {
  if (!QGuiApplication::isRightToLeft() || text.isEmpty()) return text;
  return QChar(opener) + text + QChar(0x2069);  // ... pop directional isolate
}

// A path or a file name: always left to right.
inline QString LeftToRight(const QString& text) { return Wrap(text, 0x2066); }

// A figure that may come translated ("no DPI given"): the direction of its
// first letter.
inline QString OwnDirection(const QString& text) { return Wrap(text, 0x2068); }

}  // namespace isolate
