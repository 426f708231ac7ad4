// Paths, file names and figures inside a right-to-left interface: set apart
// as an isolate, they are neither reordered by the words around them nor
// have their slashes and units moved to the other end. A left-to-right
// interface gets every text unchanged.
#pragma once
#include <QGuiApplication>
#include <QString>

namespace isolate {

// Joiners shape the letters of Persian, Arabic and the Indic scripts and
// build emoji sequences; between such characters they are part of the
// word. Anywhere else they only hide in a name.
inline bool JoinsHere(char32_t before, char32_t c, char32_t after) {
  if (c != 0x200C && c != 0x200D) return false;
  const auto joins = [](char32_t x) {
    return x >= 0x80 && (QChar::isLetter(x) || QChar::isMark(x) || QChar::category(x) == QChar::Symbol_Other);
  };
  return joins(before) && joins(after);
}

// What shows nothing or moves the text around it: controls (line feeds,
// tabs), format characters (the reordering marks, zero-width spaces and
// joiners) and the line and paragraph separators.
inline bool Hidden(char32_t c) {
  switch (QChar::category(c)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph: return true;
    default: return false;
  }
}

// A file name or path as shown: a character that would disguise it ("evil"
// U+202E "gnp.jpg" reads as a .png, "fake.png" line feed "ok.jpg" as
// "fake.png") is written out as its code, "<U+202E>". The file keeps its
// name. Every place that shows a name shows it through this.
inline QString Visible(const QString& name) {
  const QList<uint> chars = name.toUcs4();
  QString out;
  out.reserve(name.size());
  for (qsizetype i = 0; i < chars.size(); ++i) {
    const char32_t c = chars[i];
    const char32_t before = i > 0 ? chars[i - 1] : 0;
    const char32_t after = i + 1 < chars.size() ? chars[i + 1] : 0;
    if (Hidden(c) && !JoinsHere(before, c, after)) {
      out += QStringLiteral("<U+%1>").arg(uint(c), 4, 16, QLatin1Char('0')).toUpper();
    } else {
      out += QStringView(QChar::fromUcs4(c));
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

// A message that names a path (the engine's "...: /tmp/a.jpg"), shown: its
// marks made visible and, in a right-to-left interface, that path kept left
// to right, so its leading slash stays in front and a following " · reason"
// stays after it. A longer path that begins with it (its temporary file,
// "/tmp/a.jpg.pvimg-part") is kept whole up to the next space.
inline QString NamingPath(const QString& message, const QString& path) {
  QString shown = Visible(message);
  const QString name = Visible(path);
  if (!QGuiApplication::isRightToLeft() || name.isEmpty()) return shown;
  for (qsizetype at = shown.indexOf(name); at >= 0; at = shown.indexOf(name, at)) {
    qsizetype end = shown.indexOf(u' ', at + name.size());
    if (end < 0) end = shown.size();
    const QString whole = Wrap(shown.mid(at, end - at), 0x2066);
    shown.replace(at, end - at, whole);
    at += whole.size();
  }
  return shown;
}

// A figure that may come translated ("no DPI given"): the direction of its
// first letter.
inline QString OwnDirection(const QString& text) { return Wrap(text, 0x2068); }

}  // namespace isolate
