// Build-time maker of the files through which the desktop knows the viewer:
//   pv-desktop-files OUTDIR ICON.svg PO...
// writes the launcher (its file types from the format table through the MIME
// database, its two service actions titled in every language of the PO
// files), the KDE service menu with the same actions, and the icon as PNG in
// the sizes of the icon theme. The titles come from the program's own text
// lookup, which picks one language per process, so the program runs itself
// once per language with "--titles".
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMimeDatabase>
#include <QPainter>
#include <QProcess>
#include <QSaveFile>
#include <QSvgRenderer>
#include <cstdio>

#include "PVImgBridge.h"
#include "Text.h"

namespace {

const QString kId = QStringLiteral("com.pravikpc.PravikImage");
const QString kRotateKey = QStringLiteral("우로 90° 회전\tCtrl+Shift+R");
const QString kConvertKey = QStringLiteral("변환…\tCtrl+E");

struct Titles {
  QString locale;  // as the desktop names it: "de", "zh_CN"
  QString rotate;
  QString convert;
};

int Fail(const QString& why) {
  std::fprintf(stderr, "pv-desktop-files: %s\n", qPrintable(why));
  return 1;
}

// The child's part: the chosen language and both titles, one a line.
int PrintTitles() {
  const QString out = PVImgBridge::lang() + u'\n' + M(kRotateKey) + u'\n' + M(kConvertKey) + u'\n';
  const QByteArray bytes = out.toUtf8();
  return std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout) ==
                 static_cast<size_t>(bytes.size())
             ? 0
             : 1;
}

// The titles in the language of one PO file ("zh_cn" gives the lookup's
// "zh-cn" and the desktop's "zh_CN"); false when the lookup has no such pack.
bool TitlesFor(const QString& poName, Titles& t) {
  const QString code = QString(poName).replace(u'_', u'-');
  QProcess p;
  p.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--titles"), QStringLiteral("--lang"), code});
  if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) return false;
  const QStringList lines = QString::fromUtf8(p.readAllStandardOutput()).split(u'\n');
  if (lines.size() < 3 || lines[0] != code || lines[1].isEmpty() || lines[2].isEmpty()) return false;
  const qsizetype cut = poName.indexOf(u'_');
  t.locale = cut < 0 ? poName : poName.left(cut) + u'_' + poName.mid(cut + 1).toUpper();
  t.rotate = lines[1];
  t.convert = lines[2];
  return true;
}

// A string value of a desktop entry.
QString Escaped(QString v) {
  v.replace(u'\\', QStringLiteral("\\\\"));
  v.replace(u'\n', QStringLiteral("\\n"));
  v.replace(u'\t', QStringLiteral("\\t"));
  v.replace(u'\r', QStringLiteral("\\r"));
  return v;
}

// The MIME types of the extensions the viewer reads, sorted; an extension
// the database does not know is left out.
QStringList MimeTypes() {
  const QMimeDatabase db;
  QStringList types;
  for (const QString& ext : PVImgBridge::readExtensions()) {
    for (const QMimeType& t : db.mimeTypesForFileName(QStringLiteral("x.") + ext)) {
      if (!t.isDefault() && !types.contains(t.name())) types << t.name();
    }
  }
  types.sort();
  return types;
}

// One action group, "Desktop Action " + id.
QString Action(const QString& id, const QString& verb, const QString& icon, const QList<Titles>& all,
               QString Titles::*title) {
  QString s = QStringLiteral("[Desktop Action ") + id + QStringLiteral("]\n");
  for (const Titles& t : all) {
    if (t.locale == QLatin1String("en")) s += QStringLiteral("Name=") + Escaped(t.*title) + u'\n';
  }
  for (const Titles& t : all) s += QStringLiteral("Name[%1]=%2\n").arg(t.locale, Escaped(t.*title));
  s += QStringLiteral("Icon=") + icon + u'\n';
  s += QStringLiteral("Exec=pravik-image --service ") + verb + QStringLiteral(" %F\n");
  return s;
}

// What the launcher and the service menu share: the file types, and the two
// services as actions with these ids.
QString TypesAndServices(const QStringList& types, const QString& rotateId, const QString& convertId,
                         const QList<Titles>& all) {
  QString s = QStringLiteral("MimeType=") + types.join(u';') + QStringLiteral(";\n");
  s += QStringLiteral("Actions=%1;%2;\n\n").arg(rotateId, convertId);
  s += Action(rotateId, QStringLiteral("rotateRight"), QStringLiteral("object-rotate-right"), all, &Titles::rotate);
  s += u'\n';
  s += Action(convertId, QStringLiteral("convert"), kId, all, &Titles::convert);
  return s;
}

QString Launcher(const QStringList& types, const QList<Titles>& all) {
  return QStringLiteral(
             "[Desktop Entry]\n"
             "Type=Application\n"
             "Name=Pravik Image\n"
             "GenericName=Image Viewer\n"
             "Comment=View, edit and convert pictures\n"
             "Icon=%1\n"
             "Exec=pravik-image %F\n"
             "Terminal=false\n"
             "StartupWMClass=pravik-image\n"
             "Categories=Graphics;2DGraphics;RasterGraphics;Viewer;\n"
             "Keywords=photo;picture;image;viewer;converter;\n")
             .arg(kId) +
         TypesAndServices(types, QStringLiteral("rotate-right"), QStringLiteral("convert"), all);
}

// KDE's file manager shows these actions on selected pictures.
QString ServiceMenu(const QStringList& types, const QList<Titles>& all) {
  return QStringLiteral(
             "[Desktop Entry]\n"
             "Type=Service\n"
             "Name=Pravik Image\n"
             "X-KDE-ServiceTypes=KonqPopupMenu/Plugin\n") +
         TypesAndServices(types, QStringLiteral("rotateRight"), QStringLiteral("convert"), all);
}

bool Write(const QString& path, const QString& text) {
  QSaveFile f(path);
  return f.open(QIODevice::WriteOnly) && f.write(text.toUtf8()) >= 0 && f.commit();
}

bool WriteIcons(const QString& outDir, const QString& svg) {
  QSvgRenderer renderer(svg);
  if (!renderer.isValid()) return false;
  for (int side : {48, 128, 256}) {
    QImage img(side, side, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    {
      QPainter p(&img);
      p.setRenderHint(QPainter::Antialiasing);
      renderer.render(&p, QRectF(0, 0, side, side));
    }
    if (!img.save(QStringLiteral("%1/%2-%3.png").arg(outDir, kId).arg(side), "PNG")) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = QCoreApplication::arguments();
  if (args.size() > 1 && args[1] == QLatin1String("--titles")) return PrintTitles();
  if (args.size() < 3) return Fail(QStringLiteral("usage: pv-desktop-files OUTDIR ICON.svg PO..."));
  const QString outDir = args[1];

  // The source language has no PO file of its own.
  QStringList languages{QStringLiteral("ko")};
  for (qsizetype i = 3; i < args.size(); ++i) languages << QFileInfo(args[i]).completeBaseName();
  languages.sort();
  QList<Titles> all;
  for (const QString& lang : languages) {
    Titles t;
    if (!TitlesFor(lang, t)) return Fail(QStringLiteral("no titles for the language of ") + lang);
    all << t;
  }

  const QStringList types = MimeTypes();
  if (types.isEmpty()) return Fail(QStringLiteral("the MIME database knows none of our file types"));
  if (!Write(outDir + u'/' + kId + QStringLiteral(".desktop"), Launcher(types, all)) ||
      !Write(outDir + u'/' + kId + QStringLiteral(".servicemenu.desktop"), ServiceMenu(types, all)))
    return Fail(QStringLiteral("cannot write into ") + outDir);
  if (!WriteIcons(outDir, args[2])) return Fail(QStringLiteral("cannot render the icon ") + args[2]);
  return 0;
}
