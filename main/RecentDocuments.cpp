/*
 * Records used files in the desktop's shared recently-used XBEL list. Each write reads the list,
 * or starts from an empty skeleton when the file does not exist. It then adds or refreshes one
 * bookmark per path, with timestamps, MIME type and an application entry whose use count rises by
 * one, and rewrites the whole file through QSaveFile. Batches nest: notes taken inside one are
 * collected and written together when the outermost batch ends. stopRecording stops all later
 * writes, including a batch still pending.
 */
#include "RecentDocuments.h"

#include <QDateTime>
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStringList>
#include <QUrl>
#include <utility>

#include "Desktop.h"

namespace {

const char kSkeleton[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<xbel version=\"1.0\" xmlns:bookmark=\"http://www.freedesktop.org/standards/desktop-bookmarks\""
    " xmlns:mime=\"http://www.freedesktop.org/standards/shared-mime-info\"/>\n";
const char kOwner[] = "http://freedesktop.org";
const char kAppName[] = "Pravik Image";
const char kExec[] = "'pravik-image %u'";

// The first child element named name whose attribute attr is value (any,
// when attr is empty), or a null element.
QDomElement Find(const QDomElement& parent, const QString& name, const QString& attr = {},
                 const QString& value = {}) {
  for (QDomElement e = parent.firstChildElement(name); !e.isNull(); e = e.nextSiblingElement(name)) {
    if (attr.isEmpty() || e.attribute(attr) == value) return e;
  }
  return {};
}

// As Find, but made and appended when there is none.
QDomElement Child(QDomElement parent, const QString& name, const QString& attr = {},
                  const QString& value = {}) {
  QDomElement e = Find(parent, name, attr, value);
  if (!e.isNull()) return e;
  e = parent.ownerDocument().createElement(name);
  if (!attr.isEmpty()) e.setAttribute(attr, value);
  parent.appendChild(e);
  return e;
}

bool Read(QDomDocument& doc, const QString& path) {
  QFile f(path);
  // A missing list is not an error: it starts as the bare skeleton.
  if (!f.exists()) return doc.setContent(QByteArray(kSkeleton));
  if (!Desktop::ownFileUsable(path)) return false;
  if (!f.open(QIODevice::ReadOnly)) return false;
  // A list that does not parse, or whose root is not xbel, makes Write give up before writing, so
  // such a file is never overwritten.
  return doc.setContent(f.readAll()) && doc.documentElement().tagName() == QLatin1String("xbel");
}

void Update(QDomElement root, const QString& path, const QString& now) {
  // The href is the encoded file URL, and an existing bookmark matches only when its href has
  // exactly this text.
  const QString href = QString::fromLatin1(QUrl::fromLocalFile(path).toEncoded());
  const QString bookmark = QStringLiteral("bookmark");
  QDomElement mark = Find(root, bookmark, QStringLiteral("href"), href);
  // Only a new bookmark gets "added"; "modified" and "visited" change on every use.
  if (mark.isNull()) {
    mark = Child(root, bookmark, QStringLiteral("href"), href);
    mark.setAttribute(QStringLiteral("added"), now);
  }
  mark.setAttribute(QStringLiteral("modified"), now);
  mark.setAttribute(QStringLiteral("visited"), now);
  QDomElement meta = Child(Child(mark, QStringLiteral("info")), QStringLiteral("metadata"),
                           QStringLiteral("owner"), QString::fromLatin1(kOwner));
  Child(meta, QStringLiteral("mime:mime-type"))
      .setAttribute(QStringLiteral("type"), QMimeDatabase().mimeTypeForFile(path).name());
  QDomElement app =
      Child(Child(meta, QStringLiteral("bookmark:applications")), QStringLiteral("bookmark:application"),
            QStringLiteral("name"), QString::fromLatin1(kAppName));
  app.setAttribute(QStringLiteral("exec"), QString::fromLatin1(kExec));
  app.setAttribute(QStringLiteral("modified"), now);
  // A missing count reads as 0, so the first use stores 1.
  app.setAttribute(QStringLiteral("count"), app.attribute(QStringLiteral("count")).toLongLong() + 1);
}

bool recording = true;
int batchDepth = 0;
QStringList pending;
int writes = 0;

// Records every path as used now, in one rewrite of the list.
bool Write(const QStringList& paths) {
  const QString list = RecentDocuments::file();
  QDomDocument doc;
  if (!Read(doc, list)) return false;
  // Every path in one write shares this single UTC timestamp.
  const QString now = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
  for (const QString& path : paths) Update(doc.documentElement(), path, now);
  QDir().mkpath(QFileInfo(list).absolutePath());
  // QSaveFile writes beside the list and replaces it only on commit, so a failed write leaves the
  // old list as it was.
  QSaveFile out(list);
  if (!out.open(QIODevice::WriteOnly)) return false;
  out.write(doc.toByteArray(2));
  if (!out.commit()) return false;
  // Counts only rewrites that committed.
  ++writes;
  return true;
}

}  // namespace

namespace RecentDocuments {

QString file() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
         QStringLiteral("/recently-used.xbel");
}

bool note(const QString& path) {
  if (!recording) return false;
  // Outside a batch this returns whether the write succeeded; inside one it returns true as soon
  // as the path is queued.
  if (batchDepth == 0) return Write({path});
  pending << path;
  return true;
}

Batch::Batch() { ++batchDepth; }

Batch::~Batch() {
  // Only the end of the outermost batch writes. With two nested batches, the inner end takes the
  // depth from 2 to 1 and returns; the outer end takes it to 0 and writes. The queue is emptied
  // even when recording has been stopped.
  if (--batchDepth > 0 || pending.isEmpty()) return;
  const QStringList paths = std::exchange(pending, {});
  if (recording) Write(paths);
}

int writeCount() { return writes; }

void stopRecording() { recording = false; }

}  // namespace RecentDocuments
