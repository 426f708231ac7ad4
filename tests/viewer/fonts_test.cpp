// Every interface language renders: each pack's texts, laid out in the
// interface font as the widgets lay them out, find a glyph for every
// character among the fonts that Qt falls back to. Without that, a layout
// test measures boxes rather than the text its users read.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFont>
#include <QGlyphRun>
#include <QString>
#include <QStringList>
#include <QTextLayout>
#include <cstddef>

#include "pvi18n_internal.h"

namespace {

// Whether the laid-out line lacks a glyph somewhere: the font's glyph 0,
// which draws a box.
bool LacksAGlyph(const QString& text, const QFont& font) {
  QTextLayout layout(text, font);
  layout.beginLayout();
  layout.createLine();
  layout.endLayout();
  for (const QGlyphRun& run : layout.glyphRuns()) {
    const QList<quint32> glyphs = run.glyphIndexes();
    if (glyphs.contains(0u)) return true;
  }
  return false;
}

// One line as a label shows it: a menu entry's shortcut after its tab and a
// message's line feeds are laid out apart; a key's context (before its
// gettext separator) is never shown.
QStringList Lines(const char* utf8) {
  QString text = QString::fromUtf8(utf8);
  text = text.mid(text.indexOf(u'\x04') + 1);
  text.replace(u'\t', u'\n');
  return text.split(u'\n', Qt::SkipEmptyParts);
}

TEST(InterfaceFont, EveryPackHasAGlyphForEveryCharacter) {
  const QFont font = QApplication::font();
  ASSERT_GE(pvi18n_gen::kLocaleCount, 2u);
  // Korean is the source: the keys of any pack are its texts.
  const pvi18n_gen::Locale& any = pvi18n_gen::kLocales[1];
  for (size_t l = 0; l < pvi18n_gen::kLocaleCount; ++l) {
    const pvi18n_gen::Locale& loc = pvi18n_gen::kLocales[l];
    const bool source = loc.pack == nullptr;
    const size_t count = source ? any.count : loc.count;
    QStringList lacking;
    for (size_t i = 0; i < count; ++i) {
      const char* text = source ? any.pack[i].src : loc.pack[i].dst;
      for (const QString& line : Lines(text))
        if (LacksAGlyph(line, font)) lacking << line;
    }
    EXPECT_TRUE(lacking.isEmpty()) << loc.code << ": " << lacking.size() << " lines lack a glyph in "
                                   << font.family().toStdString() << " and its fallbacks, e.g. \""
                                   << (lacking.isEmpty() ? std::string() : lacking.first().toStdString()) << "\"";
  }
}

}  // namespace
