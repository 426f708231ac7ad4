#include "FolderListing.h"

#include <QCollator>
#include <QDirIterator>
#include <QLocale>
#include <QSet>
#include <algorithm>
#include <vector>

#include "PVImgBridge.h"

namespace {

// Under the C locale the collator compares code units and ignores the
// numeric mode; the file manager's order needs a real collation.
QCollator NameCollator() {
  QLocale locale;
  if (locale.language() == QLocale::C) locale = QLocale(QLocale::English, QLocale::UnitedStates);
  QCollator c(locale);
  c.setNumericMode(true);
  c.setCaseSensitivity(Qt::CaseInsensitive);
  return c;
}

const QSet<QString>& ReadableExtensions() {
  static const QSet<QString> exts = [] {
    const QStringList list = PVImgBridge::readExtensions();
    return QSet<QString>(list.begin(), list.end());
  }();
  return exts;
}

bool Readable(const QString& name) {
  const qsizetype dot = name.lastIndexOf(u'.');
  return dot >= 0 && ReadableExtensions().contains(name.mid(dot + 1).toLower());
}

}  // namespace

namespace folderlisting {

void sortNames(QStringList& names) {
  // One sort key per name (in NFC, so that a decomposed name sorts with its
  // composed twin) instead of a collation per comparison.
  const QCollator collator = NameCollator();
  std::vector<std::pair<QCollatorSortKey, qsizetype>> keys;
  keys.reserve(static_cast<size_t>(names.size()));
  for (qsizetype i = 0; i < names.size(); ++i)
    keys.emplace_back(collator.sortKey(names[i].normalized(QString::NormalizationForm_C)), i);
  std::stable_sort(keys.begin(), keys.end(),
                   [](const auto& a, const auto& b) { return a.first.compare(b.first) < 0; });
  QStringList sorted;
  sorted.reserve(names.size());
  for (const auto& k : keys) sorted.append(names[k.second]);
  names = std::move(sorted);
}

QList<QUrl> pictures(const QString& folder) {
  QStringList names;
  QDirIterator it(folder, QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
  while (it.hasNext()) {
    it.next();
    const QString name = it.fileName();
    // A killed save's temporary file goes where the user looks for it.
    if (PVImgBridge::isPartFile(name)) {
      PVImgBridge::removeIfLeftover(it.filePath());
      continue;
    }
    // Names starting with a dot are left out.
    if (!name.startsWith(u'.') && Readable(name)) names.append(name);
  }
  sortNames(names);
  QString base = folder;
  if (!base.endsWith(u'/')) base += u'/';
  QList<QUrl> urls;
  urls.reserve(names.size());
  for (const QString& n : names) urls.append(QUrl::fromLocalFile(base + n));
  return urls;
}

}  // namespace folderlisting
