// The pictures of one folder as the viewer shows and steps through them.
#pragma once
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

namespace folderlisting {

// The folder's entries whose extension, lower-cased, is readable (the
// extension alone decides; hidden entries are left out), sorted by name as
// the file manager sorts them: case-insensitive, digit runs as numbers,
// stable for names that compare equal. A folder that cannot be read is empty.
// A save's temporary file there that no live writer holds is removed.
QList<QUrl> pictures(const QString& folder);

// Sorts names (last path components) in that order; also for callers that
// list by other means.
void sortNames(QStringList& names);

}  // namespace folderlisting
