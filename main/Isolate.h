// Paths, file names and figures inside a right-to-left interface: set apart
// as an isolate, they are neither reordered by the words around them nor
// have their slashes and units moved to the other end. A left-to-right
// interface gets every text unchanged.
#pragma once
#include <QGuiApplication>
#include <QString>

namespace isolate {

// The marks that reorder the letters around them (embeddings, overrides,
// isolates, direction marks).
inline bool Reorders(char16_t c) {
  return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x200E || c == 0x200F ||
         c == 0x061C;
}

// A file name or path as shown: a mark that would disguise it ("evil" U+202E
// "gnp.jpg" reads as a .png) is written out as its code, "<U+202E>". The
// file keeps its name. Every place that shows a name shows it through this.
inline QString Visible(const QString& name) {
  QString out;
  out.reserve(name.size());
  for (const QChar c : name) {
    if (Reorders(c.unicode())) {
      out += QStringLiteral("<U+%1>").arg(c.unicode(), 4, 16, QLatin1Char('0')).toUpper();
    } else {
      out += c;
    }
  }
  return out;
}

inline QString Wrap(const QString& text, char16_t opener) {
  if (!QGuiApplication::isRightToLeft() || text.isEmpty()) return text;
  return QChar(opener) + text + QChar(0x2069);  // ... pop directional isolate
}

// A path or a file name: always left to right, its own marks made visible.
inline QString LeftToRight(const QString& text) { return Wrap(Visible(text), 0x2066); }

// A figure that may come translated ("no DPI given"): the direction of its
// first letter.
inline QString OwnDirection(const QString& text) { return Wrap(text, 0x2068); }

}  // namespace isolate
